/*
 * Pieces wait in a queue until a growing copy of the record's start yields the fields. The waiting
 * pieces are then replayed through Split, and later ones go there directly. Split relies on pieces
 * arriving in order, since added_ alone gives their record offset.
 */
#include "archive/record_pieces.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "archive/pe_image.h"

namespace orv {

// The size table is kept as a view and used in Add, so it must stay alive until the fields are
// read.
PiecewiseFileRecord::PiecewiseFileRecord(int index, std::span<const int32_t> sizes, int64_t length)
    : index_(index), sizes_(sizes), length_(length) {}

void PiecewiseFileRecord::FillHead() {
  const int64_t want = std::min(want_, added_);
  int64_t at = 0;
  for (const RecordView& piece : waiting_) {
    if (head_.length() >= want) break;
    const int64_t n = static_cast<int64_t>(piece.bytes.size());
    // Bytes copied by an earlier call are skipped: with 4096 in head_ and pieces of 3000, copying
    // resumes 1096 bytes into the second.
    if (at + n > head_.length()) {
      const int64_t from = head_.length() - at;
      const int64_t take = std::min(n - from, want - head_.length());
      head_.Append(piece.bytes.data() + from, static_cast<int>(take));
    }
    at += n;
  }
}

int PiecewiseFileRecord::Add(RecordView piece) {
  const int64_t at = added_;
  added_ += static_cast<int64_t>(piece.bytes.size());
  if (has_fields_) {
    Split(std::move(piece), at);
    return 0;
  }
  waiting_.push_back(std::move(piece));
  for (;;) {
    FillHead();
    if (head_.length() < std::min(want_, length_) && added_ < length_) return 0;  // not enough yet
    int code = ReadFileRecordFields(std::span<const uint8_t>(head_.bytes(), static_cast<size_t>(head_.length())),
                                    length_, index_, sizes_, record_, &contents_at_, &size_);
    if (code == kMoreRecordBytes) {
      // Long fields (or damaged ones): read them again from more bytes.
      want_ *= 4;
      // Bytes already waiting are tried at once, now up to 16384 after the first 4096; otherwise
      // the next piece has to bring more.
      if (head_.length() < added_) continue;
      return 0;
    }
    if (code) return code;
    break;
  }
  has_fields_ = true;
  head_.Release();
  int64_t offset = 0;
  std::deque<RecordView> added = std::move(waiting_);
  waiting_.clear();
  for (RecordView& p : added) {
    const int64_t n = static_cast<int64_t>(p.bytes.size());
    Split(std::move(p), offset);
    offset += n;
  }
  return 0;
}

// With contents at 100 and size 1000, a piece of 52 bytes at 1050 gives 50 content bytes and the
// first two checksum bytes; the next piece supplies the rest.
void PiecewiseFileRecord::Split(RecordView piece, int64_t at) {
  const int64_t n = static_cast<int64_t>(piece.bytes.size());
  const int64_t contents_end = contents_at_ + size_;
  // The part of the checksum field that lies in this piece.
  for (int64_t k = std::max(at, contents_end); k < std::min(at + n, contents_end + 4); ++k)
    stored_[stored_have_++] = piece.bytes[static_cast<size_t>(k - at)];
  if (stored_have_ == 4) record_.checksum = LoadU32(stored_);
  const int64_t from = std::max(at, contents_at_);
  const int64_t to = std::min(at + n, contents_end);
  if (from >= to) return;
  piece.bytes = piece.bytes.subspan(static_cast<size_t>(from - at), static_cast<size_t>(to - from));
  // Summing here, before the piece is queued, lets the caller take and drop contents without
  // affecting Finish.
  sum_.Add(piece.bytes.data(), piece.bytes.size());
  contents_.push_back(std::move(piece));
}

bool PiecewiseFileRecord::TakeContents(RecordView& piece) {
  if (contents_.empty()) return false;
  piece = std::move(contents_.front());
  contents_.pop_front();
  return true;
}

int PiecewiseFileRecord::Finish() const {
  if (!has_fields_ || !complete() || stored_have_ != 4) return kErrFileChecksum;
  return sum_.value() == record_.checksum ? 0 : kErrFileChecksum;
}

}  // namespace orv
