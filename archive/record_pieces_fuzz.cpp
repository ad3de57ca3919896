// libFuzzer target for file records read in pieces (PiecewiseFileRecord),
// against the same record read whole (ReadFileRecord).
//
// Input: an option byte, the 32-bit size of the header's size table, a
// count k, k 16-bit piece lengths, then the record's bytes. The record is
// cut into k + 1 pieces: k of those lengths (each at most what is left, so
// pieces may be empty) and the rest. Option bit 0 says where the pieces come from:
//   0  handed straight to the reader, each in an allocation of its own and
//      of its exact size, let go by the caller once added, so that a read
//      past a piece or a piece used after it is let go is seen;
//   1  a data area of stored blocks, one block per piece (the first block
//      begins with the record's length; empty pieces after the first have
//      no block), read through BlockPrefetcher::BeginRecord and NextPiece as
//      the engine reads a record that spans blocks; the record is then
//      decoded once more from where BeginRecord said it lies
//      (ReadRecordAgain).
// Option bit 1 reads the record as the second one, beyond the one-entry
// size table.
//
// The two readers must agree: the same code, and for a sound record the
// same fields, the same contents and where they begin. A complete record
// has its fields read or refused, the contents handed out are as long as
// the size says, and nothing may crash, hang, leak or read outside the
// pieces.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "archive/block_prefetch.h"
#include "archive/items.h"
#include "archive/record_pieces.h"
#include "support/fuzz_check_testutil.h"

