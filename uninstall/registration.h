// The uninstall registration: the uninstaller copy in the uninstall-data
// folder, the product's Uninstall key and Uninstall.DAT, written at the end
// of an installation that supports uninstallation (ProductFlags bit 2).
//
// The Uninstall key
// (HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\<uninstall key name>)
// holds the values the system's list of installed programs shows and everything the uninstaller needs before it
// can read Uninstall.DAT. Besides them it keeps "UninstallDataSHA256", the
// SHA-256 digest of Uninstall.DAT in hexadecimal: the key is writable by
// administrators only, the file perhaps not, so the uninstaller (which runs
// elevated) acts on the file's entries only when its digest matches.
//
// The texts here are pure; the step is in registration_win.cpp.
#pragma once

#include <cstdint>
#include <string_view>

#include "support/br_core.h"
#include "support/datetime.h"

namespace orv {

constexpr char kUninstallBranch[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
constexpr char kUninstallDigestValue[] = "UninstallDataSHA256";

// "/u:" and the key name in double quotes.
String UninstallCommand(std::string_view key_name);
// The quoted uninstaller path, a blank and the uninstall command; the quiet
// form has " /a " between the two.
String UninstallString(std::string_view uninstaller_path, std::string_view key_name);
String QuietUninstallString(std::string_view uninstaller_path, std::string_view key_name);

// The numbers before and after the first "." of a version ("2.15": 2 and
// 15). False for a version without a ".".
bool SplitVersion(std::string_view version, int32_t& major, int32_t& minor);

// "EstimatedSize": the required space in KiB; 0 (the value is then deleted)
// below 1 KiB or at 4 TiB and above.
uint32_t EstimatedSizeKib(uint64_t required_bytes);

// "InstallDate" as the system's list of installed programs reads it:
// yyyymmdd.
String InstallDateText(const DateTime& date);

// "CopyrightColor": red, green and blue of a COLORREF as "%02X%02X%02X".
String CopyrightColorText(uint32_t colorref);
// The colour back from that text; anything but six hexadecimal digits is 0.
uint32_t CopyrightColorFromText(std::string_view text);

// Lower-case hexadecimal of bytes (a digest).
String HexText(const void* bytes, size_t length);

}  // namespace orv
