// Test helper: bytes as one zlib stream (at the best compression), the form
// of the data-area blocks and of the stored pictures that the engine
// inflates.
#pragma once

#include <zlib.h>

#include <string>

namespace orv::testing_zlib {

inline std::string Deflate(const std::string& plain) {
  uLongf size = compressBound(static_cast<uLong>(plain.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(plain.data()),
            static_cast<uLong>(plain.size()), 9);
  out.resize(size);
  return out;
}

}  // namespace orv::testing_zlib
