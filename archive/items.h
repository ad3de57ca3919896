// Item lists of the setup script and the file records of the data area.
//
// Stored layouts (integers little-endian; "text" is zero-terminated narrow
// text, "wide" zero-terminated UTF-16, "bytes" a signed 32-bit length and
// that many bytes):
//
//   licence / read-me text   bytes (the page detects the encoding)
//   FileDeletion             pattern text, condition byte (signed), value text, flags byte
//   FileAssociation          flags u32, extension, type name, description, verb,
//                            verb caption, command, language, icon (texts)
//   ShortcutItem             target, name (UTF-8), icon, arguments, working folder (texts),
//                            desktop, start menu, startup (bytes), other folder (text),
//                            window state, keep (bytes)
//   UninstallData            name text, type byte, value text
//   AutoCloseEntry           class pattern, title pattern, program (texts), action byte, flags byte
//
//   file record              name text (not empty, 70), kind u32 (0..12 but not 2 or 3, 110),
//                            flags u32, attributes i32 (-1: none), date (6 x i32),
//                            text 1, [text 2 when flag bits 0-1 are not both 0], text 3,
//                            destination, text 4 (texts), [extra i32 for kind 11],
//                            contents (size i of the header's size table: <0 is 71,
//                            above 1 GiB 72), checksum u32 of the contents (100)
//
// Counted lists carry a 32-bit count first; the file-deletion and auto-close
// lists instead end with an item whose first field is the end text (and
// nothing else). The two end texts differ on purpose by one character.
//
// The list layouts are written once, as Visit...() templates below, and both
// the engine's reader and the packaging tool's writer walk them (see
// archive/settings_layout.h), so the two cannot drift apart.
#pragma once

#include <cstdint>
#include <span>

#include "support/br_core.h"
#include "support/datetime.h"
#include "support/path.h"

