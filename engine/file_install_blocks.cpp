// The data area decoded ahead on worker threads.
#include "engine/file_install_blocks.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "archive/archive_errors.h"
#include "archive/cipher.h"
#include "archive/stream.h"

namespace orv {

namespace {

uint32_t LoadU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;  // the archive is little-endian, as both builds are
}

}  // namespace

// One block as the scan found it. The scan ends with a block that carries
// the header error the sequential reader would meet there (61 or 63): at
// the end of the area the next length reads as 0.
struct Block {
  int64_t offset = 0;
  int32_t length = 0;
  uint32_t checksum = 0;
  int64_t consumed_after = 0;  // data-area bytes consumed once this block is read
  String plain;
  int error = 0;
  bool done = false;
};

struct BlockPrefetcher::State {
  std::span<const uint8_t> area;
  const Blowfish* cipher = nullptr;
  bool compressed = false;
  int ahead = 1;
  std::vector<Block> blocks;

  std::mutex mutex;
  std::condition_variable work;
  std::condition_variable ready;
  size_t next_to_decode = 0;
  size_t next_to_take = 0;
  bool stop = false;
  std::vector<std::thread> workers;

  RecordQueue queue;  // consumer side only
  int64_t consumed = 0;

  void Scan() {
    int64_t size = static_cast<int64_t>(area.size());
    int64_t pos = 0;
    for (;;) {
      Block b;
      auto unconsumed = [&] { return size - pos; };
      uint32_t length = unconsumed() >= 4 ? LoadU32(area.data() + pos) : 0;
      pos += std::min<int64_t>(4, unconsumed());
      int32_t a = static_cast<int32_t>(length);
      if (a <= 0 || a > unconsumed()) {
        b.error = a <= 0 ? kErrBlockLength : kErrBlockOverrun;
      } else {
        b.checksum = unconsumed() >= 4 ? LoadU32(area.data() + pos) : 0;
        pos += std::min<int64_t>(4, unconsumed());
        if (a > unconsumed()) b.error = kErrBlockOverrun;
      }
      if (b.error) {
        b.done = true;
        b.consumed_after = pos;
        blocks.push_back(std::move(b));
        return;
      }
      b.offset = pos;
      b.length = a;
      pos += a;
      b.consumed_after = pos;
      blocks.push_back(std::move(b));
    }
  }

  // Checksum, decipher, inflate: what the archive's reader does per block.
  void Decode(Block& b) const {
    const uint8_t* stored = area.data() + b.offset;
    if (Checksum(stored, static_cast<size_t>(b.length)) != b.checksum) {
      b.error = kErrBlockChecksum;
      return;
    }
    String block = String::FromBytes(stored, static_cast<size_t>(b.length));
    if (cipher) DecipherBuffer(*cipher, block);  // its answer is not tested, as in the archive's reader
    if (compressed && !InflateBuffer(block)) {
      b.error = kErrBlockInflate;
      return;
    }
    b.plain = std::move(block);
  }

  void Work() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      work.wait(lock, [&] {
        return stop || (next_to_decode < blocks.size() && next_to_decode < next_to_take + ahead);
      });
      if (stop) return;
      size_t i = next_to_decode++;
      Block& b = blocks[i];
      if (b.done) continue;  // the closing error block
      lock.unlock();
      Decode(b);
      lock.lock();
      b.done = true;
      ready.notify_all();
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

int BlockPrefetcher::NextRecord(String& record, void (*wait)()) {
  State& s = *state_;
  while (!s.queue.Take(record)) {
    std::unique_lock<std::mutex> lock(s.mutex);
    Block& b = s.blocks[s.next_to_take];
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
    s.consumed = b.consumed_after;
    if (b.error) return b.error;
    String plain = std::move(b.plain);
    ++s.next_to_take;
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
