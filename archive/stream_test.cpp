#include "archive/stream.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "archive/archive_errors.h"
#include "archive/cipher.h"
#include "archive/deflate_testutil.h"
#include "archive/pe_image.h"

namespace orv {
namespace {

using testing_zlib::Deflate;

// Mixed text and pseudo-random bytes: compresses, but not to nothing.
std::string Sample(size_t n, uint32_t seed = 1) {
  std::string s;
  s.reserve(n);
  while (s.size() < n) {
    seed = seed * 1103515245u + 12345u;
    if ((seed >> 20) & 1) s += "installer text line ";
    else s.push_back(static_cast<char>(seed >> 16));
  }
  s.resize(n);
  return s;
}

String Str(const std::string& s) { return String::FromBytes(s.data(), s.size()); }

TEST(InflateTest, RoundTripAcrossPieceSizes) {
  // Around the 16 KiB piece size of input and output, and a much larger one.
  for (size_t n : {size_t(1), size_t(16383), size_t(16384), size_t(16385), size_t(3 * 16384 + 7), size_t(700000)}) {
    std::string plain = Sample(n, static_cast<uint32_t>(n));
    String buffer = Str(Deflate(plain));
    ASSERT_TRUE(InflateBuffer(buffer)) << n;
    EXPECT_EQ(buffer.view(), plain) << n;
  }
  // Highly compressible: the output outgrows the first estimate many times.
  std::string zeros(5 << 20, '\0');
  String buffer = Str(Deflate(zeros));
  ASSERT_TRUE(InflateBuffer(buffer));
  EXPECT_EQ(buffer.length(), 5 << 20);
  EXPECT_EQ(buffer.view(), zeros);
}

TEST(InflateTest, TruncatedStreamGivesAShorterResult) {
  std::string plain = Sample(200000);
  std::string packed = Deflate(plain);
  String buffer = Str(packed.substr(0, packed.size() / 2));
  ASSERT_TRUE(InflateBuffer(buffer));
  EXPECT_GT(buffer.length(), 0);
  EXPECT_LT(buffer.length(), static_cast<int>(plain.size()));
  EXPECT_EQ(buffer.view(), plain.substr(0, static_cast<size_t>(buffer.length())));
}

TEST(InflateTest, DamagedStreamStopsWithoutFailing) {
  std::string plain = Sample(200000);
  std::string packed = Deflate(plain);
  for (size_t at : {packed.size() / 3, packed.size() - 2}) {
    std::string damaged = packed;
    damaged[at] ^= 0x5A;
    String buffer = Str(damaged);
    // Either a (shorter or altered) result or a failure, never a crash; the
    // checksums downstream tell damage apart.
    if (InflateBuffer(buffer)) {
      EXPECT_LE(buffer.length(), static_cast<int>(plain.size()) + 16384);
    }
  }
}

TEST(InflateTest, NothingDecodableFails) {
  String empty;
  EXPECT_FALSE(InflateBuffer(empty));
  String junk = Str("this is not a zlib stream at all, just text");
  EXPECT_FALSE(InflateBuffer(junk));
  EXPECT_EQ(junk.view(), "this is not a zlib stream at all, just text");  // unchanged on failure
}

TEST(InflateTest, ProgressMayCancel) {
  std::string packed = Deflate(Sample(100000));
  InflateProgress progress;
  int calls = 0;
  progress.context = &calls;
  progress.callback = [](int64_t done, int64_t total, int64_t, void* ctx) {
    ++*static_cast<int*>(ctx);
    return false;
  };
  String buffer = Str(packed);
  EXPECT_FALSE(InflateBuffer(buffer, &progress));
  EXPECT_EQ(calls, 1);
}

TEST(DecodeScriptTest, ScrambledAndEnciphered) {
  std::string plain = Sample(5000);
  uint32_t word = Checksum(plain.data(), plain.size());
  String scrambled = Str(Deflate(plain));
  Unscramble(scrambled, word);
  EXPECT_EQ(DecodeScriptBuffer(scrambled, word, nullptr), kArchiveOk);
  EXPECT_EQ(scrambled.view(), plain);

  const uint8_t key[8] = {9, 8, 7, 6, 5, 4, 3, 2};
  Blowfish bf;
  bf.SetKey(key, 8);
  String enciphered = Str(Deflate(plain));
  EncipherBuffer(bf, enciphered);
  EXPECT_EQ(DecodeScriptBuffer(enciphered, word, &bf), kArchiveOk);
  EXPECT_EQ(enciphered.view(), plain);

  // Enciphered data whose length is no multiple of 8 is not deciphered and
  // does not inflate.
  String odd = Str(Deflate(plain));
  EncipherBuffer(bf, odd);
  odd.AppendChar(0);
  EXPECT_EQ(DecodeScriptBuffer(odd, word, &bf), kErrScriptInflate);
}

TEST(ScriptReaderTest, ReadsPastTheEndFillWithZeros) {
  ScriptReader r(Str(std::string("\x01\x02\x03\x04\x05\x06", 6)));
  uint32_t v = 0;
  ASSERT_TRUE(r.ReadU32(v));
  EXPECT_EQ(v, 0x04030201u);
  // Two bytes left: they, then two zero bytes.
  EXPECT_FALSE(r.ReadU32(v));
  EXPECT_EQ(v, 0x0605u);
  EXPECT_TRUE(r.AtEnd());
  uint64_t w = 1;
  EXPECT_FALSE(r.ReadU64(w));
  EXPECT_EQ(w, 0u);
}

TEST(ScriptReaderTest, TypedValues) {
  std::string bytes;
  bytes += std::string("\xEF\xCD\xAB\x89\x67\x45\x23\x01", 8);  // 64-bit
  bytes += std::string("\x34\x12", 2);
  bytes += std::string("\xFE\xFF\xFF\xFF", 4);  // -2
  double d = 2.5;
  bytes.append(reinterpret_cast<const char*>(&d), 8);
  ScriptReader r(Str(bytes));
  uint64_t a; uint16_t b; int32_t c; double e;
  EXPECT_TRUE(r.ReadU64(a));
  EXPECT_TRUE(r.ReadU16(b));
  EXPECT_TRUE(r.ReadI32(c));
  EXPECT_TRUE(r.ReadDouble(e));
  EXPECT_EQ(a, 0x0123456789ABCDEFull);
  EXPECT_EQ(b, 0x1234);
  EXPECT_EQ(c, -2);
  EXPECT_EQ(e, 2.5);
  EXPECT_TRUE(r.AtEnd());
}

TEST(ScriptReaderTest, Texts) {
  std::string bytes("abc\0\0x\0", 7);
  bytes += std::string("h\0i\0\0\0", 6);  // wide "hi"
  bytes += std::string("tail");           // no terminator
  ScriptReader r(Str(bytes));
  String t;
  EXPECT_TRUE(r.ReadText(t));
  EXPECT_EQ(t.view(), "abc");
  EXPECT_TRUE(r.ReadText(t));
  EXPECT_TRUE(t.empty());
  EXPECT_TRUE(r.ReadText(t));
  EXPECT_EQ(t.view(), "x");
  String w;
  EXPECT_TRUE(r.ReadWideText(w));
  EXPECT_EQ(w.wview(), u"hi");
  EXPECT_FALSE(r.ReadText(t));
  EXPECT_EQ(t.view(), "tail");
  EXPECT_TRUE(r.AtEnd());
  // An unterminated wide text with an odd byte count.
  ScriptReader odd(Str(std::string("a\0b", 3)));
  EXPECT_FALSE(odd.ReadWideText(w));
  EXPECT_EQ(w.wview(), u"ab");
}

TEST(ScriptReaderTest, CountedBytes) {
  std::string bytes;
  bytes += std::string("\x00\x00\x00\x00", 4);           // L = 0
  bytes += std::string("\xFF\xFF\xFF\xFF", 4);           // L = -1
  bytes += std::string("\x03\x00\x00\x00xyz", 7);        // L = 3
  bytes += std::string("\xFF\xFF\xFF\x7F" "ab", 6);      // L far beyond the end
  ScriptReader r(Str(bytes));
  String v = "old";
  EXPECT_TRUE(r.ReadCounted(v));
  EXPECT_TRUE(v.empty());
  v = "old";
  EXPECT_FALSE(r.ReadCounted(v));
  EXPECT_EQ(v.view(), "old");
  EXPECT_TRUE(r.ReadCounted(v));
  EXPECT_EQ(v.view(), "xyz");
  EXPECT_FALSE(r.ReadCounted(v));
  EXPECT_EQ(v.view(), "ab");  // what was left, no 2 GiB of zeros
  EXPECT_TRUE(r.AtEnd());

  ScriptReader app(Str("defg"));
  String into = "abc";
  EXPECT_TRUE(app.AppendBytes(into, 2));
  EXPECT_FALSE(app.AppendBytes(into, 3));
  EXPECT_EQ(into.view(), std::string("abcdefg\0", 8));
}

std::string Record(const std::string& body) {
  std::string out(4, '\0');
  StoreU32(reinterpret_cast<uint8_t*>(out.data()), static_cast<uint32_t>(body.size()));
  return out + body;
}

TEST(RecordQueueTest, RecordsSpanBlocks) {
  std::string stream = Record("first") + Record(std::string(30, 'L')) + Record("") + Record("end");
  // Cut after the first length and in the middle of the long record.
  std::vector<std::string> blocks = {stream.substr(0, 4), stream.substr(4, 16), stream.substr(20)};
  RecordQueue q;
  String rec;
  EXPECT_FALSE(q.Take(rec));
  q.Push(Str(blocks[0]));
  EXPECT_FALSE(q.Take(rec));  // the length is there, the body is not
  EXPECT_EQ(q.pending_bytes(), 4);
  q.Push(Str(blocks[1]));
  ASSERT_TRUE(q.Take(rec));
  EXPECT_EQ(rec.view(), "first");
  EXPECT_FALSE(q.Take(rec));  // 30 bytes wanted, 7 there
  q.Push(Str(blocks[2]));
  ASSERT_TRUE(q.Take(rec));
  EXPECT_EQ(rec.view(), std::string(30, 'L'));
  ASSERT_TRUE(q.Take(rec));
  EXPECT_TRUE(rec.empty());
  ASSERT_TRUE(q.Take(rec));
  EXPECT_EQ(rec.view(), "end");
  EXPECT_FALSE(q.Take(rec));
  EXPECT_TRUE(q.empty());
}

TEST(RecordQueueTest, ViewsPointIntoTheirBlockOrAJoinedCopy) {
  std::string stream = Record("first") + Record(std::string(30, 'L')) + Record("") + Record("end");
  RecordQueue q;
  q.Push(Str(stream.substr(0, 20)));
  q.Push(Str(stream.substr(20)));
  std::span<const uint8_t> view;
  auto text = [&] { return std::string(reinterpret_cast<const char*>(view.data()), view.size()); };
  ASSERT_TRUE(q.TakeView(view));
  EXPECT_EQ(text(), "first");
  ASSERT_TRUE(q.TakeView(view));  // spans the two blocks
  EXPECT_EQ(text(), std::string(30, 'L'));
  ASSERT_TRUE(q.TakeView(view));
  EXPECT_EQ(view.size(), 0u);
  ASSERT_TRUE(q.TakeView(view));
  EXPECT_EQ(text(), "end");
  EXPECT_FALSE(q.TakeView(view));  // nothing left, and a false answer takes nothing
  q.Push(Str(Record("more")));
  ASSERT_TRUE(q.TakeView(view));
  EXPECT_EQ(text(), "more");
}

TEST(RecordQueueTest, InPiecesARecordLeavesEachBlockAsItIsCopied) {
  std::string stream = Record("a") + Record(std::string(40, 'L')) + Record("end");
  // The long record spans three blocks after the first.
  std::vector<std::string> blocks = {stream.substr(0, 15), stream.substr(15, 10), stream.substr(25, 10),
                                     stream.substr(35)};
  RecordQueue q;
  String rec;
  q.Push(Str(blocks[0]));
  ASSERT_TRUE(q.TakeInPieces(rec));
  EXPECT_EQ(rec.view(), "a");
  EXPECT_FALSE(q.TakeInPieces(rec));  // begun: its first 6 bytes moved out
  EXPECT_TRUE(q.empty());             // and the block left the queue
  q.Push(Str(blocks[1]));
  EXPECT_FALSE(q.TakeInPieces(rec));
  EXPECT_TRUE(q.empty());
  q.Push(Str(blocks[2]));
  q.Push(Str(blocks[3]));
  ASSERT_TRUE(q.TakeInPieces(rec));
  EXPECT_EQ(rec.view(), std::string(40, 'L'));
  ASSERT_TRUE(q.TakeInPieces(rec));
  EXPECT_EQ(rec.view(), "end");
  EXPECT_FALSE(q.TakeInPieces(rec));
  EXPECT_TRUE(q.empty());
}

TEST(RecordQueueTest, LengthStraddlingBlocksIsNeverFound) {
  std::string stream = Record("abcdef");
  RecordQueue q;
  q.Push(Str(stream.substr(0, 2)));
  q.Push(Str(stream.substr(2)));
  String rec;
  EXPECT_FALSE(q.Take(rec));
  EXPECT_EQ(q.block_count(), 2);
}

// A framed block as the data area stores it.
std::string Frame(const std::string& stored, int32_t length_delta = 0, uint32_t checksum_delta = 0) {
  std::string out(8, '\0');
  StoreU32(reinterpret_cast<uint8_t*>(out.data()), static_cast<uint32_t>(stored.size() + length_delta));
  StoreU32(reinterpret_cast<uint8_t*>(out.data()) + 4, Checksum(stored.data(), stored.size()) + checksum_delta);
  return out + stored;
}

struct AreaRun {
  int error = 0;
  std::vector<std::string> records;
};

// Reads `count` records from an area, then the end checks; the records are
// taken as copies and, in a second pass, as views into the blocks, which
// must give the same records and the same code.
AreaRun ReadArea(const std::string& area, int count, bool compressed, const Blowfish* cipher = nullptr) {
  AreaRun runs[2];
  for (int as_view = 0; as_view < 2; ++as_view) {
    DataAreaReader reader;
    reader.Start({reinterpret_cast<const uint8_t*>(area.data()), area.size()}, cipher, compressed);
    AreaRun& run = runs[as_view];
    for (int i = 0; i < count && !run.error; ++i) {
      String rec;
      std::span<const uint8_t> view;
      run.error = as_view ? reader.NextRecord(view) : reader.NextRecord(rec);
      if (!run.error)
        run.records.push_back(as_view ? std::string(reinterpret_cast<const char*>(view.data()), view.size()) : rec.str());
    }
    if (!run.error) run.error = reader.EndOfDataArea();
  }
  EXPECT_EQ(runs[1].error, runs[0].error);
  EXPECT_EQ(runs[1].records, runs[0].records);
  return runs[0];
}

TEST(DataAreaTest, ReadsStoredCompressedAndEncipheredBlocks) {
  std::string stream = Record("one") + Record(std::string(40000, 'z')) + Record("three");
  std::string a = stream.substr(0, 20), b = stream.substr(20, 30000), c = stream.substr(30020);
  EXPECT_EQ(ReadArea(Frame(a) + Frame(b) + Frame(c), 3, false).records.size(), 3u);
  AreaRun z = ReadArea(Frame(Deflate(a)) + Frame(Deflate(b)) + Frame(Deflate(c)), 3, true);
  ASSERT_EQ(z.error, 0);
  EXPECT_EQ(z.records[1], std::string(40000, 'z'));

  const uint8_t key[8] = {1, 1, 2, 3, 5, 8, 13, 21};
  Blowfish bf;
  bf.SetKey(key, 8);
  auto enc = [&](const std::string& s) {
    String t = Str(Deflate(s));
    EncipherBuffer(bf, t);
    return t.str();
  };
  AreaRun e = ReadArea(Frame(enc(a)) + Frame(enc(b)) + Frame(enc(c)), 3, true, &bf);
  ASSERT_EQ(e.error, 0);
  EXPECT_EQ(e.records[2], "three");
}

TEST(DataAreaTest, ErrorCodes) {
  std::string one = Record("only");
  std::string two = Record("a") + Record("b");
  std::string zero_length(8, '\0');
  struct Case {
    const char* what;
    std::string area;
    int records;
    bool compressed;
    int error;
  } cases[] = {
      {"block length 0", zero_length + one, 1, false, kErrBlockLength},
      {"negative block length", Frame(one, -100), 1, false, kErrBlockLength},
      {"block checksum", Frame(one, 0, 1), 1, false, kErrBlockChecksum},
      {"block longer than the area", Frame(one, 1), 1, false, kErrBlockOverrun},
      // The length fits after its own field but not after the checksum field.
      {"block overruns by its checksum field", Frame(one, 8).substr(0, 8) + one + "1234", 1, false, kErrBlockOverrun},
      {"block does not inflate", Frame(one), 1, true, kErrBlockInflate},
      {"area ends while a record is wanted", Frame(one), 2, false, kErrBlockLength},
      {"trailing byte", Frame(one) + "x", 1, false, kErrDataAreaLeftover},
      {"record bytes left over", Frame(two), 1, false, kErrRecordLeftover},
      {"length straddles two blocks", Frame(one.substr(0, 2)) + Frame(one.substr(2)), 1, false, kErrBlockLength},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadArea(c.area, c.records, c.compressed).error, c.error) << c.what;
}

std::span<const uint8_t> Span(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// The frame as both data-area readers see it, for a block that does not
// start the area, and where the area ends inside or right before a length.
TEST(DataAreaTest, BlockHeaderPositions) {
  std::string first = Frame("abc"), area = first + Frame("defgh");
  BlockHeader h = ReadBlockHeader(Span(area), static_cast<int64_t>(first.size()));
  EXPECT_EQ(h.error, 0);
  EXPECT_EQ(h.length, 5);
  EXPECT_EQ(h.checksum, Checksum("defgh", 5));
  EXPECT_EQ(h.data, static_cast<int64_t>(first.size() + 8));
  EXPECT_EQ(h.end, static_cast<int64_t>(area.size()));

  h = ReadBlockHeader(Span(area), static_cast<int64_t>(area.size()));
  EXPECT_EQ(h.error, kErrBlockLength);
  EXPECT_EQ(h.end, static_cast<int64_t>(area.size()));
  std::string cut = area.substr(0, first.size() + 2);
  h = ReadBlockHeader(Span(cut), static_cast<int64_t>(first.size()));
  EXPECT_EQ(h.error, kErrBlockLength);
  EXPECT_EQ(h.end, static_cast<int64_t>(cut.size()));  // the two bytes there are consumed
}

// The decoder writes into a buffer that held a larger earlier block (the
// readers reuse their buffers): the result is exactly the new block.
TEST(DataAreaTest, DecodeBlockReplacesWhatTheBufferHeld) {
  std::string plain = Sample(30000, 7);
  const uint8_t key[8] = {2, 7, 1, 8, 2, 8, 1, 8};
  Blowfish bf;
  bf.SetKey(key, 8);
  String enciphered = Str(Deflate(plain));
  EncipherBuffer(bf, enciphered);
  struct Case {
    const char* what;
    std::string stored;
    const Blowfish* cipher;
    bool compressed;
  } cases[] = {
      {"stored", plain, nullptr, false},
      {"deflated", Deflate(plain), nullptr, true},
      {"enciphered", enciphered.str(), &bf, true},
  };
  for (const Case& c : cases) {
    uint32_t sum = Checksum(c.stored.data(), c.stored.size());
    String buffer = Str(std::string(100000, 'q'));
    EXPECT_EQ(DecodeBlock(Span(c.stored), sum, c.cipher, c.compressed, buffer), kArchiveOk) << c.what;
    EXPECT_EQ(buffer.view(), plain) << c.what;
    EXPECT_EQ(DecodeBlock(Span(c.stored), sum + 1, c.cipher, c.compressed, buffer), kErrBlockChecksum) << c.what;
  }
}

}  // namespace
}  // namespace orv
