/*
 * Checks the DPI arithmetic on fixed numbers: rounding, sign, unknown DPIs, and rectangles that
 * scale back or stay in touch.
 */
#include "ui/dpi.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

TEST(ScaleForDpi, RoundsLikeMulDivAndKeepsTheSign) {
  struct Case {
    int value, to, from, expected;
  } cases[] = {
      {10, 96, 96, 10},   {10, 144, 96, 15},   {10, 192, 96, 20},  {13, 144, 96, 20},  // 19.5 rounds up
      {-13, 144, 96, -20}, {-27, 96, 192, -14}, {7, 120, 96, 9},   {0, 192, 96, 0},
      {5, 0, 96, 5},      {5, 96, 0, 5},  // no DPI known: unchanged
  };
  for (const Case& c : cases) EXPECT_EQ(ScaleForDpi(c.value, c.to, c.from), c.expected) << c.value << " " << c.to;
}

TEST(ScaleForDpi, RectanglesScaleEdgeByEdgeAndComeBack) {
  ScreenRect r = {3, 5, 94, 188};
  ScreenRect up = ScaleRectForDpi(r, 192, 96);
  EXPECT_EQ(up.left, 6);
  EXPECT_EQ(up.right, 188);
  // Doubling first loses nothing, so the way back is exact; halving first would turn 3 into 2 and
  // then 4.
  ScreenRect back = ScaleRectForDpi(up, 96, 192);
  EXPECT_EQ(back.left, r.left);
  EXPECT_EQ(back.top, r.top);
  EXPECT_EQ(back.right, r.right);
  EXPECT_EQ(back.bottom, r.bottom);
  // Two controls side by side at 144 DPI still touch.
  ScreenRect a = ScaleRectForDpi({0, 0, 33, 10}, 144, 96), b = ScaleRectForDpi({33, 0, 70, 10}, 144, 96);
  // Both edges come from coordinate 33, and 49.5 rounds to 50 for each; widths rounded separately
  // could leave a gap or an overlap.
  EXPECT_EQ(a.right, b.left);
}

}  // namespace
}  // namespace orv
