// Encodes data-area blocks on all cores: each block is deflated (optional)
// and enciphered (optional) on its own, so the result depends only on the
// inputs and settings, never on the number of threads or their timing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/blowfish.h"

namespace orv {

struct BlockEncoding {
  bool compress = true;
  int level = 9;                       // zlib level 0 .. 9
  const Blowfish* cipher = nullptr;    // null: not enciphered
  int threads = 0;                     // 0: every core
};

// One block as stored: [encipher]([deflate](plain)).
std::string EncodeBlock(const std::string& plain, const BlockEncoding& encoding);

// Encodes every block; out[i] belongs to plain[i].
void EncodeBlocks(const std::vector<std::string>& plain, const BlockEncoding& encoding,
                  std::vector<std::string>& out);

// zlib stream (window bits 15) of the bytes at the level.
std::string DeflateBytes(const void* data, size_t length, int level);

int HardwareThreads();

}  // namespace orv
