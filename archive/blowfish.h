// The block cipher of the setup archive: Blowfish (16 rounds, the standard
// initial state, 8-byte blocks whose halves are big-endian 32-bit words),
// with one difference in keying: the key is read as little-endian 32-bit
// words, and subkey i is XORed with key word i modulo the number of words.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orv {

class Blowfish {
 public:
  static constexpr int kBlockSize = 8;
  static constexpr int kMinKeyBytes = 8;
  static constexpr int kMaxKeyBytes = 56;

  // Keys the cipher. A key shorter than 8 bytes is padded with zero bytes to
  // 8, a longer one to a multiple of 4; more than 56 bytes is refused (false,
  // the state is left unkeyed).
  bool SetKey(const uint8_t* key, int length);
  bool keyed() const { return keyed_; }

  void EncipherHalves(uint32_t& left, uint32_t& right) const;
  void DecipherHalves(uint32_t& left, uint32_t& right) const;
  // Electronic-codebook mode over whole 8-byte blocks; length must be a
  // multiple of 8 (a trailing partial block is left untouched).
  void EncipherBlocks(uint8_t* data, size_t length) const;
  void DecipherBlocks(uint8_t* data, size_t length) const;

 private:
  uint32_t Round(uint32_t x) const {
    return ((boxes_[0][x >> 24] + boxes_[1][(x >> 16) & 0xFF]) ^ boxes_[2][(x >> 8) & 0xFF]) +
           boxes_[3][x & 0xFF];
  }

  uint32_t subkeys_[18] = {};
  uint32_t boxes_[4][256] = {};
  bool keyed_ = false;
};

}  // namespace orv
