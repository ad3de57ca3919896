#include "archive/stream.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "archive/archive_errors.h"
#include "archive/cipher.h"
#include "archive/pe_image.h"
#include "support/datetime.h"

namespace orv {

// ---------------------------------------------------------------------------
// Decompression.

namespace {

// The output grows in place: an empty buffer gets room for 3 x input +
// 1,024 bytes at first (most blocks fit), a reused one keeps the room it
// has; then, when a piece would not fit, the needed size plus 4,096 bytes or
// half as much again as the block holds, whichever is more. Growing by a
// fixed step only would copy the output over and over for highly
// compressible blocks (quadratic in the block size); growing a reused
// buffer to a guess from its input would copy it whenever a block
// compresses less than the one before.
bool EnsureRoom(String& out, int64_t needed) {
  if (needed > out.capacity() - 2) {
    int64_t want = std::max<int64_t>(needed + 4096, int64_t(out.capacity()) + out.capacity() / 2);
    if (want > INT_MAX - 64) want = needed + 4096;
    if (want > INT_MAX - 64 || !out.Reserve(static_cast<int>(want))) return false;
  }
  // The whole block counts as used while the library writes into it; the
  // result is cut to its size at the end (a cut keeps the block, so a reused
  // buffer keeps its room for the next block).
  return out.SetLength(out.capacity() - 2);
}

class ProgressClock {
 public:
  explicit ProgressClock(const InflateProgress* progress) : progress_(progress) {}
  // False when the callback asks to cancel.
  bool Tick(int64_t done, int64_t total, int64_t output) {
    if (!progress_ || !progress_->callback) return true;
    const int64_t now = SteadyMilliseconds();
    if (started_ && now - last_ < 200) return true;
    started_ = true;
    last_ = now;
    return progress_->callback(done, total, output, progress_->context);
  }

