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
// encoded by whichever worker is free, and delivered in order again. A slot
// is reused only after its block was delivered, which bounds what is held.

struct BlockStream::Pool {
  enum class State { kFree, kQueued, kDone };
  struct Slot {
    std::string plain;
    std::string stored;
    State state = State::kFree;
    std::string error;  // set when encoding failed
  };

  Pool(int threads, const BlockEncoding& encoding)
      : encoding(encoding), slots(static_cast<size_t>(threads * kBlocksInFlightPerThread)) {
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
  }

  ~Pool() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stop = true;
    }
    work_ready.notify_all();
    for (std::thread& w : workers) w.join();
  }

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

  // Hands the filled buffer to the next slot (the caller gets the slot's
  // old buffer back). The slot must be free.
  void Submit(std::string& plain) {
    Slot& slot = slots[submitted % slots.size()];
    slot.plain.swap(plain);
    {
      std::lock_guard<std::mutex> lock(mutex);
      slot.state = State::kQueued;
      queue.push_back(submitted % slots.size());
    }
    ++submitted;
    work_ready.notify_one();
  }

  // The oldest block not yet delivered, when it is encoded (wait: until it
  // is); null when there is none or it is not ready.
  Slot* Oldest(bool wait) {
    if (delivered == submitted) return nullptr;
    Slot& slot = slots[delivered % slots.size()];
    std::unique_lock<std::mutex> lock(mutex);
    if (wait) done.wait(lock, [&] { return slot.state == State::kDone; });
    return slot.state == State::kDone ? &slot : nullptr;
  }

  void Release(Slot& slot) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      slot.state = State::kFree;
    }
    ++delivered;
  }

  bool Full() const { return submitted - delivered == slots.size(); }

  const BlockEncoding encoding;
  std::vector<Slot> slots;
  std::vector<std::thread> workers;
  std::mutex mutex;
  std::condition_variable work_ready;
  std::condition_variable done;
  std::deque<size_t> queue;
  bool stop = false;
  size_t submitted = 0;  // blocks handed to the pool (caller's thread only)
  size_t delivered = 0;  // blocks given to the sink (caller's thread only)
};

BlockStream::BlockStream(size_t block_size, const BlockEncoding& encoding, Sink sink)
    : block_size_(std::max<size_t>(block_size, 16)), encoding_(encoding), sink_(std::move(sink)) {
  if (encoding_.threads <= 0) encoding_.threads = DefaultThreads();
  if (encoding_.threads > 1) pool_ = std::make_unique<Pool>(encoding_.threads, encoding_);
  if (pool_ && pool_->workers.empty()) pool_.reset();
  plain_.resize(block_size_);
}

BlockStream::~BlockStream() = default;

bool BlockStream::Deliver(std::string_view stored) {
  ++blocks_;
  if (!sink_(stored)) failed_ = true;
  return !failed_;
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
    return Deliver(stored_);
  }
  // Make room: the slot to fill next holds the oldest block; blocks that
  // are ready go out on the way.
  while (pool_->Full() || pool_->Oldest(false))
    if (!DeliverOldest()) return false;
  pool_->Submit(plain_);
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

bool BlockStream::DeliverOldest() {
  Pool::Slot* slot = pool_->Oldest(true);
  if (!slot->error.empty()) {
    error_ = slot->error;
    failed_ = true;
    return false;
  }
  bool delivered = Deliver(slot->stored);
  pool_->Release(*slot);
  return delivered;
}

bool BlockStream::Finish() {
  if (!EndBlock()) return false;
  while (pool_ && pool_->submitted != pool_->delivered)
    if (!DeliverOldest()) return false;
  return !failed_;
}

}  // namespace orv
