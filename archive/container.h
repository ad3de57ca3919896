// The .setup section: header layout and checks, the data-area sources, and
// the engine image (the program file without its payload). Shared by the
// engine and the packaging tool, which writes exactly this layout.
//
// Section layout, from its first byte:
//
//   header (H bytes)
//     magic               u32   0xA4F23DE5
//     version             text  "29.0.8", zero-terminated
//     ProductFlags2       u32
//     stored script S     i32   1 .. 52,428,799
//     script word         u32   scramble word and checksum of the decoded script
//     engine checksum     u32   checksum of the file front from P + 92 (optional check)
//     payload length      i32   H + S + data-area length
//     file count N        i32
//     data-area length    i32
//     data-area checksum  u32
//     file sizes          N x i32, each 0 .. 1 GiB
//     cipher key          8 bytes, only with ProductFlags2 bit 12
//   stored script (S bytes)
//   data area (blocks, see stream.h)
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "archive/blowfish.h"
#include "archive/option_bits.h"
#include "archive/pe_image.h"
#include "support/br_core.h"

namespace orv {

constexpr uint32_t kArchiveMagic = 0xA4F23DE5;
constexpr char kEngineVersion[] = "29.0.8";
constexpr int32_t kStoredScriptLimit = 52428800;  // S must stay below
constexpr int32_t kMaxFileSize = 0x40000000;      // 1 GiB, inclusive
constexpr int kCipherKeyBytes = 8;
constexpr int kHeaderFixedBytes = 4 + 32;         // magic and the eight words after the version

struct ArchiveHeader {
  uint32_t magic = 0;
  String version;
  uint32_t product_flags2 = 0;
  int32_t script_length = 0;  // S
  uint32_t script_word = 0;
  uint32_t engine_checksum = 0;
  int32_t payload_length = 0;
  int32_t file_count = 0;     // N
  int32_t data_area_length = 0;
  uint32_t data_area_checksum = 0;
  std::vector<int32_t> file_sizes;
  uint8_t cipher_key[kCipherKeyBytes] = {};
  int32_t header_length = 0;  // H

  bool enciphered() const { return Has(product_flags2, Pf2::kEnciphered); }
  int64_t data_area_offset() const { return int64_t(header_length) + script_length; }
};

// Reads and checks the header at the start of the section's mapped bytes, in
// field order, stopping at the first failure. Answers 0, an error code, or
// kVersionMismatch (header.version then holds the version read). A field
// that would lie beyond the mapped section is reported with that field's
// code (a count or length too large for the section is damage of that field).
int ParseArchiveHeader(std::span<const uint8_t> section, ArchiveHeader& header);

// The engine checksum over a copy of the file front (its first
// PointerToRawData bytes): the checksum from P + 92 to the end, with the
// certificate directory entry counted as zero, because signing the installer
// afterwards writes it (and the PE checksum, which lies before P + 92).
uint32_t EngineChecksum(std::span<const uint8_t> front, uint32_t new_header_offset);

// Builds the engine image (the program file as the uninstaller needs it).
// Reads the file front; with check_checksum compares its engine checksum;
// without Pf2::kUninstallerWithoutSection the copy is released and the
// image length is the file size. With it, the bytes after the section (up to
// a certificate table, which no longer fits the edited file) are appended
// and the headers are edited to describe one section fewer.
// Answers 0, kErrEngineFrontRead, kErrEngineChecksum or kErrTrailingRead.
int BuildEngineImage(ImageFile& file, const SetupSection& section, const ArchiveHeader& header,
                     bool check_checksum, String& image, int64_t& image_length);

// Where the data area of a file-source archive lies in the program file.
// The data area ends where the payload ends (PointerToRawData + payload
// length), which is what an unsigned installer's file end also is; a signed
// installer carries its certificate table (and alignment padding) after the
// section, so the file end is not used. The area must lie inside the
// section's raw data and the file, and agree with the header's data-area
// length; otherwise kErrDataAreaLength.
int LocateFileDataArea(const SetupSection& section, const ArchiveHeader& header, int64_t file_size,
                       int64_t& offset, int64_t& length);

// The data area inside the mapped section: from the data-area offset to the
// payload length, which must equal the header's data-area length and lie
// inside the mapped bytes; otherwise kErrDataAreaLength.
int LocateMappedDataArea(std::span<const uint8_t> section, const ArchiveHeader& header,
                         std::span<const uint8_t>& area);

}  // namespace orv
