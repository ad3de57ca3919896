// The prefetching reader against the archive's own sequential reader: for
// sound and damaged data areas both must hand out the same records and stop
// with the same code at the same point.
#include "archive/block_prefetch.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive_errors.h"
#include "archive/stream.h"
#include "packer/archive_writer.h"
#include "packer/block_compressor.h"

namespace orv {
namespace {

struct Outcome {
  std::vector<std::string> records;
  int error = 0;  // of the record that could not be read, else of the end check
};

// Takes wanted records from a reader, then its end check.
template <class Reader>
Outcome Read(Reader& reader, int wanted) {
  Outcome out;
  for (int i = 0; i < wanted; ++i) {
    String record;
    if ((out.error = reader.NextRecord(record))) return out;
    out.records.push_back(record.str());
  }
  out.error = reader.EndOfDataArea();
  return out;
}

std::span<const uint8_t> Bytes(const std::string& area) {
  return {reinterpret_cast<const uint8_t*>(area.data()), area.size()};
}

Outcome Sequential(const std::string& area, const Blowfish* cipher, bool compressed, int wanted) {
  DataAreaReader reader;
  reader.Start(Bytes(area), cipher, compressed);
  return Read(reader, wanted);
}

Outcome Prefetched(const std::string& area, const Blowfish* cipher, bool compressed, int wanted, int threads) {
  BlockPrefetcher reader(Bytes(area), cipher, compressed, threads, 3);
  return Read(reader, wanted);
}

// The prefetcher's records taken piece by piece (BeginRecord, NextPiece)
// and joined here; each is also decoded again from where BeginRecord said
// it lies, which must give the same bytes.
struct PiecedReader {
  BlockPrefetcher reader;
  int pieces = 0;  // of records that span blocks
  std::vector<std::string> again;
  PiecedReader(const std::string& area, const Blowfish* cipher, bool compressed, int threads)
      : reader(Bytes(area), cipher, compressed, threads, 3) {}
  int NextRecord(String& record) {
    RecordView piece;
    RecordPlace place;
    if (int error = reader.BeginRecord(piece, &place)) return error;
    std::string joined(reinterpret_cast<const char*>(piece.bytes.data()), piece.bytes.size());
    while (reader.remaining() > 0) {
      ++pieces;
      if (int error = reader.NextPiece(piece)) return error;
      EXPECT_TRUE(piece.block) << "a piece holds its block";
      joined.append(reinterpret_cast<const char*>(piece.bytes.data()), piece.bytes.size());
    }
    EXPECT_EQ(place.length, static_cast<int64_t>(joined.size()));
    String decoded;
    EXPECT_EQ(reader.ReadRecordAgain(place, decoded), 0);
    again.push_back(decoded.str());
    record = String::FromBytes(joined.data(), joined.size());
    return 0;
  }
  int EndOfDataArea() const { return reader.EndOfDataArea(); }
};

// Records cut into blocks of block_size plain bytes; a cut never falls
// inside a record's length field.
std::vector<std::string> PlainBlocks(const std::vector<std::string>& records, size_t block_size) {
  std::string stream;
  std::vector<size_t> length_at;
  for (const std::string& r : records) {
    length_at.push_back(stream.size());
    stream += RecordBytes(r);
  }
  std::vector<std::string> blocks;
  size_t start = 0;
  while (start < stream.size()) {
    size_t end = std::min(stream.size(), start + block_size);
    for (size_t at : length_at)
      if (at < end && end < at + 4) end = at;  // keep a length field whole
    if (end == start) end = std::min(stream.size(), start + 4 + block_size);
    blocks.push_back(stream.substr(start, end - start));
    start = end;
  }
  return blocks;
}

std::string Area(const std::vector<std::string>& plain, const BlockEncoding& encoding) {
  std::string area;
  for (const std::string& p : plain) AppendBlock(area, EncodeBlock(p, encoding));
  return area;
}

TEST(BlockPrefetcher, SameRecordsAndCodesAsTheSequentialReader) {
  std::vector<std::string> records;
  for (int i = 0; i < 40; ++i) records.push_back(std::string(static_cast<size_t>(i * 997 % 5000), char('a' + i % 26)));
  records.push_back(std::string());  // an empty record
  records.push_back(std::string(20000, 'z'));  // spans several blocks
  const int n = static_cast<int>(records.size());
  uint8_t key[kCipherKeyBytes] = {1, 2, 3, 4, 5, 6, 7, 8};
  Blowfish cipher = MakeCipher(key);

  BlockEncoding deflated;
  BlockEncoding stored;
  stored.compress = false;
  BlockEncoding enciphered;
  enciphered.cipher = &cipher;
  std::vector<std::string> plain = PlainBlocks(records, 4096);
  ASSERT_GT(plain.size(), 10u);

  struct Case {
    const char* what;
    std::string area;
    const Blowfish* cipher;
    bool compressed;
    int wanted;
  };
  std::string sound = Area(plain, deflated);
  std::vector<Case> cases = {
      {"deflated", sound, nullptr, true, n},
      {"stored", Area(plain, stored), nullptr, false, n},
      {"enciphered", Area(plain, enciphered), &cipher, true, n},
      {"one record more than there is (61)", sound, nullptr, true, n + 1},
      {"a record fewer: bytes left in the queue (83)", sound, nullptr, true, n - 1},
      {"one trailing byte (80)", sound + "x", nullptr, true, n},
      {"a damaged block after the last record is only leftover (80)",
       sound + std::string("\x05\0\0\0\0\0\0\0abcde", 13), nullptr, true, n},
  };
  // A block checksum that differs (62), a block that does not inflate (60),
  // a length beyond the area (63), a zero length (61), all in the middle.
  std::string bad_checksum = Area({plain.begin(), plain.begin() + 3}, deflated);
  AppendRawBlock(bad_checksum, static_cast<uint32_t>(EncodeBlock(plain[3], deflated).size()), 12345,
                 EncodeBlock(plain[3], deflated));
  cases.push_back({"checksum", bad_checksum + Area({plain.begin() + 4, plain.end()}, deflated), nullptr, true, n});
  std::string not_zlib = Area({plain.begin(), plain.begin() + 2}, deflated);
  AppendBlock(not_zlib, "this is no zlib stream");
  cases.push_back({"inflate", not_zlib + Area({plain.begin() + 3, plain.end()}, deflated), nullptr, true, n});
  std::string overrun = Area({plain.begin(), plain.begin() + 2}, deflated);
  AppendRawBlock(overrun, 0x7FFFFFF0u, 0, "abc");
  cases.push_back({"overrun", overrun, nullptr, true, n});
  std::string zero = Area({plain.begin(), plain.begin() + 5}, deflated);
  AppendRawBlock(zero, 0, 0, "");
  cases.push_back({"zero length", zero + Area({plain.begin() + 5, plain.end()}, deflated), nullptr, true, n});

  for (const Case& c : cases) {
    Outcome expected = Sequential(c.area, c.cipher, c.compressed, c.wanted);
    for (int threads : {1, 4}) {
      Outcome got = Prefetched(c.area, c.cipher, c.compressed, c.wanted, threads);
      EXPECT_EQ(got.error, expected.error) << c.what << ", " << threads << " threads";
      EXPECT_EQ(got.records, expected.records) << c.what << ", " << threads << " threads";
      PiecedReader pieced(c.area, c.cipher, c.compressed, threads);
      got = Read(pieced, c.wanted);
      EXPECT_EQ(got.error, expected.error) << c.what << ", in pieces, " << threads << " threads";
      EXPECT_EQ(got.records, expected.records) << c.what << ", in pieces, " << threads << " threads";
      EXPECT_EQ(pieced.again, got.records) << c.what << ", decoded again, " << threads << " threads";
      EXPECT_GT(pieced.pieces, 0) << c.what;
    }
  }
  // The sound cases really are sound, and the damaged ones really end with
  // their codes (so that the comparison above compares something).
  EXPECT_EQ(Sequential(sound, nullptr, true, n).error, 0);
  EXPECT_EQ(Sequential(sound, nullptr, true, n + 1).error, kErrBlockLength);
  EXPECT_EQ(Sequential(sound + "x", nullptr, true, n).error, kErrDataAreaLeftover);
  EXPECT_EQ(Sequential(bad_checksum, nullptr, true, n).error, kErrBlockChecksum);
  EXPECT_EQ(Sequential(not_zlib, nullptr, true, n).error, kErrBlockInflate);
  EXPECT_EQ(Sequential(overrun, nullptr, true, n).error, kErrBlockOverrun);
}

// Records handed out as views into their blocks stay as they were while
// they are held, however many blocks are decoded after them (a block is
// reused for later output only once no record points into it), and
// records that span blocks come joined.
TEST(BlockPrefetcher, HeldRecordViewsKeepTheirBytes) {
  std::vector<std::string> records;
  for (int i = 0; i < 60; ++i) records.push_back(std::string(static_cast<size_t>(300 + i * 631 % 3000), char('a' + i % 26)));
  records.push_back(std::string(20000, 'q'));  // spans blocks
  const std::string area = Area(PlainBlocks(records, 8192), BlockEncoding());
  const int n = static_cast<int>(records.size());
  const Outcome expected = Sequential(area, nullptr, true, n);
  ASSERT_EQ(expected.error, 0);

  for (int threads : {1, 3}) {
    BlockPrefetcher reader(Bytes(area), nullptr, true, threads, 2);
    std::vector<RecordView> held(static_cast<size_t>(n));
    for (RecordView& view : held) ASSERT_EQ(reader.NextRecord(view), 0);
    EXPECT_EQ(reader.EndOfDataArea(), 0);
    int in_blocks = 0;
    for (int i = 0; i < n; ++i) {
      const RecordView& view = held[static_cast<size_t>(i)];
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(view.bytes.data()), view.bytes.size()),
                expected.records[static_cast<size_t>(i)])
          << "record " << i << ", " << threads << " threads";
      if (view.block) ++in_blocks;
    }
    EXPECT_GT(in_blocks, n / 2);  // most are not copied
  }
}

