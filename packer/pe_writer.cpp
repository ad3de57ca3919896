#include "packer/pe_writer.h"

#include <algorithm>
#include <cstring>

#include "archive/pe_image.h"

namespace orv {

namespace {
constexpr uint16_t kPe32Magic = 0x10B;
constexpr uint32_t kSectionFlags = 0x40000040;  // initialised data, readable

uint64_t AlignUp(uint64_t value, uint64_t alignment) {
  return alignment ? (value + alignment - 1) / alignment * alignment : value;
}

bool IsPowerOfTwo(uint32_t v) { return v && (v & (v - 1)) == 0; }
}  // namespace

bool PlanSection(std::span<const uint8_t> engine, const char* name, uint32_t payload_size, SectionPlan& plan,
                 std::string& error) {
  plan = SectionPlan();
  const size_t size = engine.size();
  if (size < 64 || engine[0] != 'M' || engine[1] != 'Z') {
    error = "the engine is not a Windows executable (no MZ header)";
    return false;
  }
  uint32_t p = LoadU32(engine.data() + kNewHeaderOffsetField);
  if (p < kMinNewHeaderOffset || p > kMaxNewHeaderOffset || p + kPeDirectories + 8 * 16 > size ||
      std::memcmp(engine.data() + p, "PE\0\0", 4) != 0) {
    error = "the engine has no PE header within its first 4 KiB";
    return false;
  }
  const uint8_t* pe = engine.data() + p;
  if (LoadU16(pe + kPeOptionalHeader) != kPe32Magic) {
    error = "the engine is not a 32-bit (PE32) executable";
    return false;
  }
  const uint16_t count = LoadU16(pe + kPeSectionCount);
  const uint64_t table = uint64_t(p) + kPeOptionalHeader + LoadU16(pe + kPeOptionalHeaderSize);
  const uint32_t section_alignment = LoadU32(pe + kPeSectionAlignment);
  const uint32_t file_alignment = LoadU32(pe + kPeFileAlignment);
  const uint32_t size_of_headers = LoadU32(pe + kPeSizeOfHeaders);
  if (!IsPowerOfTwo(section_alignment) || !IsPowerOfTwo(file_alignment) || table + uint64_t(count) * 40 > size) {
    error = "the engine's PE headers are damaged (alignment or section table)";
    return false;
  }
  if (count + 1 > kMaxSectionCount) {
    error = "the engine already has " + std::to_string(count) + " sections; an installer may have at most " +
            std::to_string(kMaxSectionCount);
    return false;
  }

  // Room for one more entry: inside SizeOfHeaders, before the first
  // section's data, and not over anything stored after the table.
  const uint64_t table_end = table + uint64_t(count) * kSectionEntrySize;
  uint64_t first_raw = size_of_headers;
  uint64_t image_end = AlignUp(size_of_headers, section_alignment);
  uint64_t file_end = size_of_headers;
  for (int i = 0; i < count; ++i) {
    const uint8_t* e = engine.data() + table + i * kSectionEntrySize;
    if (std::memcmp(e, name, std::min<size_t>(8, std::strlen(name) + 1)) == 0) {
      error = std::string("the engine already has a ") + name + " section";
      return false;
    }
    uint32_t vs = LoadU32(e + kSectionVirtualSize), va = LoadU32(e + kSectionVirtualAddress);
    uint32_t raw = LoadU32(e + kSectionSizeOfRawData), ptr = LoadU32(e + kSectionPointerToRawData);
    image_end = std::max<uint64_t>(image_end, AlignUp(uint64_t(va) + (vs ? vs : raw), section_alignment));
    if (ptr && raw) {
      first_raw = std::min<uint64_t>(first_raw, ptr);
      file_end = std::max<uint64_t>(file_end, uint64_t(ptr) + raw);
    }
  }
  bool room = table_end + kSectionEntrySize <= first_raw && table_end + kSectionEntrySize <= size;
  for (uint64_t i = table_end; room && i < table_end + kSectionEntrySize; ++i) room = engine[i] == 0;
  if (!room) {
    error = "the engine has no room for another section header (the section table ends at offset " +
            std::to_string(table_end) + ", the headers end at " + std::to_string(first_raw) +
            "); link it with room in its headers";
    return false;
  }

  // Everything the file holds is kept, except a certificate table: the
  // signature of the bare engine cannot cover the installer.
  uint64_t content_end = size;
  uint32_t dir_count = LoadU32(pe + kPeDirectoryCount);
  const uint64_t cert_dir = uint64_t(p) + kPeDirectories + 8 * kCertificateDirectory;
  bool drop_certificate = false;
  if (dir_count > kCertificateDirectory) {
    uint32_t cert_offset = LoadU32(engine.data() + cert_dir), cert_size = LoadU32(engine.data() + cert_dir + 4);
    if (cert_size && cert_offset >= file_end && uint64_t(cert_offset) + cert_size <= size) {
      content_end = cert_offset;
      drop_certificate = true;
    }
  }
  content_end = std::max(content_end, file_end);

  const uint64_t raw_alignment = std::max(section_alignment, file_alignment);
  plan.new_header_offset = p;
  plan.payload_size = payload_size;
  plan.virtual_address = static_cast<uint32_t>(image_end);
  plan.pointer_to_raw_data = static_cast<uint32_t>(AlignUp(content_end, file_alignment));
  plan.size_of_raw_data = static_cast<uint32_t>(AlignUp(std::max<uint32_t>(payload_size, 1), raw_alignment));
  if (uint64_t(plan.pointer_to_raw_data) + plan.size_of_raw_data > 0x7FFFFFFFull ||
      uint64_t(plan.virtual_address) + plan.size_of_raw_data > 0x7FFFFFFFull) {
    error = "the installer would be larger than 2 GiB";
    return false;
  }

  plan.front.assign(engine.begin(), engine.begin() + static_cast<ptrdiff_t>(content_end));
  plan.front.resize(plan.pointer_to_raw_data, 0);
  uint8_t* out = plan.front.data();
  uint8_t* o = out + p;
  if (drop_certificate) std::memset(out + cert_dir, 0, 8);
  StoreU16(o + kPeSectionCount, static_cast<uint16_t>(count + 1));
  StoreU32(o + kPeSizeOfInitializedData, LoadU32(o + kPeSizeOfInitializedData) + plan.size_of_raw_data);
  StoreU32(o + kPeSizeOfImage, plan.virtual_address + plan.size_of_raw_data);
  uint8_t* entry = out + table_end;
  std::memset(entry, 0, kSectionEntrySize);
  std::memcpy(entry, name, std::min<size_t>(8, std::strlen(name)));
  StoreU32(entry + kSectionVirtualSize, plan.size_of_raw_data);
  StoreU32(entry + kSectionVirtualAddress, plan.virtual_address);
  StoreU32(entry + kSectionSizeOfRawData, plan.size_of_raw_data);
  StoreU32(entry + kSectionPointerToRawData, plan.pointer_to_raw_data);
  StoreU32(entry + kSectionCharacteristics, kSectionFlags);
  return true;
}

std::vector<uint8_t> FinishSection(const SectionPlan& plan, std::span<const uint8_t> payload) {
  std::vector<uint8_t> file;
  file.reserve(plan.front.size() + plan.size_of_raw_data);
  file.insert(file.end(), plan.front.begin(), plan.front.end());
  file.insert(file.end(), payload.begin(), payload.end());
  file.resize(plan.front.size() + plan.size_of_raw_data, 0);
  return file;
}

}  // namespace orv
