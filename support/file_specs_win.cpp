// File pattern lists: expanding lines of ";"-separated wildcard items
// into the files they match (see file.h).
#include <windows.h>

#include <algorithm>
#include <unordered_set>

#include "support/file.h"
#include "support/path.h"
#include "support/win_text.h"

namespace orv {
namespace {

// CharLowerBuffW works in place, so the by-value parameter serves as the buffer. Duplicate keys
// and the sort order both go through here, so names that differ only in case are equal in both.
wstring16 Lower(wstring16 s) {
  if (!s.empty()) CharLowerBuffW(WinTextMut(s), static_cast<DWORD>(s.size()));
  return s;
}

wstring16 Trimmed(wstring16_view s) {
  size_t b = s.find_first_not_of(u" \t\r\n");
  if (b == wstring16_view::npos) return {};
  size_t e = s.find_last_not_of(u" \t\r\n");
  return wstring16(s.substr(b, e - b + 1));
}

wstring16 ExpandEnvironment(const wstring16& text) {
  if (text.find(u'%') == wstring16::npos) return text;
  DWORD n = ExpandEnvironmentStringsW(WinText(text), nullptr, 0);
  if (n == 0) return text;
  wstring16 out(n, u'\0');
  DWORD m = ExpandEnvironmentStringsW(WinText(text), WinTextMut(out), n);
  if (m == 0 || m > n) return text;
  out.resize(m - 1);  // the count includes the terminating zero
  return out;
}

wstring16 CurrentDirectory() {
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return {};
  wstring16 dir(n, u'\0');
  DWORD m = GetCurrentDirectoryW(n, WinTextMut(dir));
  // On success m leaves out the terminating zero and so is below n. A larger answer means the
  // directory grew longer between the two calls, and the result is then empty.
  dir.resize(m < n ? m : 0);
  return dir;
}

bool IsDotEntry(const wchar_t* name) {
  return name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0));
}

// Lines at CR LF, LF or CR; a final line break adds no line.
std::vector<wstring16> SplitLines(wstring16_view text) {
  std::vector<wstring16> lines;
  size_t start = 0;
  // Runs one step past the end so that the last piece is stored as well: "a\r\nb" gives "a" and
  // "b", and "a\r\n" gives "a" and an empty piece that is dropped below.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != u'\r' && text[i] != u'\n') continue;
    lines.emplace_back(text.substr(start, i - start));
    if (i + 1 < text.size() && text[i] == u'\r' && text[i + 1] == u'\n') ++i;
    start = i + 1;
  }
  if (lines.size() > 1 && lines.back().empty()) lines.pop_back();
  return lines;
}

// Carries one expansion from text to result: Run splits the lines, Line settles folder and switch,
// Item makes one path absolute, Search asks the file system, and Finish sorts and shortens. They
// share result_, whose aborted flag ends the loops, so one object serves one Run followed by one
// Take.
class Expander {
 public:
  Expander(uint32_t options, AbortCheck abort, void* context) : options_(options), abort_(abort), context_(context) {}

  void Error(wstring16_view text) {
    if (options_ & kSpecReportErrors) result_.errors += text;
  }

  // "on line %d " for inputs of more than one line.
  wstring16 LineNote(int line) const {
    if (!multi_line_) return {};
    return u"on line " + ToWide(std::to_string(line)) + u" ";
  }

  void Run(wstring16_view specs, wstring16_view default_folder) {
    wstring16 base_default = CurrentDirectory();
    if (!default_folder.empty()) {
      wstring16 folder(default_folder);
      if (!DirectoryExists(folder)) Error(u"The default directory \"" + folder + u"\" does not exist.\r\n");
      MakeAbsolute(folder, base_default, true);
      base_default = folder;
    }
    std::vector<wstring16> lines = SplitLines(specs);
    bool blank = true;
    for (const wstring16& l : lines)
      if (!Trimmed(l).empty()) blank = false;
    if (blank) {
      if (options_ & kSpecRequireOne) Error(u"No files were specified.\r\n");
      return;
    }
    multi_line_ = lines.size() > 1;
    for (size_t i = 0; i < lines.size() && !result_.aborted; ++i)
      Line(lines[i], static_cast<int>(i + 1), base_default);
    Finish();
  }

