// The uninstaller's rules (portable).
#include "uninstall/uninstaller.h"

#include <algorithm>

#include "engine/uninstall_data.h"

namespace orv {

namespace {

// Brings paths to one spelling, so that plain text comparison will do: "C:/Program Files/" becomes
// "c:\program files" and a drive root becomes "c:".
wstring16 Comparable(wstring16_view path) {
  wstring16 p = LowerCaseW(path);
  for (wchar16& c : p) {
    if (c == u'/') c = u'\\';
  }
  while (!p.empty() && p.back() == u'\\') p.pop_back();
  return p;
}

// `ancestor` is `path` or a folder above it.
bool Contains(const wstring16& ancestor, const wstring16& path) {
  // An empty ancestor would be a prefix of every path. The separator test below keeps "c:\app"
  // from containing "c:\apps".
  if (ancestor.empty() || path.size() < ancestor.size()) return false;
  if (path.compare(0, ancestor.size(), ancestor) != 0) return false;
  return path.size() == ancestor.size() || path[ancestor.size()] == u'\\';
}

}  // namespace

// True means hands off. A protected folder and the folders above it are refused, while those below
// it pass: with C:\Program Files protected, C:\Program Files\Vendor may go.
bool RefusesTreeDeletion(wstring16_view folder, const std::vector<wstring16>& protected_folders) {
  wstring16 f = Comparable(folder);
  // A drive root, a share's root or a relative name.
  if (f.size() <= 2 || f.find(u'\\') == wstring16::npos) return true;
  // "\\server\share" has three backslashes and is refused; "\\server\share\app" has four and goes
  // on.
  if (f.rfind(u"\\\\", 0) == 0 && std::count(f.begin(), f.end(), u'\\') < 4) return true;
  // The comparison below does not resolve dots, so such paths are refused outright, even a name
  // that merely begins with two dots.
  if (f.find(u"\\..") != wstring16::npos || f.find(u"\\.\\") != wstring16::npos) return true;
  if (f.size() >= 2 && f.compare(f.size() - 2, 2, u"\\.") == 0) return true;
  for (const wstring16& p : protected_folders) {
    wstring16 guarded = Comparable(p);
    if (!guarded.empty() && Contains(f, guarded)) return true;
  }
  return false;
}

bool IsOneOfFolders(wstring16_view folder, const std::vector<wstring16>& folders) {
  wstring16 f = Comparable(folder);
  for (const wstring16& p : folders) {
    if (!p.empty() && Comparable(p) == f) return true;
  }
  return false;
}

// A sub-folder's path is longer than its parent's, so sorting by length puts it first; folders of
// equal length keep their order.
void SortDeepestFirst(std::vector<wstring16>& folders) {
  std::stable_sort(folders.begin(), folders.end(),
                   [](const wstring16& a, const wstring16& b) { return a.size() > b.size(); });
}

// One refused line refuses the whole pattern; blank lines are skipped, so an empty pattern is
// allowed.
bool DeletionFoldersAllowed(wstring16_view pattern, wstring16_view install_dir,
                            const std::vector<wstring16>& protected_folders) {
  size_t start = 0;
  while (start <= pattern.size()) {
    size_t end = pattern.find_first_of(u"\r\n", start);
    if (end == wstring16_view::npos) end = pattern.size();
    wstring16 line(pattern.substr(start, end - start));
    start = end + 1;
    while (!line.empty() && (line.back() == u' ' || line.back() == u'\t')) line.pop_back();
    if (line.size() >= 3 && line.compare(line.size() - 3, 3, u" /s") == 0) line.resize(line.size() - 3);
    size_t first = line.find_first_not_of(u" \t");
    if (first == wstring16::npos) continue;
    line.erase(0, first);
    line = line.substr(0, line.find(u';'));
    size_t separator = line.find_last_of(u"\\/");
    // The separator is kept, so that "C:\*.*" yields "C:\", which is recognised as absolute and
    // then refused as a drive root.
    wstring16 folder = separator == wstring16::npos ? wstring16() : line.substr(0, separator + 1);
    bool absolute = folder.size() >= 2 && (folder[1] == u':' || (folder[0] == u'\\' && folder[1] == u'\\'));
    if (!absolute) {
      if (!folder.empty() && folder[0] == u'\\') return false;  // rooted on the current drive
      if (install_dir.empty()) return false;
      // A line without a folder, such as "*.log", is judged as the installation folder itself.
      folder = wstring16(install_dir) + u"\\" + folder;
    }
    if (RefusesTreeDeletion(folder, protected_folders)) return false;
  }
  return true;
}

String UninstallerPathOf(std::string_view text) {
  size_t start = text.find_first_not_of(' ');
  if (start == std::string_view::npos) return String();
  text.remove_prefix(start);
  if (text.front() == '"') {
    size_t end = text.find('"', 1);
    // With no closing quote the rest of the text is taken as the path.
    return String(text.substr(1, end == std::string_view::npos ? text.size() - 1 : end - 1));
  }
  // Unquoted text ends at its first space, which cuts off the arguments; without a space all of it
  // is the path.
  return String(text.substr(0, text.find(' ')));
}

}  // namespace orv
