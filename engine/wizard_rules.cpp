/*
 * Answers the wizard's questions from plain values: how an earlier version is treated, whether a
 * typed folder, menu name or password is acceptable, how much space is needed and what the retry
 * batch contains. The version rules all rest on CompareVersions, whose sign decides the case, and
 * the outcome picked for the over-installation question can later select a notification address.
 * The functions keep no state of their own, so their order does not matter. ToLittleEndianUtf16 is
 * the one that changes its argument.
 */
#include "engine/wizard_rules.h"

#include "support/path.h"
#include "support/text_format.h"
#include "support/version_compare.h"

namespace orv {

int RefusedBitness(uint8_t bitness_byte, bool system_is_64bit) {
  // Only the pairs 1 on a 32-bit system and 2 on a 64-bit one refuse. Other bytes, such as 0 or 3,
  // fall through to 0 and run anywhere.
  if (bitness_byte == 1 && !system_is_64bit) return 64;
  if (bitness_byte == 2 && system_is_64bit) return 32;
  return 0;
}

bool MustUninstallFirst(std::string_view minimum_in_place_version, std::string_view previous_version) {
  // An empty previous version is not a special case here: it goes into the comparison, and the
  // tests expect it to rank below "2.0", so removal is demanded.
  if (!minimum_in_place_version.empty() && CompareVersions(previous_version, minimum_in_place_version) >= 0) {
    return false;
  }
  return true;
}

OverInstallChoice ChooseOverInstallQuestion(bool version_dependent_texts, std::string_view previous_version,
                                            std::string_view product_version) {
  OverInstallChoice choice;
  if (!version_dependent_texts || previous_version.empty() || product_version.empty()) return choice;
  // Read as previous against product: "2.10" over a product "2.9" gives a positive result and so a
  // downgrade.
  int c = CompareVersions(previous_version, product_version);
  if (c == 0) {
    choice = {kMsgOverInstallSameVersion, VersionOutcome::kSameVersion};
  } else if (c < 0) {
    choice = {kMsgOverInstallOlderVersion, VersionOutcome::kUpgrade};
  } else {
    choice = {kMsgOverInstallNewerVersion, VersionOutcome::kDowngrade};
  }
  return choice;
}

bool OldVersionWarningApplies(std::string_view warning_version, std::string_view previous_version) {
  if (previous_version.empty()) return false;
  return warning_version.empty() || CompareVersions(previous_version, warning_version) < 0;
}

const String& ChooseNotificationAddress(const NotificationAddresses& a, VersionOutcome outcome,
                                        bool earlier_installation_found) {
  // An empty address is returned as it is, without falling back to another one. kSameVersion and
  // kNone both go on to the found flag. The result refers into the struct passed in, which must
  // outlive it.
  if (outcome == VersionOutcome::kUpgrade) return a.upgrade;
  if (outcome == VersionOutcome::kDowngrade) return a.downgrade;
  if (earlier_installation_found) return a.reinstallation;
  return a.new_installation;
}

bool IsInstallFolderSyntaxValid(wstring16_view folder) {
  // A lone quote is both front and back, so the size test keeps size() - 2 from wrapping around.
  if (folder.size() >= 2 && folder.front() == u'"' && folder.back() == u'"') {
    folder = folder.substr(1, folder.size() - 2);
  }
  return IsValidPath(folder) && IsAbsolutePath(folder);
}

uint64_t RequiredSpace(uint64_t extra_bytes, const std::vector<uint32_t>& file_sizes, uint64_t cluster_bytes) {
  if (cluster_bytes == 0) cluster_bytes = 4096;
  uint64_t total = extra_bytes;
  // With 4096-byte clusters 4097 becomes (4097 + 4095) / 4096 = 2 clusters, 8192 bytes, and 0
  // stays 0. The 64-bit cluster size makes the whole expression 64-bit.
  for (uint32_t size : file_sizes) total += (size + cluster_bytes - 1) / cluster_bytes * cluster_bytes;
  return total;
}

std::string FormatSize(uint64_t bytes) {
  char text[64];
  int64_t n = static_cast<int64_t>(bytes);
  if (n < 0) {
    FormatInto(text, sizeof text, "%d bytes", static_cast<int>(static_cast<int32_t>(bytes)));
  } else if (n < 1024) {
    FormatInto(text, sizeof text, "%d bytes", static_cast<int>(n));
  } else if (n < (1LL << 20)) {
    // The unit is chosen before rounding, so 1048575 still prints as "1024.00 KB".
    FormatInto(text, sizeof text, "%.2f KB", static_cast<double>(n) / 1024.0);
  } else if (n < (1LL << 30)) {
    FormatInto(text, sizeof text, "%.2f MB", static_cast<double>(n) / static_cast<double>(1LL << 20));
  } else if (n < (1LL << 40)) {
    FormatInto(text, sizeof text, "%.2f GB", static_cast<double>(n) / static_cast<double>(1LL << 30));
  } else {
    FormatInto(text, sizeof text, "%.2f TB", static_cast<double>(n) / static_cast<double>(1LL << 40));
  }
  return text;
}

wstring16 EscapeBatchPercents(wstring16_view line) {
  wstring16 out;
  out.reserve(line.size());
  for (wchar16 c : line) {
    out.push_back(c);
    if (c == u'%') out.push_back(u'%');
  }
  return out;
}

wstring16 UninstallRetryBatchText(wstring16_view uninstall_command, wstring16_view own_program,
                                  wstring16_view own_arguments, wstring16_view batch_folder) {
  // The uninstall command goes in without added quotes because it may carry its own quotes and
  // arguments.
  wstring16 text = EscapeBatchPercents(uninstall_command);
  text += u"\r\n\"";
  text += EscapeBatchPercents(own_program);
  text += u'"';
  if (!own_arguments.empty()) {
    text += u' ';
    text += EscapeBatchPercents(own_arguments);
  }
  text += u"\r\n";
  // This line must stay last, as it deletes the folder that the running batch lies in.
  text += u"rd /s /q \"";
  text += EscapeBatchPercents(batch_folder);
  text += u"\"\r\n";
  return text;
}

bool IsStartMenuNameValid(wstring16_view name) {
  bool blank = true;
  for (char16_t c : name) {
    if (c != u' ' && c != u'\t') blank = false;
    if (c == u'/' || c == u'"' || c == u'<' || c == u'>' || c == u'|' || c == u'*' || c == u'?' || c == u':' ||
        c == u';') {
      return false;
    }
  }
  // An empty name leaves blank true, so front() is never reached for it.
  if (blank || name.front() == u'\\' || name.find(u"\\\\") != wstring16_view::npos) return false;
  size_t start = 0;
  while (start < name.size()) {
    size_t end = name.find(u'\\', start);
    if (end == wstring16_view::npos) end = name.size();
    wstring16_view part = name.substr(start, end - start);
    while (!part.empty() && part.front() == u' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == u' ') part.remove_suffix(1);
    if (part == u"." || part == u"..") return false;
    start = end + 1;
  }
  return true;
}

bool PasswordMatches(wstring16_view typed, wstring16_view password) {
  // The length is counted first because the loop runs over the typed text only: "Sesa" would show
  // no difference against "Sesam".
  unsigned difference = typed.size() == password.size() ? 0 : 1;
  for (size_t i = 0; i < typed.size(); ++i) {
    char16_t expected = i < password.size() ? password[i] : char16_t(0);
    difference |= static_cast<unsigned>(typed[i] ^ expected);
  }
  return difference == 0 && !password.empty();
}

bool ToLittleEndianUtf16(String& text) {
  const uint8_t* b = text.bytes();
  if (text.length() < 2 || b[0] != 0xFE || b[1] != 0xFF) return false;
  std::string swapped;
  swapped.reserve(static_cast<size_t>(text.length()));
  // The mark is swapped along with the text, so FE FF comes out as FF FE.
  for (int i = 0; i + 1 < text.length(); i += 2) {
    swapped.push_back(static_cast<char>(b[i + 1]));
    swapped.push_back(static_cast<char>(b[i]));
  }
  text = String::FromBytes(swapped.data(), swapped.size());
  return true;
}

wstring16_view CommandLineArguments(wstring16_view command_line) {
  size_t i = 0;
  auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
  while (i < command_line.size() && blank(command_line[i])) ++i;
  if (i < command_line.size() && command_line[i] == u'"') {
    size_t close = command_line.find(u'"', i + 1);
    // A quote that is never closed makes the rest the program, which leaves no arguments.
    i = close == wstring16_view::npos ? command_line.size() : close + 1;
  }
  while (i < command_line.size() && !blank(command_line[i])) ++i;
  while (i < command_line.size() && blank(command_line[i])) ++i;
  return command_line.substr(i);
}

}  // namespace orv
