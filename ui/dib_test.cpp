/*
 * Builds small bitmaps in memory and checks which of them are accepted, what is measured and when
 * a transparent index or a file header counts. Most refused bitmaps come from the same builder as
 * the accepted ones, with one property wrong, so that a refusal points to that property.
 */
#include "ui/dib.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace orv {
namespace {

// Writes the low byte first, the order in which the check reads the fields.
void Put32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}
void Put16(std::string& b, size_t at, uint16_t v) {
  b[at] = static_cast<char>(v);
  b[at + 1] = static_cast<char>(v >> 8);
}

// An information-header bitmap with a colour table of `colours` entries and
// whole rows of pixels.
std::string InfoDib(int32_t width, int32_t height, uint16_t bits, uint32_t used = 0, uint32_t compression = 0) {
  std::string b(40, '\0');
  Put32(b, 0, 40);
  Put32(b, 4, static_cast<uint32_t>(width));
  Put32(b, 8, static_cast<uint32_t>(height));
  Put16(b, 12, 1);
  Put16(b, 14, bits);
  Put32(b, 16, compression);
  Put32(b, 32, used);
  // The same rule as in the check: a count of 0 means a full table up to 8 bits and no table
  // above.
  size_t table = bits <= 8 ? (used ? used : (1u << bits)) : used;
  if (compression == 3) b.append(12, '\0');
  b.append(table * 4, '\0');
  // A negative width adds no pixels, and a negative height counts by its size, widened first so
  // that the negation can't overflow.
  int64_t w = width > 0 ? width : 0, h = height < 0 ? -int64_t(height) : height;
  b.append(static_cast<size_t>(((w * bits + 31) / 32) * 4 * h), '\0');
  return b;
}

PackedDib Check(const std::string& b) { return CheckPackedDib(reinterpret_cast<const uint8_t*>(b.data()), b.size()); }

TEST(PackedDibTest, AcceptsWhatCanBeDrawnAndMeasuresIt) {
  PackedDib d = Check(InfoDib(4, 2, 4));
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.colours, 16);
  EXPECT_EQ(d.pixel_offset, 40u + 64u);
  // 4 pixels of 4 bits fill 16 bits, padded to 4 bytes a row, for two rows.
  EXPECT_EQ(d.pixel_bytes, 8u);

  // A negative height is a top-down picture; geometry uses its size.
  d = Check(InfoDib(3, -5, 24));
  ASSERT_TRUE(d.ok);
  EXPECT_TRUE(d.top_down);
  EXPECT_EQ(d.height, 5);
  EXPECT_EQ(d.pixel_bytes, 12u * 5);

  // Bit fields: three masks after the 40-byte header.
  d = Check(InfoDib(2, 2, 32, 0, 3));
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.pixel_offset, 52u);

  // The core header: three-byte colour entries.
  std::string core(12, '\0');
  Put32(core, 0, 12);
  Put16(core, 4, 2);
  Put16(core, 6, 2);
  Put16(core, 8, 1);
  Put16(core, 10, 1);
  // Two colours of 3 bytes, then two rows of 4 bytes. The pixels therefore start at 12 + 6 = 18.
  core.append(2 * 3 + 2 * 4, '\0');
  d = Check(core);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.colours, 2);
  EXPECT_EQ(d.pixel_offset, 18u);
}

TEST(PackedDibTest, RefusesWhatCannotBeDrawnOrWouldBeReadPastItsEnd) {
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"width 0: no picture", InfoDib(0, 4, 24)},
      {"negative width", InfoDib(-4, 4, 24)},
      {"height 0", InfoDib(4, 0, 24)},
      {"depth 7", InfoDib(4, 4, 7)},
      {"a table larger than the depth", InfoDib(4, 4, 4, 17)},
      {"run-length compression", InfoDib(4, 4, 8, 0, 1)},
      {"bit fields at 24 bits", InfoDib(4, 4, 24, 0, 3)},
      {"a side above 32,768", InfoDib(40000, 1, 1)},
      {"no bytes at all", ""},
  };
  for (const Case& c : cases) EXPECT_FALSE(Check(c.bytes).ok) << c.what;

  // Starts from an accepted bitmap and changes one field, so nothing else can cause the refusal.
  std::string planes = InfoDib(4, 4, 24);
  Put16(planes, 12, 2);
  EXPECT_FALSE(Check(planes).ok) << "two planes";
  std::string header = InfoDib(4, 4, 24);
  Put32(header, 0, 41);
  EXPECT_FALSE(Check(header).ok) << "an unknown header size";
  // One byte short of the pixels, of the table, of the header.
  std::string pixels = InfoDib(4, 4, 8);
  // The whole bitmap has 40 + 1,024 + 16 = 1,080 bytes. The three cuts leave 1,079, 1,040 (inside
  // the table) and 39.
  EXPECT_FALSE(Check(pixels.substr(0, pixels.size() - 1)).ok);
  EXPECT_FALSE(Check(pixels.substr(0, 40 + 1000)).ok);
  EXPECT_FALSE(Check(pixels.substr(0, 39)).ok);
  // A height whose pixel count would overflow 32 bits is measured in 64.
  std::string huge = InfoDib(4, 4, 32);
  // 32,768 * 4 * 32,768 is exactly 2 to the 32, which would become 0 in 32 bits and make the few
  // bytes here seem enough.
  Put32(huge, 4, 32768);
  Put32(huge, 8, 32768);
  EXPECT_FALSE(Check(huge).ok);
}

TEST(PackedDibTest, TransparentIndexOnlyInsideTheRealColourTable) {
  // Index 15 is the last real entry; 16 and 255 suit the depth but lie beyond the table.
  PackedDib eight = Check(InfoDib(2, 2, 8, 16));  // 16 of 256 possible entries
  ASSERT_TRUE(eight.ok);
  EXPECT_TRUE(TransparentIndexApplies(eight, 0));
  EXPECT_TRUE(TransparentIndexApplies(eight, 15));
  EXPECT_FALSE(TransparentIndexApplies(eight, 16));
  EXPECT_FALSE(TransparentIndexApplies(eight, 255));
  EXPECT_FALSE(TransparentIndexApplies(eight, -1));
  EXPECT_FALSE(TransparentIndexApplies(Check(InfoDib(2, 2, 24)), 0)) << "no palette";
}

TEST(PackedDibTest, BitmapFileHeaderIsSkipped) {
  std::string dib = InfoDib(1, 1, 24);
  std::string file = "BM" + std::string(12, '\0') + dib;
  EXPECT_EQ(WithoutFileHeader(file), dib);
  // The bitmap begins with its header size, 40, and not with "BM", so it comes back whole.
  EXPECT_EQ(WithoutFileHeader(dib), dib);
}

}  // namespace
}  // namespace orv