namespace orv {

// Error codes of the item lists and file records (corrupt-installer message).
enum ItemError : int {
  kErrLicenceCount = 24,        // more than 20 licence texts (or a negative count)
  kErrReadmeCount = 26,         // more than 20 read-me texts
  kErrAssociationCount = 36,    // FileAssociation count outside 0 .. 1,000
  kErrUninstallDataCount = 37,  // UninstallData count outside 0 .. 1,000
  kErrFileDeletionCount = 38,   // file-deletion list longer than 1,001 items
  kErrAutoCloseCount = 41,      // auto-close list reaching 1,001 entries
  kErrShortcutCount = 48,       // shortcut count outside 0 .. 1,000
  kErrFileName = 70,            // file record with an empty name
  kErrFileSizeNegative = 71,    // size of the file below 0
  kErrFileSizeTooLarge = 72,    // size of the file above 1 GiB
  // A name or destination that would leave its folder or name something
  // else than a file: "..", ":", a device name, an absolute name.
  kErrFilePath = 73,
  // The contents checksum differs. Also reported for a record whose fields or
  // contents run past the record's end: such a record cannot be verified.
  kErrFileChecksum = 100,
  kErrFileKind = 110,           // kind 2, 3 or above 12
};

constexpr int kMaxPageTexts = 20;          // licence and read-me texts
constexpr int kMaxCountedItems = 1000;     // associations, shortcuts, uninstall data
constexpr int kMaxFileDeletions = 1001;    // a further item is error 38
constexpr int kMaxAutoCloseEntries = 1000; // reading a 1,001st is error 41
constexpr char kFileDeletionEnd[] = "~~THE END~~";
constexpr char kAutoCloseEnd[] = "~~THE~END~~";
constexpr int32_t kMaxFileContents = 0x40000000;  // 1 GiB, inclusive

struct FileDeletion {
  String pattern;         // may hold variables
  int8_t condition = 0;   // stored as a byte, read as a signed number
  String value;
  uint8_t flags = 0;
};

struct FileAssociation {
  uint32_t flags = 0;
  String extension;
  String type_name;
  String description;
  String verb;
  String verb_caption;
  String command;
  String language;
  String icon;
};

struct ShortcutItem {
  String target;
  String name;            // UTF-16: stored as UTF-8, converted when read
  String icon;
  String arguments;
  String working_folder;
  uint8_t desktop = 0;
  uint8_t start_menu = 0;
  uint8_t startup = 0;
  String other_folder;
  uint8_t window_state = 0;
  uint8_t keep = 0;
  // Not stored: the reader sets it for every item of the list (the file
  // installation hands over shortcuts of its own with other values).
  uint8_t expand_target = 1;
};

// An extra value of the uninstall registration.
struct UninstallData {
  String name;
  uint8_t type = 0;
  String value;
};

struct AutoCloseEntry {
  String class_pattern;
  String title_pattern;
  String program;
  int action = 0;         // byte widened; 0 to 3 are defined
  uint8_t flags = 0;      // bit 0 at installation, bit 1 at uninstallation
};

// The lists of the setup script, each in stored order.
struct ScriptLists {
  Array<String> licence_texts;   // row 24
  Array<String> readme_texts;    // row 25
  Array<FileDeletion> file_deletions;        // row 68
  Array<FileAssociation> associations;       // row 69
  Array<ShortcutItem> shortcuts;             // row 70
  Array<UninstallData> uninstall_data;       // row 72
  Array<AutoCloseEntry> auto_close;          // row 74
};

// File kinds (the default folder and further handling of the file).
enum FileKind : uint32_t {
  kFileNormal = 0,       // installation folder; shortcut on request
  kFileShared = 1,       // shared folder, shared-file count
  kFileFont = 4,         // fonts folder, font registration
  kFileStartup = 5,      // installation folder, Startup shortcut
  kFileSystem = 6,       // system folder, shared count, version check
  kFileComServer = 7,    // system folder, COM registration
  kFileTypeLibrary = 8,  // system folder, type-library registration
  kFileVersioned = 9,    // installation folder, version and date check
  kFileDriver = 10,
  kFilePackage = 11,     // installer package: carries the extra number
  kFileApplet = 12,      // control-panel applet
  kMaxFileKind = 12,
};
constexpr bool IsValidFileKind(uint32_t kind) { return kind <= kMaxFileKind && kind != 2 && kind != 3; }

// File record flags.
constexpr uint32_t kFileFlagDesktopShortcut = 1u << 0;
constexpr uint32_t kFileFlagStartMenuShortcut = 1u << 1;
constexpr int kFileOverwriteShift = 2;            // bits 2-4: overwrite mode
constexpr uint32_t kFileOverwriteMask = 7u << 2;
constexpr uint32_t kFileFlagPermanent = 1u << 5;
constexpr uint32_t kFileFlagUninstallFolder = 1u << 6;
constexpr uint32_t kFileFlagRemovePackage = 1u << 7;
// Text 2 is stored only when one of the two shortcut bits is set.
constexpr bool FileRecordHasText2(uint32_t flags) { return (flags & 3u) != 0; }

// One file of the data area.
struct FileRecord {
  String name;
  uint32_t kind = 0;
  uint32_t flags = 0;
  int32_t attributes = -1;
  DateTime date;
  String text1;        // version text, font name, applet name or shortcut name (by kind)
  String text2;        // shortcut icon (only with a shortcut bit)
  String text3;        // shortcut arguments
  String destination;
  String text4;        // shortcut working folder
  int32_t extra = 0;   // kind 11 only
  // The contents inside the record's bytes (not copied) and their checksum.
  std::span<const uint8_t> contents;
  uint32_t checksum = 0;
};

// Reads file record `index` (from 0) from its bytes as TakeRecord delivered
// them. sizes is the header's size table; the contents view points into
// record. Answers 0 or one of the file-record codes above.
int ReadFileRecord(const String& record, int index, std::span<const int32_t> sizes, FileRecord& out);
// The same from bytes held elsewhere (a view into a decoded block).
int ReadFileRecord(std::span<const uint8_t> record, int index, std::span<const int32_t> sizes, FileRecord& out);
// The fields of a record of record_length bytes from its first bytes
// (head), for a record that is read in pieces: the same checks and codes as
// ReadFileRecord up to the contents, and the contents and checksum must fit
// in the record (kErrFileChecksum otherwise). *contents_at is where the
// contents begin, *size their length; out.contents stays empty.
// kMoreRecordBytes: head ends inside the fields and is shorter than the
// record (the answer with more of the record's bytes tells).
constexpr int kMoreRecordBytes = -1;
int ReadFileRecordFields(std::span<const uint8_t> head, int64_t record_length, int index,
                         std::span<const int32_t> sizes, FileRecord& out, int64_t* contents_at, int32_t* size);

// The 24-byte stored date: six signed 32-bit values year, month, day, hour,
// minute, second (the weekday is not stored).
constexpr int kStoredDateBytes = 24;
// The date as log lines show it: "%d/%d/%02d %d:%02d:%02d".
String FileDateText(const DateTime& date);

// --- the row description of the lists ---------------------------------------
// V is a script visitor (archive/settings_layout.h). Every function answers
// 0 or the first error code.

#define ORV_VISIT(expr)              \
  do {                               \
    if (int orv_code_ = (expr)) return orv_code_; \
  } while (0)

template <class V>
int VisitFileDeletionRest(V& v, FileDeletion& d) {
  ORV_VISIT(v.I8(d.condition, "condition"));
  ORV_VISIT(v.Text(d.value, "value"));
  return v.U8(d.flags, "flags");
}

template <class V>
int VisitAssociation(V& v, FileAssociation& a) {
  ORV_VISIT(v.U32(a.flags, "flags"));
  ORV_VISIT(v.Text(a.extension, "extension"));
  ORV_VISIT(v.Text(a.type_name, "type_name"));
  ORV_VISIT(v.Text(a.description, "description"));
  ORV_VISIT(v.Text(a.verb, "verb"));
  ORV_VISIT(v.Text(a.verb_caption, "verb_caption"));
  ORV_VISIT(v.Text(a.command, "command"));
  ORV_VISIT(v.Text(a.language, "language"));
  return v.Text(a.icon, "icon");
}

template <class V>
int VisitShortcut(V& v, ShortcutItem& s) {
  ORV_VISIT(v.Text(s.target, "target"));
  ORV_VISIT(v.Utf8Text(s.name, "name"));
  ORV_VISIT(v.Text(s.icon, "icon"));
  ORV_VISIT(v.Text(s.arguments, "arguments"));
  ORV_VISIT(v.Text(s.working_folder, "working_folder"));
  ORV_VISIT(v.U8(s.desktop, "desktop"));
  ORV_VISIT(v.U8(s.start_menu, "start_menu"));
  ORV_VISIT(v.U8(s.startup, "startup"));
  ORV_VISIT(v.Text(s.other_folder, "other_folder"));
  ORV_VISIT(v.U8(s.window_state, "window_state"));
  ORV_VISIT(v.U8(s.keep, "keep"));
  s.expand_target = 1;
  return 0;
}

template <class V>
int VisitUninstallData(V& v, UninstallData& u) {
  ORV_VISIT(v.Text(u.name, "name"));
  ORV_VISIT(v.U8(u.type, "type"));
  return v.Text(u.value, "value");
}

template <class V>
int VisitAutoCloseRest(V& v, AutoCloseEntry& e) {
  ORV_VISIT(v.Text(e.title_pattern, "title_pattern"));
  ORV_VISIT(v.Text(e.program, "program"));
  uint8_t action = static_cast<uint8_t>(e.action);
  ORV_VISIT(v.U8(action, "action"));
  e.action = action;
  return v.U8(e.flags, "flags");
}

// A counted list: the count (checked against 0..max, else code), then count
// items. The reader sizes the list from the count it read, the writer writes
// the list's size.
template <class V, class Item, class F>
int VisitCountedList(V& v, Array<Item>& list, int max, int code, const char* name, F visit_item) {
  int count = list.count();
  ORV_VISIT(v.Count32(count, 0, max, code, name));
  list.SetCount(count);
  for (int i = 0; i < count; ++i) ORV_VISIT(visit_item(v, list[i]));
  return 0;
}

// The licence and read-me texts: counted byte blocks.
template <class V>
int VisitPageTexts(V& v, Array<String>& texts, int code, const char* name) {
  return VisitCountedList(v, texts, kMaxPageTexts, code, name, [name](V& vv, String& t) { return vv.Bytes(t, name); });
}

template <class V>
int VisitFileDeletions(V& v, Array<FileDeletion>& list) {
  return v.TerminatedList(list, kFileDeletionEnd, kMaxFileDeletions, kErrFileDeletionCount,
                          &FileDeletion::pattern,
                          [](V& vv, FileDeletion& d) { return VisitFileDeletionRest(vv, d); }, "file_deletions");
}

template <class V>
int VisitAutoClose(V& v, Array<AutoCloseEntry>& list) {
  return v.TerminatedList(list, kAutoCloseEnd, kMaxAutoCloseEntries, kErrAutoCloseCount,
                          &AutoCloseEntry::class_pattern,
                          [](V& vv, AutoCloseEntry& e) { return VisitAutoCloseRest(vv, e); }, "auto_close");
}

// Fields 1 to 11 of a file record (contents and checksum follow, see
// ReadFileRecord). The checks of the name and the kind are made here, so the
// packaging tool refuses what the engine would refuse.
template <class V>
int VisitFileRecordFields(V& v, FileRecord& f) {
  ORV_VISIT(v.Text(f.name, "name"));
  ORV_VISIT(v.Check(!f.name.empty(), kErrFileName));
  ORV_VISIT(v.Check(IsSafeArchiveName(f.name.view()), kErrFilePath));
  ORV_VISIT(v.U32(f.kind, "kind"));
  ORV_VISIT(v.Check(IsValidFileKind(f.kind), kErrFileKind));
  ORV_VISIT(v.U32(f.flags, "flags"));
  ORV_VISIT(v.I32(f.attributes, "attributes"));
  ORV_VISIT(v.Date(f.date, "date"));
  ORV_VISIT(v.Text(f.text1, "text1"));
  if (FileRecordHasText2(f.flags)) ORV_VISIT(v.Text(f.text2, "text2"));
  ORV_VISIT(v.Text(f.text3, "text3"));
  ORV_VISIT(v.Text(f.destination, "destination"));
  // A destination without a folder renames the file: it is a name.
  ORV_VISIT(v.Check(f.destination.Find('\\') < 0 && !f.destination.empty() ? IsSafeArchiveName(f.destination.view())
                                                                          : IsSafeArchiveDestination(f.destination.view()),
                    kErrFilePath));
  ORV_VISIT(v.Text(f.text4, "text4"));
  if (f.kind == kFilePackage) ORV_VISIT(v.I32(f.extra, "extra"));
  return 0;
}

}  // namespace orv
