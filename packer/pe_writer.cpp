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

// What the planner reads from the engine's PE headers.
struct PeLayout {
  uint32_t p = 0;                 // the PE signature's offset (e_lfanew)
  uint16_t count = 0;             // sections
  uint64_t table = 0;             // offset of the section table
  uint32_t section_alignment = 0;
  uint32_t file_alignment = 0;
  uint32_t size_of_headers = 0;
  uint64_t table_end() const { return table + uint64_t(count) * kSectionEntrySize; }
};

// Where the engine's sections lie.
struct SectionExtent {
  uint64_t first_raw = 0;   // the first section data in the file (or SizeOfHeaders)
  uint64_t image_end = 0;   // the end of the last section in memory, aligned
  uint64_t file_end = 0;    // the end of the last section data in the file
};

// The bytes of the file the installer keeps.
struct KeptContent {
  uint64_t end = 0;               // everything before it is kept
  bool drop_certificate = false;  // the certificate table lay after the sections
  uint64_t certificate_entry = 0; // offset of its directory entry
};

bool ReadPeLayout(std::span<const uint8_t> engine, PeLayout& pe, std::string& error) {
  const size_t size = engine.size();
  if (size < 64 || engine[0] != 'M' || engine[1] != 'Z') {
    error = "the engine is not a Windows executable (no MZ header)";
    return false;
  }
  const uint32_t p = LoadU32(engine.data() + kNewHeaderOffsetField);
  if (p < kMinNewHeaderOffset || p > kMaxNewHeaderOffset || p + kPeDirectories + 8 * 16 > size ||
      std::memcmp(engine.data() + p, "PE\0\0", 4) != 0) {
    error = "the engine has no PE header within its first 4 KiB";
    return false;
  }
  const uint8_t* h = engine.data() + p;
  if (LoadU16(h + kPeOptionalHeader) != kPe32Magic) {
    error = "the engine is not a 32-bit (PE32) executable";
    return false;
  }
  pe.p = p;
  pe.count = LoadU16(h + kPeSectionCount);
  pe.table = uint64_t(p) + kPeOptionalHeader + LoadU16(h + kPeOptionalHeaderSize);
  pe.section_alignment = LoadU32(h + kPeSectionAlignment);
  pe.file_alignment = LoadU32(h + kPeFileAlignment);
  pe.size_of_headers = LoadU32(h + kPeSizeOfHeaders);
  if (!IsPowerOfTwo(pe.section_alignment) || !IsPowerOfTwo(pe.file_alignment) ||
      pe.table + uint64_t(pe.count) * 40 > size) {
    error = "the engine's PE headers are damaged (alignment or section table)";
    return false;
  }
  if (pe.count + 1 > kMaxSectionCount) {
    error = "the engine already has " + std::to_string(pe.count) + " sections; an installer may have at most " +
            std::to_string(kMaxSectionCount);
    return false;
  }
  return true;
}

// Walks the section table: no section of that name yet, and room for one
// more entry inside SizeOfHeaders, before the first section's data, and not
// over anything stored after the table.
bool ScanSections(std::span<const uint8_t> engine, const PeLayout& pe, const char* name, SectionExtent& extent,
                  std::string& error) {
  extent.first_raw = pe.size_of_headers;
  extent.image_end = AlignUp(pe.size_of_headers, pe.section_alignment);
  extent.file_end = pe.size_of_headers;
  for (int i = 0; i < pe.count; ++i) {
    const uint8_t* e = engine.data() + pe.table + i * kSectionEntrySize;
    if (std::memcmp(e, name, std::min<size_t>(8, std::strlen(name) + 1)) == 0) {
      error = std::string("the engine already has a ") + name + " section";
      return false;
    }
    uint32_t vs = LoadU32(e + kSectionVirtualSize), va = LoadU32(e + kSectionVirtualAddress);
    uint32_t raw = LoadU32(e + kSectionSizeOfRawData), ptr = LoadU32(e + kSectionPointerToRawData);
    extent.image_end =
        std::max<uint64_t>(extent.image_end, AlignUp(uint64_t(va) + (vs ? vs : raw), pe.section_alignment));
    if (ptr && raw) {
      extent.first_raw = std::min<uint64_t>(extent.first_raw, ptr);
      extent.file_end = std::max<uint64_t>(extent.file_end, uint64_t(ptr) + raw);
    }
  }
  const uint64_t table_end = pe.table_end();
  bool room = table_end + kSectionEntrySize <= extent.first_raw && table_end + kSectionEntrySize <= engine.size();
  for (uint64_t i = table_end; room && i < table_end + kSectionEntrySize; ++i) room = engine[i] == 0;
  if (!room) {
    error = "the engine has no room for another section header (the section table ends at offset " +
            std::to_string(table_end) + ", the headers end at " + std::to_string(extent.first_raw) +
            "); link it with room in its headers";
    return false;
  }
  return true;
}

// Everything the file holds is kept, except a certificate table: the
// signature of the bare engine cannot cover the installer.
KeptContent KeptContentOf(std::span<const uint8_t> engine, const PeLayout& pe, uint64_t file_end) {
  KeptContent kept;
  kept.end = engine.size();
  kept.certificate_entry = uint64_t(pe.p) + kPeDirectories + 8 * kCertificateDirectory;
  if (LoadU32(engine.data() + pe.p + kPeDirectoryCount) > kCertificateDirectory) {
    uint32_t cert_offset = LoadU32(engine.data() + kept.certificate_entry);
    uint32_t cert_size = LoadU32(engine.data() + kept.certificate_entry + 4);
    if (cert_size && cert_offset >= file_end && uint64_t(cert_offset) + cert_size <= engine.size()) {
      kept.end = cert_offset;
      kept.drop_certificate = true;
    }
  }
  kept.end = std::max(kept.end, file_end);
  return kept;
}

