// The payload stream: decompression of the stored script and the data-area
// blocks, the script reader with its typed reads, and the record queue that
// joins decoded blocks into one byte stream of file records.
//
// Data area layout (every integer little-endian):
//
//   block*:  A (32-bit, > 0)  K (32-bit checksum of the A stored bytes)  A bytes
//   stored block = [encipher]( [deflate]( plain bytes ) )
//   plain bytes of all blocks, concatenated = record*
//   record:  R (32-bit)  R bytes        -- the 4 bytes of R never straddle blocks
//
// Everything here is portable and answers error codes (archive_errors.h);
// the doorway (archive.h) turns them into the fatal corrupt-installer message.
#pragma once

#include <cstdint>
#include <deque>
#include <span>

#include "archive/blowfish.h"
#include "support/br_core.h"

namespace orv {

// Pieces of the zlib stream: input and output are handed to the library 16 KiB
// at a time, which bounds the memory the library touches per call.
constexpr int kInflatePiece = 16384;

// Optional progress report of InflateBuffer: at most every 200 ms; answering
// false cancels (the decompression then fails).
struct InflateProgress {
  bool (*callback)(int64_t done, int64_t total, int64_t output, void* context) = nullptr;
  void* context = nullptr;
};

// Inflates one zlib stream (zlib header, deflate data, Adler-32; window bits
// 15) and replaces the buffer by the result. Fails (false, buffer unchanged)
// when the library cannot be initialised, reports a stream-state or memory
// error, the output cannot be stored, or nothing at all could be decoded
// (an empty buffer, or bytes that are not a zlib stream). Damage further in
// only shortens the output; the checksums catch it.
bool InflateBuffer(String& buffer, const InflateProgress* progress = nullptr);
// The same from bytes that stay where they are; result is replaced only on
// success.
bool InflateBytes(const uint8_t* input, int64_t length, String& result, const InflateProgress* progress = nullptr);

// A memory stream over the decoded script with typed reads. A read that runs
// past the end copies what is left, fills the rest of the destination with
// zero bytes, leaves the position at the end and answers false; callers
// normally ignore the answer (the script checksum and end marker catch a
// damaged script).
class ScriptReader {
 public:
  ScriptReader() = default;
  explicit ScriptReader(String data) : data_(std::move(data)) {}

  void Reset(String data) { data_ = std::move(data); position_ = 0; }
  void Release() { data_.Release(); position_ = 0; }
  const String& data() const { return data_; }
  int position() const { return position_; }
  int length() const { return data_.length(); }
  int remaining() const { return data_.length() - position_; }
  bool AtEnd() const { return position_ >= data_.length(); }

  bool Read(void* destination, int count);  // exactly count raw bytes
  bool ReadByte(uint8_t& value) { return Read(&value, 1); }
  bool ReadU16(uint16_t& value);
  bool ReadU32(uint32_t& value);
  bool ReadI32(int32_t& value);
  bool ReadU64(uint64_t& value);
  bool ReadDouble(double& value);  // 8-byte IEEE value
  // Bytes up to a zero byte; the zero is consumed, not stored.
  bool ReadText(String& value);
  // UTF-16 units up to a zero unit; the zero is consumed, not stored.
  bool ReadWideText(String& value);
  // A signed 32-bit length L, then L bytes. L = 0 gives an empty value; L < 0
  // fails and leaves the value unchanged. When fewer than L bytes are left
  // the value gets those that are (a damaged length must not make the
  // installer allocate what the script cannot hold).
  bool ReadCounted(String& value);
  // count bytes appended to what the value already holds.
  bool AppendBytes(String& value, int count);

 private:
  String data_;
  int position_ = 0;
};

// Decoded blocks in order, with a read offset into the first one.
class RecordQueue {
 public:
  void Push(String block);
  // Takes the next record (its R bytes, without the length) when the queue
  // holds it whole; false leaves the queue as it was. The length must lie
  // inside one block.
  bool Take(String& record);
  // The same without copying the record out of its block: record points
  // into the block that holds it (or, for a record that spans blocks, into
  // a buffer of the queue's own that joins its pieces) and stays valid
  // until the next Take, TakeView or Push.
  bool TakeView(std::span<const uint8_t>& record);
  // The same as Take, except that a record the queue does not yet hold
  // whole is begun: what is there is moved into record (sized for the
  // whole record) and the blocks it used are dropped, so that a record that
  // spans many blocks is never held twice. Call it again with the same
  // record after each Push; true once the record is complete.
  bool TakeInPieces(String& record);
  bool empty() const { return blocks_.empty(); }
  // Undelivered bytes in the queue.
  int64_t pending_bytes() const;
  int block_count() const { return static_cast<int>(blocks_.size()); }
  void Clear() {
    blocks_.clear();
    offset_ = 0;
    piece_need_ = -1;
  }
  // A used-up block's buffer for the next block's output (may be empty).
  String TakeSpare();

