/*
 * Works out where an installer's file would land below an extraction folder, and writes contents
 * there. The engine's own destination resolver runs with marked roots in place of real folders, so
 * its answer can be cut into parts whose first one names the top folder. Writing takes such a
 * path, walks it folder by folder through descriptors, fills a temporary file and renames it into
 * place. Both steps cut paths with the same splitter and report failure as false with a text;
 * neither keeps state between calls.
 */
#include "packer/extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "engine/file_install.h"
#include "engine/variables.h"

namespace orv {

namespace {

// The engine resolves against these folders; each is a network-style root
// whose server name begins with "*", which no real server name can, so the
// top folder of every resolved path is known.
constexpr char16_t kRootMark = u'*';

wstring16 Root(wstring16_view name) { return wstring16(u"\\\\") + kRootMark + wstring16(name); }
String NarrowRoot(const char* name) { return WideToNarrow(Root(Utf8ToUtf16(name))); }

// ASCII only and independent of the locale, so a "%" followed by a space or an accented letter
// does not open a variable name.
bool IsNameCharacter(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_';
}

// The installer's variables: the folders become roots, the product's name
// and version their values. A destination that begins with any other
// %NAME% (an environment variable) gets a root of that name too.
void ExpandToRoots(String& text, const ScriptSettings& settings) {
  wstring16 wide = ToWide(text.view());
  // Known variables go first, so a "%" still leading afterwards belongs to some other name. A
  // folder's root takes the table's spelling without its "%" signs, so "%systemdir%\drivers\"
  // becomes "\\*SystemDir\drivers\" whatever case the script used.
  ReplaceVariables(wide, [&](Variable id) -> wstring16 {
    if (id == Variable::kProductName) return ToWide(settings.product_name.view());
    if (id == Variable::kVersion) return ToWide(settings.product_version.view());
    for (int i = 0; i < kVariableCount; ++i) {
      const VariableName& v = VariableAt(i);
      if (v.id != id) continue;
      wstring16_view name(v.name);
      return Root(name.substr(1, name.size() - 2));
    }
    return {};
  });
  // For "%LOCALAPPDATA%\X\" the scan stops at end = 13, the closing "%", and the first 14
  // characters become "\\*LOCALAPPDATA". An empty name ("%%") or one without a closing "%" stays
  // as it is.
  if (wide.size() > 2 && wide[0] == u'%') {
    size_t end = 1;
    while (end < wide.size() && IsNameCharacter(wide[end])) ++end;
    if (end > 1 && end < wide.size() && wide[end] == u'%') wide.replace(0, end + 1, Root(wide.substr(1, end - 1)));
  }
  text = WideToNarrow(wide);
}

// Takes both separators and drops empty parts, so "\\srv\share\" gives "srv" and "share". The loop
// runs one step past the last character to push a final part that no separator ends.
std::vector<std::string> Split(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '\\' && path[i] != '/') continue;
    if (i > start) parts.push_back(path.substr(start, i - start));
    start = i + 1;
  }
  return parts;
}

bool Fail(std::string& problem, const std::string& what) {
  problem = what;
  return false;
}

}  // namespace

