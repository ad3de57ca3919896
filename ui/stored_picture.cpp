/*
 * Restores a picture by inflating it, checking that its header accounts for the exact byte count,
 * and undoing the differences row by row in place. The caller's string is filled only at the end,
 * so a refusal leaves it empty.
 */
#include "ui/stored_picture.h"

#include "archive/stream.h"

namespace orv {

PackedDib UnpackPicture(const uint8_t* stored, size_t length, String& dib) {
  dib.Release();
  String unpacked;
  PackedDib none;
  if (!stored || !InflateBytes(stored, static_cast<int64_t>(length), unpacked)) return none;
  PackedDib d = CheckPackedDib(unpacked.bytes(), static_cast<size_t>(unpacked.length()));
  if (!d.ok || d.header_bytes != 40 || d.compression != 0 || d.colours != 0 || (d.bits != 24 && d.bits != 32) ||
      d.pixel_offset + d.pixel_bytes != static_cast<size_t>(unpacked.length())) {
    return none;
  }
  const size_t pixel = static_cast<size_t>(d.bits / 8);
  const size_t row_bytes = d.pixel_bytes / static_cast<size_t>(d.height);
  const size_t used = static_cast<size_t>(d.width) * pixel;
  uint8_t* rows = reinterpret_cast<uint8_t*>(unpacked.data()) + d.pixel_offset;
  for (int y = 0; y < d.height; ++y, rows += row_bytes) {
    // Left to right matters: each byte adds the already restored one a pixel back, so 10, 5, 251
    // in one channel become 10, 15, 10.
    for (size_t i = pixel; i < used; ++i) rows[i] = static_cast<uint8_t>(rows[i] + rows[i - pixel]);
  }
  dib = std::move(unpacked);
  return d;
}

}  // namespace orv
