#include "ui/background.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace orv {
namespace {

TEST(BackgroundTest, PictureAreaByStretchMode) {
  struct Case {
    int bitmap_size, mode, pw, ph;
    ScreenRect expected;
  } cases[] = {
      // 50 % of 1,000 x 800 is 500 x 400 about the centre; mode 2 enlarges a
      // 100 x 100 picture by 4 to 400 x 400, centred in it.
      {50, 2, 100, 100, {300, 200, 700, 600}},
      // No whole factor fits: mode 1 (the picture's shape, centred).
      {50, 2, 1000, 100, {250, 375, 750, 425}},
      {50, 1, 100, 200, {400, 200, 600, 600}},
      // Other modes stretch to the whole area.
      {50, 0, 100, 200, {250, 200, 750, 600}},
      {100, 7, 1, 1, {0, 0, 1000, 800}},
  };
  for (const Case& c : cases) {
    ScreenRect r = PictureArea(1000, 800, c.pw, c.ph, c.bitmap_size, c.mode);
    EXPECT_EQ((std::vector<int>{r.left, r.top, r.right, r.bottom}),
              (std::vector<int>{c.expected.left, c.expected.top, c.expected.right, c.expected.bottom}))
        << "size " << c.bitmap_size << " mode " << c.mode << " picture " << c.pw << "x" << c.ph;
  }
  // A picture without a size never divides by zero.
  ScreenRect none = PictureArea(1000, 800, 0, 0, 50, 1);
  EXPECT_EQ(none.right - none.left, 500);
}

TEST(BackgroundTest, HandDrawnGradientCoversEveryRowInEvenSteps) {
  for (int height : {1, 223, 224, 1000, 1081}) {
    std::vector<GradientBand> bands = GradientBands(height, 0x00102030, 0x00FF8040);
    ASSERT_FALSE(bands.empty());
    int h = std::min(3, std::max(1, height / 224));
    EXPECT_EQ(bands.size(), static_cast<size_t>((height + h - 1) / h)) << height;
    int row = 0;
    for (const GradientBand& b : bands) {
      EXPECT_EQ(b.top, row);
      row = b.bottom;
    }
    EXPECT_EQ(row, height) << "the last band ends at the bottom edge";
    EXPECT_EQ(bands.front().color, 0x00102030u);
    if (bands.size() > 1) {
      EXPECT_EQ(bands.back().color, 0x00FF8040u);
    }
    for (size_t i = 1; i < bands.size(); ++i) EXPECT_GE(bands[i].color & 0xFF, bands[i - 1].color & 0xFF);
  }
  EXPECT_TRUE(GradientBands(0, 0, 0).empty());
}

TEST(BackgroundTest, TextPlacesByPosition) {
  // 1,000 x 800: m_x 5, m_y 2; a shadow of 3.
  TextPlacement top = PlaceBackgroundText(1000, 800, 40, 2, 3);
  EXPECT_EQ(top.margin_x, 5);
  EXPECT_EQ(top.top, 2);
  EXPECT_EQ(top.box_width, 1000 - 2 * (3 + 5));
  EXPECT_EQ(BackgroundLineLeft(top, 100, 1), 5);
  EXPECT_EQ(BackgroundLineLeft(top, 100, 2), 5 + (984 - 100) / 2);
  EXPECT_EQ(BackgroundLineLeft(top, 100, 3), 5 + 984 - 100);
  // Two copyright lines of 20 pixels at the bottom centre, no shadow: the
  // last line ends m_y above the bottom edge.
  TextPlacement bottom = PlaceBackgroundText(1000, 800, 2 * 20, 5, 0);
  EXPECT_EQ(bottom.top + 2 * 20, 800 - 2);
  EXPECT_EQ(BackgroundLineLeft(bottom, 100, 5), 5 + (990 - 100) / 2);
  EXPECT_EQ(BackgroundLineLeft(bottom, 100, 6), 5 + 990 - 100);
  EXPECT_EQ(BackgroundLineLeft(bottom, 100, 4), 5);
}

TEST(BackgroundTest, LinesAndFontLists) {
  EXPECT_EQ(SplitTextLines(u"a\r\nb\nc\rd\n\re"), (std::vector<wstring16>{u"a", u"b", u"c", u"d", u"e"}));
  EXPECT_EQ(SplitTextLines(u"a\n\nb"), (std::vector<wstring16>{u"a", u"", u"b"}));
  EXPECT_EQ(SplitTextLines(u""), (std::vector<wstring16>{u""}));
  EXPECT_EQ(FontFaceNames(" Cambria Bold Italic ,, Times New Roman,"),
            (std::vector<std::string>{"Cambria Bold Italic", "Times New Roman"}));
  EXPECT_EQ(FontFaceNames(std::string(40, 'x')), (std::vector<std::string>{std::string(31, 'x')}));
}

}  // namespace
}  // namespace orv