bool ExtractedPathOf(const FileRecord& record, const ScriptSettings& settings, std::string& path,
                     std::string& problem) {
  DestinationFolders folders;
  folders.install_dir = NarrowRoot("InstallDir");
  folders.uninstall_dir = NarrowRoot("UninstallDir");
  folders.shared_dir = NarrowRoot("SharedDir");
  folders.fonts_dir = NarrowRoot("FontDir");
  folders.system_dir = NarrowRoot("SystemDir");
  Destination d = ResolveDestination(record, folders, [&](String& text) { ExpandToRoots(text, settings); });
  if (!d.valid) return Fail(problem, "its kind has no folder");
  const std::string resolved = Utf16ToUtf8(NarrowToWide(d.path.view()).wview());

  std::vector<std::string> parts = Split(resolved);
  // Tested on the whole text because Split has already dropped the leading separators from the
  // parts.
  const bool network = resolved.rfind("\\\\", 0) == 0;
  if (parts.empty()) return Fail(problem, "it has no name");
  std::vector<std::string> out;
  if (network && parts[0][0] == char(kRootMark)) {
    out.push_back(parts[0].substr(1));
  } else if (network) {
    out = {"Network", parts[0]};
  } else if (parts[0].size() == 2 && parts[0][1] == ':') {
    // The cast matters: toupper is undefined for a negative char.
    out.push_back(std::string("Drive-") + char(std::toupper(static_cast<unsigned char>(parts[0][0]))));
  } else {
    return Fail(problem, "its destination \"" + resolved + "\" is not a full path");
  }
  for (size_t i = 1; i < parts.size(); ++i) {
    if (parts[i] == ".") continue;
    // Refused rather than resolved, so even "a\..\b" fails if the engine leaves it in the path.
    if (parts[i] == "..") return Fail(problem, "\"" + resolved + "\" climbs out of its folder with \"..\"");
    out.push_back(parts[i]);
  }
  if (out.size() < 2) return Fail(problem, "\"" + resolved + "\" names a folder, not a file");
  path.clear();
  for (const std::string& p : out) path += (path.empty() ? "" : "/") + p;
  return true;
}

bool WriteExtractedFile(int folder_fd, const std::string& path, std::span<const uint8_t> contents,
                        const DateTime& date, std::string& error) {
  std::vector<std::string> parts = Split(path);
  if (parts.empty()) {
    error = "no name";
    return false;
  }
  auto fail = [&](const std::string& what) {
    error = path + ": " + what + ": " + std::strerror(errno);
    return false;
  };
  // A duplicate, because the loop closes each folder as it steps down and the caller's descriptor
  // must stay open.
  int dir = dup(folder_fd);
  if (dir < 0) return fail("cannot open the folder");
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    // EEXIST is accepted for whatever has that name; the openat below decides whether it is a real
    // folder.
    if (mkdirat(dir, parts[i].c_str(), 0755) != 0 && errno != EEXIST) {
      close(dir);
      return fail("cannot create the folder \"" + parts[i] + "\"");
    }
    // O_NOFOLLOW: a symbolic link planted on the way could lead outside.
    int next = openat(dir, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(dir);
    if (next < 0) return fail("\"" + parts[i] + "\" is not a folder (or is a symbolic link)");
    dir = next;
  }
  // Written under a temporary name and renamed over the old file, so that
  // a link in its place is replaced, not written through.
  const std::string& name = parts.back();
  const std::string part = "." + name + ".orv-part";
  int fd = openat(dir, part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    close(dir);
    return fail("cannot create the file");
  }
  size_t done = 0;
  while (done < contents.size()) {
    ssize_t n = write(fd, contents.data() + done, contents.size() - done);
    // An interrupted write is retried and a short one continues from done. Empty contents skip the
    // loop and still count as complete.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  bool ok = done == contents.size();
  if (ok && date.has_date()) {
    std::tm t{};
    t.tm_year = date.year - 1900;
    t.tm_mon = date.month - 1;
    t.tm_mday = date.day;
    if (date.has_time()) {
      t.tm_hour = date.hour;
      t.tm_min = date.minute;
      t.tm_sec = date.second;
    }
    // Access time, then modification time. Set after the last write, which would otherwise move
    // the modification time again.
    const timespec times[2] = {{timegm(&t), 0}, {timegm(&t), 0}};
    ok = futimens(fd, times) == 0;
  }
  // close stands first so that it runs even after a failure; its own error also keeps the file
  // from being renamed.
  ok = close(fd) == 0 && ok;
  if (ok) ok = renameat(dir, part.c_str(), dir, name.c_str()) == 0;
  if (!ok) {
    // unlinkat may change errno, which fail still has to turn into the message.
    const int saved = errno;
    unlinkat(dir, part.c_str(), 0);
    errno = saved;
  }
  close(dir);
  return ok || fail("cannot write the file");
}

std::string ExtractedDateText(const DateTime& d) {
  if (!d.has_date()) return "-";
  char text[32];
  if (d.has_time())
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", d.year, d.month, d.day, d.hour, d.minute,
                  d.second);
  else
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.year, d.month, d.day);
  return text;
}

}  // namespace orv
