#include <windows.h>

#include "report/internet_win.h"
#include "report/web_notification.h"
#include "support/crash_filter.h"
#include "support/exit_actions.h"
#include "support/firewall_win.h"
#include "support/http_client.h"
#include "support/process_win.h"

namespace orv {

namespace {

// After the deadline the thread gets this long before the end of the
// process goes on without it.
constexpr DWORD kGraceMs = 3000;

struct Notification {
  String address;
  uint64_t started = 0;
};

HANDLE g_thread = nullptr;
Notification* g_notification = nullptr;
bool g_started = false;
bool g_firewall_entry = false;
bool g_internet_disabled = false;

uint32_t TimeLeft(const Notification& n) {
  uint64_t used = HttpTickMs() - n.started;
  return used >= kNotificationDeadlineMs ? 0 : static_cast<uint32_t>(kNotificationDeadlineMs - used);
}

void Notify(Notification& n) {
  if (!g_internet_disabled && InternetOpenAddress(n.address.view(), TimeLeft(n))) return;
  // The library's own client has no encryption: only a plain address goes
  // through it.
  if (!n.address.StartsWithCaseless("http:")) return;
  uint32_t left = TimeLeft(n);
  if (!left || !StartNetworkLayer()) return;
  HttpRequestSettings settings;
  settings.deadline_ms = left;
  HttpRequest(n.address.view(), settings);
}

DWORD WINAPI NotificationThread(void* context) {
  // A fault inside the request ends only the notification.
  Guarded([context] { Notify(*static_cast<Notification*>(context)); });
  return 0;
}

String OwnPath() {
  return WideToNarrow(ModuleFilePath());
}

void WaitAtExit(void*) { WaitWebNotification(); }

}  // namespace

void StartWebNotification(std::string_view address, std::string_view product_version) {
  if (address.empty() || g_started) return;
  g_started = true;
  {
    // Success includes an enabled entry that was there already.
    FirewallExceptions firewall;
    bool existed = false;
    if (firewall.Connect() == kFirewallOk &&
        firewall.AddApplication(OwnPath().view(), kNotificationFirewallName, existed) == kFirewallOk) {
      g_firewall_entry = true;
    }
  }
  AddExitAction(&WaitAtExit, nullptr);
  g_notification = new Notification;
  g_notification->address = NotificationAddress(address, product_version);
  g_notification->started = HttpTickMs();
  g_thread = CreateThread(nullptr, 0, &NotificationThread, g_notification, 0, nullptr);
}

void WaitWebNotification() {
  if (g_thread) {
    uint32_t left = TimeLeft(*g_notification);
    if (WaitForSingleObject(g_thread, left + kGraceMs) == WAIT_OBJECT_0) {
      delete g_notification;  // an abandoned thread keeps its notification
    }
    CloseHandle(g_thread);
    g_thread = nullptr;
  } else {
    delete g_notification;  // the thread could not be started
  }
  g_notification = nullptr;
  WithdrawNotificationFirewallEntry();
}

void WithdrawNotificationFirewallEntry() {
  if (!g_firewall_entry) return;
  g_firewall_entry = false;
  FirewallExceptions firewall;
  if (firewall.Connect() == kFirewallOk) firewall.RemoveApplication(OwnPath().view());
}

bool NotificationFirewallEntryAdded() { return g_firewall_entry; }

void SetInternetLibraryDisabledForTesting(bool disabled) { g_internet_disabled = disabled; }

void ResetWebNotificationForTesting() {
  WaitWebNotification();
  g_started = false;
}

}  // namespace orv
