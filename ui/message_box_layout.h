// Widening the buttons of a message box to fit translated captions and small
// pictures. Pure geometry, so that the rules can be tested without windows.
#pragma once

#include <vector>

namespace orv {

struct ButtonRect {
  int id = 0;
  int left = 0, top = 0, right = 0, bottom = 0;  // client coordinates of the box
  int caption_width = 0;  // the caption measured with the button's font
  int width() const { return right - left; }
};

struct ButtonRowMetrics {
  int client_width = 0;   // the box's client area
  int margin = 0;         // extra width per button: 4 x max(2, dialog frame width)
  int base_unit = 0;      // horizontal dialog base unit: the gap kept at both ends
  int picture_width = 0;  // 0 without pictures
};

// Lays a row of buttons out, in place:
//  1. From the rightmost button to the leftmost, each button first moves left
//     by the growth of the buttons to its right, then grows to the left by its
//     caption's shortfall (caption width minus button width, at least 0) plus
//     the picture width plus the margin.
//  2. When the row ends more than base_unit pixels left of the right edge,
//     the whole row moves right so that the gap is base_unit.
//  3. When the row now starts less than base_unit pixels from the left edge,
//     the missing amount is taken from the buttons' widths in even whole-pixel
//     shares (the leftmost buttons give the extra pixel), so that the row
//     starts at base_unit again; the right edge stays.
// The result is sorted by position, left to right.
void LayoutButtonRow(std::vector<ButtonRect>& buttons, const ButtonRowMetrics& metrics);

// The client width a box needs so that the row, once grown, fits between the
// two base-unit gaps without squeezing: the grown buttons, the gaps between
// them as they stand, and a base unit at each end. Squeezing alone can shrink
// a button to nothing when a translated caption is longer than the box is
// wide, so the box is widened to this first.
int ButtonRowWidthNeeded(const std::vector<ButtonRect>& buttons, const ButtonRowMetrics& metrics);

}  // namespace orv
