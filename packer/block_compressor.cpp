#include "packer/block_compressor.h"

#include <zlib.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "archive/cipher.h"

namespace orv {

int HardwareThreads() {
  unsigned n = std::thread::hardware_concurrency();
  return n ? static_cast<int>(n) : 1;
}

std::string DeflateBytes(const void* data, size_t length, int level) {
  uLongf bound = compressBound(static_cast<uLong>(length));
  std::string out(bound, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &bound, static_cast<const Bytef*>(data),
                static_cast<uLong>(length), level) != Z_OK) {
    throw std::runtime_error("zlib compression failed");
  }
  out.resize(bound);
  return out;
}

std::string EncodeBlock(const std::string& plain, const BlockEncoding& encoding) {
  std::string stored = encoding.compress ? DeflateBytes(plain.data(), plain.size(), encoding.level) : plain;
  if (encoding.cipher) {
    String buffer = String::FromBytes(stored.data(), stored.size());
    EncipherBuffer(*encoding.cipher, buffer);
    stored.assign(buffer.c_str(), static_cast<size_t>(buffer.length()));
  }
  return stored;
}

void EncodeBlocks(const std::vector<std::string>& plain, const BlockEncoding& encoding,
                  std::vector<std::string>& out) {
  out.assign(plain.size(), std::string());
  int threads = encoding.threads > 0 ? encoding.threads : HardwareThreads();
  if (threads > static_cast<int>(plain.size())) threads = static_cast<int>(plain.size());
  if (threads <= 1) {
    for (size_t i = 0; i < plain.size(); ++i) out[i] = EncodeBlock(plain[i], encoding);
    return;
  }
  // Each worker takes the next block index; every result goes to its own
  // slot, so the order of completion does not matter.
  std::atomic<size_t> next{0};
  std::vector<std::thread> pool;
  pool.reserve(static_cast<size_t>(threads));
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      for (size_t i = next++; i < plain.size(); i = next++) out[i] = EncodeBlock(plain[i], encoding);
    });
  }
  for (std::thread& th : pool) th.join();
}

}  // namespace orv
