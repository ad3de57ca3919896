// Appends a section to a PE32 executable: the packaging tool's way of turning
// the engine into a product's installer.
//
// The new entry goes after the last section table entry (the headers must
// have room for it); its VirtualAddress follows the last section at the
// image's SectionAlignment and its raw data starts at the first page boundary
// (4 KiB, or the FileAlignment when that is larger) after everything the file
// already holds. The raw size is rounded up to the
// SectionAlignment and VirtualSize equals it, so SizeOfImage and
// SizeOfInitializedData both grow by exactly the raw size: the engine's
// "image without the section" edit subtracts that one number from both.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "archive/pe_image.h"

namespace orv {

// The file alignment of the section's raw data and, where the format allows
// it, of the data area inside it (archive_writer.h).
constexpr uint32_t kPayloadPageAlignment = 4096;

struct SectionPlan {
  std::vector<uint8_t> front;       // the new file up to PointerToRawData
  uint32_t new_header_offset = 0;
  uint32_t pointer_to_raw_data = 0;
  uint32_t virtual_address = 0;
  uint32_t size_of_raw_data = 0;    // payload size rounded up
  uint32_t payload_size = 0;
};

// Plans the section for a payload of the given size. A certificate table of
// the engine (a signed engine) is dropped: it cannot sign the packed file.
// False with a message when the engine is not a PE32 image, already has a
// section of that name, or has no room for another section header.
bool PlanSection(std::span<const uint8_t> engine, const char* name, uint32_t payload_size,
                 SectionPlan& plan, std::string& error);

// The whole file: plan.front, the payload, zero padding to the raw size,
// with the PE checksum of the result.
std::vector<uint8_t> FinishSection(const SectionPlan& plan, std::span<const uint8_t> payload);

// The PE checksum (the optional header's CheckSum at P + 88) of a file fed
// in pieces at their file offsets, in any order: the 16-bit one's-complement
// sum of the file's little-endian 16-bit words, the field itself counted as
// zero, plus the file's length. Appending a section leaves the engine's own
// value behind, which tools that check the field take for damage; the
// engine checksum of the archive header starts after the field (P + 92), so
// the field can be written last.
class PeChecksum {
 public:
  explicit PeChecksum(uint64_t field_offset) : field_(field_offset) {}
  void Add(uint64_t offset, const uint8_t* data, size_t length);
  uint32_t Finish(uint64_t file_length) const;

 private:
  uint64_t field_;
  uint64_t sum_ = 0;
};

// The offset of the CheckSum field for the PE header at P.
inline uint64_t PeChecksumOffset(uint32_t new_header_offset) { return uint64_t(new_header_offset) + kPePeChecksum; }

}  // namespace orv
