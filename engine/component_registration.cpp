/*
 * Turns registration data into text and back, without touching the system. A shared file's path
 * gets its marker from SharedFileEntry, is quoted and joined to the list by AddToCountedList, and
 * is split into path and kind again by ParseSharedFileList. Package lines have a writer and a
 * reader of their own. The last two functions convert list bytes to UTF-16 and back through one
 * table, so they must change together.
 */
#include "engine/component_registration.h"

#include "support/path.h"

namespace orv {

String SharedFileEntry(uint32_t kind, uint32_t flags, std::string_view path) {
  String entry(path);
  const bool permanent = (flags & kFileFlagPermanent) != 0;
  // Permanence outweighs the kind: a permanent COM server gets the keep marker, not '^'. Whatever
  // meets none of these tests stays a bare path.
  if (kind == kFileSystem || (permanent && (kind == kFileShared || kind == kFileComServer || kind == kFileTypeLibrary)))
    entry.AppendChar(kSharedKeepMarker);
  else if (kind == kFileComServer)
    entry.AppendChar(kSharedComMarker);
  else if (kind == kFileTypeLibrary)
    entry.AppendChar(kSharedTypeLibraryMarker);
  return entry;
}

Array<SharedFile> ParseSharedFileList(std::string_view list) {
  Array<SharedFile> files;
  size_t at = 0;
  for (;;) {
    size_t open = list.find('"', at);
    if (open == std::string_view::npos) break;
    size_t close = list.find('"', open + 1);
    // An opening quote without its partner ends the parse; the entries before it are kept.
    if (close == std::string_view::npos) break;
    std::string_view entry = list.substr(open + 1, close - open - 1);
    at = close + 1;
    if (entry.empty()) continue;
    SharedFile& f = files.Add();
    char last = entry.back();
    if (last == kSharedKeepMarker || last == kSharedComMarker || last == kSharedTypeLibraryMarker) {
      entry.remove_suffix(1);
      f.kind = last == kSharedKeepMarker  ? SharedFileKind::kKept
               : last == kSharedComMarker ? SharedFileKind::kComServer
                                          : SharedFileKind::kTypeLibrary;
    }
    f.path = String(entry);
  }
  return files;
}

bool AddToCountedList(String& list, std::string_view entry) {
  String quoted;
  quoted.AppendChar('"');
  quoted.Append(entry);
  quoted.AppendChar('"');
  // The marker is compared too, so one path under two markers makes two entries.
  if (list.Find(quoted.view(), kFindCaseless) >= 0) return false;
  if (!list.empty()) list.AppendChar(';');
  list.Append(quoted);
  return true;
}

String PackageLine(std::string_view path, int32_t ui_level) {
  String line;
  line.AppendChar('"');
  line.Append(path);
  line.AppendFormat("\",%d", static_cast<int>(ui_level));
  return line;
}

bool SplitPackageLine(std::string_view line, String& path, int32_t& ui_level) {
  // The last comma is the separator, as a valid level holds none: "C:\P\a,b.msi",5 splits just
  // before the 5.
  size_t comma = line.rfind(',');
  if (comma == std::string_view::npos) return false;
  std::string_view p = line.substr(0, comma), level = line.substr(comma + 1);
  // A quoted path may hold commas; an unquoted one may not.
  if (p.size() >= 2 && p.front() == '"' && p.back() == '"') {
    p = p.substr(1, p.size() - 2);
  } else if (p.find(',') != std::string_view::npos) {
    return false;
  }
  if (p.empty() || level.empty()) return false;
  int64_t n = 0;
  size_t i = 0;
  bool negative = level[0] == '-';
  if (negative) ++i;
  if (i == level.size()) return false;
  for (; i < level.size(); ++i) {
    if (level[i] < '0' || level[i] > '9') return false;
    n = n * 10 + (level[i] - '0');
    // Checked after each digit, so n cannot overflow however long the text is. The limit applies
    // before the sign, so -2147483647 is the lowest level accepted.
    if (n > 0x7FFFFFFF) return false;
  }
  // Written only now, so a rejected line leaves both outputs unchanged.
  path = String(p);
  ui_level = static_cast<int32_t>(negative ? -n : n);
  return true;
}

String AppletName(std::string_view path, std::string_view text1) {
  if (!text1.empty()) return WideToNarrow(Utf8ToUtf16(text1));
  return String(FilePart(path));
}

namespace {

// Code page 1252 from 0x80 to 0x9F; the five bytes it leaves undefined map
// to the control characters of the same number, as the system's table does.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

}  // namespace

wstring16 StoredListText(std::string_view list) {
  wstring16 out;
  out.reserve(list.size());
  for (char c : list) {
    auto b = static_cast<unsigned char>(c);
    // Outside 0x80 to 0x9F the code unit equals the byte: 0xE9 becomes 0x00E9, while 0x80 goes
    // through the table to 0x20AC.
    out.push_back(b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : static_cast<char16_t>(b));
  }
  return out;
}

String ListTextFromStored(wstring16_view stored) {
  String out;
  for (char16_t c : stored) {
    if (c < 0x80 || (c >= 0xA0 && c < 0x100)) {
      out.AppendChar(static_cast<char>(c));
      continue;
    }
    char byte = '?';  // not a code page 1252 character
    // The table index is the byte's offset from 0x80: 0x2122 sits at index 25, which gives 0x99.
    for (int i = 0; i < 32; ++i)
      if (kCp1252High[i] == c) byte = static_cast<char>(0x80 + i);
    out.AppendChar(byte);
  }
  return out;
}

}  // namespace orv