 private:
  void DropUsedFront();
  // The length R of the next record when the queue holds it whole (the
  // offset is then at the length field), else -1.
  int64_t WholeRecordLength();
  // Copies the next need bytes into to, dropping used-up blocks.
  void CopyOut(uint8_t* to, int64_t need);
  // Gives record room for exactly need bytes, keeping a block it has.
  static bool SizeRecord(String& record, int64_t need);

  std::deque<String> blocks_;
  String spare_;
  String joined_;  // a record that spans blocks, for TakeView
  // The record TakeInPieces has begun: its length and the bytes it has.
  int64_t piece_need_ = -1;
  int64_t piece_have_ = 0;
  int offset_ = 0;  // read offset into blocks_.front()
};

// The frame of one data-area block: its length and checksum fields as read at
// a position of the area. Both readers of the data area (DataAreaReader and
// the read-ahead of block_prefetch.h) go through it, so that they meet the
// same damage with the same code.
struct BlockHeader {
  // kErrBlockLength (A not above 0, or no length left to read: a missing
  // field reads as 0), kErrBlockOverrun (A beyond what is left after the
  // length field, or after the checksum field), else 0.
  int error = 0;
  int32_t length = 0;     // A
  uint32_t checksum = 0;  // K
  int64_t data = 0;       // offset of the A stored bytes
  // Where the next block starts; after an error, how far the fields reached
  // (what a reader has consumed once it met the error).
  int64_t end = 0;
};
BlockHeader ReadBlockHeader(std::span<const uint8_t> area, int64_t position);

// Checks and decodes the stored bytes of one block: their checksum against
// the frame's (kErrBlockChecksum), then decipher (cipher not null; its answer
// is not tested, a failure shows up as an inflate or checksum failure) and
// inflate (compressed; kErrBlockInflate). plain receives the block's plain
// bytes; its buffer is reused for the output, and scratch (when given) for
// the deciphered copy of an enciphered block, so that a caller that keeps
// both from block to block decodes without allocating.
int DecodeBlock(std::span<const uint8_t> stored, uint32_t checksum, const Blowfish* cipher, bool compressed,
                String& plain, String* scratch = nullptr);

// Reads the blocks of a data area and hands out its records.
class DataAreaReader {
 public:
  // The data area's bytes (they must outlive the reader); the cipher is used
  // when the blocks are enciphered (null: they are not); compressed says
  // whether the blocks are deflated.
  void Start(std::span<const uint8_t> area, const Blowfish* cipher, bool compressed);
  // Decodes the next block into the record queue. 0 or an error code.
  int ReadBlock();
  // 0 with got set when a record was taken or not yet available; the loop of
  // the caller is: while (!got) ReadBlock().
  bool TakeRecord(String& record) { return queue_.Take(record); }
  // The same as a view into the decoded blocks (RecordQueue::TakeView),
  // valid until the next call of the reader.
  bool TakeRecord(std::span<const uint8_t>& record) { return queue_.TakeView(record); }
  // Answers kErrDataAreaLeftover, kErrRecordLeftover or 0.
  int EndOfDataArea() const;
  // Takes the next record, reading blocks as needed. 0 or an error code.
  int NextRecord(String& record);
  // The same as a view, valid until the next call of the reader: no copy
  // of the record leaves its block.
  int NextRecord(std::span<const uint8_t>& record);

  int64_t unconsumed() const { return static_cast<int64_t>(area_.size()) - position_; }
  const RecordQueue& queue() const { return queue_; }

 private:
  std::span<const uint8_t> area_;
  int64_t position_ = 0;
  const Blowfish* cipher_ = nullptr;
  bool compressed_ = false;
  RecordQueue queue_;
  String scratch_;  // deciphered blocks before inflating
};

// Decodes the stored script in place: decipher (enciphered) or unscramble with
// the script word, then inflate. 0 or kErrScriptInflate.
int DecodeScriptBuffer(String& buffer, uint32_t script_word, const Blowfish* cipher);

}  // namespace orv