 private:
  const InflateProgress* progress_;
  bool started_ = false;
  int64_t last_ = 0;
};

}  // namespace

namespace {

// Inflates into out, whose block (if any) is reused as the output buffer;
// out's old contents are lost either way. The Adler-32 of the stream is
// not computed: the stored bytes are covered by their block or script
// checksum, the decoded ones by the record's or the script's own. (Calls
// larger than 16 KiB made the library faster on one thread but the
// installation about 15% slower with four decoding threads beside the
// writers: bench/install_bench.sh.)
bool InflateInto(const uint8_t* input, int64_t input_length, String& out, const InflateProgress* progress) {
  out.Clear();
  if (input_length <= 0) return false;
  z_stream z = {};
  if (inflateInit(&z) != Z_OK) return false;
  inflateValidate(&z, 0);

  bool ok = EnsureRoom(out, out.capacity() > 2 ? kInflatePiece : 3 * input_length + 1024);
  int64_t written = 0;
  ProgressClock clock(progress);
  for (int64_t fed = 0; ok && fed < input_length;) {
    int piece = static_cast<int>(std::min<int64_t>(kInflatePiece, input_length - fed));
    z.next_in = const_cast<Bytef*>(input + fed);
    z.avail_in = static_cast<uInt>(piece);
    fed += piece;
    // Inflate into 16 KiB output pieces for as long as the library fills
    // them; no flushing, the stream decides where it ends.
    do {
      if (!EnsureRoom(out, written + kInflatePiece)) { ok = false; break; }
      z.next_out = reinterpret_cast<Bytef*>(out.data()) + written;
      z.avail_out = kInflatePiece;
      int status = inflate(&z, Z_NO_FLUSH);
      if (status == Z_STREAM_ERROR || status == Z_MEM_ERROR) { ok = false; break; }
      written += kInflatePiece - z.avail_out;
    } while (z.avail_out == 0);
    if (ok && !clock.Tick(fed, input_length, written)) ok = false;
  }
  inflateEnd(&z);
  // Nothing decoded at all means the bytes were no zlib stream: ciphertext
  // that was not deciphered, an emptied buffer, a foreign file.
  if (!ok || written == 0 || written > INT_MAX - 64) return false;
  out.Truncate(static_cast<int>(written));
  return true;
}

}  // namespace

bool InflateBytes(const uint8_t* input, int64_t input_length, String& result, const InflateProgress* progress) {
  String out;
  if (!InflateInto(input, input_length, out, progress)) return false;
  result = std::move(out);
  return true;
}

bool InflateBuffer(String& buffer, const InflateProgress* progress) {
  return InflateBytes(buffer.bytes(), buffer.length(), buffer, progress);
}

int DecodeScriptBuffer(String& buffer, uint32_t script_word, const Blowfish* cipher) {
  // The answer of the decipher is not tested: a failure leaves bytes that do
  // not inflate (error 47) or do not match the script word (error 25).
  if (cipher) {
    DecipherBuffer(*cipher, buffer);
  } else {
    Unscramble(buffer, script_word);
  }
  return InflateBuffer(buffer) ? kArchiveOk : kErrScriptInflate;
}

// ---------------------------------------------------------------------------
// Script reader.

bool ScriptReader::Read(void* destination, int count) {
  if (count <= 0) return count == 0;
  int available = remaining();
  if (available < 0) available = 0;
  int take = count < available ? count : available;
  if (take > 0) std::memcpy(destination, data_.bytes() + position_, static_cast<size_t>(take));
  if (take < count) std::memset(static_cast<uint8_t*>(destination) + take, 0, static_cast<size_t>(count - take));
  position_ += take;
  return take == count;
}

bool ScriptReader::ReadU16(uint16_t& value) {
  uint8_t b[2];
  bool ok = Read(b, 2);
  value = LoadU16(b);
  return ok;
}

bool ScriptReader::ReadU32(uint32_t& value) {
  uint8_t b[4];
  bool ok = Read(b, 4);
  value = LoadU32(b);
  return ok;
}

bool ScriptReader::ReadI32(int32_t& value) {
  uint32_t v;
  bool ok = ReadU32(v);
  value = static_cast<int32_t>(v);
  return ok;
}

bool ScriptReader::ReadU64(uint64_t& value) {
  uint8_t b[8];
  bool ok = Read(b, 8);
  value = uint64_t(LoadU32(b)) | (uint64_t(LoadU32(b + 4)) << 32);
  return ok;
}

bool ScriptReader::ReadDouble(double& value) {
  uint64_t bits;
  bool ok = ReadU64(bits);
  std::memcpy(&value, &bits, sizeof(value));
  return ok;
}

bool ScriptReader::ReadText(String& value) {
  const uint8_t* base = data_.bytes();
  int end = length();
  const void* zero = position_ < end ? std::memchr(base + position_, 0, static_cast<size_t>(end - position_)) : nullptr;
  int text_end = zero ? static_cast<int>(static_cast<const uint8_t*>(zero) - base) : end;
  value.Assign(base + position_, text_end - position_);
  if (!zero) {
    position_ = end;
    return false;
  }
  position_ = text_end + 1;
  return true;
}

bool ScriptReader::ReadWideText(String& value) {
  const uint8_t* base = data_.bytes();
  int end = length();
  int p = position_;
  while (p + 1 < end && (base[p] | base[p + 1]) != 0) p += 2;
  if (p + 1 < end) {  // found the zero unit
    value.Assign(base + position_, p - position_);
    position_ = p + 2;
    return true;
  }
  // Ran out: the units that are there, an odd last byte as a unit of its own.
  value.Assign(base + position_, end - position_);
  if ((end - position_) % 2 == 1) value.AppendChar(0);
  position_ = end;
  return false;
}

bool ScriptReader::ReadCounted(String& value) {
  int32_t length;
  if (!ReadI32(length)) return false;
  if (length < 0) return false;
  if (length == 0) {
    value.Release();
    return true;
  }
  int take = length < remaining() ? length : remaining();
  value.Assign(data_.bytes() + position_, take);
  position_ += take;
  return take == length;
}

bool ScriptReader::AppendBytes(String& value, int count) {
  if (count <= 0) return count == 0;
  int start = value.length();
  if (!value.SetLength(start + count)) return false;
  return Read(value.data() + start, count);
}

// ---------------------------------------------------------------------------
// Record queue.

void RecordQueue::Push(String block) {
  if (block.empty()) return;
  blocks_.push_back(std::move(block));
}

void RecordQueue::DropUsedFront() {
  while (!blocks_.empty() && offset_ >= blocks_.front().length()) {
    // The largest used-up block is kept for the next block's output, so
    // that decoding does not fault in fresh memory for every block.
    if (blocks_.front().capacity() > spare_.capacity()) spare_ = std::move(blocks_.front());
    blocks_.pop_front();
    offset_ = 0;
  }
}

String RecordQueue::TakeSpare() {
  String spare = std::move(spare_);
  spare_.Release();
  return spare;
}

int64_t RecordQueue::pending_bytes() const {
  int64_t total = -offset_;
  for (const String& b : blocks_) total += b.length();
  return blocks_.empty() ? 0 : total;
}

int64_t RecordQueue::WholeRecordLength() {
  DropUsedFront();
  if (blocks_.empty()) return -1;
  const String& first = blocks_.front();
  if (first.length() - offset_ < 4) return -1;  // a length never straddles blocks
  uint32_t r = LoadU32(first.bytes() + offset_);
  // Does the queue hold the R bytes after the length? Count without copying.
  int64_t need = r;
  int64_t have = first.length() - offset_ - 4;
  for (size_t i = 1; have < need && i < blocks_.size(); ++i) have += blocks_[i].length();
  if (have < need) return -1;
  if (need > INT_MAX - 64) return -1;  // cannot be held; the area runs out later
  return need;
}

void RecordQueue::CopyOut(uint8_t* to, int64_t need) {
  int64_t copied = 0;
  while (copied < need) {
    const String& b = blocks_.front();
    int chunk = static_cast<int>(std::min<int64_t>(b.length() - offset_, need - copied));
    std::memcpy(to + copied, b.bytes() + offset_, static_cast<size_t>(chunk));
    copied += chunk;
    offset_ += chunk;
    DropUsedFront();
  }
  DropUsedFront();
}

bool RecordQueue::SizeRecord(String& record, int64_t need) {
  // The record's own block is reused when it is large enough.
  if (need == 0) {
    record.Release();
  } else if (record.capacity() - 2 >= need) {
    record.SetLength(record.capacity() - 2);  // keeps the block; a plain
    record.Truncate(static_cast<int>(need));  // SetLength would shrink it
  } else if (!record.SetLength(static_cast<int>(need))) {
    return false;
  }
  return true;
}

bool RecordQueue::TakeInPieces(String& record) {
  if (piece_need_ < 0) {
    if (Take(record)) return true;
    // Not whole yet: begin it when its length is there.
    DropUsedFront();
    if (blocks_.empty() || blocks_.front().length() - offset_ < 4) return false;
    const int64_t need = LoadU32(blocks_.front().bytes() + offset_);
    if (need > INT_MAX - 64 || !SizeRecord(record, need)) return false;
    offset_ += 4;
    piece_need_ = need;
    piece_have_ = 0;
  }
  while (piece_have_ < piece_need_) {
    DropUsedFront();
    if (blocks_.empty()) return false;
    const String& b = blocks_.front();
    int chunk = static_cast<int>(std::min<int64_t>(b.length() - offset_, piece_need_ - piece_have_));
    std::memcpy(record.data() + piece_have_, b.bytes() + offset_, static_cast<size_t>(chunk));
    piece_have_ += chunk;
    offset_ += chunk;
  }
  DropUsedFront();
  piece_need_ = -1;
  return true;
}

bool RecordQueue::Take(String& record) {
  const int64_t need = WholeRecordLength();
  if (need < 0) return false;
  if (!SizeRecord(record, need)) return false;
  offset_ += 4;
  CopyOut(reinterpret_cast<uint8_t*>(record.data()), need);
  return true;
}

bool RecordQueue::TakeView(std::span<const uint8_t>& record) {
  const int64_t need = WholeRecordLength();
  if (need < 0) return false;
  offset_ += 4;
  const String& first = blocks_.front();
  if (first.length() - offset_ >= need) {
    // Inside one block: the block stays in the queue (or becomes the spare,
    // which is written again only by the next block read) until the next
    // call, so the view needs no copy.
    record = {first.bytes() + offset_, static_cast<size_t>(need)};
    offset_ += static_cast<int>(need);
    return true;
  }
  if (joined_.capacity() - 2 < need && !joined_.Reserve(static_cast<int>(need))) {
    offset_ -= 4;
    return false;
  }
  joined_.SetLength(joined_.capacity() - 2);
  joined_.Truncate(static_cast<int>(need));
  CopyOut(reinterpret_cast<uint8_t*>(joined_.data()), need);
  record = {joined_.bytes(), static_cast<size_t>(need)};
  return true;
}

// ---------------------------------------------------------------------------
// Data-area blocks.

BlockHeader ReadBlockHeader(std::span<const uint8_t> area, int64_t position) {
  const int64_t size = static_cast<int64_t>(area.size());
  auto left = [&] { return std::max<int64_t>(0, size - position); };
  // A field that is not all there reads as 0 (a cursor at the end reads
  // nothing) and consumes what is left.
  auto field = [&] {
    uint32_t v = left() >= 4 ? LoadU32(area.data() + position) : 0;
    position += std::min<int64_t>(4, left());
    return v;
  };
  BlockHeader h;
  h.length = static_cast<int32_t>(field());
  if (h.length <= 0) {
    h.error = kErrBlockLength;
  } else if (h.length > left()) {
    h.error = kErrBlockOverrun;
  } else {
    h.checksum = field();
    // The block must still fit after its checksum field.
    if (h.length > left()) h.error = kErrBlockOverrun;
  }
  h.data = position;
  h.end = h.error ? position : position + h.length;
  return h;
}

namespace {

// Copies bytes into a buffer without giving back room it has (an assignment
// shrinks a block that is much larger than its new contents).
bool CopyKeepingRoom(String& to, std::span<const uint8_t> bytes) {
  const int n = static_cast<int>(bytes.size());
  if (n == 0) {
    to.Clear();
    return true;
  }
  if (!to.Reserve(n) || !to.SetLength(to.capacity() - 2)) return false;
  to.Truncate(n);
  std::memcpy(to.data(), bytes.data(), bytes.size());
  return true;
}

}  // namespace

int DecodeBlock(std::span<const uint8_t> stored, uint32_t checksum, const Blowfish* cipher, bool compressed,
                String& plain, String* scratch) {
  if (Checksum(stored.data(), stored.size()) != checksum) return kErrBlockChecksum;
  if (cipher) {
    // Deciphered in place, so on a copy: the scratch buffer when there is
    // one and the block is inflated afterwards, else the output itself.
    String& copy = compressed && scratch ? *scratch : plain;
    if (!CopyKeepingRoom(copy, stored)) return kErrBlockInflate;
    DecipherBuffer(*cipher, copy);
    if (!compressed) return kArchiveOk;
    if (&copy == &plain) return InflateBuffer(plain) ? kArchiveOk : kErrBlockInflate;
    if (!InflateInto(copy.bytes(), copy.length(), plain, nullptr)) return kErrBlockInflate;
  } else if (compressed) {
    if (!InflateInto(stored.data(), static_cast<int64_t>(stored.size()), plain, nullptr)) return kErrBlockInflate;
  } else if (!CopyKeepingRoom(plain, stored)) {
    return kErrBlockInflate;
  }
  return kArchiveOk;
}

void DataAreaReader::Start(std::span<const uint8_t> area, const Blowfish* cipher, bool compressed) {
  area_ = area;
  position_ = 0;
  cipher_ = cipher;
  compressed_ = compressed;
  queue_.Clear();
}

int DataAreaReader::ReadBlock() {
  BlockHeader h = ReadBlockHeader(area_, position_);
  // The block counts as consumed whether or not its bytes decode.
  position_ = h.end;
  if (h.error) return h.error;
  String block = queue_.TakeSpare();
  int error = DecodeBlock(area_.subspan(static_cast<size_t>(h.data), static_cast<size_t>(h.length)), h.checksum,
                          cipher_, compressed_, block, &scratch_);
  if (error) return error;
  queue_.Push(std::move(block));
  return kArchiveOk;
}

int DataAreaReader::NextRecord(String& record) {
  while (!queue_.Take(record)) {
    int error = ReadBlock();
    if (error) return error;
  }
  return kArchiveOk;
}

int DataAreaReader::NextRecord(std::span<const uint8_t>& record) {
  while (!queue_.TakeView(record)) {
    int error = ReadBlock();
    if (error) return error;
  }
  return kArchiveOk;
}

int DataAreaReader::EndOfDataArea() const {
  if (unconsumed() != 0) return kErrDataAreaLeftover;
  if (!queue_.empty() && queue_.pending_bytes() > 0) return kErrRecordLeftover;
  return kArchiveOk;
}

}  // namespace orv
