// Extraction: every file lands where the engine would install it, below
// the folder of its kind; nothing lands outside the extraction folder, not
// through "..", not through a symbolic link already in that folder.
#include "packer/extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace orv {
namespace {

namespace fs = std::filesystem;

TEST(Extract, EveryFileGoesBelowTheFolderOfItsKind) {
  struct Case {
    uint32_t kind;
    uint32_t flags;
    const char* name;
    const char* destination;
    const char* path;  // null: refused
  };
  // Names and destinations are in the engine's 8-bit text and expected paths in UTF-8, so the byte
  // E9 comes out as C3 A9. Destination "b.txt" replaces all of "sub\a.txt", while "docs\" keeps
  // just its last part, "a.txt". The uninstall flag picks UninstallDir for an empty destination,
  // but with "x\" the file goes to InstallDir/x.
  const Case cases[] = {
      {kFileNormal, 0, "bin\\a.txt", "", "InstallDir/bin/a.txt"},
      {kFileStartup, 0, "a.exe", "", "InstallDir/a.exe"},
      {kFileShared, 0, "s.dll", "", "SharedDir/s.dll"},
      {kFileFont, 0, "f.ttf", "", "FontDir/f.ttf"},
      {kFileComServer, 0, "c.dll", "", "SystemDir/c.dll"},
      {kFileNormal, kFileFlagUninstallFolder, "u.txt", "", "UninstallDir/u.txt"},
      // The destination rules of the file installation.
      {kFileNormal, 0, "sub\\a.txt", "b.txt", "InstallDir/b.txt"},
      {kFileNormal, 0, "sub\\a.txt", "docs\\", "InstallDir/docs/a.txt"},
      {kFileShared, 0, "a.txt", "x\\", "SharedDir/x/a.txt"},
      {kFileNormal, kFileFlagUninstallFolder, "a.txt", "x\\", "InstallDir/x/a.txt"},
      {kFileNormal, 0, "a.txt", "%AppDataDir%\\%ProductName%\\%Version%\\", "AppDataDir/Pröd/2.0/a.txt"},
      {kFileNormal, 0, "a.txt", "%systemdir%\\drivers\\", "SystemDir/drivers/a.txt"},
      {kFileNormal, 0, "a.txt", "%LOCALAPPDATA%\\X\\", "LOCALAPPDATA/X/a.txt"},
      {kFileNormal, 0, "a.txt", "c:\\Tools\\t.txt", "Drive-C/Tools/t.txt"},
      {kFileNormal, 0, "a.txt", "\\\\srv\\share\\", "Network/srv/share/a.txt"},
      {kFileNormal, 0, "a\xE9.txt", "", "InstallDir/a\xC3\xA9.txt"},
      // Leading ".." never climbs above the folder the engine starts from.
      {kFileNormal, 0, "a.txt", "..\\..\\up\\", "InstallDir/up/a.txt"},
      {kFileNormal, 0, "a.txt", "x\\..\\..\\..\\etc\\", nullptr},
      {kFileNormal, 0, "..\\..\\etc\\passwd", "", nullptr},
      {kFileFont, 0, "..\\f.ttf", "", nullptr},
      {kFileNormal, 0, "a.txt", "C:\\", "Drive-C/a.txt"},
  };
  ScriptSettings settings;
  // The literal is split because "d" is a hex digit and would otherwise be read as part of the
  // \xF6 escape.
  settings.product_name = "Pr\xF6" "d";
  settings.product_version = "2.0";
  for (const Case& c : cases) {
    FileRecord r;
    r.kind = c.kind;
    r.flags = c.flags;
    r.name = c.name;
    r.destination = c.destination;
    std::string path, problem;
    const bool ok = ExtractedPathOf(r, settings, path, problem);
    // A null path means refusal, so success must match its presence exactly; the message prints
    // whichever of path and problem was filled.
    EXPECT_EQ(ok, c.path != nullptr) << c.name << " " << c.destination << ": " << path << problem;
    if (ok && c.path) {
      EXPECT_EQ(path, c.path) << c.name << " " << c.destination;
    } else if (!ok) {
      EXPECT_FALSE(problem.empty());
    }
  }
}

// Gives each test a new base folder holding "out", the extraction folder opened as fd_, and its
// sibling "elsewhere", which stands for everything outside it.
class ExtractWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests that run at the same time apart; remove_all then
    // clears what an earlier run with the same id left behind.
    base_ = fs::temp_directory_path() / ("orv-extract-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base_);
    fs::create_directories(base_ / "out");
    fs::create_directories(base_ / "elsewhere");
    fd_ = open((base_ / "out").c_str(), O_RDONLY | O_DIRECTORY);
  }
  void TearDown() override {
    close(fd_);
    fs::remove_all(base_);
  }
  bool Write(const std::string& path, const std::string& text, const DateTime& date, std::string& error) {
    return WriteExtractedFile(fd_, path, {reinterpret_cast<const uint8_t*>(text.data()), text.size()}, date, error);
  }
  // Opens the path normally and so follows links: reading a link shows its target's contents.
  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  fs::path base_;
  int fd_ = -1;
};