namespace {

using namespace orv;

struct Outcome {
  int code = 0;
  std::string fields;    // when the code is 0
  std::string contents;  // when the code is 0
  int64_t contents_at = 0;
};

std::string Fields(const FileRecord& f) {
  std::string out;
  for (const String* s : {&f.name, &f.text1, &f.text2, &f.text3, &f.destination, &f.text4}) {
    out.append(s->view());
    out.push_back('\0');
  }
  const int32_t numbers[] = {static_cast<int32_t>(f.kind), static_cast<int32_t>(f.flags), f.attributes,
                             f.date.year, f.date.month, f.date.day, f.date.hour, f.date.minute, f.date.second,
                             f.extra, static_cast<int32_t>(f.checksum)};
  out.append(reinterpret_cast<const char*>(numbers), sizeof(numbers));
  return out;
}

void Compare(const Outcome& whole, const Outcome& pieces) {
  FUZZ_CHECK(pieces.code == whole.code);
  if (whole.code) return;
  FUZZ_CHECK(pieces.fields == whole.fields);
  FUZZ_CHECK(pieces.contents == whole.contents);
  FUZZ_CHECK(pieces.contents_at == whole.contents_at);
}

Outcome Whole(const std::vector<uint8_t>& record, int index, std::span<const int32_t> sizes) {
  // An allocation of the record's exact size (an empty record has none).
  std::unique_ptr<uint8_t[]> copy(new uint8_t[record.size()]);
  if (!record.empty()) std::memcpy(copy.get(), record.data(), record.size());
  FileRecord f;
  Outcome out;
  out.code = ReadFileRecord(std::span<const uint8_t>(copy.get(), record.size()), index, sizes, f);
  if (out.code == 0) {
    FUZZ_CHECK(f.contents.empty() ||
          (f.contents.data() >= copy.get() && f.contents.data() + f.contents.size() <= copy.get() + record.size()));
    out.fields = Fields(f);
    out.contents.assign(reinterpret_cast<const char*>(f.contents.data()), f.contents.size());
    out.contents_at = f.contents.empty() ? 0 : f.contents.data() - copy.get();
  }
  return out;
}

// The contents the reader holds, taken as the engine takes them.
void TakeContents(PiecewiseFileRecord& record, std::string& contents) {
  for (RecordView c; record.TakeContents(c);) {
    FUZZ_CHECK(c.bytes.empty() || c.block);
    contents.append(reinterpret_cast<const char*>(c.bytes.data()), c.bytes.size());
  }
}

// The end of a record whose pieces were all added without an error.
Outcome Finish(PiecewiseFileRecord& record, std::string& contents) {
  Outcome out;
  FUZZ_CHECK(record.complete());
  FUZZ_CHECK(record.has_fields());
  TakeContents(record, contents);
  FUZZ_CHECK(static_cast<int64_t>(contents.size()) == record.contents_size());
  if ((out.code = record.Finish())) return out;
  out.fields = Fields(record.record());
  FUZZ_CHECK(record.record().contents.empty());
  out.contents = contents;
  out.contents_at = contents.empty() ? 0 : record.contents_at();
  return out;
}

// A piece in an allocation of its own. RecordView holds a String block; the
// bytes live in an exact-size buffer that the block's owner keeps alive, so
// that the sanitizer sees past their end (a String has zero bytes there).
RecordView OwnPiece(const uint8_t* data, size_t n) {
  static const String kNoBlock;
  auto buffer = std::shared_ptr<uint8_t[]>(new uint8_t[n]);
  if (n) std::memcpy(buffer.get(), data, n);
  RecordView piece;
  piece.bytes = std::span<const uint8_t>(buffer.get(), n);
  piece.block = std::shared_ptr<const String>(buffer, &kNoBlock);
  return piece;
}

Outcome Direct(const std::vector<uint8_t>& record, const std::vector<size_t>& cuts, int index,
               std::span<const int32_t> sizes) {
  PiecewiseFileRecord reader(index, sizes, static_cast<int64_t>(record.size()));
  Outcome out;
  std::string contents;
  size_t from = 0;
  for (size_t i = 0; i <= cuts.size(); ++i) {
    const size_t to = i < cuts.size() ? cuts[i] : record.size();
    if ((out.code = reader.Add(OwnPiece(record.data() + from, to - from)))) return out;
    from = to;
    if (reader.has_fields()) TakeContents(reader, contents);
  }
  return Finish(reader, contents);
}

void AppendU32(std::string& to, uint32_t v) {
  const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  to.append(reinterpret_cast<const char*>(b), 4);
}

void AppendStoredBlock(std::string& area, const uint8_t* plain, size_t n) {
  AppendU32(area, static_cast<uint32_t>(n));
  AppendU32(area, Checksum(plain, n));
  area.append(reinterpret_cast<const char*>(plain), n);
}

Outcome Prefetched(const std::vector<uint8_t>& record, const std::vector<size_t>& cuts, int index,
                   std::span<const int32_t> sizes) {
  // The blocks: the record's length and its first piece, then one block per
  // piece that is not empty.
  std::string area;
  {
    const size_t first = cuts.empty() ? record.size() : cuts[0];
    std::vector<uint8_t> plain;
    const uint32_t length = static_cast<uint32_t>(record.size());
    plain.insert(plain.end(), {uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16), uint8_t(length >> 24)});
    plain.insert(plain.end(), record.begin(), record.begin() + static_cast<ptrdiff_t>(first));
    AppendStoredBlock(area, plain.data(), plain.size());
    for (size_t i = 0; i < cuts.size(); ++i) {
      const size_t to = i + 1 < cuts.size() ? cuts[i + 1] : record.size();
      if (to > cuts[i]) AppendStoredBlock(area, record.data() + cuts[i], to - cuts[i]);
    }
  }
  BlockPrefetcher prefetch(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(area.data()), area.size()),
                           nullptr, false, 1, 3);
  RecordView piece;
  RecordPlace place;
  FUZZ_CHECK(prefetch.BeginRecord(piece, &place) == 0);
  FUZZ_CHECK(place.length == static_cast<int64_t>(record.size()));
  PiecewiseFileRecord reader(index, sizes, place.length);
  Outcome out;
  std::string contents;
  for (;;) {
    if ((out.code = reader.Add(std::move(piece)))) return out;
    if (reader.has_fields()) TakeContents(reader, contents);
    if (prefetch.remaining() == 0) break;
    FUZZ_CHECK(prefetch.NextPiece(piece) == 0);
    FUZZ_CHECK(piece.block && !piece.bytes.empty());
  }
  FUZZ_CHECK(prefetch.EndOfDataArea() == 0);
  out = Finish(reader, contents);
  // The engine's second write of the file: the record decoded again, and
  // the contents where the reader said they begin.
  String again;
  FUZZ_CHECK(prefetch.ReadRecordAgain(place, again) == 0);
  FUZZ_CHECK(again.length() == static_cast<int>(record.size()) && std::memcmp(again.bytes(), record.data(), record.size()) == 0);
  FUZZ_CHECK(reader.contents_at() + reader.contents_size() <= again.length());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  const uint8_t options = data[0];
  int32_t file_size;
  std::memcpy(&file_size, data + 1, 4);
  const size_t count = data[5];
  size_t at = 6;
  if (size < at + 2 * count) return 0;
  std::vector<size_t> lengths;
  for (size_t i = 0; i < count; ++i, at += 2) lengths.push_back(size_t(data[at]) | size_t(data[at + 1]) << 8);
  const std::vector<uint8_t> record(data + at, data + size);

  // Where each piece after the first begins.
  std::vector<size_t> cuts;
  size_t cut = 0;
  for (size_t n : lengths) {
    cut += std::min(n, record.size() - cut);
    cuts.push_back(cut);
  }
  const int32_t sizes[1] = {file_size};
  const int index = (options & 2) ? 1 : 0;
  const Outcome whole = Whole(record, index, sizes);
  Compare(whole, (options & 1) ? Prefetched(record, cuts, index, sizes) : Direct(record, cuts, index, sizes));
  return 0;
}
