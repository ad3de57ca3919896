#include "packer/block_compressor.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "archive/cipher.h"

namespace orv {

int HardwareThreads() {
  unsigned n = std::thread::hardware_concurrency();
  return n ? static_cast<int>(n) : 1;
}

int DefaultThreads() { return std::min(HardwareThreads(), kMaxDefaultThreads); }

namespace {

void DeflateInto(const void* data, size_t length, int level, std::string& out) {
  uLongf bound = compressBound(static_cast<uLong>(length));
  out.resize(bound);
  int result = compress2(reinterpret_cast<Bytef*>(out.data()), &bound, static_cast<const Bytef*>(data),
                         static_cast<uLong>(length), level);
  if (result == Z_MEM_ERROR) throw std::bad_alloc();
  if (result != Z_OK) throw std::runtime_error("zlib compression failed");
  out.resize(bound);
}

}  // namespace

std::string DeflateBytes(const void* data, size_t length, int level) {
  std::string out;
  DeflateInto(data, length, level, out);
  return out;
}

void EncodeBlockInto(const std::string& plain, const BlockEncoding& encoding, std::string& stored) {
  if (encoding.compress) DeflateInto(plain.data(), plain.size(), encoding.level, stored);
  else stored.assign(plain);
  if (encoding.cipher) {
    String buffer = String::FromBytes(stored.data(), stored.size());
    EncipherBuffer(*encoding.cipher, buffer);
    stored.assign(buffer.c_str(), static_cast<size_t>(buffer.length()));
  }
}

std::string EncodeBlock(const std::string& plain, const BlockEncoding& encoding) {
  std::string stored;
  EncodeBlockInto(plain, encoding, stored);
  return stored;
}

namespace {

// What an encoding failure says.
std::string EncodeFailure(const std::exception& e) {
  if (dynamic_cast<const std::bad_alloc*>(&e)) return "out of memory while compressing a block";
  return std::string("cannot encode a block: ") + e.what();
}

}  // namespace

// ---------------------------------------------------------------------------
// The worker pool: a ring of slots, filled in order by the caller's thread,
// encoded by whichever worker is free, and handed to the sink in order by a
// delivery thread of its own, so that the caller goes on reading while the
// sink writes. A slot is reused only after its block was delivered, which
// bounds what is held.

struct BlockStream::Pool {
  enum class State { kFree, kQueued, kDone };
  struct Slot {
    std::string plain;
    std::string stored;
    State state = State::kFree;
    std::string error;  // set when encoding failed
  };

  Pool(int threads, const BlockEncoding& encoding, BlockStream& owner)
      : encoding(encoding), owner(owner), slots(static_cast<size_t>(threads * kBlocksInFlightPerThread)) {
    workers.reserve(static_cast<size_t>(threads));
    // A system that refuses a thread (a limit on processes or on address
    // space) gets fewer workers; the output does not depend on their number.
    for (int t = 0; t < threads; ++t) {
      try {
        workers.emplace_back([this] { Work(); });
      } catch (const std::system_error&) {
        break;
      }
    }
    if (workers.empty()) return;
    try {
      deliverer = std::thread([this] { Deliver(); });
    } catch (const std::system_error&) {
      Stop();
    }
  }