  FileSpecResult Take() { return std::move(result_); }

 private:
  void Line(const wstring16& raw, int number, const wstring16& default_folder) {
    wstring16 line = Trimmed(raw);
    if (line.empty()) return;
    if ((options_ & kSpecComments) && line[0] == u';') return;
    bool recursive = false;
    if (line.size() >= 3 && line.compare(line.size() - 3, 3, u" /s") == 0) {
      recursive = true;
      line = Trimmed(wstring16_view(line).substr(0, line.size() - 3));
    }
    // Expanded after the comment and " /s" tests, so a variable's value cannot bring in either,
    // but before the split at ";", so a value such as "a.txt;b.txt" becomes two items.
    line = ExpandEnvironment(line);

    wstring16 base = default_folder;
    // With the option, a line such as "C:\d\sub\" names the folder itself. Without it the line is
    // split below into the folder and an empty rest, which gives no item and no error.
    bool whole = (options_ & kSpecKeepFolderLines) && !line.empty() && line.back() == u'\\' &&
                 line.find(u';') == wstring16::npos;
    wstring16 rest = line;
    if (!whole) {
      int s = FindLastSeparator(wstring16_view(line));
      if (s >= 0) {
        wstring16 folder = line.substr(0, s + 1);
        // For "C:\d\a.txt;b.log" the folder becomes "C:\d" and the rest "a.txt;b.log". A backslash
        // after a colon stays, because "C:" alone would mean the current directory of that drive.
        if (folder.size() >= 2 && folder.back() == u'\\' && folder[folder.size() - 2] != u':') folder.pop_back();
        rest = line.substr(s + 1);
        // A relative folder part is taken against the default folder.
        MakeAbsolute(folder, default_folder, true);
        base = folder;
      }
    }
    size_t start = 0;
    while (start <= rest.size() && !result_.aborted) {
      size_t end = whole ? wstring16::npos : rest.find(u';', start);
      wstring16 item = Trimmed(wstring16_view(rest).substr(start, end == wstring16::npos ? wstring16::npos : end - start));
      if (!item.empty()) Item(item, base, recursive, number);
      if (end == wstring16::npos) break;
      start = end + 1;
    }
  }

  void Item(const wstring16& item, const wstring16& base, bool recursive, int number) {
    wstring16 path = item;
    if (!IsAbsolutePath(wstring16_view(path))) MakeAbsolute(path, base, true);
    // Tested again because a base without a drive letter, such as "\\server\share", cannot
    // complete an item like "\x.txt".
    if (!IsAbsolutePath(wstring16_view(path))) {
      Error(u"The file specification \"" + path + u"\" " + LineNote(number) +
            u"is not an absolute path.  Please include the drive and directory.\r\n");
      return;
    }
    bool folder_spec = path.back() == u'\\';
    bool wildcards = path.find_first_of(u"*?") != wstring16::npos;
    // Search counts a match before it drops duplicates or unlisted folders, so an item whose only
    // file was already taken, or a folder item whose folder is not listed, is not reported as
    // missing.
    int matches = 0;
    if (folder_spec) {
      wstring16 folder = path;
      StripTrailingBackslash(folder);
      if (folder.size() <= 3) {
        if (DirectoryExists(folder)) ++matches;  // a drive root has no entry of its own
      } else {
        // The folder is looked up as an entry of its parent, and without recursion, so " /s" has
        // no effect on a folder item.
        Search(DirectoryPart(wstring16_view(folder)), FilePart(wstring16_view(folder)), false, true, matches);
      }
    } else {
      Search(DirectoryPart(wstring16_view(path)), FilePart(wstring16_view(path)), recursive, false, matches);
    }
    if (matches == 0 && !result_.aborted && !(options_ & kSpecNoMissingErrors)) {
      wstring16 text = folder_spec ? u"The folder" : u"The file";
      if (wildcards) text += u" specification";
      text += u" \"" + path + u"\" " + LineNote(number);
      text += wildcards ? u"does not match any files.\r\n" : u"does not exist.\r\n";
      Error(text);
    }
  }

