// The data area decoded ahead on worker threads.
#include "archive/block_prefetch.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "archive/archive_errors.h"
#include "archive/stream.h"

namespace orv {

// One block as the scan found it. The scan ends with a block that carries
// the header error the sequential reader would meet there (61 or 63): at
// the end of the area the next length reads as 0.
struct PrefetchedBlock {
  BlockHeader header;
  String plain;
  int error = 0;
  bool done = false;
  bool out_of_memory = false;  // decoding ran out of memory (ends the run on the main thread)
};

namespace {

// Output buffers of blocks that nothing holds any more, for the next
// blocks: decoding into a buffer that was written before does not fault in
// fresh memory for every block, and no block's memory goes back to the
// system only to be asked for again (under Wine every large buffer is
// memory of its own, mapped when it is made and unmapped when it is freed,
// and each of those calls stops the process's other threads' page faults
// for a moment). A block goes back here when the last record that points
// into it is let go, which may be after the reader is gone. A decoding
// thread takes a spare before it makes a buffer, so the spares and the
// blocks in use together never hold more than the most blocks that were
// in use at one time: keeping every spare costs no memory at the peak.
struct SparePool {
  std::mutex mutex;
  std::vector<String> spares;

  void Give(String&& block) {
    std::lock_guard<std::mutex> lock(mutex);
    if (block.capacity() > 0) spares.push_back(std::move(block));
  }
  bool Take(String& block) {
    std::lock_guard<std::mutex> lock(mutex);
    if (spares.empty()) return false;
    block = std::move(spares.back());
    spares.pop_back();
    return true;
  }
};

uint32_t LoadLength(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

struct BlockPrefetcher::State {
  std::span<const uint8_t> area;
  const Blowfish* cipher = nullptr;
  bool compressed = false;
  int ahead = 1;
  int64_t ahead_bytes = kReadAheadBytes;
  std::vector<PrefetchedBlock> blocks;
  // Decoded blocks not yet taken, and the largest decoded block so far
  // (the estimate for blocks being decoded).
  int64_t held_bytes = 0;
  int64_t largest_plain = 0;
  int in_flight = 0;

  std::mutex mutex;
  std::condition_variable work;
  std::condition_variable ready;
  size_t next_to_decode = 0;
  size_t next_to_take = 0;
  bool stop = false;
  std::vector<std::thread> workers;

  // Consumer side only: the decoded blocks not yet used up, in order, with
  // the read offset into the first (the record queue of stream.h, holding
  // shared blocks that records may point into).
  // Every block taken is held until it is used up, so the first held
  // block is block next_to_take - held.size().
  std::deque<std::shared_ptr<const String>> held;
  int offset = 0;
  int64_t consumed = 0;
  // The record BeginRecord began: its bytes NextPiece has yet to hand out.
  int64_t piece_left = 0;
  std::shared_ptr<SparePool> pool = std::make_shared<SparePool>();

  std::shared_ptr<const String> Share(String&& plain) const {
    std::shared_ptr<SparePool> to = pool;
    return std::shared_ptr<const String>(new String(std::move(plain)), [to](const String* block) {
      to->Give(std::move(*const_cast<String*>(block)));
      delete block;
    });
  }

  void DropUsedFront() {
    while (!held.empty() && offset >= held.front()->length()) {
      held.pop_front();
      offset = 0;
    }
  }

  int64_t PendingBytes() const {
    int64_t total = -offset;
    for (const auto& b : held) total += b->length();
    return held.empty() ? 0 : total;
  }

  // The length R of the next record, when its field is in the first held
  // block (a length never straddles blocks), else -1.
  int64_t NextLength() {
    DropUsedFront();
    if (held.empty()) return -1;
    const String& first = *held.front();
    if (first.length() - offset < 4) return -1;
    return LoadLength(first.bytes() + offset);
  }

  // A record is a 32-bit length R and R bytes; the length never straddles
  // blocks. False (nothing taken) while the held blocks do not hold it whole.
  bool Take(RecordView& record) {
    const int64_t need = NextLength();
    if (need < 0) return false;
    const String& first = *held.front();
    int64_t have = first.length() - offset - 4;
    for (size_t i = 1; have < need && i < held.size(); ++i) have += held[i]->length();
    if (have < need) return false;
    if (need > INT_MAX - 64) return false;  // cannot be held; the area runs out later
    offset += 4;
    record.block.reset();
    if (need <= first.length() - offset) {
      record.bytes = std::span<const uint8_t>(first.bytes() + offset, static_cast<size_t>(need));
      if (need > 0) record.block = held.front();
      offset += static_cast<int>(need);
      DropUsedFront();
      return true;
    }
    // Spans blocks: joined into the record's own buffer, kept from record
    // to record when it is large enough.
    String& own = record.own;
    if (own.capacity() - 2 >= need) {
      own.SetLength(own.capacity() - 2);
      own.Truncate(static_cast<int>(need));
    } else if (!own.SetLength(static_cast<int>(need))) {
      ReportOutOfMemory(static_cast<size_t>(need));
    }
    for (int64_t copied = 0; copied < need;) {
      const String& b = *held.front();
      int chunk = static_cast<int>(std::min<int64_t>(b.length() - offset, need - copied));
      std::memcpy(own.data() + copied, b.bytes() + offset, static_cast<size_t>(chunk));
      copied += chunk;
      offset += chunk;
      DropUsedFront();
    }
    record.bytes = std::span<const uint8_t>(own.bytes(), static_cast<size_t>(need));
    return true;
  }

  // Moves the next decoded block into held, waiting for it as
  // NextRecord describes. 0 or the block's error.
  int TakeNextBlock(const std::function<void()>& wait) {
    std::unique_lock<std::mutex> lock(mutex);
    PrefetchedBlock& b = blocks[next_to_take];
    while (!b.done) {
      if (!wait) {
        ready.wait(lock);
        continue;
      }
      lock.unlock();
      wait();
      lock.lock();
      ready.wait_for(lock, std::chrono::milliseconds(10));
    }
    consumed = b.header.end;
    if (b.out_of_memory) ReportOutOfMemory(static_cast<size_t>(b.header.length));
    if (b.error) return b.error;
    String plain = std::move(b.plain);
    held_bytes -= plain.length();
    ++next_to_take;
    lock.unlock();
    work.notify_all();
    held.push_back(Share(std::move(plain)));
    return kArchiveOk;
  }

  void Scan() {
    for (int64_t position = 0;;) {
      PrefetchedBlock b;
      b.header = ReadBlockHeader(area, position);
      position = b.header.end;
      b.error = b.header.error;
      b.done = b.error != 0;
      blocks.push_back(std::move(b));
      if (blocks.back().done) return;
    }
  }

  void Decode(PrefetchedBlock& b, String& scratch) const {
    const BlockHeader& h = b.header;
    try {
      ScopedOutOfMemoryRaises raises;
      b.error = DecodeBlock(area.subspan(static_cast<size_t>(h.data), static_cast<size_t>(h.length)), h.checksum,
                            cipher, compressed, b.plain, &scratch);
    } catch (const std::bad_alloc&) {
      b.out_of_memory = true;
      b.error = kErrBlockInflate;
    }
    if (b.error) b.plain.Release();
  }

  // Whether the next block may be decoded now: the one the loop waits for
  // always; others while fewer than `ahead` blocks and, by the largest
  // block seen, at most ahead_bytes are held or being decoded.
  bool MayDecodeNext() const {
    if (next_to_decode >= blocks.size()) return false;
    if (next_to_decode == next_to_take) return true;
    if (next_to_decode >= next_to_take + ahead || largest_plain == 0) return false;
    return held_bytes + (in_flight + 1) * largest_plain <= ahead_bytes;
  }

  void Work() {
    String scratch;  // the deciphered block before it is inflated
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      work.wait(lock, [&] { return stop || MayDecodeNext(); });
      if (stop) return;
      size_t i = next_to_decode++;
      PrefetchedBlock& b = blocks[i];
      if (b.done) continue;  // the closing error block
      ++in_flight;
      const int64_t largest = largest_plain;
      lock.unlock();
      // A buffer gets room for the largest block so far once, so that it
      // never grows (and copies itself) in the middle of a later block; a
      // spare too small for that is given up for a new one.
      const int64_t room = largest > 0 ? largest + 2 * kInflatePiece : 0;
      if (!pool->Take(b.plain) || b.plain.capacity() - 2 < room) b.plain.Release();
      if (room > 0 && room < INT_MAX - 64 && b.plain.capacity() == 0) b.plain.Reserve(static_cast<int>(room));
      Decode(b, scratch);
      lock.lock();
      --in_flight;
      const int64_t plain = b.plain.length();
      held_bytes += plain;
      if (plain > largest_plain) largest_plain = plain;
      b.done = true;
      ready.notify_all();
      work.notify_all();
    }
  }
};

BlockPrefetcher::BlockPrefetcher(std::span<const uint8_t> area, const Blowfish* cipher, bool compressed, int threads,
                                 int ahead)
    : state_(new State) {
  State& s = *state_;
  s.area = area;
  s.cipher = cipher;
  s.compressed = compressed;
  s.ahead = std::max(1, ahead);
  s.Scan();
  for (int i = 0; i < std::max(1, threads); ++i) s.workers.emplace_back([&s] { s.Work(); });
}

BlockPrefetcher::~BlockPrefetcher() {
  State& s = *state_;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.stop = true;
  }
  s.work.notify_all();
  for (std::thread& t : s.workers) t.join();
}

int BlockPrefetcher::NextRecord(String& record, const std::function<void()>& wait) {
  RecordView view;
  int error = NextRecord(view, wait);
  if (!error) record.Assign(view.bytes.data(), static_cast<int>(view.bytes.size()));
  return error;
}

int BlockPrefetcher::NextRecord(RecordView& record, const std::function<void()>& wait) {
  State& s = *state_;
  while (!s.Take(record)) {
    if (int error = s.TakeNextBlock(wait)) return error;
  }
  return kArchiveOk;
}

int BlockPrefetcher::BeginRecord(RecordView& first, RecordPlace* place, const std::function<void()>& wait) {
  State& s = *state_;
  first.block.reset();
  first.bytes = {};
  s.piece_left = 0;
  int64_t need;
  while ((need = s.NextLength()) < 0) {
    if (int error = s.TakeNextBlock(wait)) return error;
  }
  if (need > INT_MAX - 64) {
    // No record can be that long; the sequential reader waits for it
    // until the area runs out (or a block is damaged), and so does this,
    // without holding what it reads.
    for (;;) {
      s.held.clear();
      s.offset = 0;
      if (int error = s.TakeNextBlock(wait)) return error;
    }
  }
  s.offset += 4;
  const std::shared_ptr<const String>& block = s.held.front();
  place->block = s.next_to_take - s.held.size();
  place->offset = s.offset;
  place->length = need;
  const int64_t here = std::min<int64_t>(need, block->length() - s.offset);
  first.bytes = std::span<const uint8_t>(block->bytes() + s.offset, static_cast<size_t>(here));
  if (here > 0) first.block = block;
  s.offset += static_cast<int>(here);
  s.piece_left = need - here;
  s.DropUsedFront();
  return kArchiveOk;
}

int BlockPrefetcher::NextPiece(RecordView& piece, const std::function<void()>& wait) {
  State& s = *state_;
  piece.block.reset();
  piece.bytes = {};
  if (s.piece_left <= 0) return kArchiveOk;
  for (s.DropUsedFront(); s.held.empty(); s.DropUsedFront()) {
    if (int error = s.TakeNextBlock(wait)) return error;
  }
  const std::shared_ptr<const String>& block = s.held.front();
  const int64_t here = std::min<int64_t>(s.piece_left, block->length() - s.offset);
  piece.bytes = std::span<const uint8_t>(block->bytes() + s.offset, static_cast<size_t>(here));
  piece.block = block;
  s.offset += static_cast<int>(here);
  s.piece_left -= here;
  s.DropUsedFront();
  return kArchiveOk;
}

int64_t BlockPrefetcher::remaining() const { return state_->piece_left; }

int BlockPrefetcher::ReadRecordAgain(const RecordPlace& place, String& record) const {
  const State& s = *state_;
  if (place.length > INT_MAX - 64 || !record.SetLength(static_cast<int>(place.length)))
    ReportOutOfMemory(static_cast<size_t>(place.length));
  String plain, scratch;
  int64_t copied = 0;
  int64_t offset = place.offset;
  for (size_t i = place.block; copied < place.length; ++i, offset = 0) {
    // Every block of a record that was read before is there and sound.
    if (i >= s.blocks.size()) return kErrBlockLength;
    const BlockHeader& h = s.blocks[i].header;
    if (h.error) return h.error;
    if (int error = DecodeBlock(s.area.subspan(static_cast<size_t>(h.data), static_cast<size_t>(h.length)),
                                h.checksum, s.cipher, s.compressed, plain, &scratch))
      return error;
    const int64_t here = std::min<int64_t>(place.length - copied, plain.length() - offset);
    if (here < 0) return kErrRecordLeftover;
    std::memcpy(record.data() + copied, plain.bytes() + offset, static_cast<size_t>(here));
    copied += here;
  }
  return kArchiveOk;
}

int BlockPrefetcher::EndOfDataArea() const {
  const State& s = *state_;
  if (static_cast<int64_t>(s.area.size()) - s.consumed != 0) return kErrDataAreaLeftover;
  if (s.PendingBytes() > 0) return kErrRecordLeftover;
  return kArchiveOk;
}

}  // namespace orv
