// Packs a loaded product into an installer: the setup script, one file
// record per product file, the block stream, and a final check that reads
// the result back with the engine's own archive code (built for the host),
// so a tool run never leaves an installer the engine would call corrupt.
//
// The installer is written straight into its file: each product file is
// read into the block being filled, the blocks are encoded a bounded number
// ahead (block_compressor.h) and written as they come, and the header, the
// engine's front and the PE checksum are written last, when their values
// are known. Nothing of the product's size is held in memory; the peak is
// the bound of BlockStream plus the engine, the setup script and the list
// of files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "packer/installer_reader.h"
#include "packer/product_file.h"

namespace orv {

struct PackProgress {
  // Called once at the start with zeros, as the bytes of the files are
  // read, and after each file.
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

// Writes the installer into fd, an empty file open for reading and writing,
// and reads it back. False with a message (the file's contents are then
// undefined).
bool PackProduct(const Product& product, std::span<const uint8_t> engine, int fd, PackResult& result,
                 std::string& error, const PackProgress* progress = nullptr);

// The same into memory (tests and small products): packed through a
// temporary file.
bool PackProduct(const Product& product, std::span<const uint8_t> engine, std::vector<uint8_t>& installer,
                 PackResult& result, std::string& error, const PackProgress* progress = nullptr);

// Every file a product was made from: the product file, the files it names
// and the other files it read (tables, pictures, icons, texts).
std::vector<std::filesystem::path> ProductInputs(const Product& product);

// Why output cannot be written, as a reason after "cannot write "output": "
// (empty: it can): it is a folder, a device or another special file (the
// output is replaced by a rename), or it is
// the same file (same device and inode, whatever the name) as one of the
// inputs, so that writing it would destroy what it is made from.
std::string OutputProblem(const std::filesystem::path& output, const std::vector<std::filesystem::path>& inputs);

// PackProduct into output: refuses an output that OutputProblem names,
// writes under a temporary name beside it and renames at the end, so a
// failed run never leaves a file under the output's name (nor a temporary
// one). Errors name the file and the system's reason. last_step, when given,
// is run on the written temporary file before the rename (signing): its
// failure, with its error, leaves nothing either.
using LastStep = std::function<bool(const std::filesystem::path& written, std::string& error)>;
bool WriteInstaller(const Product& product, std::span<const uint8_t> engine,
                    const std::vector<std::filesystem::path>& inputs, const std::filesystem::path& output,
                    PackResult& result, std::string& error, const PackProgress* progress = nullptr,
                    const LastStep& last_step = {});

}  // namespace orv
