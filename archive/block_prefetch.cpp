// The data area decoded ahead on worker threads.
#include "archive/block_prefetch.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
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

  RecordQueue queue;  // consumer side only
  int64_t consumed = 0;
  // Output buffers of blocks the loop has used up, for the next blocks:
  // decoding into a buffer that was written before does not fault in fresh
  // memory for every block (under the mutex).
  std::vector<String> spares;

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
      if (!spares.empty()) {
        b.plain = std::move(spares.back());
        spares.pop_back();
      }
      lock.unlock();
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
  State& s = *state_;
  // A record that spans blocks is copied out block by block as they come,
  // so that its blocks and its copy are not held at once.
  while (!s.queue.TakeInPieces(record)) {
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
    // At most one spare per decoding thread: no more can be decoding at
    // once, and every spare more is memory held for nothing.
    String spare = s.queue.TakeSpare();
    if (spare.capacity() > 0 && s.spares.size() < s.workers.size()) s.spares.push_back(std::move(spare));
    lock.unlock();
    s.work.notify_all();
    s.queue.Push(std::move(plain));
  }
  return kArchiveOk;
}

int BlockPrefetcher::EndOfDataArea() const {
  const State& s = *state_;
  if (static_cast<int64_t>(s.area.size()) - s.consumed != 0) return kErrDataAreaLeftover;
  if (!s.queue.empty() && s.queue.pending_bytes() > 0) return kErrRecordLeftover;
  return kArchiveOk;
}

}  // namespace orv
