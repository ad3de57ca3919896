// The web notification: one GET request at the end of a run that tells the
// product's web address that it was installed, reinstalled, upgraded,
// downgraded or uninstalled. Its answer is ignored and nothing of it is
// shown or logged.
//
// The request runs on a background thread while the run goes on; the end
// of the process (ExitInstaller, also on the fatal path, through the exit
// actions) waits for it. Before it starts, the installer's own program is
// authorised in the Windows firewall ("Orvanta Setup Installer"), and that
// entry, when this run added it, is withdrawn at the end, after a crash too.
//
// The request goes through the system's Internet library; when that fails,
// an "http:" address (never an "https:" one, which would travel in clear
// text) is sent once more with the library's own HTTP client. The whole
// notification is bounded by kNotificationDeadlineMs, so that the end of
// the process never waits without limit.
#pragma once

#include <cstdint>
#include <string_view>

#include "support/br_core.h"

namespace orv {

constexpr uint32_t kNotificationDeadlineMs = 30000;
constexpr char kNotificationFirewallName[] = "Orvanta Setup Installer";

// The product version as it goes into an address: every control character,
// blank, byte from 0x80 and each of / % ? & # < > ( ) [ ] ; : @ = + \ | ~ ^
// ' * ! and " becomes "%XX"; every other byte stays.
String EncodeVersionForAddress(std::string_view version);
// The address with every "%version%" (exact case) replaced by the encoded
// version.
String NotificationAddress(std::string_view address, std::string_view product_version);

// Windows side (web_notification_win.cpp).

// Starts the notification of the address (nothing when it is empty) and
// returns at once. One notification per process: a second call while one
// exists does nothing.
void StartWebNotification(std::string_view address, std::string_view product_version);
// Waits until the notification has ended (at most its deadline and a short
// grace), releases it and withdraws the firewall entry. Part of the end of
// the process; safe to call when none was started.
void WaitWebNotification();
// Withdraws the firewall entry this run added, without waiting (the crash
// path).
void WithdrawNotificationFirewallEntry();
// Whether this run's firewall entry is in place.
bool NotificationFirewallEntryAdded();

// Tests: send without the system's Internet library (the fallback), and
// forget a finished notification so that another can start.
void SetInternetLibraryDisabledForTesting(bool disabled);
void ResetWebNotificationForTesting();

}  // namespace orv