  ~Pool() { Stop(); }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stop = true;
    }
    work_ready.notify_all();
    done.notify_all();
    for (std::thread& w : workers) w.join();
    workers.clear();
    if (deliverer.joinable()) deliverer.join();
  }

  bool usable() const { return deliverer.joinable(); }

  void Work() {
    for (;;) {
      size_t index;
      {
        std::unique_lock<std::mutex> lock(mutex);
        work_ready.wait(lock, [&] { return stop || !queue.empty(); });
        if (stop) return;
        index = queue.front();
        queue.pop_front();
      }
      Slot& slot = slots[index];
      std::string error;
      try {
        EncodeBlockInto(slot.plain, encoding, slot.stored);
      } catch (const std::exception& e) {
        error = EncodeFailure(e);
      }
      {
        std::lock_guard<std::mutex> lock(mutex);
        slot.error = std::move(error);
        slot.state = State::kDone;
      }
      done.notify_all();
    }
  }

  // The delivery thread: the oldest block, once encoded, goes to the sink;
  // after a failure the rest are only released.
  void Deliver() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      done.wait(lock, [&] {
        return stop || (delivered < submitted && slots[delivered % slots.size()].state == State::kDone);
      });
      // Stopped: the stream is going away (Finish drained it first, or the
      // caller gave up); nothing more reaches the sink.
      if (stop) return;
      Slot& slot = slots[delivered % slots.size()];
      if (!failed) {
        lock.unlock();
        std::string error = std::move(slot.error);
        bool ok = error.empty() && owner.Deliver(slot.stored);
        lock.lock();
        if (!ok) {
          failed = true;
          if (!error.empty()) owner.error_ = std::move(error);
        }
      }
      slot.state = State::kFree;
      ++delivered;
      freed.notify_all();
    }
  }

  // Hands the filled buffer to the next free slot (the caller gets the
  // slot's old buffer back), waiting for one; false after a failure.
  bool Submit(std::string& plain) {
    std::unique_lock<std::mutex> lock(mutex);
    freed.wait(lock, [&] { return failed || submitted - delivered < slots.size(); });
    if (failed) return false;
    const size_t index = submitted % slots.size();
    slots[index].plain.swap(plain);
    slots[index].state = State::kQueued;
    queue.push_back(index);
    ++submitted;
    lock.unlock();
    work_ready.notify_one();
    return true;
  }

  // Waits until every block submitted was delivered; false after a failure.
  bool Drain() {
    std::unique_lock<std::mutex> lock(mutex);
    freed.wait(lock, [&] { return delivered == submitted; });
    return !failed;
  }

  bool Failed() {
    std::lock_guard<std::mutex> lock(mutex);
    return failed;
  }

  const BlockEncoding encoding;
  BlockStream& owner;
  std::vector<Slot> slots;
  std::vector<std::thread> workers;
  std::thread deliverer;
  std::mutex mutex;
  std::condition_variable work_ready;
  std::condition_variable done;
  std::condition_variable freed;
  std::deque<size_t> queue;
  bool stop = false;
  bool failed = false;   // the sink refused a block or one failed to encode
  size_t submitted = 0;  // blocks handed to the pool
  size_t delivered = 0;  // blocks given to the sink (or released after a failure)
};

BlockStream::BlockStream(size_t block_size, const BlockEncoding& encoding, Sink sink)
    : block_size_(std::max<size_t>(block_size, 16)), encoding_(encoding), sink_(std::move(sink)) {
  if (encoding_.threads <= 0) encoding_.threads = DefaultThreads();
  if (encoding_.threads > 1) pool_ = std::make_unique<Pool>(encoding_.threads, encoding_, *this);
  if (pool_ && !pool_->usable()) pool_.reset();
  plain_.resize(block_size_);
}

BlockStream::~BlockStream() = default;

bool BlockStream::Deliver(std::string_view stored) {
  ++blocks_;
  return sink_(stored);
}

bool BlockStream::EndBlock() {
  if (failed_) return false;
  if (fill_ == 0) return true;
  plain_.resize(fill_);
  fill_ = 0;
  if (!pool_) {
    try {
      EncodeBlockInto(plain_, encoding_, stored_);
    } catch (const std::exception& e) {
      error_ = EncodeFailure(e);
      failed_ = true;
      return false;
    }
    plain_.resize(block_size_);
    if (!Deliver(stored_)) failed_ = true;
    return !failed_;
  }
  if (!pool_->Submit(plain_)) {
    failed_ = true;
    return false;
  }
  plain_.resize(block_size_);
  return true;
}

bool BlockStream::BeginRecord(uint32_t length) {
  if (fill_ > 0 && block_size_ - fill_ < 4 && !EndBlock()) return false;
  uint8_t bytes[4] = {uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16), uint8_t(length >> 24)};
  return Append(bytes, 4);
}

bool BlockStream::Append(const void* data, size_t length) {
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    size_t room = 0;
    char* to = Room(room);
    size_t n = std::min(room, length);
    std::memcpy(to, p, n);
    if (!Commit(n)) return false;
    p += n;
    length -= n;
  }
  return !failed_;
}

char* BlockStream::Room(size_t& room) {
  room = block_size_ - fill_;
  return plain_.data() + fill_;
}

bool BlockStream::Commit(size_t length) {
  if (failed_) return false;
  fill_ += std::min(length, block_size_ - fill_);
  return fill_ < block_size_ || EndBlock();
}

bool BlockStream::Finish() {
  if (!EndBlock()) return false;
  if (pool_ && !pool_->Drain()) failed_ = true;
  return !failed_;
}

}  // namespace orv
