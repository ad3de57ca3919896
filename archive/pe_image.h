// The parts of the PE executable format that the setup archive relies on:
// finding the .setup section of the program file, the layout constants the
// packaging tool shares with the engine, and a small loader emulation that
// maps a file's sections the way the system does (host tests, tools, the
// fuzzer).
//
//   file offset 60          new-header offset P (16 bits are used)
//   P + 0                   "PE\0\0"
//   P + 6                   section count (16 bits)
//   P + 20                  optional-header size (16 bits)
//   P + 24                  optional header (PE32)
//     P + 32                SizeOfInitializedData
//     P + 56 / P + 60       SectionAlignment / FileAlignment
//     P + 80 / P + 84       SizeOfImage / SizeOfHeaders
//     P + 88                PE checksum
//     P + 116               NumberOfRvaAndSizes
//     P + 120 + 8 x i       data directory i (4: certificate table)
//   P + 24 + optional size  section table, 40 bytes per entry
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "support/br_core.h"

namespace orv {

constexpr int kNewHeaderOffsetField = 60;
constexpr int kMinNewHeaderOffset = 64;
constexpr int kMaxNewHeaderOffset = 4096;
constexpr int kMinSectionCount = 4;
constexpr int kMaxSectionCount = 99;
constexpr int kSectionEntrySize = 40;

// Offsets from the new-header offset P.
constexpr int kPeSectionCount = 6;
constexpr int kPeOptionalHeaderSize = 20;
constexpr int kPeOptionalHeader = 24;
constexpr int kPeSizeOfInitializedData = 32;
constexpr int kPeSectionAlignment = 56;
constexpr int kPeFileAlignment = 60;
constexpr int kPeSizeOfImage = 80;
constexpr int kPeSizeOfHeaders = 84;
constexpr int kPePeChecksum = 88;
constexpr int kPeEngineChecksumStart = 92;  // first byte after the PE checksum
constexpr int kPeDirectoryCount = 116;
constexpr int kPeDirectories = 120;
constexpr int kCertificateDirectory = 4;

// Offsets inside a section entry.
constexpr int kSectionVirtualSize = 8;
constexpr int kSectionVirtualAddress = 12;
constexpr int kSectionSizeOfRawData = 16;
constexpr int kSectionPointerToRawData = 20;
constexpr int kSectionCharacteristics = 36;

constexpr char kSetupSectionName[] = ".setup";

// The program file as the archive reads it: positioned reads of known size.
// The Windows side wraps the open file handle; tests and tools use a buffer.
class ImageFile {
 public:
  virtual ~ImageFile() = default;
  virtual int64_t Size() = 0;
  // Reads exactly length bytes at offset; false on any shortfall or error.
  virtual bool ReadAt(int64_t offset, void* buffer, int length) = 0;
};

// An ImageFile over bytes in memory (not copied; they must outlive it).
class MemoryImageFile : public ImageFile {
 public:
  explicit MemoryImageFile(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  int64_t Size() override { return static_cast<int64_t>(bytes_.size()); }
  bool ReadAt(int64_t offset, void* buffer, int length) override;

 private:
  std::span<const uint8_t> bytes_;
};

// Where the .setup section is, as the section table of the file says.
struct SetupSection {
  uint32_t new_header_offset = 0;  // P
  int section_count = 0;
  int64_t table_offset = 0;        // file offset of the section table
  int entry_index = -1;            // index of the .setup entry
  uint32_t virtual_size = 0;
  uint32_t virtual_address = 0;
  uint32_t size_of_raw_data = 0;
  uint32_t pointer_to_raw_data = 0;
  // The certificate table (data directory 4), when the file is signed: a file
  // offset and size, both 0 when absent.
  uint32_t certificate_offset = 0;
  uint32_t certificate_size = 0;
};

// Finds the .setup section in the file's section table. Answers 0, one of
// kErrNewHeaderOffset, kErrSectionCount, kErrSectionNoRawData,
// kErrSectionSeek, or kNoInstallationData when no entry is named exactly
// ".setup" (six characters and a zero byte).
int LocateSetupSection(ImageFile& file, SetupSection& section);

// The bytes of the section that the system maps at VirtualAddress and that
// hold file data: VirtualSize, or SizeOfRawData when VirtualSize is 0, never
// more than SizeOfRawData (the rest of a mapped section is zero fill).
uint32_t MappedSectionExtent(const SetupSection& section);

// Maps a file's headers and sections into an image of SizeOfImage bytes at
// their VirtualAddress, as the system loader does, so that host code can read
// the payload "from memory". False when the headers are not a PE32 image; of
// a section that lies partly outside the file or the image, the part inside
// both is mapped (a lenient loader; damaged files stay readable by tests).
bool MapImageLikeLoader(std::span<const uint8_t> file, std::vector<uint8_t>& image);

// Little-endian helpers over raw bytes (callers check the bounds).
inline uint16_t LoadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t LoadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void StoreU16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void StoreU32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24);
}

}  // namespace orv
