/*
 * Wraps the block cipher in a length-carrying format and provides a lighter XOR layer.
 * EncipherBuffer pads and records the true length; DecipherBuffer reverses this and uses that
 * length as its only check on the result.
 */
#include "archive/cipher.h"

#include "archive/pe_image.h"

namespace orv {

bool DecipherBuffer(const Blowfish& cipher, String& buffer) {
  int length = buffer.length();
  if (length < Blowfish::kBlockSize || length % Blowfish::kBlockSize != 0) return false;
  uint8_t* data = reinterpret_cast<uint8_t*>(buffer.data());
  cipher.DecipherBlocks(data, static_cast<size_t>(length));
  // The packer put 0 to 8 padding bytes and the true length at the end.
  int32_t real = static_cast<int32_t>(LoadU32(data + length - 4));
  // For length 8 the lower bound is -4, so negative values need their own test.
  if (real < length - 12 || real > length - 4 || real < 0) {
    buffer.Release();
    return false;
  }
  buffer.Truncate(real);
  return true;
}

void EncipherBuffer(const Blowfish& cipher, String& buffer) {
  int real = buffer.length();
  // The outer remainder turns 8 into 0: 4 real bytes need no padding, 5 need 7, giving 16 in all.
  int padding = (Blowfish::kBlockSize - (real + 4) % Blowfish::kBlockSize) % Blowfish::kBlockSize;
  static const char kZeros[Blowfish::kBlockSize] = {};
  if (padding > 0) buffer.Append(kZeros, padding);
  buffer.AppendU32(static_cast<uint32_t>(real));
  cipher.EncipherBlocks(reinterpret_cast<uint8_t*>(buffer.data()), static_cast<size_t>(buffer.length()));
}

void Unscramble(uint8_t* data, size_t length, uint32_t word) {
  size_t i = 0;
  for (; i + 4 <= length; i += 4) StoreU32(data + i, LoadU32(data + i) ^ word);
  for (int shift = 0; i < length; ++i, shift += 8) data[i] ^= uint8_t(word >> shift);
}

}  // namespace orv
