// The decisions of the wizard flow that need no window: bitness, the earlier
// installation's treatment, the folder syntax, the space estimate, the choice
// of notification address and the text of the uninstall-and-retry batch.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/message_ids.h"
#include "support/br_core.h"

namespace orv {

// How this run relates to an earlier installation of the product, as far as
// the over-installation question compared their versions.
enum class VersionOutcome { kNone, kSameVersion, kUpgrade, kDowngrade };

// The bitness byte of the script against the running system: the number of
// bits the product needs (64 or 32) when it cannot run here, else 0.
int RefusedBitness(uint8_t bitness_byte, bool system_is_64bit);

// Whether an earlier installation must be removed before this one may go on
// (the product demands it): false when the minimum in-place version is set
// and the earlier version reaches it.
bool MustUninstallFirst(std::string_view minimum_in_place_version, std::string_view previous_version);

// The over-installation question: the message number and the outcome it
// records. Without version-dependent texts, or when either version is
// unknown, message 3 and no outcome.
struct OverInstallChoice {
  int message = kMsgOverInstallFolder;
  VersionOutcome outcome = VersionOutcome::kNone;
};
OverInstallChoice ChooseOverInstallQuestion(bool version_dependent_texts, std::string_view previous_version,
                                            std::string_view product_version);

// Whether the old-version warning applies (the product asks for it and the
// earlier version is known): it does when no warning version is set or the
// earlier version is below it.
bool OldVersionWarningApplies(std::string_view warning_version, std::string_view previous_version);

// The web notification address of a finished installation.
struct NotificationAddresses {
  String new_installation, reinstallation, upgrade, downgrade;
};
const String& ChooseNotificationAddress(const NotificationAddresses& addresses, VersionOutcome outcome,
                                        bool earlier_installation_found);

// Syntax of an installation folder typed on the folder page: absolute
// ("\\server\..." or "X:\..."), a ":" only after the drive letter, none of
// / " < > | * ? ; and no "\\" except at the start. Enclosing double quotes
// are ignored.
bool IsInstallFolderSyntaxValid(wstring16_view folder);

// Bytes the installation needs on a drive: the extra space plus every file
// rounded up to whole clusters (4,096 bytes when the drive cannot tell).
uint64_t RequiredSpace(uint64_t extra_bytes, const std::vector<uint32_t>& file_sizes, uint64_t cluster_bytes);

// A byte count as the folder page and the space question show it: "%d bytes"
// below 1 KB, else KB, MB, GB or TB with two decimals. A count that does not
// fit the signed 64-bit range prints its low 32 bits as bytes.
std::string FormatSize(uint64_t bytes);

// The text of "utrri.bat", which removes the earlier version and then runs
// this installer again: the uninstall command, the installer by its full
// path in quotes with its own arguments, and the removal of the batch's
// folder (with the batch), each line ended by CR LF. The command
// interpreter expands (or drops) every "%" of a batch line, quoted or not,
// so each "%" is doubled: a folder such as C:\Tools 100% or a batch
// addition naming %X% reaches the programs unchanged.
wstring16 UninstallRetryBatchText(wstring16_view uninstall_command, wstring16_view own_program,
                                  wstring16_view own_arguments, wstring16_view batch_folder);

// The arguments of a full command line: what follows the program, which is
// a quoted section or the text up to the first blank.
wstring16_view CommandLineArguments(wstring16_view command_line);

// Doubles every "%" (a batch line that the interpreter must leave alone).
wstring16 EscapeBatchPercents(wstring16_view line);

// A Start-menu folder name typed on the Start-menu page: not blank, none of
// / " < > | * ? : ; no "\" at the start, no two backslashes in a row, and
// no folder named "." or ".." (which would leave the Start menu). A
// backslash at the end is allowed.
bool IsStartMenuNameValid(wstring16_view name);

// Whether the text typed on the password page is the installation
// password. Both are compared as UTF-16: a character that the password's
// code page lacks never matches one that it has. Every character is looked
// at whatever the answer, so the time taken tells nothing of where the
// texts differ.
bool PasswordMatches(wstring16_view typed, wstring16_view password);

// A UTF-16 page text marked big-endian (FE FF) is turned into the
// machine's order (FF FE first) in place; answers whether it was swapped.
// An odd last byte is dropped.
bool ToLittleEndianUtf16(String& text);

}  // namespace orv
