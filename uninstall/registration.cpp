// The uninstall registration's texts (portable).
#include "uninstall/registration.h"

#include <cstdio>

namespace orv {

// Shared by both command builders below, so the normal and the quiet form name the key the same
// way.
String UninstallCommand(std::string_view key_name) {
  String command("/u:\"");
  command.Append(key_name);
  command.AppendChar('"');
  return command;
}

static String QuotedPath(std::string_view path) {
  String text("\"");
  text.Append(path);
  text.AppendChar('"');
  return text;
}

String UninstallString(std::string_view uninstaller_path, std::string_view key_name) {
  String text = QuotedPath(uninstaller_path);
  text.AppendChar(' ');
  text.Append(UninstallCommand(key_name));
  return text;
}

String QuietUninstallString(std::string_view uninstaller_path, std::string_view key_name) {
  String text = QuotedPath(uninstaller_path);
  text.Append(" /a ");
  text.Append(UninstallCommand(key_name));
  return text;
}

// Reads digits up to the first other character; no digits give 0. `n` is at most INT32_MAX before
// each step, so the 64-bit product cannot overflow, and larger numbers end as INT32_MAX.
static int32_t LeadingNumber(std::string_view text) {
  int64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    n = n * 10 + (c - '0');
    if (n > INT32_MAX) return INT32_MAX;
  }
  return static_cast<int32_t>(n);
}

// Only the first dot splits: "10.0.3 beta" gives 10 and, from "0.3 beta", 0. Without a dot the
// outputs are left untouched.
bool SplitVersion(std::string_view version, int32_t& major, int32_t& minor) {
  size_t dot = version.find('.');
  if (dot == std::string_view::npos) return false;
  major = LeadingNumber(version.substr(0, dot));
  minor = LeadingNumber(version.substr(dot + 1));
  return true;
}

// The division rounds down, so 1023 bytes give 0 and 2047 give 1.
uint32_t EstimatedSizeKib(uint64_t required_bytes) {
  uint64_t kib = required_bytes / 1024;
  return kib > 0xFFFFFFFFull ? 0 : static_cast<uint32_t>(kib);
}

String InstallDateText(const DateTime& date) {
  String text;
  text.AssignFormat("%04d%02d%02d", static_cast<int>(date.year), static_cast<int>(date.month),
                    static_cast<int>(date.day));
  return text;
}

// A COLORREF keeps red in its lowest byte, so 0x00332211 is written as "112233".
String CopyrightColorText(uint32_t colorref) {
  String text;
  text.AssignFormat("%02X%02X%02X", colorref & 0xFF, (colorref >> 8) & 0xFF, (colorref >> 16) & 0xFF);
  return text;
}

uint32_t CopyrightColorFromText(std::string_view text) {
  if (text.size() != 6) return 0;
  uint32_t rgb = 0;
  for (char c : text) {
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return 0;
    // Each digit moves the earlier ones up by four bits; "112233" ends as 0x112233 before red and
    // blue change places.
    rgb = rgb << 4 | static_cast<uint32_t>(digit);
  }
  // "RRGGBB" to 0x00BBGGRR.
  return (rgb >> 16 & 0xFF) | (rgb & 0xFF00) | (rgb & 0xFF) << 16;
}

String HexText(const void* bytes, size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  String text;
  const auto* p = static_cast<const uint8_t*>(bytes);
  for (size_t i = 0; i < length; ++i) {
    // The high half comes first: 0xAB becomes "ab".
    text.AppendChar(kDigits[p[i] >> 4]);
    text.AppendChar(kDigits[p[i] & 15]);
  }
  return text;
}

}  // namespace orv
