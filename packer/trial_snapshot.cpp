/*
 * Records the files of a prefix's C: drive and its registry export in a Snapshot, and lists the
 * differences between two of them. SnapshotFiles walks the drive through Walker and
 * ReadRegistryExport parses the export; both add to the Snapshot they are given without clearing
 * it, and Compare then takes two filled ones. Entries are filed under lower-cased paths, since
 * Windows names ignore case, while the spelling found is kept for display. An earlier Snapshot can
 * lend its digests to a later walk, which saves reading unchanged files again.
 */
#include "packer/trial_snapshot.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "support/br_core.h"

namespace orv::trial {

namespace {

// Keys that Wine rewrites whenever a program starts the display or the
// device manager runs, whatever the program does: devices, their classes,
// the video settings and Wine's temporary copy of the desktop parameters;
// and the console defaults, which Wine writes when the first console
// program of a prefix starts (a batch the installer or uninstaller runs),
// where Windows has them from the start.
constexpr const char* kVolatileKeys[] = {
    "hkey_local_machine\\hardware",
    "hkey_local_machine\\system\\currentcontrolset\\control\\deviceclasses",
    "hkey_local_machine\\system\\currentcontrolset\\control\\video",
    "hkey_local_machine\\system\\currentcontrolset\\enum",
    "hkey_local_machine\\system\\currentcontrolset\\control\\class",
    "hkey_current_user\\software\\wine\\temporary system parameters",
    "hkey_current_user\\console",
};

// Accepts the prefix itself and what lies below it: hkey_current_user\console covers
// hkey_current_user\console\x but not hkey_current_user\consoles. Both sides must already be lower
// case, and the prefix must have no closing backslash.
bool HasPathPrefix(std::string_view path, std::string_view prefix) {
  return path.size() >= prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
         (path.size() == prefix.size() || path[prefix.size()] == '\\');
}

std::string Hex(const unsigned char* bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

// The SHA-256 of an open file, read in large pieces; empty on a read error.
std::string DigestOf(int fd) {
  // The unique_ptr frees the context on each of the early returns below.
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return "";
  std::vector<unsigned char> piece(1 << 20);
  for (;;) {
    ssize_t n = read(fd, piece.data(), piece.size());
    // A read interrupted by a signal has failed without an error in the file, so it is tried
    // again; other errors give the empty digest.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return "";
    if (n == 0) break;
    EVP_DigestUpdate(context.get(), piece.data(), static_cast<size_t>(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return "";
  return Hex(digest, length);
}

// Add records one entry and calls Folder for a directory, which calls Add for each child. Both
// work relative to an open parent descriptor, so no long host path is built. earlier may be null;
// then every regular file is read.
struct Walker {
  const std::vector<std::string>& skipped;
  const Snapshot* earlier;
  Snapshot& out;

  void Add(int parent_fd, const std::string& name, const std::string& windows_path, int depth) {
    const std::string key = Lower(windows_path);
    // The entries of skipped must be lower case, as key is. A skipped folder is neither recorded
    // nor entered.
    for (const std::string& s : skipped)
      if (HasPathPrefix(key, s)) return;
    struct stat st;
    // An entry that vanished after its name was read is left out without an error.
    if (fstatat(parent_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    FileState f;
    f.path = windows_path;
    f.device = st.st_dev;
    f.inode = st.st_ino;
    f.mtime_ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    f.ctime_ns = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    // Links are recorded and not followed, which keeps the walk from leaving the drive or going
    // round in circles. The digest field holds the link's target, so Compare notices a link that
    // points elsewhere.
    if (S_ISLNK(st.st_mode)) {
      f.link = true;
      char target[4096];
      ssize_t n = readlinkat(parent_fd, name.c_str(), target, sizeof target - 1);
      f.digest = n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
      out.files[key] = std::move(f);
      return;
    }
    if (S_ISDIR(st.st_mode)) {
      f.folder = true;
      out.files[key] = f;
      // Deeper than any path Windows can open: not followed further.
      if (depth < 128) Folder(parent_fd, name, windows_path, depth + 1);
      return;
    }
    f.size = st.st_size;
    // The digest is reused only if device, inode, size and both times agree. ctime is in the test
    // because a program can set mtime back after writing, but not ctime. An empty digest, left by
    // a failed read, is not reused, so the file is tried again.
    if (earlier) {
      auto it = earlier->files.find(key);
      if (it != earlier->files.end() && !it->second.folder && !it->second.link && it->second.device == f.device &&
          it->second.inode == f.inode && it->second.size == f.size && it->second.mtime_ns == f.mtime_ns &&
          it->second.ctime_ns == f.ctime_ns && !it->second.digest.empty()) {
        f.digest = it->second.digest;
        out.files[key] = std::move(f);
        return;
      }
    }
    if (S_ISREG(st.st_mode)) {
      // The entry may have been replaced since fstatat: O_NOFOLLOW refuses a link, and O_NONBLOCK
      // keeps the open from waiting on a pipe.
      int fd = openat(parent_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
      if (fd >= 0) {
        f.digest = DigestOf(fd);
        close(fd);
      }
    }
    out.files[key] = std::move(f);
  }

  void Folder(int parent_fd, const std::string& name, const std::string& windows_path, int depth) {
    int fd = openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    // On success dir owns fd and closedir closes it; only on failure must fd be closed here.
    DIR* dir = fdopendir(fd);
    if (!dir) {
      close(fd);
      return;
    }
    // The names are collected before any child is visited. The folder stays open during the
    // recursion, because its descriptor is the parent for the children; the depth limit in Add
    // therefore also bounds the open descriptors.
    std::vector<std::string> names;
    while (dirent* e = readdir(dir)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      names.emplace_back(e->d_name);
    }
    for (const std::string& child : names) {
      std::string path = windows_path;
      if (path.back() != '\\') path += '\\';
      Add(dirfd(dir), child, path + child, depth);
    }
    closedir(dir);
  }
};

// --- the registry export

std::string Utf8OfUtf16(std::span<const uint8_t> bytes) {
  // Pairs are read low byte first, so 41 00 is U+0041. An odd last byte is dropped.
  wstring16 wide(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < wide.size(); ++i) wide[i] = char16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return Utf16ToUtf8(wide);
}

// "name" of a value line, with the export's escapes taken back; pos moves
// past the closing quote.
bool QuotedName(std::string_view line, size_t& pos, std::string& out) {
  if (pos >= line.size() || line[pos] != '"') return false;
  for (++pos; pos < line.size(); ++pos) {
    char c = line[pos];
    // pos is left just after the quote, where the caller expects the equals sign. If the line ends
    // first, the result is false and out holds what was read so far.
    if (c == '"') {
      ++pos;
      return true;
    }
    if (c == '\\' && pos + 1 < line.size()) {
      char e = line[++pos];
      out += e == 'n' ? '\n' : e == 'r' ? '\r' : e == '0' ? '\0' : e;
      continue;
    }
    out += c;
  }
  return false;
}

std::string TypeOf(std::string_view data) {
  if (!data.empty() && data[0] == '"') return "REG_SZ";
  if (data.rfind("dword:", 0) == 0) return "REG_DWORD";
  if (data.rfind("hex:", 0) == 0) return "REG_BINARY";
  if (data.rfind("hex(", 0) == 0) {
    // The number in brackets is hexadecimal: hex(7) is REG_MULTI_SZ, and hex(b) is 11, REG_QWORD.
    size_t close = data.find(')');
    unsigned long type = std::strtoul(std::string(data.substr(4, close == std::string::npos ? 0 : close - 4)).c_str(),
                                      nullptr, 16);
    switch (type) {
      case 0: return "REG_NONE";
      case 1: return "REG_SZ";
      case 2: return "REG_EXPAND_SZ";
      case 3: return "REG_BINARY";
      case 4: return "REG_DWORD";
      case 5: return "REG_DWORD_BIG_ENDIAN";
      case 7: return "REG_MULTI_SZ";
      case 11: return "REG_QWORD";
      default: return "REG_TYPE_" + std::to_string(type);
    }
  }
  if (data == "-") return "deleted";
  return "unknown";
}

std::vector<uint8_t> HexBytes(std::string_view data) {
  std::vector<uint8_t> bytes;
  // Reading starts after the colon, so the type digits in hex(2): do not end up in the data.
  size_t colon = data.find(':');
  if (colon == std::string::npos) return bytes;
  unsigned value = 0;
  int digits = 0;
  for (size_t i = colon + 1; i < data.size(); ++i) {
    char c = data[i];
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d >= 0) {
      value = value * 16 + unsigned(d);
      ++digits;
    } else if (c == ',') {
      // A byte is stored at its comma and the last one after the loop: hex:01,ff gives 01 and ff.
      // Testing digits keeps an empty place or a closing comma from adding a zero byte.
      if (digits) bytes.push_back(uint8_t(value));
      value = 0;
      digits = 0;
    }
  }
  if (digits) bytes.push_back(uint8_t(value));
  return bytes;
}

std::string Unquoted(std::string_view data) {
  std::string out;
  size_t pos = 0;
  QuotedName(data, pos, out);
  return out;
}

// Texts of UTF-16 bytes: a REG_MULTI_SZ's parts are joined with " | ".
std::string Utf16Texts(const std::vector<uint8_t>& bytes, bool multi) {
  std::string out;
  size_t start = 0;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    // A zero pair ends a part. With multi set, 61 00 00 00 62 00 00 00 00 00 gives "a | b", as the
    // empty part at the end adds nothing; without it, reading stops at the first zero pair.
    if (bytes[i] == 0 && bytes[i + 1] == 0) {
      if (i > start) {
        if (!out.empty()) out += " | ";
        out += Utf8OfUtf16({bytes.data() + start, i - start});
      }
      if (!multi) return out;
      start = i + 2;
    }
  }
  // Data without a closing zero still has its last part added; an odd byte at the end is cut off.
  if (bytes.size() / 2 * 2 > start) {
    if (!out.empty()) out += " | ";
    out += Utf8OfUtf16({bytes.data() + start, bytes.size() / 2 * 2 - start});
  }
  return out;
}

}  // namespace

// Changes only A to Z, independent of the locale, and leaves the bytes of multi-byte UTF-8
// characters alone. É and é therefore stay different, and paths must go through this same function
// on both sides of a comparison.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// Fails only when the drive folder itself cannot be opened; trouble further down leaves gaps in
// out without an error.
bool SnapshotFiles(const std::filesystem::path& drive_c, const std::vector<std::string>& skipped,
                   const Snapshot* earlier, Snapshot& out, std::string& error) {
  int fd = open(drive_c.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot read " + drive_c.string() + ": " + std::strerror(errno);
    return false;
  }
  Walker walker{skipped, earlier, out};
  // Opening "." gives Folder a descriptor of its own, so fd still has to be closed here. The root
  // itself gets no entry, because only Add records one.
  walker.Folder(fd, ".", "C:\\", 0);
  close(fd);
  return true;
}

bool ReadRegistryExport(std::span<const uint8_t> bytes, Snapshot& out, std::string& error) {
  std::string text;
  // The bytes FF FE mark a UTF-16 export, which is converted; other bytes are taken over as they
  // are.
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) text = Utf8OfUtf16(bytes.subspan(2));
  else text.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (text.rfind("Windows Registry Editor Version 5.00", 0) != 0 && text.rfind("REGEDIT4", 0) != 0) {
    error = "not a registry export (no \"Windows Registry Editor\" or \"REGEDIT4\" first line)";
    return false;
  }
  // Points at the key of the latest heading. Value lines before the first heading have no key and
  // are skipped.
  RegistryKey* key = nullptr;
  std::string pending;  // a value line continued with a trailing backslash
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Joins a continued line without its indent: "hex:01,\" followed by "  02" becomes
    // "hex:01,02". This comes before the tests below, so that they see the complete line.
    if (!pending.empty()) {
      size_t first = line.find_first_not_of(' ');
      line = pending + (first == std::string::npos ? "" : line.substr(first));
      pending.clear();
    }
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[' && line.back() == ']') {
      std::string path = line.substr(1, line.size() - 2);
      // A heading seen twice leads to the same entry, and its values are merged.
      auto& k = out.keys[Lower(path)];
      k.path = path;
      key = &k;
      continue;
    }
    if (!key) continue;
    std::string name;
    size_t pos = 0;
    // @ stands for the default value, which is stored under an empty name.
    if (line[0] == '@') {
      pos = 1;
    } else if (!QuotedName(line, pos, name)) {
      continue;
    }
    if (pos >= line.size() || line[pos] != '=') continue;
    std::string data = line.substr(pos + 1);
    // Hexadecimal data goes on over lines that end in a backslash; a text
    // value never does (its backslashes are escaped).
    if (data.rfind("hex", 0) == 0 && !data.empty() && data.back() == '\\') {
      data.pop_back();
      // pending keeps the name and the equals sign too, so the joined line is parsed again from
      // its start.
      pending = line.substr(0, pos + 1) + data;
      continue;
    }
    RegistryValue v;
    v.name = name;
    v.type = TypeOf(data);
    v.data = data;
    key->values[Lower(name)] = std::move(v);
  }
  return true;
}

// A text comes either quoted or as hex(1) or hex(2) with UTF-16 bytes; both forms give the same
// plain text. Other types give an empty result.
std::string TextData(const RegistryValue& value) {
  if (value.type != "REG_SZ" && value.type != "REG_EXPAND_SZ") return "";
  if (!value.data.empty() && value.data[0] == '"') return Unquoted(value.data);
  return Utf16Texts(HexBytes(value.data), false);
}

std::string ShownData(const RegistryValue& value) {
  const std::string& d = value.data;
  if (value.type == "REG_SZ" || value.type == "REG_EXPAND_SZ") return "\"" + TextData(value) + "\"";
  if (value.type == "REG_MULTI_SZ") return "\"" + Utf16Texts(HexBytes(d), true) + "\"";
  if (value.type == "REG_DWORD" && d.rfind("dword:", 0) == 0) {
    // Skips the six characters of "dword:" and reads hexadecimal: dword:0000000a is shown as 10
    // (0x0000000a).
    unsigned long n = std::strtoul(d.c_str() + 6, nullptr, 16);
    char text[48];
    std::snprintf(text, sizeof text, "%lu (0x%08lx)", n, n);
    return text;
  }
  std::vector<uint8_t> bytes = HexBytes(d);
  if (value.type == "REG_QWORD" && bytes.size() == 8) {
    unsigned long long n = 0;
    // The bytes are stored lowest first, so the loop starts at the highest: 00 01 followed by six
    // zero bytes gives 256.
    for (int i = 7; i >= 0; --i) n = (n << 8) | bytes[size_t(i)];
    return std::to_string(n);
  }
  std::string out = "hex:";
  // Other data is shown as its first 32 bytes, with the full size added if there are more. The
  // buffer just fits a space, two digits and the closing zero.
  for (size_t i = 0; i < bytes.size() && i < 32; ++i) {
    char b[4];
    std::snprintf(b, sizeof b, "%s%02x", i ? " " : "", bytes[i]);
    out += b;
  }
  if (bytes.size() > 32) out += " ... (" + std::to_string(bytes.size()) + " bytes)";
  return out;
}

// These words and those of ItemName go into the JSON as well as the text, so changing one changes
// what readers of the JSON get.
const char* KindName(Change::Kind kind) {
  switch (kind) {
    case Change::Kind::kAdded: return "added";
    case Change::Kind::kChanged: return "changed";
    case Change::Kind::kRemoved: return "removed";
  }
  return "?";
}

const char* ItemName(Change::Item item) {
  switch (item) {
    case Change::Item::kFile: return "file";
    case Change::Item::kFolder: return "folder";
    case Change::Item::kLink: return "link";
    case Change::Item::kKey: return "key";
    case Change::Item::kValue: return "value";
  }
  return "?";
}

bool IsVolatileKey(std::string_view path) {
  const std::string key = Lower(path);
  for (const char* v : kVolatileKeys)
    if (HasPathPrefix(key, v)) return true;
  return false;
}

// Lists files first and the registry after them. Times are not compared, so a file rewritten with
// the same content is no change.
std::vector<Change> Compare(const Snapshot& before, const Snapshot& after) {
  std::vector<Change> changes;
  auto item_of = [](const FileState& f) {
    return f.folder ? Change::Item::kFolder : f.link ? Change::Item::kLink : Change::Item::kFile;
  };
  for (const auto& [key, f] : after.files) {
    auto it = before.files.find(key);
    if (it == before.files.end()) {
      changes.push_back({Change::Kind::kAdded, item_of(f), f.path, "", "", f.digest});
      continue;
    }
    const FileState& b = it->second;
    // A path that turned from one sort into another is reported once, under its new sort, with
    // "folder" or the old digest as before.
    if (b.folder != f.folder || b.link != f.link) {
      changes.push_back({Change::Kind::kChanged, item_of(f), f.path, "", b.folder ? "folder" : b.digest, f.digest});
    } else if (!f.folder && (b.size != f.size || b.digest != f.digest)) {
      changes.push_back({Change::Kind::kChanged, item_of(f), f.path, "", b.digest, f.digest});
    }
  }
  for (const auto& [key, b] : before.files)
    if (!after.files.count(key)) changes.push_back({Change::Kind::kRemoved, item_of(b), b.path, "", b.digest, ""});

  for (const auto& [key, k] : after.keys) {
    // Passes over the key together with its values; removed keys get the same test at the end.
    if (IsVolatileKey(k.path)) continue;
    auto it = before.keys.find(key);
    const RegistryKey* b = it == before.keys.end() ? nullptr : &it->second;
    if (!b) changes.push_back({Change::Kind::kAdded, Change::Item::kKey, k.path, "", "", ""});
    // For a new key, b is null, so its values are reported as added one by one after the key
    // itself.
    for (const auto& [name, v] : k.values) {
      const RegistryValue* old = nullptr;
      if (b) {
        auto vi = b->values.find(name);
        if (vi != b->values.end()) old = &vi->second;
      }
      if (!old) changes.push_back({Change::Kind::kAdded, Change::Item::kValue, k.path, v.name, "", ShownData(v)});
      else if (old->data != v.data)
        changes.push_back({Change::Kind::kChanged, Change::Item::kValue, k.path, v.name, ShownData(*old), ShownData(v)});
    }
    // Values gone from a key that still exists are listed singly.
    if (b)
      for (const auto& [name, v] : b->values)
        if (!k.values.count(name))
          changes.push_back({Change::Kind::kRemoved, Change::Item::kValue, k.path, v.name, ShownData(v), ""});
  }
  // A key that is gone gives a single entry, without its values.
  for (const auto& [key, b] : before.keys)
    if (!after.keys.count(key) && !IsVolatileKey(b.path))
      changes.push_back({Change::Kind::kRemoved, Change::Item::kKey, b.path, "", "", ""});
  return changes;
}

}  // namespace orv::trial
