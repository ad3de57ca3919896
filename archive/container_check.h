// Every check of the archive layer in the engine's order, over a program
// file and its mapped image, answering a code instead of ending the process:
// for the packaging tool's self-check, the fuzzer and the benchmarks.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "archive/container.h"
#include "archive/pe_image.h"

namespace orv {

struct ArchiveCheckOptions {
  bool from_file = false;        // the script's data-source byte is not 0
  uint64_t product_flags = 0;    // bit 5: compressed blocks, bit 32: engine checksum
  bool keep_records = false;     // copy the records into the result
};

struct ArchiveCheckResult {
  ArchiveHeader header;
  SetupSection section;
  std::string script;            // the decoded script
  std::vector<std::string> records;
  int64_t record_bytes = 0;
  int record_count = 0;
  int block_count = 0;
  int64_t engine_image_length = 0;
};

// 0 when the archive passes, else the error code (or kNoInstallationData,
// kVersionMismatch, kDataAreaReadFailed). Reads header().file_count records.
int CheckArchive(ImageFile& file, std::span<const uint8_t> module_image, const ArchiveCheckOptions& options,
                 ArchiveCheckResult& result);

}  // namespace orv
