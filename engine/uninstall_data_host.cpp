// Host side of the uninstall record: case folding for the scripts the host
// tools and tests meet (ASCII, Latin-1, Latin Extended-A, Greek, Cyrillic).
// The engine itself uses the system's rules (uninstall_data_win.cpp).
#include "engine/uninstall_data.h"

namespace orv {

namespace {

wchar16 Lower(wchar16 c) {
  if (c < 0x80) return AsciiLowerW(c);
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return wchar16(c + 0x20);
  if (c == 0x178) return 0xFF;
  if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 && c != 0x17F) {
    // Latin Extended-A pairs: even/odd below U+0138, odd/even from U+0139.
    bool odd_upper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (odd_upper ? (c & 1) : !(c & 1)) return wchar16(c + 1);
    return c;
  }
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return wchar16(c + 0x20);
  if (c >= 0x410 && c <= 0x42F) return wchar16(c + 0x20);
  if (c >= 0x400 && c <= 0x40F) return wchar16(c + 0x50);
  return c;
}

}  // namespace

wstring16 LowerCaseW(wstring16_view text) {
  wstring16 out(text);
  for (wchar16& c : out) c = Lower(c);
  return out;
}

}  // namespace orv