TEST_F(ExtractWriteTest, FilesKeepTheirDatesAndReplaceWhatWasThere) {
  std::string error;
  DateTime date{2021, 3, 4, 5, 6, 7};
  ASSERT_TRUE(Write("InstallDir/bin/a.txt", "first", date, error)) << error;
  // The second write finds the folders and the file already there, so it covers both the accepted
  // EEXIST and the rename over an old file.
  ASSERT_TRUE(Write("InstallDir/bin/a.txt", "second", date, error)) << error;
  EXPECT_EQ(Read(base_ / "out/InstallDir/bin/a.txt"), "second");
  struct stat st;
  ASSERT_EQ(stat((base_ / "out/InstallDir/bin/a.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1614834367);  // 2021-03-04T05:06:07Z
  // Empty contents must still create a file, and a date without a time is stamped as 00:00:00 UTC,
  // 18,367 seconds before the 05:06:07 checked above.
  ASSERT_TRUE(Write("InstallDir/day.txt", "", DateTime{2021, 3, 4}, error)) << error;
  ASSERT_EQ(stat((base_ / "out/InstallDir/day.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1614816000);  // midnight
  // The temporary name must be gone after success, since the rename moves it rather than copying
  // it.
  EXPECT_FALSE(fs::exists(base_ / "out/InstallDir/bin/.a.txt.orv-part"));
}

TEST_F(ExtractWriteTest, ALinkInTheFolderLeadsNowhere) {
  // The temporary stream closes at the end of this statement, so "keep" is on disk before the
  // links are made.
  std::ofstream(base_ / "elsewhere/victim.txt") << "keep";
  // A folder that is a link: refused.
  fs::create_directory_symlink(base_ / "elsewhere", base_ / "out/SystemDir");
  std::string error;
  // mkdirat reports that the name exists, which is accepted; the refusal comes from opening the
  // link with O_NOFOLLOW.
  EXPECT_FALSE(Write("SystemDir/victim.txt", "overwritten", DateTime(), error));
  // Ties the test to the wording of the message in WriteExtractedFile, so the two must change
  // together.
  EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
  // A file that is a link (or a hard link): replaced itself.
  fs::create_directories(base_ / "out/InstallDir");
  fs::create_symlink(base_ / "elsewhere/victim.txt", base_ / "out/InstallDir/soft.txt");
  fs::create_hard_link(base_ / "elsewhere/victim.txt", base_ / "out/InstallDir/hard.txt");
  ASSERT_TRUE(Write("InstallDir/soft.txt", "new", DateTime(), error)) << error;
  ASSERT_TRUE(Write("InstallDir/hard.txt", "new", DateTime(), error)) << error;
  // A hard link shares the victim's data, so truncating "hard.txt" in place would have changed
  // this file too. The rename swaps just the folder entry.
  EXPECT_EQ(Read(base_ / "elsewhere/victim.txt"), "keep");
  // is_symlink looks at the entry itself, so this shows that the link was replaced by a regular
  // file.
  EXPECT_FALSE(fs::is_symlink(base_ / "out/InstallDir/soft.txt"));
  EXPECT_EQ(Read(base_ / "out/InstallDir/soft.txt"), "new");
}

}  // namespace
}  // namespace orv
