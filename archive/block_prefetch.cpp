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
// fresh memory for every block. A block goes back here when the last record
// that points into it is let go, which may be after the reader is gone.
struct SparePool {
  std::mutex mutex;
  std::vector<String> spares;
  size_t limit = 1;

  void Give(String&& block) {
    std::lock_guard<std::mutex> lock(mutex);
    if (block.capacity() > 0 && spares.size() < limit) spares.push_back(std::move(block));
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
  std::deque<std::shared_ptr<const String>> held;
  int offset = 0;
  int64_t consumed = 0;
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

  // A record is a 32-bit length R and R bytes; the length never straddles
  // blocks. False (nothing taken) while the held blocks do not hold it whole.
  bool Take(RecordView& record) {
    DropUsedFront();
    if (held.empty()) return false;
    const String& first = *held.front();
    if (first.length() - offset < 4) return false;
    const int64_t need = LoadLength(first.bytes() + offset);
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
      lock.unlock();
      pool->Take(b.plain);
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
  // At most one spare per decoding thread and block that may be in flight:
  // no more can be decoding at once, and every spare more is memory held
  // for nothing.
  s.pool->limit = static_cast<size_t>(std::min(s.ahead, std::max(1, threads)));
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
    std::unique_lock<std::mutex> lock(s.mutex);
    PrefetchedBlock& b = s.blocks[s.next_to_take];
    while (!b.done) {
      if (!wait) {
        s.ready.wait(lock);
        continue;
      }
      lock.unlock();
      wait();
      lock.lock();
      s.ready.wait_for(lock, std::chrono::milliseconds(10));
    }
    s.consumed = b.header.end;
    if (b.out_of_memory) ReportOutOfMemory(static_cast<size_t>(b.header.length));
    if (b.error) return b.error;
    String plain = std::move(b.plain);
    s.held_bytes -= plain.length();
    ++s.next_to_take;
    lock.unlock();
    s.work.notify_all();
    if (!plain.empty()) s.held.push_back(s.Share(std::move(plain)));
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
