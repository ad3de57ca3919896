// Reads an installer back with the engine's archive code, in bounded
// memory: the packaging tool's check of what it wrote, and its inspect and
// verify commands.
//
// The section is found, the header parsed, the setup script decoded and
// read, and the engine image built by the engine's own functions. The data
// area is read from the file block by block: its checksum first (as the
// engine checks it before any block), then each block's frame, checksum
// and decoding (DecodeBlock), and the file records in a stream, so that a
// record is never held whole: its fields go through the engine's record
// reader, its contents only through their checksum. The error codes are the
// engine's; at most one decoded block and one stored block are in memory.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "archive/blowfish.h"
#include "archive/container.h"
#include "archive/install_state.h"
#include "archive/items.h"
#include "archive/pe_image.h"

namespace orv {

// An ImageFile over an open file descriptor (positioned reads).
class FdImageFile : public ImageFile {
 public:
  explicit FdImageFile(int fd) : fd_(fd) {}
  int64_t Size() override;
  bool ReadAt(int64_t offset, void* buffer, int length) override;

 private:
  int fd_;
};

// A data area that was checked as it was written (DataAreaFollower): where
// it lies, how it was read, and what its bytes sum to.
struct CheckedDataArea {
  int64_t offset = 0;      // file offset of its first byte
  int64_t length = 0;
  uint32_t checksum = 0;   // Checksum of its bytes as read back
  bool compressed = true;  // the blocks were inflated
  int blocks = 0;
};

struct InstallerContents {
  ArchiveHeader header;
  bool header_read = false;       // the header was found and passed its checks
  SetupSection section;
  InstallState* state = nullptr;  // filled when given
  const ScriptFieldObserver* observer = nullptr;  // told of every script field
  bool keep_contents = false;     // keep every file's contents (small installers, tests)
  // Given every piece of file i's contents as it streams past, in order
  // (before the record's checksum is compared).
  std::function<void(int index, std::span<const uint8_t> piece)> on_contents;
  std::string script;             // the decoded setup script
  // Every file record's fields and checksum; contents views into
  // file_contents[i] only with keep_contents.
  std::vector<FileRecord> files;
  std::vector<std::string> file_contents;
  int block_count = 0;
  int64_t engine_image_length = 0;
  // When given, and its place and form are those the header and script
  // give, the data area's blocks and records are taken as checked: only its
  // checksum is compared with the header's (files stays empty).
  const CheckedDataArea* checked_area = nullptr;
};

// The packaging tool's read-back of the data area while it is still being
// written: a thread of its own reads each block back from the file once the
// writer says it is there, decodes it (blocks ahead on every core) and
// checks every file record as ReadInstaller does, so that the check runs
// beside the compression instead of after it.
class DataAreaFollower {
 public:
  // The data area starts at offset of fd; sizes is the header's size table;
  // cipher (null: not enciphered) must outlive the follower.
  DataAreaFollower(int fd, int64_t offset, std::vector<int32_t> sizes, const Blowfish* cipher, bool compressed);
  ~DataAreaFollower();  // stops (what was not yet read is never checked)
  DataAreaFollower(const DataAreaFollower&) = delete;
  DataAreaFollower& operator=(const DataAreaFollower&) = delete;

  // The first length bytes of the area are in the file.
  void Written(int64_t length);
  // Nothing more comes: the area is length bytes. Waits for the check; 0 or
  // the engine's error code, what naming the part.
  int Finish(int64_t length, CheckedDataArea& checked, std::string& what);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// 0 or the engine's error code (or kNoInstallationData, kVersionMismatch,
// kDataAreaReadFailed); what tells which part failed.
int ReadInstaller(ImageFile& file, InstallerContents& out, std::string& what);
int ReadInstaller(std::span<const uint8_t> file, InstallerContents& out, std::string& what);

}  // namespace orv
