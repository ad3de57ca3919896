#include "ui/message_box_layout.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

// Two 50-pixel buttons with a 6-pixel gap at the right of a 300-pixel box.
std::vector<ButtonRect> YesNoRow(int yes_caption, int no_caption) {
  return {{7, 188, 100, 238, 114, no_caption}, {6, 132, 100, 182, 114, yes_caption}};
}

TEST(ButtonRowLayout, GrowsToTheLeftAndKeepsGapsAndRightEdge) {
  std::vector<ButtonRect> row = YesNoRow(70, 20);  // "Yes" caption too wide by 20
  LayoutButtonRow(row, {300, 8, 6, 0});
  ASSERT_EQ(row.size(), 2u);
  EXPECT_EQ(row[0].id, 6);  // sorted left to right
  // No grew by the margin only; Yes by its shortfall plus the margin.
  EXPECT_EQ(row[1].width(), 58);
  EXPECT_EQ(row[0].width(), 78);
  EXPECT_EQ(row[1].left - row[0].right, 6);  // the gap survives
  // The row then moved right so that 6 pixels (one base unit) remain.
  EXPECT_EQ(row[1].right, 294);
}

TEST(ButtonRowLayout, PicturesWidenEveryButton) {
  std::vector<ButtonRect> plain = YesNoRow(10, 10), pictured = YesNoRow(10, 10);
  LayoutButtonRow(plain, {300, 8, 6, 0});
  LayoutButtonRow(pictured, {300, 8, 6, 15});
  for (int i = 0; i < 2; ++i) EXPECT_EQ(pictured[i].width(), plain[i].width() + 15);
}

TEST(ButtonRowLayout, TooWideRowIsSqueezedEvenlyBackToTheLeftMargin) {
  // Three buttons whose captions need far more than a 200-pixel box offers.
  std::vector<ButtonRect> row = {{1, 20, 0, 70, 10, 90}, {2, 76, 0, 126, 10, 90}, {3, 132, 0, 182, 10, 90}};
  LayoutButtonRow(row, {200, 8, 6, 0});
  EXPECT_EQ(row.front().left, 6);
  EXPECT_EQ(row.back().right, 194);
  int total = 0;
  for (size_t i = 0; i < row.size(); ++i) {
    total += row[i].width();
    if (i) {
      EXPECT_EQ(row[i].left - row[i - 1].right, 6);
    }
  }
  EXPECT_EQ(total, 188 - 12);  // the row minus the two gaps
  // Even shares: widths differ by at most one pixel.
  EXPECT_LE(std::abs(row[0].width() - row[2].width()), 1);
}

TEST(ButtonRowLayout, BoxWidenedToTheNeededWidthNeedsNoSqueeze) {
  std::vector<ButtonRect> row = {{1, 20, 0, 70, 10, 90}, {2, 76, 0, 126, 10, 90}, {3, 132, 0, 182, 10, 90}};
  ButtonRowMetrics m{200, 8, 6, 0};
  m.client_width = ButtonRowWidthNeeded(row, m);
  EXPECT_EQ(m.client_width, 162 + 3 * 48 + 12);
  LayoutButtonRow(row, m);
  for (const ButtonRect& b : row) EXPECT_GE(b.width(), 90) << b.id;  // every caption fits
  EXPECT_EQ(row.front().left, 6);
  EXPECT_EQ(row.back().right, m.client_width - 6);
}

TEST(ButtonRowLayout, SingleOkButtonMovesToTheRightGap) {
  std::vector<ButtonRect> row = {{1, 100, 50, 150, 64, 10}};
  LayoutButtonRow(row, {400, 8, 6, 0});
  EXPECT_EQ(row[0].right, 394);
  EXPECT_EQ(row[0].width(), 58);
}

}  // namespace
}  // namespace orv
