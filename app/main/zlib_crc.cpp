// zlib's CRC-32, as the engine executable has it.
//
// The engine reads zlib streams only; zlib's inflate checks a CRC-32 just
// for gzip streams, which the engine never asks it to read, but it names
// crc32 all the same, and with zlib's own come 5 KB of tables and their
// code. This is the same function computed bit by bit: right for any
// caller, slow only for one that would check much data with it (none does).
//
// Should anything need another part of zlib's crc32.c (crc32_z,
// get_crc_table), the linker takes that file as well and reports crc32
// defined twice: the build fails, nothing changes silently.
#include <cstdint>

#include <zlib.h>

extern "C" uLong crc32(uLong crc, const Bytef* buf, uInt len) {
  if (!buf) return 0;
  uint32_t c = static_cast<uint32_t>(crc) ^ 0xFFFFFFFFu;
  for (uInt i = 0; i < len; ++i) {
    c ^= buf[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return c ^ 0xFFFFFFFFu;
}
