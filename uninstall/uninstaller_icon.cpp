// Reading icon files and making the group-icon resource (portable).
#include "uninstall/uninstaller_icon.h"

#include <cstring>

namespace orv {

namespace {

// The bytes go through uint8_t first because char may be signed: 0xE9 would otherwise widen to a
// negative number and spoil the high byte. Callers check that two bytes exist at the position.
uint16_t U16(std::string_view b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}
uint32_t U32(std::string_view b, size_t at) { return U16(b, at) | static_cast<uint32_t>(U16(b, at + 2)) << 16; }

}  // namespace

// Use the images only when the answer is true: a bad entry ends the loop with the earlier images
// still in the vector.
bool ReadIconFile(std::string_view file, uint16_t& type, std::vector<IconFileImage>& images) {
  images.clear();
  if (file.size() < 6) return false;
  type = U16(file, 2);
  uint16_t count = U16(file, 4);
  if (U16(file, 0) != 0 || (type != 1 && type != 2) || count > kMaxIconImages) return false;
  if (file.size() < 6 + 16u * count) return false;
  for (uint16_t i = 0; i < count; ++i) {
    size_t at = 6 + 16u * i;
    IconFileImage image;
    IconEntryHeader& h = image.header;
    h.width = static_cast<uint8_t>(file[at]);
    h.height = static_cast<uint8_t>(file[at + 1]);
    h.color_count = static_cast<uint8_t>(file[at + 2]);
    h.reserved = static_cast<uint8_t>(file[at + 3]);
    h.planes = U16(file, at + 4);
    h.bit_count = U16(file, at + 6);
    h.bytes = U32(file, at + 8);
    h.offset = U32(file, at + 12);
    // Compared in two steps because offset plus bytes can wrap in 32 bits: 0xFFFFFFF0 + 0x20 gives
    // 0x10, which would pass for a small file.
    if (h.offset > file.size() || h.bytes > file.size() - h.offset) return false;
    image.data = file.substr(h.offset, h.bytes);
    images.push_back(image);
  }
  return true;
}

String GroupIconResource(uint16_t type, const std::vector<IconFileImage>& images) {
  String out;
  out.AppendU16(0);
  out.AppendU16(type);
  out.AppendU16(static_cast<uint16_t>(images.size()));
  for (size_t i = 0; i < images.size(); ++i) {
    const IconEntryHeader& h = images[i].header;
    const uint8_t head[4] = {h.width, h.height, h.color_count, h.reserved};
    out.AppendBytes(head, 4);
    out.AppendU16(h.planes);
    out.AppendU16(h.bit_count);
    out.AppendU32(h.bytes);
    // Must match the resource number under which ReplaceUninstallerIcon stores the same image,
    // also its index plus one.
    out.AppendU16(static_cast<uint16_t>(i + 1));
  }
  return out;
}

}  // namespace orv
