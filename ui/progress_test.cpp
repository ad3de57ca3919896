#include "ui/progress.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

TEST(ProgressPlacement, EachCodeCombination) {
  const ScreenRect area{0, 0, 1280, 1000};
  const ScreenRect win{100, 50, 500, 250};  // 400 by 200
  struct Case {
    uint32_t code;
    int left, top;
  } cases[] = {
      {0, 100, 50},    // unchanged both ways
      {1, 0, 50},      // left edge
      {2, 880, 50},    // right edge
      {3, 440, 50},    // centred horizontally
      {8, 100, 0},     // top
      {16, 100, 800},  // bottom
      {24, 100, 400},  // centred vertically
      {27, 440, 400},  // the script's initial value: centred both ways
      {18, 880, 800},  // bottom right
      {4 | 32, 100, 50},  // bits outside the two fields change nothing
  };
  for (const Case& c : cases) {
    ScreenRect r = PlaceWindow(win, area, c.code);
    EXPECT_EQ(r.left, c.left) << c.code;
    EXPECT_EQ(r.top, c.top) << c.code;
    EXPECT_EQ(r.right - r.left, 400) << c.code;
    EXPECT_EQ(r.bottom - r.top, 200) << c.code;
  }
  // The work area need not start at the origin (a taskbar at the top).
  ScreenRect r = PlaceWindow(win, {0, 40, 1280, 1000}, 9);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 40);
}

TEST(ProgressStepDelay, ElapsedAcrossTickWrap) {
  EXPECT_FALSE(StepDelayElapsed(1500, 1000, 2000));
  EXPECT_TRUE(StepDelayElapsed(3000, 1000, 2000));
  EXPECT_TRUE(StepDelayElapsed(1000, 1000, 0));
  // The tick count wrapped after the last change: 100 ms really elapsed.
  EXPECT_FALSE(StepDelayElapsed(50, 0xFFFFFFCEu, 2000));
  // A last change "in the future" ends the wait.
  EXPECT_TRUE(StepDelayElapsed(1000, 2000, 2000));
}

}  // namespace
}  // namespace orv
