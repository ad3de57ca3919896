/*
 * Checks a packed bitmap's header against the number of bytes at hand and works out where its
 * table and pixels lie. Fields are read byte by byte, which needs no alignment, and sizes are
 * computed in 64 bits. The result is marked ok after the last test has passed, so callers must
 * look at that flag before they use the other fields.
 */
#include "ui/dib.h"

namespace orv {

namespace {

uint32_t U32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

constexpr int64_t kMaxSide = 32768;

}  // namespace

PackedDib CheckPackedDib(const uint8_t* bytes, size_t length) {
  PackedDib dib;
  if (!bytes || length < 12) return dib;
  uint32_t header = U32(bytes);
  int64_t width = 0, height = 0;
  int planes = 0;
  uint32_t used = 0;
  int entry_bytes = 4;
  if (header == 12) {
    width = U16(bytes + 4);
    height = U16(bytes + 6);
    planes = U16(bytes + 8);
    dib.bits = U16(bytes + 10);
    entry_bytes = 3;
  } else if (header == 40 || header == 52 || header == 56 || header == 108 || header == 124) {
    if (length < header) return dib;
    width = static_cast<int32_t>(U32(bytes + 4));
    height = static_cast<int32_t>(U32(bytes + 8));
    planes = U16(bytes + 12);
    dib.bits = U16(bytes + 14);
    dib.compression = U32(bytes + 16);
    used = U32(bytes + 32);
  } else {
    return dib;
  }
  if (planes != 1) return dib;
  int b = dib.bits;
  if (b != 1 && b != 4 && b != 8 && b != 16 && b != 24 && b != 32) return dib;
  if (dib.compression != 0 && !(dib.compression == 3 && (b == 16 || b == 32))) return dib;
  if (width <= 0 || height == 0) return dib;
  // The 64-bit type lets even the lowest 32-bit height be negated without overflow.
  if (height < 0) {
    dib.top_down = true;
    height = -height;
  }
  // With both sides limited, the pixels take at most 131,072 * 32,768 = 4,294,967,296 bytes, one
  // more than 32 bits can hold.
  if (width > kMaxSide || height > kMaxSide) return dib;
  // Colour table: every entry of the depth when the header gives no count,
  // never more than the depth can address; above 8 bits an optional table.
  int64_t colours = 0;
  if (b <= 8) {
    int64_t full = int64_t(1) << b;
    if (used > full) return dib;
    colours = used ? used : full;
  } else {
    if (used > 256) return dib;
    colours = used;
  }
  // The longer information headers have room for the masks inside, so nothing is added for them.
  int64_t masks = (dib.compression == 3 && header == 40) ? 12 : 0;
  int64_t table = colours * entry_bytes;
  // Rows are rounded up to 32-bit units: 3 pixels of 24 bits are 72 bits, so 12 bytes.
  int64_t row = ((width * b + 31) / 32) * 4;
  int64_t pixels = row * height;
  int64_t needed = int64_t(header) + masks + table + pixels;
  // Extra bytes after the pixels are accepted; one byte too few is not.
  if (needed > static_cast<int64_t>(length)) return dib;
  dib.header_bytes = static_cast<int>(header);
  dib.width = static_cast<int>(width);
  dib.height = static_cast<int>(height);
  dib.colours = static_cast<int>(colours);
  dib.pixel_offset = static_cast<size_t>(header + masks + table);
  dib.pixel_bytes = static_cast<size_t>(pixels);
  dib.ok = true;
  return dib;
}

std::string_view WithoutFileHeader(std::string_view bytes) {
  if (bytes.size() >= 14 && bytes[0] == 'B' && bytes[1] == 'M') bytes.remove_prefix(14);
  return bytes;
}

// Tests against the entries really present, so an index that the depth allows but a shorter table
// lacks is refused.
bool TransparentIndexApplies(const PackedDib& dib, int index) {
  return dib.ok && dib.bits <= 8 && index >= 0 && index < dib.colours;
}

}  // namespace orv
