// Snapshots of a prefix: the registry as regedit exports it read back value
// by value, files digested without following links out of the prefix, and
// the difference of two snapshots without the prefix's own comings and goings.
#include "packer/trial_snapshot.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/br_core.h"

namespace orv::trial {
namespace {

namespace fs = std::filesystem;

// Builds the byte form regedit exports use: the mark FF FE, then each UTF-16 unit with its low
// byte first, so "A" becomes 41 00. Characters are pushed as units, so a surrogate pair simply
// takes two turns of the loop.
std::vector<uint8_t> Utf16Export(const std::string& utf8) {
  wstring16 wide = Utf8ToUtf16(utf8);
  std::vector<uint8_t> bytes = {0xFF, 0xFE};
  for (char16_t c : wide) {
    bytes.push_back(uint8_t(c & 0xFF));
    bytes.push_back(uint8_t(c >> 8));
  }
  return bytes;
}

// Both maps are keyed by lower-cased names, so the lookup folds case as the registry does. at()
// throws for a missing key or value, which fails the test instead of quietly comparing an empty
// entry.
const RegistryValue& ValueOf(const Snapshot& s, const std::string& key, const std::string& name) {
  return s.keys.at(Lower(key)).values.at(Lower(name));
}

TEST(RegistryExport, EveryTypeAsRegeditWritesIt) {
  // The shapes Wine's regedit /E writes: escaped names and texts, the
  // default value, numbers, and hexadecimal data continued over lines.
  const std::string text =
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_CURRENT_USER\\Software\\Vendor]\r\n"
      "@=\"default \\\"quoted\\\"\"\r\n"
      "\"Path\\\\Name\"=\"C:\\\\Program Files\\\\V\"\r\n"
      "\"Runs\"=dword:0000002a\r\n"
      "\"Expand\"=hex(2):25,00,41,00,25,00,5c,00,78,00,\\\r\n"
      "  00,00\r\n"
      "\"List\"=hex(7):61,00,00,00,62,00,c3,00,00,00,00,00\r\n"
      "\"Bytes\"=hex:ff,80,00\r\n"
      "\"Big\"=hex(b):01,00,00,00,00,00,00,00\r\n"
      "\r\n"
      "[HKEY_CURRENT_USER\\Software\\Vendor\\Empty]\r\n";
  Snapshot s;
  std::string error;
  ASSERT_TRUE(ReadRegistryExport(Utf16Export(text), s, error)) << error;
  // A key without values must still be recorded, since the mere presence of a key is something
  // Compare reports.
  ASSERT_EQ(s.keys.size(), 2u);
  EXPECT_EQ(s.keys.at("hkey_current_user\\software\\vendor\\empty").values.size(), 0u);
  const std::string key = "HKEY_CURRENT_USER\\Software\\Vendor";
  // The expected texts follow from the bytes above. 0x2a is 42. In Expand, 25 00 41 00 25 00 5c 00
  // 78 00 spells %A%\x, and the closing 00 00 is on the continued line, so a reader that stopped
  // at the backslash would lose it. In List, a zero unit ends "a", and 62 00 c3 00 is "b" plus
  // U+00C3, which is C3 83 in UTF-8. Big is eight bytes, lowest first, hence 1.
  struct Case {
    const char* name;
    const char* type;
    const char* shown;
  } cases[] = {
      {"", "REG_SZ", "\"default \"quoted\"\""},
      {"Path\\Name", "REG_SZ", "\"C:\\Program Files\\V\""},
      {"Runs", "REG_DWORD", "42 (0x0000002a)"},
      {"Expand", "REG_EXPAND_SZ", "\"%A%\\x\""},
      {"List", "REG_MULTI_SZ", "\"a | b\xC3\x83\""},
      {"Bytes", "REG_BINARY", "hex:ff 80 00"},
      {"Big", "REG_QWORD", "1"},
  };
  for (const Case& c : cases) {
    const RegistryValue& v = ValueOf(s, key, c.name);
    // The map key is lower-cased, but the stored name must keep the spelling of the export.
    EXPECT_EQ(v.name, c.name);
    EXPECT_EQ(v.type, c.type) << c.name;
    EXPECT_EQ(ShownData(v), c.shown) << c.name;
  }
  EXPECT_EQ(TextData(ValueOf(s, key, "Expand")), "%A%\\x");

