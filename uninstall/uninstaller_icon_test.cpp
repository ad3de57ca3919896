/*
 * Checks the portable icon code on a small icon file built in memory. TwoImages writes header,
 * entries and image bytes; the first test reads them back and feeds the result to
 * GroupIconResource, the second damages copies and expects ReadIconFile to refuse each.
 */
#include "uninstall/uninstaller_icon.h"

#include <gtest/gtest.h>

#include <string>

namespace orv {
namespace {

void Put16(std::string& s, uint16_t v) { s += char(v & 0xFF), s += char(v >> 8); }
void Put32(std::string& s, uint32_t v) { Put16(s, v & 0xFFFF), Put16(s, v >> 16); }

// An icon file of two images ("AAAA" 16x16 and "BBBBBB" 32x32).
std::string TwoImages() {
  std::string f;
  Put16(f, 0), Put16(f, 1), Put16(f, 2);
  // The images start behind the header and two 16-byte entries: 6 + 32 = 38. The first takes 4
  // bytes, so the second starts at 42.
  const uint32_t first = 6 + 32;
  f += std::string("\x10\x10\x00\x00", 4), Put16(f, 1), Put16(f, 32), Put32(f, 4), Put32(f, first);
  f += std::string("\x20\x20\x00\x00", 4), Put16(f, 1), Put16(f, 32), Put32(f, 6), Put32(f, first + 4);
  return f + "AAAA" + "BBBBBB";
}

TEST(UninstallerIcon, ImagesAndTheGroupResource) {
  std::string file = TwoImages();
  uint16_t type = 0;
  std::vector<IconFileImage> images;
  ASSERT_TRUE(ReadIconFile(file, type, images));
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(type, 1);
  EXPECT_EQ(images[0].data, "AAAA");
  EXPECT_EQ(images[1].data, "BBBBBB");
  EXPECT_EQ(images[1].header.width, 32);
  String group = GroupIconResource(type, images);
  ASSERT_EQ(group.length(), 6 + 2 * 14);
  const std::string bytes(group.view());
  EXPECT_EQ(bytes.substr(0, 6), std::string("\0\0\1\0\2\0", 6));
  // The size stands 8 bytes into an entry, after four single bytes and two 16-bit words.
  EXPECT_EQ(bytes.substr(6 + 8, 6), std::string("\4\0\0\0\1\0", 6));       // size, then resource 1
  EXPECT_EQ(bytes.substr(6 + 14 + 8, 6), std::string("\6\0\0\0\2\0", 6));  // size, then resource 2
}

TEST(UninstallerIcon, DamagedFilesAreRefused) {
  const std::string good = TwoImages();
  std::string wrong_reserved = good, wrong_type = good, too_many = good;
  wrong_reserved[0] = 1;
  wrong_type[2] = 3;
  too_many[4] = char(0xE9), too_many[5] = char(0x03);  // 1001 images
  // The cuts hit the header, the entry table (30 of 38 bytes) and the last image (one byte short).
  const std::string cases[] = {"", good.substr(0, 5), good.substr(0, 30), good.substr(0, good.size() - 1),
                               wrong_reserved, wrong_type, too_many};
  for (const std::string& c : cases) {
    uint16_t type = 0;
    std::vector<IconFileImage> images;
    EXPECT_FALSE(ReadIconFile(c, type, images)) << c.size();
  }
}

}  // namespace
}  // namespace orv