// The installer passes a lambda over its user interface: the wait may carry
// state of its own, and it runs on the thread that asks for the records (the
// interface's windows belong to that thread), never on a decoding thread.
TEST(BlockPrefetcher, WaitRunsOnTheCallersThreadAndChangesNoRecord) {
  std::vector<std::string> records;
  for (int i = 0; i < 30; ++i) records.push_back(std::string(20000, char('a' + i % 26)));
  const std::string area = Area(PlainBlocks(records, 8192), BlockEncoding());
  const int n = static_cast<int>(records.size());
  const Outcome expected = Sequential(area, nullptr, true, n);
  ASSERT_EQ(expected.error, 0);

  BlockPrefetcher reader(Bytes(area), nullptr, true, 1, 2);
  const std::thread::id caller = std::this_thread::get_id();
  int waits = 0;
  int waits_elsewhere = 0;
  const std::function<void()> wait = [&] {
    ++waits;
    if (std::this_thread::get_id() != caller) ++waits_elsewhere;
  };
  Outcome got;
  for (int i = 0; i < n && !got.error; ++i) {
    String record;
    if ((got.error = reader.NextRecord(record, wait)) == 0) got.records.push_back(record.str());
  }
  if (!got.error) got.error = reader.EndOfDataArea();
  EXPECT_EQ(got.error, expected.error);
  EXPECT_EQ(got.records, expected.records);
  EXPECT_EQ(waits_elsewhere, 0) << waits << " waits";
}

}  // namespace
}  // namespace orv