  // The older form has no byte-order mark and one byte per character; here its lines end in a bare
  // newline as well.
  Snapshot ansi;
  ASSERT_TRUE(ReadRegistryExport(std::vector<uint8_t>({'R', 'E', 'G', 'E', 'D', 'I', 'T', '4', '\n', '[', 'H', 'K',
                                                       'E', 'Y', '_', 'U', 'S', 'E', 'R', 'S', ']', '\n'}),
                                 ansi, error));
  EXPECT_EQ(ansi.keys.count("hkey_users"), 1u);
  // Bytes with neither a byte-order mark nor a known header line must be refused, not read as an
  // export without keys.
  EXPECT_FALSE(ReadRegistryExport(std::vector<uint8_t>({'M', 'Z'}), ansi, error));
}

TEST(Snapshot, FilesAreDigestedAndLinksNeverFollowed) {
  // The process id in the name keeps parallel runs apart; remove_all clears what an aborted run
  // with the same id left.
  fs::path root = fs::temp_directory_path() / ("trial-snapshot-" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "drive_c" / "App");
  fs::create_directories(root / "drive_c" / "orvanta-pack");
  fs::create_directories(root / "outside");
  std::ofstream(root / "outside" / "secret.txt") << "never read";
  std::ofstream(root / "drive_c" / "App" / "a.txt") << "abc";
  std::ofstream(root / "drive_c" / "orvanta-pack" / "skipped.txt") << "x";
  // The link points to a folder beside drive_c. Following it would add secret.txt to the snapshot
  // and break the count of three below.
  fs::create_directory_symlink(root / "outside", root / "drive_c" / "Desktop");

  Snapshot first;
  std::string error;
  ASSERT_TRUE(SnapshotFiles(root / "drive_c", {"c:\\orvanta-pack"}, nullptr, first, error)) << error;
  ASSERT_EQ(first.files.size(), 3u);  // App, App\a.txt, the link
  const FileState& a = first.files.at("c:\\app\\a.txt");
  EXPECT_EQ(a.path, "C:\\App\\a.txt");
  EXPECT_EQ(a.size, 3);
  // The well-known SHA-256 test value for the three bytes "abc".
  EXPECT_EQ(a.digest, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_TRUE(first.files.at("c:\\app").folder);
  const FileState& link = first.files.at("c:\\desktop");
  EXPECT_TRUE(link.link);
  // A link is recorded by its target as stored in the link, here an absolute host path, so a link
  // pointed elsewhere shows up as a change.
  EXPECT_EQ(link.digest, (root / "outside").string());

  // The same size, other bytes: a new digest, whatever the earlier one was.
  std::ofstream(root / "drive_c" / "App" / "a.txt") << "abd";
  Snapshot second;
  // Passing the first snapshot allows digests to be reused. The size is still 3, so the size alone
  // must not decide that the file is unchanged.
  ASSERT_TRUE(SnapshotFiles(root / "drive_c", {"c:\\orvanta-pack"}, &first, second, error)) << error;
  EXPECT_NE(second.files.at("c:\\app\\a.txt").digest, a.digest);
  std::vector<Change> changes = Compare(first, second);
  // The folder App and the link are in both snapshots too, and must not be reported beside the
  // file.
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].kind, Change::Kind::kChanged);
  EXPECT_EQ(changes[0].path, "C:\\App\\a.txt");
  fs::remove_all(root);
}

TEST(Snapshot, TheDifferenceLeavesOutWhatThePrefixChangesItself) {
  // Builds a snapshot without touching the disk: registry text goes through the real reader, and
  // files get a digest made from their path.
  auto snapshot = [](const std::string& reg, std::vector<std::pair<std::string, bool>> files) {
    Snapshot s;
    std::string error;
    EXPECT_TRUE(ReadRegistryExport(Utf16Export("Windows Registry Editor Version 5.00\r\n\r\n" + reg), s, error));
    for (const auto& [path, folder] : files) {
      FileState f;
      f.path = path;
      f.folder = folder;
      f.digest = folder ? "" : "d-" + path;
      f.mtime_ns = int64_t(files.size());  // folders' times change with their contents
      s.files[Lower(path)] = f;
    }
    return s;
  };
  // Two files are listed here and three below, so C:\Program Files has mtime_ns 2 and then 3. That
  // difference alone must not make it a changed folder.
  Snapshot before = snapshot(
      "[HKEY_LOCAL_MACHINE\\Software\\Kept]\r\n\"A\"=\"1\"\r\n\"Gone\"=\"x\"\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\Hardware\\DEVICEMAP]\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Old]\r\n",
      {{"C:\\Program Files", true}, {"C:\\old.txt", false}});
  // The DEVICEMAP and DeviceClasses keys differ between the two snapshots, yet none may appear in
  // the result.
  Snapshot after = snapshot(
      "[HKEY_LOCAL_MACHINE\\Software\\Kept]\r\n\"A\"=\"2\"\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\Hardware\\DEVICEMAP\\VIDEO]\r\n\"x\"=\"y\"\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\DeviceClasses\\{1}]\r\n\r\n"
      "[HKEY_CURRENT_USER\\Software\\New]\r\n@=dword:00000001\r\n",
      {{"C:\\Program Files", true}, {"C:\\Program Files\\App", true}, {"C:\\Program Files\\App\\a.exe", false}});
  std::vector<std::string> lines;
  for (const Change& c : Compare(before, after))
    lines.push_back(std::string(KindName(c.kind)) + " " + ItemName(c.item) + " " + c.path +
                    (c.item == Change::Item::kValue ? " " + c.value_name + " " + c.before + ">" + c.after : ""));
  // Whole vectors are compared, so order counts: files before the registry, old.txt after the
  // added entries, and a new key before its values. The default value has an empty name, which
  // leaves two spaces in its line.
  const std::vector<std::string> expected = {
      "added folder C:\\Program Files\\App",
      "added file C:\\Program Files\\App\\a.exe",
      "removed file C:\\old.txt",
      "added key HKEY_CURRENT_USER\\Software\\New",
      "added value HKEY_CURRENT_USER\\Software\\New  >1 (0x00000001)",
      "changed value HKEY_LOCAL_MACHINE\\Software\\Kept A \"1\">\"2\"",
      "removed value HKEY_LOCAL_MACHINE\\Software\\Kept Gone \"x\">",
      "removed key HKEY_LOCAL_MACHINE\\Software\\Old",
  };
  EXPECT_EQ(lines, expected);
}

}  // namespace
}  // namespace orv::trial
