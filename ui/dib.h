// Packed device-independent bitmaps (a header, the colour table, the pixels)
// as the setup script and the uninstaller's background file carry them. A
// picture is checked before anything draws it: one that fails the check is
// not shown, and nothing reads past the end of its bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orv {

struct PackedDib {
  bool ok = false;
  int header_bytes = 0;    // 12 (core header) or 40 and above (information header)
  int width = 0;           // above 0
  int height = 0;          // the absolute height, above 0
  bool top_down = false;   // a negative height in the header
  int bits = 0;            // 1, 4, 8, 16, 24 or 32
  uint32_t compression = 0;  // 0 plain, 3 bit fields
  int colours = 0;         // entries of the colour table
  size_t pixel_offset = 0; // header, masks and colour table
  size_t pixel_bytes = 0;  // rows of whole 32-bit units
};

// Checks a packed bitmap: a core header of 12 bytes or an information header
// of 40, 52, 56, 108 or 124 bytes; one plane; a depth of 1, 4, 8, 16, 24 or
// 32 bits; no compression, or bit fields at 16 or 32 bits (their three
// masks follow a 40-byte header); a width above 0 and a height other than 0
// (both at most 32,768); a colour table of at most 2 to the depth entries
// below 16 bits (all of them when the header gives no count); and bytes
// that cover header, masks, table and pixels. ok is false otherwise, and
// for a width of 0 or less: no picture.
PackedDib CheckPackedDib(const uint8_t* bytes, size_t length);

// The packed bitmap of a bitmap file: the bytes after its 14-byte file
// header when they begin with "BM" (a packed bitmap never does), else the
// bytes as they are.
std::string_view WithoutFileHeader(std::string_view bytes);

// Whether the transparent palette index can be used with the picture: a
// palette picture (at most 8 bits) whose colour table has that entry.
bool TransparentIndexApplies(const PackedDib& dib, int index);

}  // namespace orv
