// Packs a loaded product into an installer: the setup script, one file
// record per product file, the archive writer, and a final check that reads
// the result back with the engine's own archive code (built for the host),
// so a tool run never leaves an installer the engine would call corrupt.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "packer/product_file.h"

namespace orv {

struct PackProgress {
  // Called after each file is added (and once at the start with zeros).
  void (*callback)(int files_done, int files_total, int64_t bytes_done, int64_t bytes_total, void* context) = nullptr;
  void* context = nullptr;
};

struct PackResult {
  int files = 0;
  int blocks = 0;
  int64_t input_bytes = 0;    // the files' contents
  int64_t script_bytes = 0;   // the decoded setup script
  int64_t data_bytes = 0;     // the data area (the files as stored)
  int64_t output_bytes = 0;   // the whole installer
};

bool PackProduct(const Product& product, std::span<const uint8_t> engine, std::vector<uint8_t>& installer,
                 PackResult& result, std::string& error, const PackProgress* progress = nullptr);

// Reads an installer with the engine's archive code: every container and
// stream check, the setup script with all its checks, and every file record
// with its contents checksum. 0 or the engine's error code (the text tells
// what failed); the script's state and the records are handed back.
struct InstallerContents {
  ArchiveHeader header;
  SetupSection section;
  InstallState* state = nullptr;  // filled when given
  const ScriptFieldObserver* observer = nullptr;  // told of every script field
  std::string script;             // the decoded setup script
  std::vector<std::string> records;
  std::vector<FileRecord> files;  // views into records
  int block_count = 0;
  int64_t engine_image_length = 0;
};
int ReadInstaller(std::span<const uint8_t> file, InstallerContents& out, std::string& what);

}  // namespace orv
