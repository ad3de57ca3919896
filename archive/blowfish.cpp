/*
 * Runs Blowfish in place on pairs of 32-bit halves. SetKey must succeed first, since it fills the
 * subkeys and boxes that both directions read, and it uses the cipher itself to do so. The block
 * calls turn bytes into halves and back, treating each block independently. The cipher calls do
 * not test keyed_; that is left to the caller.
 */
#include "archive/blowfish.h"

#include <cstring>

namespace orv {

namespace {
#include "archive/blowfish_tables.inc"

uint32_t LoadBig(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
void StoreBig(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v);
}
}  // namespace

bool Blowfish::SetKey(const uint8_t* key, int length) {
  // Cleared before the length test, so a refused key also ends the validity of an earlier one.
  keyed_ = false;
  if (length < 0 || length > kMaxKeyBytes || (length > 0 && key == nullptr)) return false;
  // Pad to 8 bytes, or to a multiple of 4 above that.
  uint8_t padded[kMaxKeyBytes] = {};
  if (length > 0) std::memcpy(padded, key, static_cast<size_t>(length));
  // Rounds up to whole words: 5 bytes become 8 (2 words), 10 become 12 (3 words).
  int padded_length = length < kMinKeyBytes ? kMinKeyBytes : (length + 3) / 4 * 4;
  int words = padded_length / 4;

  std::memcpy(subkeys_, kInitialSubkeys, sizeof(subkeys_));
  std::memcpy(boxes_, kInitialBoxes, sizeof(boxes_));
  // The keying difference of this format: little-endian key words.
  for (int i = 0; i < 18; ++i) {
    const uint8_t* w = padded + 4 * (i % words);
    subkeys_[i] ^= uint32_t(w[0]) | (uint32_t(w[1]) << 8) | (uint32_t(w[2]) << 16) | (uint32_t(w[3]) << 24);
  }
  // The halves carry over between calls, and each result replaces entries the next call reads, so
  // the order of filling is part of the key schedule.
  uint32_t left = 0, right = 0;
  for (int i = 0; i < 18; i += 2) {
    EncipherHalves(left, right);
    subkeys_[i] = left;
    subkeys_[i + 1] = right;
  }
  for (auto& box : boxes_) {
    for (int i = 0; i < 256; i += 2) {
      EncipherHalves(left, right);
      box[i] = left;
      box[i + 1] = right;
    }
  }
  keyed_ = true;
  return true;
}

void Blowfish::EncipherHalves(uint32_t& left, uint32_t& right) const {
  uint32_t l = left, r = right;
  for (int i = 0; i < 16; i += 2) {
    l ^= subkeys_[i];
    r ^= Round(l);
    r ^= subkeys_[i + 1];
    l ^= Round(r);
  }
  l ^= subkeys_[16];
  r ^= subkeys_[17];
  // The halves leave crossed, so the first XOR in DecipherHalves, with subkey 17, cancels the last
  // one made here.
  left = r;
  right = l;
}

void Blowfish::DecipherHalves(uint32_t& left, uint32_t& right) const {
  uint32_t l = left, r = right;
  for (int i = 17; i > 1; i -= 2) {
    l ^= subkeys_[i];
    r ^= Round(l);
    r ^= subkeys_[i - 1];
    l ^= Round(r);
  }
  l ^= subkeys_[1];
  r ^= subkeys_[0];
  left = r;
  right = l;
}

void Blowfish::EncipherBlocks(uint8_t* data, size_t length) const {
  for (size_t i = 0; i + kBlockSize <= length; i += kBlockSize) {
    uint32_t l = LoadBig(data + i), r = LoadBig(data + i + 4);
    EncipherHalves(l, r);
    StoreBig(data + i, l);
    StoreBig(data + i + 4, r);
  }
}

void Blowfish::DecipherBlocks(uint8_t* data, size_t length) const {
  for (size_t i = 0; i + kBlockSize <= length; i += kBlockSize) {
    uint32_t l = LoadBig(data + i), r = LoadBig(data + i + 4);
    DecipherHalves(l, r);
    StoreBig(data + i, l);
    StoreBig(data + i + 4, r);
  }
}

}  // namespace orv
