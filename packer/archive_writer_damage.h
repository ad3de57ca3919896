// A catalogue of damaged archives, one per error code of the container and
// the stream, built with the low-level writer API. The host tests and the
// end-to-end tool both take their fixtures from here, so every code is
// reachable from one small, named edit of a sound installer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "packer/archive_writer.h"

namespace orv {

struct ArchiveDamage {
  const char* name;
  // The error code the installer must report, or kVersionMismatch.
  int code;
  // How the sound installer is built and read for this case.
  bool compress_blocks = true;   // writer setting
  bool read_compressed = true;   // the script's ProductFlags bit 5 as the reader sees it
  bool check_engine = false;     // ProductFlags bit 32
  bool from_file = false;        // the data-source byte
  // Edits of the pieces before they are joined, and of the packed file. A
  // file edit that a system loader would refuse (PE header damage) is one
  // the engine sees only in the file it opened, not in the running image.
  void (*edit_parts)(ArchiveParts& parts) = nullptr;
  void (*edit_file)(std::vector<uint8_t>& file) = nullptr;
  bool loader_would_refuse = false;
};

const std::vector<ArchiveDamage>& ArchiveDamageCatalogue();
const ArchiveDamage* FindArchiveDamage(const std::string& name);

// The .setup entry's file offset in a packed installer (0 when absent).
uint32_t SetupEntryOffset(const std::vector<uint8_t>& file);

}  // namespace orv
