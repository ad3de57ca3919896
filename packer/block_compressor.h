// Encodes data-area blocks on all cores: each block is deflated (optional)
// and enciphered (optional) on its own, so the result depends only on the
// inputs and settings, never on the number of threads or their timing.
//
// BlockStream is the packer's pipeline: the record stream goes in as it is
// read, is cut into blocks, the blocks are encoded on worker threads and
// handed to a sink in their order. At most a fixed number of blocks is in
// flight (read, being encoded, or waiting for their turn), so the memory
// it holds is about
//
//   2 x kBlocksInFlightPerThread x threads x block size   (plain + stored)
//   + threads x 300 KiB                                    (zlib's state)
//
// whatever the size of the stream (measured for the whole tool: 10 MiB and
// about 4.3 block sizes per thread; bench/pack.sh).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "archive/blowfish.h"

namespace orv {

struct BlockEncoding {
  bool compress = true;
  int level = 9;                       // zlib level 0 .. 9
  const Blowfish* cipher = nullptr;    // null: not enciphered
  int threads = 0;                     // 0: DefaultThreads()
};

// One block as stored: [encipher]([deflate](plain)).
std::string EncodeBlock(const std::string& plain, const BlockEncoding& encoding);
// The same into a buffer that keeps its capacity from block to block.
void EncodeBlockInto(const std::string& plain, const BlockEncoding& encoding, std::string& stored);

// zlib stream (window bits 15) of the bytes at the level.
std::string DeflateBytes(const void* data, size_t length, int level);

int HardwareThreads();
// The threads used when none are given: every core, at most kMaxDefaultThreads,
// so that the memory bound above stays small on large machines.
constexpr int kMaxDefaultThreads = 16;
int DefaultThreads();

// Blocks in flight per thread: enough that no worker waits while the next
// block is read.
constexpr int kBlocksInFlightPerThread = 2;

class BlockStream {
 public:
  // Receives each stored block, in order; false stops the stream (the sink
  // sets the error text through its own means). With more than one thread
  // the sink runs on a delivery thread of the stream's own, beside the
  // caller's, one block at a time; every call has returned once Finish
  // returns or the stream is destroyed.
  using Sink = std::function<bool(std::string_view stored)>;

  // block_size: plain bytes per block (at least 16).
  BlockStream(size_t block_size, const BlockEncoding& encoding, Sink sink);
  ~BlockStream();
  BlockStream(const BlockStream&) = delete;
  BlockStream& operator=(const BlockStream&) = delete;

  // The 4-byte length of the next record. A block cut never falls inside it:
  // when fewer than 4 bytes are left in the block, the block ends before it.
  bool BeginRecord(uint32_t length);
  // Bytes of the record stream.
  bool Append(const void* data, size_t length);
  // Room left in the current block (at least 1 byte), to be filled in place
  // and then committed: reads land in the block without a copy.
  char* Room(size_t& room);
  bool Commit(size_t length);
  // Ends the last block and waits for every block to reach the sink.
  bool Finish();

  int blocks() const { return blocks_; }
  // Why the stream stopped: an encoding failure; empty when the sink did.
  // Read it once the stream has stopped (a call answered false).
  const std::string& error() const { return error_; }

 private:
  struct Pool;
  bool EndBlock();
  bool Deliver(std::string_view stored);

  size_t block_size_;
  BlockEncoding encoding_;
  Sink sink_;
  std::unique_ptr<Pool> pool_;  // null with one thread: blocks are encoded in place
  std::string plain_;           // the block being filled (block_size_ bytes)
  size_t fill_ = 0;             // how many of them are used
  std::string stored_;          // its encoding, with one thread
  int blocks_ = 0;
  bool failed_ = false;
  std::string error_;
};

}  // namespace orv
