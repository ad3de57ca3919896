// Test fixtures: a small synthetic PE32 executable and byte patches on it.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "archive/pe_image.h"

namespace orv {
namespace testing_pe {

constexpr uint32_t kP = 0x80;  // new-header offset of the fixture
constexpr uint32_t kHeaders = 0x400;
constexpr uint32_t kRaw = 0x200;
constexpr uint32_t kOptionalSize = 224;
constexpr uint32_t kTable = kP + 24 + kOptionalSize;

// `sections` sections of 0x200 bytes each (filled with their index), virtual
// addresses 0x1000 apart, file alignment 0x200, section alignment 0x1000.
inline std::vector<uint8_t> MakeExecutable(int sections = 5) {
  std::vector<uint8_t> f(kHeaders + kRaw * sections, 0);
  f[0] = 'M';
  f[1] = 'Z';
  StoreU32(&f[60], kP);
  std::memcpy(&f[kP], "PE\0\0", 4);
  StoreU16(&f[kP + 4], 0x14C);
  StoreU16(&f[kP + kPeSectionCount], static_cast<uint16_t>(sections));
  StoreU16(&f[kP + kPeOptionalHeaderSize], kOptionalSize);
  StoreU16(&f[kP + 24], 0x10B);
  StoreU32(&f[kP + kPeSizeOfInitializedData], kRaw * sections);
  StoreU32(&f[kP + kPeSectionAlignment], 0x1000);
  StoreU32(&f[kP + kPeFileAlignment], 0x200);
  StoreU32(&f[kP + kPeSizeOfImage], 0x1000 * (sections + 1));
  StoreU32(&f[kP + kPeSizeOfHeaders], kHeaders);
  StoreU32(&f[kP + kPeDirectoryCount], 16);
  for (int i = 0; i < sections; ++i) {
    uint8_t* e = &f[kTable + i * kSectionEntrySize];
    e[0] = '.';
    e[1] = static_cast<uint8_t>('a' + i);
    StoreU32(e + kSectionVirtualSize, kRaw);
    StoreU32(e + kSectionVirtualAddress, 0x1000 * (i + 1));
    StoreU32(e + kSectionSizeOfRawData, kRaw);
    StoreU32(e + kSectionPointerToRawData, kHeaders + kRaw * i);
    std::memset(&f[kHeaders + kRaw * i], i + 1, kRaw);
  }
  return f;
}

inline uint32_t EntryOffset(int index) { return kTable + index * kSectionEntrySize; }

}  // namespace testing_pe
}  // namespace orv
