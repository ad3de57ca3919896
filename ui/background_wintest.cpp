// The background picture file the uninstaller reads lies in a folder that
// users may be able to write: only a picture that passes the check is used.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "support/file.h"
#include "support/win_text.h"
#include "ui/background_window.h"

namespace orv {
namespace {

// Builds a 24-bit bitmap with a 40-byte header, no colour table and whole rows. A width or height
// of 0 gives a header without pixels.
std::string Dib24(int width, int height) {
  std::string b(40, '\0');
  auto put = [&](size_t at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
  };
  put(0, 40, 4);
  put(4, static_cast<uint32_t>(width), 4);
  put(8, static_cast<uint32_t>(height), 4);
  put(12, 1, 2);
  put(14, 24, 2);
  // Rows are padded to 32-bit units: 3 pixels are 72 bits, so 12 bytes, and two rows make 24.
  b.append(static_cast<size_t>(((width * 24 + 31) / 32) * 4 * height), '\x7f');
  return b;
}

// The tests share one file path, and the file is deleted after each test, also after a failed one.
class BackgroundFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wstring16 folder = TemporaryFolderW();
    path_ = folder + u"orv background test.bmp";
  }
  void TearDown() override { DeleteFileW(WinText(path_)); }
  void Write(const std::string& bytes) { ASSERT_EQ(WriteWholeFile(path_, bytes), kFileOk); }
  wstring16 path_;
};

TEST_F(BackgroundFileTest, ReadsAPackedBitmapOrABitmapFile) {
  std::string dib = Dib24(3, 2);
  Write(dib);
  EXPECT_EQ(ReadBackgroundPictureFile(path_), dib);
  // Two letters and 12 zeros make the 14-byte file header, which must be gone from the result.
  Write("BM" + std::string(12, '\0') + dib);
  EXPECT_EQ(ReadBackgroundPictureFile(path_), dib);
}

TEST_F(BackgroundFileTest, RefusesWhatCannotBeDrawnSafely) {
  std::string dib = Dib24(3, 2);
  for (const std::string& bad : {dib.substr(0, dib.size() - 1), Dib24(0, 2), Dib24(3, 0), std::string("BM"),
                                 std::string()}) {
    Write(bad);
    EXPECT_EQ(ReadBackgroundPictureFile(path_), "") << bad.size() << " bytes";
  }
  // Removes the last refused file, so that the open itself fails.
  DeleteFileW(WinText(path_));
  EXPECT_EQ(ReadBackgroundPictureFile(path_), "") << "no file";
}

}  // namespace
}  // namespace orv