// The new file's front: the kept bytes up to PointerToRawData, with one
// section more in the headers and the new entry after the last one.
void WriteFront(std::span<const uint8_t> engine, const PeLayout& pe, const KeptContent& kept, const char* name,
                SectionPlan& plan) {
  plan.front.assign(engine.begin(), engine.begin() + static_cast<ptrdiff_t>(kept.end));
  plan.front.resize(plan.pointer_to_raw_data, 0);
  uint8_t* out = plan.front.data();
  uint8_t* o = out + pe.p;
  if (kept.drop_certificate) std::memset(out + kept.certificate_entry, 0, 8);
  StoreU16(o + kPeSectionCount, static_cast<uint16_t>(pe.count + 1));
  StoreU32(o + kPeSizeOfInitializedData, LoadU32(o + kPeSizeOfInitializedData) + plan.size_of_raw_data);
  StoreU32(o + kPeSizeOfImage, plan.virtual_address + plan.size_of_raw_data);
  uint8_t* entry = out + pe.table_end();
  std::memset(entry, 0, kSectionEntrySize);
  std::memcpy(entry, name, std::min<size_t>(8, std::strlen(name)));
  StoreU32(entry + kSectionVirtualSize, plan.size_of_raw_data);
  StoreU32(entry + kSectionVirtualAddress, plan.virtual_address);
  StoreU32(entry + kSectionSizeOfRawData, plan.size_of_raw_data);
  StoreU32(entry + kSectionPointerToRawData, plan.pointer_to_raw_data);
  StoreU32(entry + kSectionCharacteristics, kSectionFlags);
}
}  // namespace

bool PlanSection(std::span<const uint8_t> engine, const char* name, uint32_t payload_size, SectionPlan& plan,
                 std::string& error) {
  plan = SectionPlan();
  PeLayout pe;
  SectionExtent extent;
  if (!ReadPeLayout(engine, pe, error) || !ScanSections(engine, pe, name, extent, error)) return false;
  const KeptContent kept = KeptContentOf(engine, pe, extent.file_end);

  const uint64_t raw_alignment = std::max(pe.section_alignment, pe.file_alignment);
  plan.new_header_offset = pe.p;
  plan.payload_size = payload_size;
  plan.virtual_address = static_cast<uint32_t>(extent.image_end);
  // The raw data starts at a page of the file whatever the FileAlignment:
  // the system then maps the section from the file instead of copying it
  // into private memory when the program is loaded.
  plan.pointer_to_raw_data =
      static_cast<uint32_t>(AlignUp(kept.end, std::max<uint64_t>(pe.file_alignment, kPayloadPageAlignment)));
  plan.size_of_raw_data = static_cast<uint32_t>(AlignUp(std::max<uint32_t>(payload_size, 1), raw_alignment));
  if (uint64_t(plan.pointer_to_raw_data) + plan.size_of_raw_data > 0x7FFFFFFFull ||
      uint64_t(plan.virtual_address) + plan.size_of_raw_data > 0x7FFFFFFFull) {
    error = "the installer would be larger than 2 GiB";
    return false;
  }
  WriteFront(engine, pe, kept, name, plan);
  return true;
}

std::vector<uint8_t> FinishSection(const SectionPlan& plan, std::span<const uint8_t> payload) {
  std::vector<uint8_t> file;
  file.reserve(plan.front.size() + plan.size_of_raw_data);
  file.insert(file.end(), plan.front.begin(), plan.front.end());
  file.insert(file.end(), payload.begin(), payload.end());
  file.resize(plan.front.size() + plan.size_of_raw_data, 0);
  const uint64_t field = PeChecksumOffset(plan.new_header_offset);
  PeChecksum sum(field);
  sum.Add(0, file.data(), file.size());
  StoreU32(file.data() + field, sum.Finish(file.size()));
  return file;
}

void PeChecksum::Add(uint64_t offset, const uint8_t* data, size_t length) {
  if (length == 0) return;
  // The field counts as zero: add the pieces before and after it.
  if (offset < field_ + 4 && offset + length > field_) {
    size_t before = offset < field_ ? static_cast<size_t>(field_ - offset) : 0;
    size_t after = static_cast<size_t>(std::min<uint64_t>(offset + length, field_ + 4) - offset);
    Add(offset, data, before);
    Add(offset + after, data + after, length - after);
    return;
  }
  if (offset & 1) {  // the high byte of a word
    sum_ += uint64_t(data[0]) << 8;
    ++offset, ++data, --length;
  }
  uint64_t words = 0;
  size_t i = 0;
  for (; i + 1 < length; i += 2) words += uint64_t(data[i]) | uint64_t(data[i + 1]) << 8;
  if (i < length) words += data[i];  // a low byte whose word ends in the next piece
  sum_ += words;
}

uint32_t PeChecksum::Finish(uint64_t file_length) const {
  // Folding the whole sum is the same as the end-around carry after every
  // addition: both keep the value modulo 0xFFFF in 1 .. 0xFFFF (0 only for
  // an all-zero file).
  uint64_t s = sum_;
  while (s > 0xFFFF) s = (s & 0xFFFF) + (s >> 16);
  return static_cast<uint32_t>(s + file_length);
}

}  // namespace orv
