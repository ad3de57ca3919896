/*
 * Reads PE headers in two independent ways. LocateSetupSection makes small positioned reads
 * through an ImageFile, going from the new-header offset to the section count, the section table
 * and the certificate directory, and returns an error code at the first required value it cannot
 * accept. MapImageLikeLoader takes the whole file as one buffer and lays it out by virtual
 * address. Positions come from the file itself, so bounds are checked before bytes are read.
 */
#include "archive/pe_image.h"

#include <algorithm>
#include <cstring>

#include "archive/archive_errors.h"

namespace orv {

bool MemoryImageFile::ReadAt(int64_t offset, void* buffer, int length) {
  if (offset < 0 || length < 0) return false;
  // Both values are non-negative here, so the unsigned 64-bit sum cannot wrap. Zero bytes at the
  // very end of the buffer is a valid read.
  if (static_cast<uint64_t>(offset) + static_cast<uint64_t>(length) > bytes_.size()) return false;
  if (length > 0) std::memcpy(buffer, bytes_.data() + offset, static_cast<size_t>(length));
  return true;
}

namespace {
constexpr uint16_t kPe32Magic = 0x10B;

bool ReadU16At(ImageFile& file, int64_t offset, uint16_t& value) {
  uint8_t b[2];
  if (!file.ReadAt(offset, b, 2)) return false;
  value = LoadU16(b);
  return true;
}
}  // namespace

int LocateSetupSection(ImageFile& file, SetupSection& section) {
  // Clears what an earlier call left and puts entry_index back to -1, which the search below
  // relies on. After an error the fields read so far stay set.
  section = SetupSection();
  // Only the low half of the new-header offset is used; engines keep their
  // headers in the first 4 KiB.
  uint16_t p = 0;
  if (!ReadU16At(file, kNewHeaderOffsetField, p) || p < kMinNewHeaderOffset || p > kMaxNewHeaderOffset)
    return kErrNewHeaderOffset;
  section.new_header_offset = p;

  uint16_t count = 0;
  if (!ReadU16At(file, p + kPeSectionCount, count) || count < kMinSectionCount || count > kMaxSectionCount)
    return kErrSectionCount;
  section.section_count = count;
  uint16_t optional_size = 0;
  if (!ReadU16At(file, p + kPeOptionalHeaderSize, optional_size)) return kErrSectionCount;
  // With P = 128 and an optional header of 224 bytes, the table begins at 128 + 24 + 224 = 376.
  section.table_offset = int64_t(p) + kPeOptionalHeader + optional_size;

  // A table that the file does not hold is a damaged section count.
  std::vector<uint8_t> table(static_cast<size_t>(count) * kSectionEntrySize);
  if (!file.ReadAt(section.table_offset, table.data(), static_cast<int>(table.size()))) return kErrSectionCount;
  for (int i = 0; i < count; ++i) {
    const uint8_t* e = table.data() + i * kSectionEntrySize;
    // Including the zero rejects a longer name such as ".setup2". The eighth byte is not compared,
    // and the first match wins.
    if (std::memcmp(e, kSetupSectionName, 7) != 0) continue;  // six characters and a zero
    section.entry_index = i;
    section.virtual_size = LoadU32(e + kSectionVirtualSize);
    section.virtual_address = LoadU32(e + kSectionVirtualAddress);
    section.size_of_raw_data = LoadU32(e + kSectionSizeOfRawData);
    section.pointer_to_raw_data = LoadU32(e + kSectionPointerToRawData);
    break;
  }
  if (section.entry_index < 0) return kNoInstallationData;
  if (section.pointer_to_raw_data == 0) return kErrSectionNoRawData;
  // Only the start is compared with the file size; size_of_raw_data is passed on as the table
  // gives it.
  if (int64_t(section.pointer_to_raw_data) > file.Size()) return kErrSectionSeek;

  // The certificate table of a signed file (PE32 only; absent otherwise).
  uint16_t magic = 0;
  uint8_t dir[8];
  uint8_t count_field[4];
  // Entry 4 needs an optional header of at least 96 + 8 x 5 = 136 bytes and a directory count
  // above 4. If a condition fails, both fields stay 0 and the call still succeeds.
  if (ReadU16At(file, p + kPeOptionalHeader, magic) && magic == kPe32Magic &&
      optional_size >= kPeDirectories - kPeOptionalHeader + 8 * (kCertificateDirectory + 1) &&
      file.ReadAt(p + kPeDirectoryCount, count_field, 4) && LoadU32(count_field) > kCertificateDirectory &&
      file.ReadAt(p + kPeDirectories + 8 * kCertificateDirectory, dir, 8)) {
    section.certificate_offset = LoadU32(dir);
    section.certificate_size = LoadU32(dir + 4);
  }
  return kArchiveOk;
}

uint32_t MappedSectionExtent(const SetupSection& section) {
  // With 0x1400 raw bytes, a VirtualSize of 0x1234 gives 0x1234, while 0x3000 or 0 gives 0x1400.
  uint32_t mapped = section.virtual_size ? section.virtual_size : section.size_of_raw_data;
  return std::min(mapped, section.size_of_raw_data);
}

bool MapImageLikeLoader(std::span<const uint8_t> file, std::vector<uint8_t>& image) {
  image.clear();
  if (file.size() < 64) return false;
  uint32_t p = LoadU32(file.data() + kNewHeaderOffsetField);
  // These 120 bytes cover the fixed fields loaded below, so those loads need no checks of their
  // own.
  if (uint64_t(p) + kPeDirectories > file.size()) return false;
  const uint8_t* pe = file.data() + p;
  if (std::memcmp(pe, "PE\0\0", 4) != 0 || LoadU16(pe + kPeOptionalHeader) != kPe32Magic) return false;
  uint32_t size_of_image = LoadU32(pe + kPeSizeOfImage);
  uint32_t size_of_headers = LoadU32(pe + kPeSizeOfHeaders);
  uint16_t count = LoadU16(pe + kPeSectionCount);
  uint64_t table = uint64_t(p) + kPeOptionalHeader + LoadU16(pe + kPeOptionalHeaderSize);
  if (size_of_image == 0 || size_of_image > (1u << 31)) return false;
  if (table + uint64_t(count) * kSectionEntrySize > file.size()) return false;
  // Whatever the copies below do not reach stays zero. No failure return follows, so the image is
  // empty whenever the answer is false.
  image.assign(size_of_image, 0);
  std::memcpy(image.data(), file.data(), std::min<size_t>({size_of_headers, file.size(), size_of_image}));
  for (int i = 0; i < count; ++i) {
    const uint8_t* e = file.data() + table + i * kSectionEntrySize;
    uint32_t va = LoadU32(e + kSectionVirtualAddress);
    uint32_t vs = LoadU32(e + kSectionVirtualSize);
    uint32_t raw = LoadU32(e + kSectionSizeOfRawData);
    uint32_t ptr = LoadU32(e + kSectionPointerToRawData);
    // Testing va here also keeps size_of_image - va from wrapping below.
    if (ptr == 0 || raw == 0 || va >= size_of_image) continue;
    // The smallest limit wins: 0x200 raw bytes, a VirtualSize of 0x180 and 0x100 bytes left in the
    // file copy 0x100.
    uint64_t n = raw;
    if (vs) n = std::min<uint64_t>(n, vs);
    n = std::min<uint64_t>(n, size_of_image - va);
    if (ptr >= file.size()) continue;  // the part the file holds, as a lenient loader would
    n = std::min<uint64_t>(n, file.size() - ptr);
    std::memcpy(image.data() + va, file.data() + ptr, static_cast<size_t>(n));
  }
  return true;
}

}  // namespace orv
