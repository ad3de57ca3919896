// libFuzzer target for the container and stream readers.
//
// The first input byte picks what the rest is:
//   0  the .setup section's bytes, placed into a small sound executable
//   1  a whole program file (mapped the way the system loader would)
//   2  a data area (blocks), read stored/compressed, plain/enciphered
//   3  a script, read with a sequence of typed reads
// The second byte holds options (data source, compressed blocks, engine
// checksum, cipher). Every path must end in an answer, never a crash, a hang
// or a leak.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "archive/archive_errors.h"
#include "archive/container_check.h"
#include "archive/pe_image.h"
#include "archive/pe_image_testutil.h"
#include "archive/stream.h"

namespace {

using namespace orv;

std::vector<uint8_t> ExecutableAround(const uint8_t* section, size_t size) {
  using namespace testing_pe;
  std::vector<uint8_t> f = MakeExecutable(4);
  const uint32_t raw = kHeaders + 3 * kRaw;
  f.resize(raw);
  f.insert(f.end(), section, section + size);
  uint8_t* e = &f[EntryOffset(3)];
  std::memcpy(e, ".setup\0\0", 8);
  StoreU32(e + kSectionVirtualSize, static_cast<uint32_t>(size));
  StoreU32(e + kSectionSizeOfRawData, static_cast<uint32_t>(size));
  StoreU32(e + kSectionPointerToRawData, raw);
  StoreU32(&f[kP + kPeSizeOfImage], 0x4000 + static_cast<uint32_t>((size + 0xFFF) & ~size_t(0xFFF)));
  return f;
}

void CheckFile(const std::vector<uint8_t>& file, uint8_t options) {
  // Images the size of a real program only: a claimed SizeOfImage of 2 GiB
  // would measure the allocator, not the reader.
  std::vector<uint8_t> image;
  bool small = false;
  if (file.size() >= 64) {
    uint32_t p = LoadU32(file.data() + kNewHeaderOffsetField);
    small = uint64_t(p) + kPeSizeOfImage + 4 <= file.size() && LoadU32(file.data() + p + kPeSizeOfImage) <= (16u << 20);
  }
  if (!small || !MapImageLikeLoader(file, image)) image.assign(0x1000, 0);
  MemoryImageFile f(file);
  ArchiveCheckOptions o;
  o.from_file = options & 1;
  o.product_flags =
      ((options & 2) ? Mask(Pf::kCompressedBlocks) : 0) | ((options & 4) ? Mask(Pf::kCheckEngineChecksum) : 0);
  ArchiveCheckResult result;
  CheckArchive(f, image, o, result);
}

void ReadDataArea(const uint8_t* data, size_t size, uint8_t options) {
  Blowfish cipher;
  const uint8_t key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  cipher.SetKey(key, 8);
  DataAreaReader reader;
  reader.Start({data, size}, (options & 8) ? &cipher : nullptr, options & 2);
  // At most one record per 4 bytes plus one: the loop cannot outlast the input.
  for (size_t i = 0; i <= size / 4; ++i) {
    String record;
    if (reader.NextRecord(record) != kArchiveOk) return;
  }
  reader.EndOfDataArea();
}

void ReadScript(const uint8_t* data, size_t size, uint8_t options) {
  String buffer = String::FromBytes(data, size);
  if (options & 16) {
    Blowfish cipher;
    const uint8_t key[8] = {8, 7, 6, 5, 4, 3, 2, 1};
    cipher.SetKey(key, 8);
    if (DecodeScriptBuffer(buffer, 0x12345678, (options & 8) ? &cipher : nullptr) != kArchiveOk) return;
  }
  ScriptReader r(std::move(buffer));
  // The script's own bytes choose the reads.
  for (int step = 0; step < 4096 && !r.AtEnd(); ++step) {
    uint8_t op = 0;
    r.ReadByte(op);
    String s = "previous";
    uint64_t v64;
    uint32_t v32;
    uint16_t v16;
    double d;
    switch (op % 8) {
      case 0: r.ReadU16(v16); break;
      case 1: r.ReadU32(v32); break;
      case 2: r.ReadU64(v64); break;
      case 3: r.ReadDouble(d); break;
      case 4: r.ReadText(s); break;
      case 5: r.ReadWideText(s); break;
      case 6: r.ReadCounted(s); break;
      case 7: r.AppendBytes(s, op >> 3); break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  uint8_t mode = data[0], options = data[1];
  data += 2;
  size -= 2;
  switch (mode % 4) {
    case 0: CheckFile(ExecutableAround(data, size), options); break;
    case 1: CheckFile(std::vector<uint8_t>(data, data + size), options); break;
    case 2: ReadDataArea(data, size, options); break;
    case 3: ReadScript(data, size, options); break;
  }
  return 0;
}
