// Path text rules shared by the whole installer. Pure text: no file system
// access, so every rule builds and is tested on the host too.
//
// Only "\" separates components ("/" is an ordinary, if invalid, character).
// A path list may follow a path after ";" (command lines, search lists), so
// the last separator is looked for only before the first ";" that is not
// inside double quotes.
//
// Every function exists for narrow and for wide (UTF-16) text. A narrow text
// that begins with "|" is UTF-8 (the library's rule, see br_core.h); the
// narrow functions keep that marker on their results, and the ones that
// combine two texts (JoinPath, MakeAbsolute) reconcile it: when exactly one
// side is UTF-8, the other side is converted from the ANSI code page and the
// result is marked.
#pragma once

#include <string_view>

#include "support/br_core.h"

namespace orv {

// Position of the last separator: the last "\" before the first unquoted
// ";"; when there is none, the first ":" before that ";"; else -1.
int FindLastSeparator(std::string_view path);
int FindLastSeparator(wstring16_view path);

// The text before the last separator. A colon separator stays, and so does a
// backslash that directly follows a colon: "C:\a.exe" gives "C:\", "C:a.exe"
// gives "C:", "\\server\share" gives "\\server". Empty without a separator.
String DirectoryPart(std::string_view path);
wstring16 DirectoryPart(wstring16_view path);

// The text after the last "\" (after the first ":" when there is no "\");
// the whole text when there is neither. A narrow UTF-8 text keeps its marker.
String FilePart(std::string_view path);
wstring16 FilePart(wstring16_view path);

// Joins two parts with one "\" between them: none is added after a trailing
// "\" or ":", and a second part that begins with "\" drops the first part's
// trailing "\". An empty first part gives the second part unchanged.
String JoinPath(std::string_view first, std::string_view second);
wstring16 JoinPath(wstring16_view first, wstring16_view second);

// Cuts the text after the last separator, keeping the separator. Answers
// false (and leaves the path alone) when there is no separator or it is the
// last character.
bool RemoveLastComponent(String& path);
bool RemoveLastComponent(wstring16& path);

// Removes the last component of a path, never reaching above its root: the
// drive root of "X:\...", the server of "\\server\...", the "\" of a path
// that begins with one. A trailing "\" is ignored. A relative path may lose
// its only component and become empty. Answers false when nothing could be
// removed (the path is then unchanged).
bool GoUpOneLevel(String& path);
bool GoUpOneLevel(wstring16& path);

// After leading blanks (and a narrow UTF-8 marker): begins with "\\" or with
// a letter, ":" and "\".
bool IsAbsolutePath(std::string_view path);
bool IsAbsolutePath(wstring16_view path);

// Makes path absolute against base. The base must be absolute itself unless
// it ends with "\" or the check is waived; otherwise nothing happens.
//   "\\..."   stays;             "X:\..." stays;
//   "..\"     each one takes a level off the base (never above its root);
//   "\rest"   gets the base's drive in front when the base has one;
//   "X:name"  becomes "X:" + the base after its drive + "\" + name;
//   anything else is joined to the base.
// Answers whether the path changed.
bool MakeAbsolute(String& path, std::string_view base, bool waive_base_check = false);
bool MakeAbsolute(wstring16& path, wstring16_view base, bool waive_base_check = false);

// Options of IsValidPath.
enum PathCheckOptions : uint32_t {
  kPathCheckTrim = 0x1,           // trim blanks first
  kPathCheckAllowStar = 0x2,      // "*" is allowed
  kPathCheckAllowWildcards = 0x4, // "*" and "?" are allowed
};

// Whether a text can name a file or folder: not empty (enclosing double
// quotes removed), a ":" only as the second character after a letter, none
// of / " < > | ; : (nor * ?, unless allowed), and "\\" only at the very start.
bool IsValidPath(std::string_view path, uint32_t options = 0);
bool IsValidPath(wstring16_view path, uint32_t options = 0);

// Whether a name found in a directory listing is usable: not empty, not "."
// or "..", and none of / " < > | * ? ;.
bool IsValidFileName(std::string_view name);
bool IsValidFileName(wstring16_view name);

// Whether the system takes a file name for a device rather than a file:
// CON, PRN, AUX, NUL, COM0-9 and LPT0-9 (also with superscript 1-3), in any
// case, with or without an extension, trailing blanks ignored. Writing to
// such a name "succeeds" and leaves no file.
bool IsReservedDeviceName(wstring16_view name);
bool IsReservedDeviceName(std::string_view name);

// Names and folder texts that come from the setup archive. A record's name
// is joined to a folder: it must stay below it, so it has no component ".."
// (components end at "\" and at "/", as the system's do), no ":" (a drive or
// an alternate data stream), no device name as a component, no control
// character, and it does not begin with a separator. A destination may
// begin with a drive ("X:\"), a UNC root or a variable reference, and
// otherwise follows the same rules. A narrow UTF-8 marker is ignored. An
// empty destination is safe (the kind's default folder), an empty name not.
bool IsSafeArchiveName(std::string_view name);
bool IsSafeArchiveDestination(std::string_view destination);

// The drive letter of "X:..." (upper-cased), or 0 when the path does not
// begin with a letter and a colon (after a narrow UTF-8 marker).
char16_t PathDriveLetter(std::string_view path);
char16_t PathDriveLetter(wstring16_view path);

// Removes one trailing "\" from a path longer than three characters, so that
// a drive root such as "D:\" keeps it. Answers whether it removed one.
bool StripTrailingBackslash(String& path);
bool StripTrailingBackslash(wstring16& path);

// Paths of 260 characters or more reach the system only in their extended
// form, which lifts its limit to 32,767 characters but is taken literally:
// no "." or ".." is resolved and "/" is no separator. ExtendedPath gives an
// absolute path of at least `from` characters that form after normalising
// it ("/" becomes "\", repeated separators fold, "." goes, ".." takes off a
// level but never the root): "X:\..." becomes "\\?\X:\...", "\\server\share\..."
// becomes "\\?\UNC\server\share\...". A shorter, relative or already
// extended path (or a device path "\\.\") is returned as it is. Folder
// creation stops earlier than other calls (room for an 8.3 name), so its
// callers pass kFolderPathLimit.
inline constexpr size_t kPathLimit = 260;
inline constexpr size_t kFolderPathLimit = 248;
wstring16 ExtendedPath(wstring16_view path, size_t from = kPathLimit);

// The ordinary form of a path for the log, messages and stored records:
// "\\?\UNC\server\..." gives "\\server\...", "\\?\X:\..." gives "X:\...";
// anything else stays.
wstring16 OrdinaryPath(wstring16_view path);

}  // namespace orv
