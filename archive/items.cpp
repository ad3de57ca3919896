#include "archive/items.h"

#include <cstring>

namespace orv {

namespace {

// Reads a file record's fields from its bytes. Unlike the script reader it
// is strict: the record's own length bounds every field, and a field that
// would run past the end makes the record damaged (kErrFileChecksum), so a
// damaged record can never make the engine read beyond it.
class RecordReader {
 public:
  explicit RecordReader(std::span<const uint8_t> record)
      : data_(record.data()), length_(static_cast<int>(record.size())) {}

  static constexpr bool reading() { return true; }

  int U32(uint32_t& v, const char* name) { return Fixed(&v, 4); }
  int I32(int32_t& v, const char* name) { return Fixed(&v, 4); }
  int Text(String& v, const char* name) {
    if (position_ >= length_) return kErrFileChecksum;
    const void* zero = std::memchr(data_ + position_, 0, static_cast<size_t>(length_ - position_));
    if (!zero) return kErrFileChecksum;
    int n = static_cast<int>(static_cast<const uint8_t*>(zero) - (data_ + position_));
    v.Assign(data_ + position_, n);
    position_ += n + 1;
    return 0;
  }
  int Date(DateTime& d, const char* name) {
    if (int c = I32(d.year, name)) return c;
    if (int c = I32(d.month, name)) return c;
    if (int c = I32(d.day, name)) return c;
    if (int c = I32(d.hour, name)) return c;
    if (int c = I32(d.minute, name)) return c;
    return I32(d.second, name);
  }
  int Check(bool ok, int code) const { return ok ? 0 : code; }

  int position() const { return position_; }

  // n bytes in place, or null when fewer are left.
  const uint8_t* Take(int64_t n) {
    if (n < 0 || n > length_ - position_) return nullptr;
    const uint8_t* p = data_ + position_;
    position_ += static_cast<int>(n);
    return p;
  }

 private:
  int Fixed(void* v, int n) {
    const uint8_t* p = Take(n);
    if (!p) return kErrFileChecksum;
    std::memcpy(v, p, n);  // little-endian on every target of this engine
    return 0;
  }

  const uint8_t* data_;
  int length_;
  int position_ = 0;
};

}  // namespace

int ReadFileRecord(const String& record, int index, std::span<const int32_t> sizes, FileRecord& out) {
  return ReadFileRecord(std::span<const uint8_t>(record.bytes(), static_cast<size_t>(record.length())), index, sizes,
                        out);
}

namespace {

// The fields, then the contents' size from the header's table; the reader
// then stands at the contents.
int ReadFieldsAndSize(RecordReader& reader, int index, std::span<const int32_t> sizes, FileRecord& out,
                      int32_t& size) {
  out = FileRecord();
  if (int code = VisitFileRecordFields(reader, out)) return code;
  // A record beyond the size table has no size: it cannot be one the header
  // announced, so it is damaged in the same way as an impossible size.
  if (index < 0 || static_cast<size_t>(index) >= sizes.size()) return kErrFileSizeNegative;
  size = sizes[index];
  if (size < 0) return kErrFileSizeNegative;
  if (size > kMaxFileContents) return kErrFileSizeTooLarge;
  return 0;
}

}  // namespace

int ReadFileRecord(std::span<const uint8_t> record, int index, std::span<const int32_t> sizes, FileRecord& out) {
  RecordReader reader(record);
  int32_t size = 0;
  if (int code = ReadFieldsAndSize(reader, index, sizes, out, size)) return code;
  const uint8_t* contents = reader.Take(size);
  if (!contents) return kErrFileChecksum;
  if (int code = reader.U32(out.checksum, "checksum")) return code;
  out.contents = std::span<const uint8_t>(contents, static_cast<size_t>(size));
  if (Checksum(contents, static_cast<size_t>(size)) != out.checksum) return kErrFileChecksum;
  return 0;
}

int ReadFileRecordFields(std::span<const uint8_t> head, int64_t record_length, int index,
                         std::span<const int32_t> sizes, FileRecord& out, int64_t* contents_at, int32_t* size) {
  RecordReader reader(head);
  int32_t n = 0;
  int code = ReadFieldsAndSize(reader, index, sizes, out, n);
  // Running past the head is running past the record only when the head is
  // the whole record; the checks of fields read whole are final.
  if (code == kErrFileChecksum && static_cast<int64_t>(head.size()) < record_length) return kMoreRecordBytes;
  if (code) return code;
  *contents_at = reader.position();
  *size = n;
  if (record_length - reader.position() < int64_t(n) + 4) return kErrFileChecksum;
  return 0;
}

String FileDateText(const DateTime& d) {
  String text;
  text.AssignFormat("%d/%d/%02d %d:%02d:%02d", d.year, d.month, d.day, d.hour, d.minute, d.second);
  return text;
}

}  // namespace orv
