// A file record that spans decoded blocks, read as its pieces come from the
// read-ahead (BlockPrefetcher::BeginRecord and NextPiece) without joining
// them: the fields from a copy of the record's first bytes, the contents as
// views into their blocks, and the contents' checksum summed as they pass.
// So a file of any size is written from the blocks it lies in, one block at
// a time, and never held whole.
//
// The answers are those of ReadFileRecord on the joined record, with one
// difference of time: a contents checksum that differs shows only once
// every piece is in (Finish), after the contents have been handed on. Its
// user must therefore be able to drop what it did with them (a file
// written from the pieces is deleted, or never moved into place).
// Portable: tested on the host against ReadFileRecord.
#pragma once

#include <cstdint>
#include <deque>
#include <span>

#include "archive/block_prefetch.h"
#include "archive/items.h"
#include "support/br_core.h"

namespace orv {

class PiecewiseFileRecord {
 public:
  // Record index (from 0), the header's size table, and the record's
  // length R as BeginRecord found it.
  PiecewiseFileRecord(int index, std::span<const int32_t> sizes, int64_t length);

  // Adds the record's next piece (in order; together they are the record's
  // R bytes). The fields are read as soon as the pieces hold them: 0, or the
  // file-record code of fields that are damaged.
  int Add(RecordView piece);
  // Whether the fields are read: record() then holds them (its contents
  // view stays empty; contents_size() tells their length).
  bool has_fields() const { return has_fields_; }
  FileRecord& record() { return record_; }
  int32_t contents_size() const { return size_; }
  // Where the contents begin in the record's bytes.
  int64_t contents_at() const { return contents_at_; }
  // The next piece of the contents among the pieces added, a view that
  // holds its block; false when the pieces added hold no more.
  bool TakeContents(RecordView& piece);
  // Whether all of the record's bytes were added.
  bool complete() const { return added_ == length_; }
  // Once complete: 0 when the contents' checksum is the one stored after
  // them, else kErrFileChecksum (also when the record is not complete).
  int Finish() const;

 private:
  // Sorts a piece at record offset at into contents and checksum bytes.
  void Split(RecordView piece, int64_t at);
  // Copies the first want_ bytes of the pieces added into head_ (fewer when
  // fewer were added).
  void FillHead();

  const int index_;
  const std::span<const int32_t> sizes_;
  const int64_t length_;
  int64_t added_ = 0;
  bool has_fields_ = false;
  FileRecord record_;
  int64_t contents_at_ = 0;
  int32_t size_ = 0;
  // Before the fields are read: every piece added, and a copy of the
  // record's first bytes, of which the fields need want_ or more.
  std::deque<RecordView> waiting_;
  String head_;
  int64_t want_ = 4096;
  std::deque<RecordView> contents_;
  ChecksumStream sum_;
  uint8_t stored_[4] = {};
  int stored_have_ = 0;
};

}  // namespace orv