  // Matches pattern in folder (and, recursively, in its sub-folders).
  void Search(const wstring16& folder, const wstring16& pattern, bool recursive, bool folder_spec, int& matches) {
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(WinText(ExtendedPath(JoinPath(folder, pattern))), &fd);
    if (h != INVALID_HANDLE_VALUE) {
      do {
        if (IsDotEntry(fd.cFileName)) continue;
        bool is_folder = fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
        // A folder item ("...\") is matched by its folder only; other items
        // by files, and by folders when those are listed.
        if (folder_spec && !is_folder) continue;
        bool listed = !is_folder || (options_ & kSpecIncludeFolders);
        if (!listed && !folder_spec) continue;
        // Asked before an entry is counted or stored, so the entry at hand is left out. The break,
        // unlike a return, still reaches FindClose.
        if (abort_ && abort_(context_)) {
          result_.aborted = true;
          break;
        }
        ++matches;
        if (!listed) continue;
        wstring16 name(reinterpret_cast<const char16_t*>(fd.cFileName));
        wstring16 full = JoinPath(folder, name);
        wstring16 shown = (options_ & kSpecNamesOnly) ? name : full;
        // The key is the full path even when only names are shown, so equal names in different
        // folders are both kept. A refused duplicate adds nothing to total_size either.
        if (!(options_ & kSpecAllowDuplicates) && !seen_.insert(Lower(full)).second) {
          Error(u"The file \"" + shown + u"\" occurs more than once.\r\n");
          continue;
        }
        result_.paths.push_back(shown);
        if (!is_folder) result_.total_size += (uint64_t(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
      } while (FindNextFileW(h, &fd));
      FindClose(h);
    }
    if (!recursive || result_.aborted) return;
    // A second pass over "*" is needed because a pattern such as "*.txt" does not find ordinary
    // sub-folders. Their names are collected first, so this handle is closed before the descent
    // and open handles do not add up with depth.
    h = FindFirstFileW(WinText(ExtendedPath(JoinPath(folder, u"*"))), &fd);
    if (h == INVALID_HANDLE_VALUE) return;
    std::vector<wstring16> subfolders;
    do {
      // Junctions and folder links are not followed: they may lead out of
      // the tree or back into it.
      if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
          !IsDotEntry(fd.cFileName))
        subfolders.push_back(JoinPath(folder, wstring16(reinterpret_cast<const char16_t*>(fd.cFileName))));
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    for (const wstring16& sub : subfolders) {
      if (result_.aborted) return;
      Search(sub, pattern, true, false, matches);
    }
  }

  void Finish() {
    std::vector<wstring16>& paths = result_.paths;
    // Sorting comes before the shortening below, so names cut to their file part keep the order of
    // the stored paths.
    if (options_ & kSpecSort) {
      std::stable_sort(paths.begin(), paths.end(),
                       [](const wstring16& a, const wstring16& b) { return Lower(a) < Lower(b); });
    }
    for (wstring16& p : paths) {
      if (options_ & kSpecFileNameOnly) p = FilePart(wstring16_view(p));
      if (options_ & kSpecRemoveExtension) {
        size_t dot = p.rfind(u'.');
        size_t slash = p.rfind(u'\\');
        // Only a dot after the last backslash starts an extension: "C:\v1.2\tool" is left alone,
        // while "C:\d\x.tar.gz" loses just ".gz".
        if (dot != wstring16::npos && (slash == wstring16::npos || dot > slash)) p.resize(dot);
      }
    }
  }

  uint32_t options_;
  AbortCheck abort_;
  void* context_;
  bool multi_line_ = false;
  FileSpecResult result_;
  // Lower-case full paths already taken; it stays empty with kSpecAllowDuplicates, as the insert
  // is then skipped.
  std::unordered_set<wstring16> seen_;
};

}  // namespace

FileSpecResult ExpandFileSpecs(wstring16_view specs, wstring16_view default_folder, uint32_t options, AbortCheck abort,
                               void* abort_context) {
  Expander e(options, abort, abort_context);
  e.Run(specs, default_folder);
  return e.Take();
}

FileSpecResult ExpandFileSpecs(std::string_view specs, std::string_view default_folder, uint32_t options,
                               AbortCheck abort, void* abort_context) {
  return ExpandFileSpecs(ToWide(specs), ToWide(default_folder), options, abort, abort_context);
}

}  // namespace orv
