// What a Windows prefix holds, taken before and after an installer runs:
// every file and folder under drive_c (size and SHA-256 digest) and the
// registry as Wine's own regedit exports it; and the difference of two such
// snapshots with the prefix's own comings and goings left out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orv::trial {

struct FileState {
  std::string path;  // as Windows shows it: C:\Program Files\X\a.txt
  bool folder = false;
  bool link = false;  // a symbolic link (never followed); its target in digest
  int64_t size = 0;
  std::string digest;  // hexadecimal SHA-256 of a file's bytes
  // What tells, without reading the file again, that it has not changed:
  // ctime cannot be set by a program, and moves with every write.
  uint64_t device = 0, inode = 0;
  int64_t mtime_ns = 0, ctime_ns = 0;
};

struct RegistryValue {
  std::string name;  // "" is the default value
  std::string type;  // "REG_SZ", "REG_DWORD", ... as the export writes it
  std::string data;  // the exported text after "=", continuation lines joined
};

struct RegistryKey {
  std::string path;  // HKEY_LOCAL_MACHINE\Software\X
  std::map<std::string, RegistryValue> values;  // by lower-cased name
};

struct Snapshot {
  std::map<std::string, FileState> files;   // by lower-cased path
  std::map<std::string, RegistryKey> keys;  // by lower-cased path
};

// Lower-cases ASCII letters (the file system and the registry ignore their
// case; other letters are compared as they are).
std::string Lower(std::string_view text);

// Adds every file, folder and link below drive_c to `out`, except the
// folders in `skipped` (lower-cased Windows paths) and what lies below them.
// Digests of files that `earlier` already holds unchanged are taken from
// there. False with a message when drive_c cannot be read at all; entries
// that cannot be read are listed with an empty digest.
bool SnapshotFiles(const std::filesystem::path& drive_c, const std::vector<std::string>& skipped,
                   const Snapshot* earlier, Snapshot& out, std::string& error);

// Adds the keys and values of a file that regedit /E wrote (UTF-16 with a
// byte-order mark, or ANSI text). False with a message when it is not such
// a file.
bool ReadRegistryExport(std::span<const uint8_t> bytes, Snapshot& out, std::string& error);

// The value's data as a reader wants it: texts decoded (REG_EXPAND_SZ and
// REG_MULTI_SZ too), numbers in decimal and hexadecimal, other bytes in hex.
std::string ShownData(const RegistryValue& value);
// The text of a REG_SZ or REG_EXPAND_SZ value; empty for other types.
std::string TextData(const RegistryValue& value);

struct Change {
  enum class Kind { kAdded, kChanged, kRemoved } kind = Kind::kAdded;
  enum class Item { kFile, kFolder, kLink, kKey, kValue } item = Item::kFile;
  std::string path;        // the file, folder or key
  std::string value_name;  // for a value
  std::string before, after;  // digests, link targets or shown values
  bool permanent = false;     // declared by the product to stay
};

const char* KindName(Change::Kind kind);
const char* ItemName(Change::Item item);

// Everything that differs, files first, in path order. A folder whose
// contents changed has not changed itself; what the prefix changes on its
// own (devices and display settings, Wine's temporary parameters) is left
// out.
std::vector<Change> Compare(const Snapshot& before, const Snapshot& after);

// Whether the registry key (a full path) belongs to what the prefix changes
// on its own.
bool IsVolatileKey(std::string_view path);

}  // namespace orv::trial
