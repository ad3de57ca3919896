// The uninstall record and its file, Uninstall.DAT.
//
// Every step of an installation that changes the system appends to one
// in-memory record; at the end of the installation the record is written in
// one piece. The uninstaller reads the file back into the same record, undoes
// the entries, and writes the file again with whatever it could not undo.
//
// File layout (bytes, no byte-order mark, lines ended by CR LF):
//
//   <file list>                  one entry per line, before any section:
//                                  path          a file to delete
//                                  "~" path      a folder to remove when empty
//                                  "!" path      a registry value to delete
//   \r\n\r\n[Strings]\r\n        always written: blocks "~<number>\r\n<text>\r\n"
//                                (texts in UTF-8), the header band as ~999
//   \r\n\r\n[AutoClose]\r\n      CSV: class, title, program, action
//   \r\n\r\n[Associations]\r\n   extension~!~type name~!~verb
//   \r\n\r\n[Firewall]\r\n       firewall item lines as the script gave them
//   \r\n\r\n[INF]\r\n            installed driver INF paths
//   \r\n\r\n[MSI]\r\n            "package path",ui level
//   \r\n\r\n[Registry]\r\n       full value paths (value name in UTF-8)
//   \r\n\r\n[Registry2]\r\n      the script's registry text
//   \r\n\r\n[ConditionalDelete]\r\n CSV: pattern, condition, value, flags
//
// Sections other than [Strings] are written only when they have content.
//
// Narrow paths follow the library's rule: ANSI text as it is, or "|" and
// UTF-8 for text the ANSI code page cannot hold. Wide paths are stored in
// that form (never squeezed through the ANSI code page, which would turn
// unknown characters into "?" and make the entry unfindable later).
//
// The text building and parsing here is pure and portable; reading and
// writing the file itself is in uninstall_data_file.
#pragma once

#include <cstdint>
#include <string_view>

#include "archive/items.h"
#include "archive/message_ids.h"
#include "support/br_core.h"

namespace orv {

enum class UninstallEntryKind { kFile, kFolder, kRegistryValue };

// [AutoClose] entries keep class, title, program and action. Read back,
// an entry's flags select the uninstaller's pass: action 2 asks the user,
// so it runs in the second pass, after the confirmation question.
constexpr uint8_t kAutoCloseFirstUninstallPass = 0x02;
constexpr uint8_t kAutoCloseSecondUninstallPass = 0x04;

// One [Associations] entry (extension, type name, verb).
struct UninstallAssociation {
  String extension;
  String type_name;
  String verb;
};

// File-deletion item flag: the item applies to the uninstall pass.
constexpr uint8_t kDeletionUninstallPass = 0x08;

// The message numbers whose texts the uninstaller needs (it has no other
// message table), in the order they are written: the [Strings] blocks of
// Uninstall.DAT, a fixed part of the file.
inline constexpr int kUninstallMessageNumbers[] = {
    kMsgUninstallFailures,
    kMsgUninstallClosingCaption,
    kMsgQuestionCaption,
    kMsgReserved30,  // reserved, but still written
    kMsgUninstallDone,
    kMsgSharedFileCaption,
    kMsgCancelButton,
    kMsgUninstallConfirm,
    kMsgUninstallCaption,
    kMsgRemoveFontQuestion,
    kMsgRemoveFontCaption,
    kMsgCouldNotDelete,
    kMsgRemoveSharedFileQuestion,
    kMsgSetupCaption,
    kMsgRemovingFontsStatus,
    kMsgRemovingFilesStatus,
    kMsgRemovingRegistryStatus,
    kMsgRemovingAssociationsStatus,
    kMsgUninstallProgressText,
    kMsgUninstallRestartQuestion,
    kMsgYesButton,
    kMsgNoButton,
    kMsgCloseProgram,
    kMsgRetryButton,
    kMsgUninstallCancelled,
};
// The [Strings] block number that carries the dialogs' header band text.
constexpr int kHeaderBandBlock = 999;

struct UninstallRecord {
  // Entries, each ended by CR LF.
  String file_list;
  // Lower-cased UTF-16 forms of the folders on the file list, so that each
  // folder is listed once per run.
  List<String, bool> folder_set{64};

  Array<AutoCloseEntry> auto_close;
  Array<UninstallAssociation> associations;
  StringArray firewall;   // [Firewall] lines
  StringArray drivers;    // [INF] lines
  StringArray msi;        // [MSI] lines
  StringArray registry;   // [Registry] lines
  String script_registry; // [Registry2]: whole lines, each ended by CR LF
  // Items of every pass may be kept here; only uninstall-pass items are
  // written.
  Array<FileDeletion> deletions;

  // [Strings]: message number -> UTF-16 text, and the header band text
  // (UTF-16).
  List<int, String> messages{32};
  String header_band;
};

// Appends an entry to the file list. A narrow path is stored as it is (ANSI
// or "|" + UTF-8); a wide one by the wide-to-narrow rule. Paths of three
// characters or fewer are never added (drive roots); a folder already listed
// in this run (compared without regard to case) is not added again. Answers
// whether the entry was added.
bool AddUninstallEntry(UninstallRecord& record, std::string_view path, UninstallEntryKind kind);
bool AddUninstallEntryW(UninstallRecord& record, wstring16_view path, UninstallEntryKind kind);
// Empties the file list and the folder set (the uninstaller does this before
// it removes files, so that only what it fails to remove is listed again).
void ClearUninstallFiles(UninstallRecord& record);

// The lines of the file list (the raw lines, including empty ones).
StringArray UninstallFileLines(const UninstallRecord& record);

// Lower-cases UTF-16 text for the folder set (the system's rules on Windows).
wstring16 LowerCaseW(wstring16_view text);

// CSV as Uninstall.DAT uses it: a field is enclosed in double quotes when it
// contains a comma, a double quote, a tab, CR, LF, a semicolon or a vertical
// bar, or begins or ends with a blank, or begins with an apostrophe; a double
// quote inside is doubled.
void AppendCsvField(String& out, std::string_view field);
// Splits one line into fields. Answers false for a line that is not CSV
// (a quote that does not close, or text between a closing quote and the
// next comma).
bool SplitCsvLine(std::string_view line, StringArray& fields);

// The uninstaller's message n from the record's [Strings] (UTF-16), its
// first "%s" replaced by the argument; empty when the record lacks it.
wstring16 UninstallMessage(const UninstallRecord& record, int number, wstring16_view argument = {});

// The whole file as bytes.
String BuildUninstallText(const UninstallRecord& record);
// Parses the file's bytes into the record (adding to what it holds).
// Malformed lines are skipped. Never fails.
void ParseUninstallText(std::string_view text, UninstallRecord& record);

}  // namespace orv
