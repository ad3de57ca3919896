/*
 * Computes button positions for a message box from plain numbers, without touching windows. One
 * function predicts the client width the grown row needs, the other grows, shifts and if necessary
 * squeezes the row in place. Both must use the same growth per button, or a box widened to the
 * prediction would still be squeezed.
 */
#include "ui/message_box_layout.h"

#include <algorithm>

namespace orv {

void LayoutButtonRow(std::vector<ButtonRect>& buttons, const ButtonRowMetrics& m) {
  if (buttons.empty()) return;
  std::stable_sort(buttons.begin(), buttons.end(),
                   [](const ButtonRect& a, const ButtonRect& b) { return a.left < b.left; });

  int growth = 0;
  for (auto it = buttons.rbegin(); it != buttons.rend(); ++it) {
    it->left -= growth;
    it->right -= growth;
    int shortfall = std::max(0, it->caption_width - it->width());
    // With a margin of 8 and no pictures, a 50-pixel button with a 70-pixel caption grows by 20 +
    // 8 = 28.
    int grow = shortfall + m.picture_width + m.margin;
    it->left -= grow;
    growth += grow;
  }

  int gap_right = m.client_width - buttons.back().right;
  if (gap_right > m.base_unit) {
    int shift = gap_right - m.base_unit;
    for (ButtonRect& b : buttons) {
      b.left += shift;
      b.right += shift;
    }
  }

  int missing = m.base_unit - buttons.front().left;
  if (missing > 0) {
    int n = static_cast<int>(buttons.size());
    // Walk from the right: each button keeps its gap to its right-hand
    // neighbour, which has already moved right by the shares given so far.
    int moved = 0;
    for (int i = n - 1; i >= 0; --i) {
      // The shares add up to exactly the missing width: 8 pixels over three buttons are 3, 3 and 2
      // from left to right.
      int share = missing / n + (i < missing % n ? 1 : 0);
      buttons[i].right += moved;
      moved += share;
      buttons[i].left += moved;
    }
  }
}

int ButtonRowWidthNeeded(const std::vector<ButtonRect>& buttons, const ButtonRowMetrics& m) {
  if (buttons.empty()) return 0;
  // The buttons may come in any order here, so both ends are searched for.
  int leftmost = buttons.front().left, rightmost = buttons.front().right, growth = 0;
  for (const ButtonRect& b : buttons) {
    leftmost = std::min(leftmost, b.left);
    rightmost = std::max(rightmost, b.right);
    growth += std::max(0, b.caption_width - b.width()) + m.picture_width + m.margin;
  }
  return rightmost - leftmost + growth + 2 * m.base_unit;
}

}  // namespace orv
