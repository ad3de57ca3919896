/*
 * Turns the mapped setup section into a checked header, then uses it to find the data area and to
 * rebuild the program file without that section. ParseArchiveHeader comes first, because the other
 * steps rely on the lengths, flags and checksum it stores. The data area is located either as an
 * offset in the program file or as a span of the mapped bytes, by the same length arithmetic.
 * Failures are returned as codes, one for each kind of damage.
 */
#include "archive/container.h"

#include <algorithm>
#include <cstring>

#include "archive/archive_errors.h"
#include "support/version_compare.h"

namespace orv {

// ---------------------------------------------------------------------------
// Header.

namespace {

// A cursor over the mapped section that never reads outside it.
class SectionCursor {
 public:
  explicit SectionCursor(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  bool U32(uint32_t& v) {
    // position_ never passes the size, so this subtraction cannot wrap; testing position_ + n
    // against the size could overflow for a large n.
    if (bytes_.size() - position_ < 4) return false;
    v = LoadU32(bytes_.data() + position_);
    position_ += 4;
    return true;
  }
  bool I32(int32_t& v) {
    uint32_t u;
    if (!U32(u)) return false;
    v = static_cast<int32_t>(u);
    return true;
  }
  bool Text(String& out) {
    const void* zero = std::memchr(bytes_.data() + position_, 0, bytes_.size() - position_);
    if (!zero) return false;
    size_t end = static_cast<const uint8_t*>(zero) - bytes_.data();
    out.Assign(bytes_.data() + position_, static_cast<int>(end - position_));
    // Steps past the terminator, which is not part of the text. If no zero byte is found, the
    // cursor stays where it was.
    position_ = end + 1;
    return true;
  }
  bool Bytes(void* out, size_t n) {
    if (bytes_.size() - position_ < n) return false;
    std::memcpy(out, bytes_.data() + position_, n);
    position_ += n;
    return true;
  }
  size_t position() const { return position_; }
  size_t left() const { return bytes_.size() - position_; }

 private:
  std::span<const uint8_t> bytes_;
  size_t position_ = 0;
};

}  // namespace

int ParseArchiveHeader(std::span<const uint8_t> section, ArchiveHeader& h) {
  // Resets the result, so a parse that stops early leaves no fields from a previous header.
  h = ArchiveHeader();
  SectionCursor c(section);
  if (!c.U32(h.magic) || h.magic != kArchiveMagic) return kErrMagic;
  if (!c.Text(h.version)) return kErrMagic;  // no terminated version: not a header of ours
  if (CompareVersions(h.version.view(), kEngineVersion) != 0) return kVersionMismatch;
  if (!c.U32(h.product_flags2)) return kErrMagic;
  if (!c.I32(h.script_length) || h.script_length <= 0 || h.script_length >= kStoredScriptLimit)
    return kErrScriptLength;
  if (!c.U32(h.script_word) || !c.U32(h.engine_checksum)) return kErrScriptLength;
  if (!c.I32(h.payload_length) || h.payload_length < 0) return kErrPayloadLength;
  if (!c.I32(h.file_count) || h.file_count < 0) return kErrFileCount;
  if (!c.I32(h.data_area_length) || h.data_area_length < 0) return kErrDataAreaLengthField;
  if (!c.U32(h.data_area_checksum)) return kErrDataAreaLengthField;
  // A count whose size table the section cannot hold is a damaged count.
  if (c.left() / 4 < static_cast<size_t>(h.file_count)) return kErrFileCount;
  h.file_sizes.resize(static_cast<size_t>(h.file_count));
  for (int32_t& size : h.file_sizes) {
    // The result can be ignored because the count check above ensured that every size is present.
    c.I32(size);
    if (size < 0 || size > kMaxFileSize) return kErrFileSize;
  }
  if (h.enciphered() && !c.Bytes(h.cipher_key, kCipherKeyBytes)) return kErrScriptLength;
  // H is wherever the cursor stopped. With version "29.0.8", two files and a cipher key it is 4 +
  // 7 + 32 + 8 + 8 = 59.
  h.header_length = static_cast<int32_t>(c.position());
  // The stored script must lie inside the section.
  if (c.left() < static_cast<size_t>(h.script_length)) return kErrScriptLength;
  return kArchiveOk;
}

// ---------------------------------------------------------------------------
// Engine image.

uint32_t EngineChecksum(std::span<const uint8_t> front, uint32_t p) {
  size_t start = size_t(p) + kPeEngineChecksumStart;
  if (start >= front.size()) return Checksum(nullptr, 0);
  uint32_t sum = Checksum(front.data() + start, front.size() - start);
  // The certificate directory entry lies on a 4-byte group of the sum
  // (P + 152 - (P + 92) = 60), so counting it as zero is a subtraction.
  size_t dir = size_t(p) + kPeDirectories + 8 * kCertificateDirectory;
  static_assert((kPeDirectories + 8 * kCertificateDirectory - kPeEngineChecksumStart) % 4 == 0);
  if (dir + 8 <= front.size() && front.size() - start >= 4) {
    // Unsigned arithmetic wraps, so taking the two words out gives the same sum as if they had
    // been zero, without changing the caller's bytes.
    sum -= LoadU32(front.data() + dir);
    sum -= LoadU32(front.data() + dir + 4);
  }
  return sum;
}

// Works in two stages: read and check the front, then, only if the flag asks for it, append the
// tail and edit the headers. Every error path releases the image, and image_length then still
// holds the file size.
int BuildEngineImage(ImageFile& file, const SetupSection& s, const ArchiveHeader& header, bool check_checksum,
                     String& image, int64_t& image_length) {
  image.Release();
  const int64_t file_size = file.Size();
  image_length = file_size;
  // Nothing to check and no copy to make: the front is not read.
  if (!check_checksum && !Has(header.product_flags2, Pf2::kUninstallerWithoutSection)) return kArchiveOk;
  const uint32_t front_length = s.pointer_to_raw_data;
  // Lengths are held as int, so the front is bounded before the cast, with 64 bytes of headroom
  // below INT32_MAX.
  if (front_length > static_cast<uint32_t>(INT32_MAX - 64) || !image.SetLength(static_cast<int>(front_length)) ||
      !file.ReadAt(0, image.data(), static_cast<int>(front_length))) {
    image.Release();
    return kErrEngineFrontRead;
  }
  if (check_checksum &&
      EngineChecksum({image.bytes(), size_t(image.length())}, s.new_header_offset) != header.engine_checksum) {
    image.Release();
    return kErrEngineChecksum;
  }
  // The front was needed only for the checksum here, so the copy is dropped and image_length stays
  // the file size.
  if (!Has(header.product_flags2, Pf2::kUninstallerWithoutSection)) {
    image.Release();
    return kArchiveOk;
  }

  // The bytes after the section's raw data, but not a certificate table
  // there: it signed the installer, not this copy.
  int64_t tail_start = int64_t(s.pointer_to_raw_data) + s.size_of_raw_data;
  int64_t tail_end = file_size;
  // Only a certificate table at or after the end of the section's raw data shortens the tail;
  // without one, the tail runs to the end of the file.
  bool drop_certificate = s.certificate_size != 0 && int64_t(s.certificate_offset) >= tail_start &&
                          int64_t(s.certificate_offset) <= file_size;
  if (drop_certificate) tail_end = s.certificate_offset;
  if (tail_end > tail_start) {
    int64_t t = tail_end - tail_start;
    int start = image.length();
    // start + t is computed in 64 bits, so the limit is tested before the sum is narrowed to int.
    if (start + t > INT32_MAX - 64 || !image.SetLength(static_cast<int>(start + t)) ||
        !file.ReadAt(tail_start, image.data() + start, static_cast<int>(t))) {
      image.Release();
      return kErrTrailingRead;
    }
  }

  // Edit the headers to describe the file without the section. The table
  // and the entry after it must lie inside the copy.
  uint8_t* b = reinterpret_cast<uint8_t*>(image.data());
  const uint32_t p = s.new_header_offset;
  const int64_t table_end = s.table_offset + int64_t(s.section_count + 1) * kSectionEntrySize;
  // table_end counts one entry beyond the table, because the final memcpy reads that slot.
  if (table_end > image.length() || p + kPeDirectories + 8 * (kCertificateDirectory + 1) > uint32_t(image.length())) {
    image.Release();
    return kErrEngineFrontRead;
  }
  StoreU16(b + p + kPeSectionCount, static_cast<uint16_t>(s.section_count - 1));
  StoreU32(b + p + kPeSizeOfInitializedData, LoadU32(b + p + kPeSizeOfInitializedData) - s.size_of_raw_data);
  StoreU32(b + p + kPeSizeOfImage, LoadU32(b + p + kPeSizeOfImage) - s.size_of_raw_data);
  // Closes the gap in the table. With 5 sections and entry_index 3, entry 4 moves into slot 3, and
  // slot 4 is refilled below. Going upward matters, as each entry must be copied before its slot
  // is overwritten. Raw-data pointers drop by the removed size: with the section at 0x400 and
  // 0x600 bytes long, data at 0xA00 is now at 0x400.
  for (int i = s.entry_index + 1; i < s.section_count; ++i) {
    uint8_t* from = b + s.table_offset + int64_t(i) * kSectionEntrySize;
    uint8_t* to = from - kSectionEntrySize;
    std::memcpy(to, from, kSectionEntrySize);
    StoreU32(to + kSectionPointerToRawData, LoadU32(to + kSectionPointerToRawData) - s.size_of_raw_data);
  }
  // The last slot takes the 40 bytes that follow the table (zero in a
  // well-formed file).
  std::memcpy(b + s.table_offset + int64_t(s.section_count - 1) * kSectionEntrySize,
              b + s.table_offset + int64_t(s.section_count) * kSectionEntrySize, kSectionEntrySize);
  // The table itself was not copied, so a remaining entry would point at bytes that are not there.
  if (drop_certificate) std::memset(b + p + kPeDirectories + 8 * kCertificateDirectory, 0, 8);
  image_length = image.length();
  return kArchiveOk;
}

// ---------------------------------------------------------------------------
// Data-area extent.

int LocateFileDataArea(const SetupSection& s, const ArchiveHeader& h, int64_t file_size, int64_t& offset,
                       int64_t& length) {
  // With raw data at 1024, H = 59, S = 1000 and a payload of 1559, the area starts at 2083 and is
  // 500 bytes long. Both outputs are written before the check, so they mean something only when
  // kArchiveOk is returned.
  offset = int64_t(s.pointer_to_raw_data) + h.data_area_offset();
  length = int64_t(h.payload_length) - h.data_area_offset();
  // A file cut short ends before the section's stated raw size, so the nearer of the two ends is
  // the limit.
  int64_t raw_end = std::min<int64_t>(file_size, int64_t(s.pointer_to_raw_data) + s.size_of_raw_data);
  if (length != h.data_area_length || length < 0 || offset + length > raw_end) return kErrDataAreaLength;
  return kArchiveOk;
}

int LocateMappedDataArea(std::span<const uint8_t> section, const ArchiveHeader& h, std::span<const uint8_t>& area) {
  int64_t offset = h.data_area_offset();
  int64_t length = int64_t(h.payload_length) - offset;
  // Offsets here count from the section's first byte, not from the start of the file. The 64-bit
  // sums cannot overflow, and area is assigned only after all three tests pass.
  if (length != h.data_area_length || length < 0 || offset + length > int64_t(section.size()))
    return kErrDataAreaLength;
  area = section.subspan(static_cast<size_t>(offset), static_cast<size_t>(length));
  return kArchiveOk;
}

}  // namespace orv
