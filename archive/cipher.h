// Packing layers of the stored script and the data-area blocks: the
// enciphered form (Blowfish with a trailing length word) and the scrambled
// form (XOR with the 32-bit script word).
#pragma once

#include <cstdint>

#include "archive/blowfish.h"
#include "support/br_core.h"

namespace orv {

// Deciphers a buffer in place. Its length must be a multiple of 8 and at
// least 8, otherwise it is left unchanged and false is answered. The last 4
// bytes of the plain result are the little-endian length L of the real data;
// when length - 12 <= L <= length - 4 the buffer is cut to L bytes, otherwise
// it is emptied and false is answered.
bool DecipherBuffer(const Blowfish& cipher, String& buffer);

// The packer's side: appends 0 to 7 zero bytes and the 4-byte true length so
// that the whole is a multiple of 8, then enciphers it in place.
void EncipherBuffer(const Blowfish& cipher, String& buffer);

// XORs each complete 4-byte group (little-endian) with the word, and the 1 to
// 3 remaining bytes with the word's bits 0-7, 8-15 and 16-23. Its own
// inverse, so the packer scrambles with the same call.
void Unscramble(uint8_t* data, size_t length, uint32_t word);
inline void Unscramble(String& buffer, uint32_t word) {
  Unscramble(reinterpret_cast<uint8_t*>(buffer.data()), static_cast<size_t>(buffer.length()), word);
}

}  // namespace orv
