// The data area decoded ahead of the file installation on worker threads.
//
// The blocks of the data area are independent zlib streams, and inflating
// 200 MB costs about as much as writing it under Wine; decoded one at a time
// on the main thread, as the record loop asks for them, the decompression
// would add its whole time to the writes. This reader decodes the blocks on
// a few worker threads, a bounded number ahead of the loop, and hands out
// the same records, in the same order, with the same error codes as the
// sequential reader (stream.h, DataAreaReader), through the same block
// header reader and block decoder:
//
//   61  a block length not above 0     63  a block longer than what is left
//   62  a block checksum that differs  60  a block that does not decompress
//   80  data-area bytes left over      83  record bytes left over
//
// An error is reported only when the record loop reaches the block it
// concerns, never earlier, so a damaged block after the last record is
// reported as the leftover it is (80), as the sequential reader does.
// Portable: tested on the host against DataAreaReader.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "archive/blowfish.h"
#include "support/br_core.h"

namespace orv {

// The most decoded data held ahead of the record loop: blocks decoded and
// not yet taken, and those being decoded (counted at the size of the
// largest block decoded so far). The block the loop waits for is always
// decoded, so with blocks of 8 MiB or more one block is decoded at a time;
// with the usual 1 MiB blocks about two blocks per decoding thread are
// ahead, which keeps them busy while the loop writes (the writer queue
// holds the records taken). A worker that runs out of memory hands it to
// the main thread, which ends the run with the "Out Of Memory" fatal error
// when it reaches that block.
constexpr int64_t kReadAheadBytes = 8ll << 20;

// One record's bytes as the reader hands them out. A record that lies
// inside one decoded block is not copied: bytes points into the block, and
// block keeps it alive (and out of reuse for later blocks) for as long as
// the record is held, so that a writer can write the file straight from
// the decoded block. A record that spans blocks is joined into own.
struct RecordView {
  std::span<const uint8_t> bytes;
  std::shared_ptr<const String> block;
  String own;
};

// Where a record's bytes (after its length) begin in the data area: the
// index of the block, counted from the first, and the offset in its plain
// bytes; and how many bytes the record has.
struct RecordPlace {
  size_t block = 0;
  int offset = 0;
  int64_t length = 0;
};

class BlockPrefetcher {
 public:
  // area must outlive the reader; cipher (null: not enciphered) too.
  // threads: decoding threads (at least 1). ahead: blocks decoded ahead of
  // the loop at most (and never more than kReadAheadBytes).
  BlockPrefetcher(std::span<const uint8_t> area, const Blowfish* cipher, bool compressed, int threads, int ahead);
  ~BlockPrefetcher();
  BlockPrefetcher(const BlockPrefetcher&) = delete;
  BlockPrefetcher& operator=(const BlockPrefetcher&) = delete;

  // The next record (its bytes without the length): 0, or the error code of
  // the block that was needed. wait is called on the caller's thread,
  // repeatedly (every 10 ms or so), while the next block is still being
  // decoded: the installer keeps its windows alive and shows its decoding
  // message there. Without a wait the call simply blocks.
  int NextRecord(RecordView& record, const std::function<void()>& wait = {});
  // The same, copied into record.
  int NextRecord(String& record, const std::function<void()>& wait = {});

  // The next record without joining the blocks it spans. first gets the
  // whole record when it lies inside one block, else the record's bytes in
  // its first block (a view that holds the block); *place tells where the
  // record lies. The rest comes through NextPiece: one piece per block,
  // each a view that holds its block, until remaining() is 0. So a record
  // of any size is never held whole: each block goes back for reuse once
  // its piece is let go. An error of a block the record needs comes from
  // the call that needs it, with the code the sequential reader gives.
  int BeginRecord(RecordView& first, RecordPlace* place, const std::function<void()>& wait = {});
  int NextPiece(RecordView& piece, const std::function<void()>& wait = {});
  // Bytes of the begun record that NextPiece has yet to hand out.
  int64_t remaining() const;
  // The bytes of a record already read, decoded once more from the data
  // area into record, on the caller's thread: for a second write of a file
  // whose pieces are gone. 0 or the block's error code.
  int ReadRecordAgain(const RecordPlace& place, String& record) const;
  // After the last record: 0, 80 or 83.
  int EndOfDataArea() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace orv
