// Test fixtures: a small PE32 image with a resource section followed by the
// base relocations, as the engine is linked, and icon files.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "archive/pe_image_testutil.h"
#include "packer/pe_resources.h"

namespace orv {
namespace testing_pe {

constexpr int kResourceSection = 2;
constexpr int kRelocationSection = 3;
constexpr uint32_t kResourceRva = 0x3000;
constexpr uint32_t kRelocationRva = 0x4000;
// The relocation block: page 0x1000 (.text), two entries.
constexpr uint8_t kRelocationBlock[12] = {0x00, 0x10, 0, 0, 12, 0, 0, 0, 0x10, 0x30, 0, 0};

inline void SetDirectory(std::vector<uint8_t>& f, int index, uint32_t rva, uint32_t size) {
  StoreU32(&f[kP + kPeDirectories + 8 * index], rva);
  StoreU32(&f[kP + kPeDirectories + 8 * index + 4], size);
}

// Sections .text, .data, .rsrc (the resources; they must fit in 0x200
// bytes) and .reloc, 0x200 raw bytes each, 0x1000 apart in memory.
inline std::vector<uint8_t> MakeImageWithResources(const std::vector<Resource>& resources) {
  std::vector<uint8_t> f = MakeExecutable(4);
  const char* names[] = {".text", ".data", ".rsrc", ".reloc"};
  for (int i = 0; i < 4; ++i) {
    std::memset(&f[EntryOffset(i)], 0, 8);
    std::memcpy(&f[EntryOffset(i)], names[i], std::strlen(names[i]));
  }
  std::vector<uint8_t> section = BuildResourceSection(resources, kResourceRva);
  const uint32_t used = static_cast<uint32_t>(section.size());
  section.resize(kRaw, 0);  // a fixture that needs more is a mistake of the test
  std::memcpy(&f[kHeaders + kRaw * kResourceSection], section.data(), kRaw);
  StoreU32(&f[EntryOffset(kResourceSection) + kSectionVirtualSize], used);
  SetDirectory(f, 2, kResourceRva, used);
  std::memcpy(&f[kHeaders + kRaw * kRelocationSection], kRelocationBlock, sizeof kRelocationBlock);
  StoreU32(&f[EntryOffset(kRelocationSection) + kSectionVirtualSize], sizeof kRelocationBlock);
  SetDirectory(f, 5, kRelocationRva, sizeof kRelocationBlock);
  return f;
}

inline Resource MakeResource(uint16_t type, uint16_t name, uint16_t language, std::vector<uint8_t> data) {
  Resource r;
  r.type.id = type;
  r.name.id = name;
  r.language = language;
  r.data = std::move(data);
  return r;
}

// An .ico file whose images are `sizes` bytes each (width and height 16,
// 32, 48, ...; the bytes tell the images apart).
inline std::vector<uint8_t> MakeIconFile(const std::vector<uint32_t>& sizes) {
  std::vector<uint8_t> f(6 + 16 * sizes.size(), 0);
  StoreU16(&f[2], 1);
  StoreU16(&f[4], static_cast<uint16_t>(sizes.size()));
  for (size_t i = 0; i < sizes.size(); ++i) {
    uint8_t* e = &f[6 + 16 * i];
    e[0] = e[1] = static_cast<uint8_t>(16 * (i + 1));
    StoreU16(e + 4, 1);
    StoreU16(e + 6, 32);
    StoreU32(e + 8, sizes[i]);
    StoreU32(e + 12, static_cast<uint32_t>(f.size()));
    for (uint32_t b = 0; b < sizes[i]; ++b) f.push_back(static_cast<uint8_t>(i * 37 + b));
  }
  return f;
}

}  // namespace testing_pe
}  // namespace orv
