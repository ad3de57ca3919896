#include "packer/product_file_build.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#include "archive/archive_errors.h"
#include "archive/pe_image.h"
#include "packer/archive_writer.h"
#include "packer/block_compressor.h"
#include "packer/pe_writer.h"
#include "packer/script_writer.h"

namespace orv {

namespace fs = std::filesystem;

namespace {

std::string Quote(const fs::path& p) {
  std::string text = "\"";
  text += p.string();
  text += '"';
  return text;
}

bool WriteAt(int fd, int64_t offset, const void* data, size_t length) {
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    ssize_t n = pwrite(fd, p, length, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    p += n;
    offset += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// Reads the contents of one product file into the block stream, with their
// checksum; the size must still be the one the product was loaded with.
bool StreamContents(const ProductFileEntry& f, BlockStream& stream, ChecksumStream& sum, std::string& error,
                    const std::function<void(int64_t)>& on_read) {
  int in = open(f.source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    error = "cannot read " + Quote(f.source) + ": " + std::strerror(errno);
    return false;
  }
  struct stat st;
  bool ok = fstat(in, &st) == 0;
  if (ok && st.st_size != f.size) {
    error = Quote(f.source) + " changed while the product was packed (" + std::to_string(f.size) +
            " bytes when it was listed, " + std::to_string(st.st_size) + " now)";
    close(in);
    return false;
  }
  int64_t left = f.size;
  while (ok && left > 0) {
    size_t room = 0;
    char* to = stream.Room(room);
    ssize_t n = read(in, to, static_cast<size_t>(std::min<int64_t>(left, int64_t(room))));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = "cannot read " + Quote(f.source) + ": " +
              (n == 0 ? std::string("the file ended early (it changed while the product was packed)")
                      : std::string(std::strerror(errno)));
      close(in);
      return false;
    }
    sum.Add(to, static_cast<size_t>(n));
    left -= n;
    on_read(n);
    if (!stream.Commit(static_cast<size_t>(n))) {
      close(in);
      return false;
    }
  }
  if (!ok) error = "cannot read " + Quote(f.source) + ": " + std::strerror(errno);
  close(in);
  return ok;
}

// PackProduct, naming the output as name in its messages.
bool PackNamed(const Product& product, std::span<const uint8_t> engine, int fd, PackResult& result,
               std::string& error, const PackProgress* progress, const std::string& name) {
  result = PackResult();
  auto write_failed = [&] {
    error = "cannot write " + name + ": " + std::strerror(errno);
    return false;
  };
  std::string script;
  ScriptWriteError script_error;
  if (!WriteScript(product.settings, product.lists, product.messages, script, script_error)) {
    error = "setup script: " + script_error.text;
    return false;
  }
  result.script_bytes = static_cast<int64_t>(script.size());

  const ArchiveSettings& settings = product.archive;
  uint8_t key[kCipherKeyBytes];
  ChooseArchiveKey(settings, script, key);
  std::vector<int32_t> sizes;
  sizes.reserve(product.files.size());
  int64_t total = 0;
  for (const ProductFileEntry& f : product.files) {
    sizes.push_back(static_cast<int32_t>(std::min<int64_t>(f.size, INT32_MAX)));
    total += f.size;
  }
  ArchiveParts parts;
  if (!StartArchive(settings, script, key, sizes, parts, error)) return false;
  script = std::string();
  ArchiveHeader& h = parts.header;
  const int64_t script_length = h.script_length;

  // The engine carries the product's icon and version information.
  std::vector<uint8_t> identified;
  if (!ApplyIdentity(engine, product.identity, identified, error)) return false;

  // The data area goes where it will stay: after the engine's front, the
  // header and the stored script, whose lengths are known now.
  SectionPlan plan;
  if (!PlanSection(identified, kSetupSectionName, 1, plan, error)) return false;
  const int64_t data_start = int64_t(plan.pointer_to_raw_data) + h.header_length + script_length;
  const int64_t limit = DataAreaLimit(h.header_length, script_length);
  ChecksumStream area;
  // The PE checksum is summed as the pieces are written, in any order: the
  // installer is not read again for it.
  PeChecksum pe_sum(PeChecksumOffset(plan.new_header_offset));
  Blowfish cipher;
  if (h.enciphered()) cipher = MakeCipher(key);
  // The data area is read back and checked block by block as it reaches
  // the file, beside the compression; what is left for the end is the
  // header, the script and the engine's front.
  DataAreaFollower follower(fd, data_start, sizes, h.enciphered() ? &cipher : nullptr, settings.compress_blocks);
  auto sink = [&](std::string_view stored) {
    uint8_t frame[8];
    StoreU32(frame, static_cast<uint32_t>(stored.size()));
    StoreU32(frame + 4, Checksum(stored.data(), stored.size()));
    const int64_t at = data_start + area.length();
    area.Add(frame, 8);
    area.Add(stored.data(), stored.size());
    if (area.length() > limit) {
      error = "the installer's data would pass the format's limit of 2 GiB (the files take more than that stored)";
      return false;
    }
    if (!WriteAt(fd, at, frame, 8) || !WriteAt(fd, at + 8, stored.data(), stored.size())) return write_failed();
    pe_sum.Add(static_cast<uint64_t>(at), frame, 8);
    pe_sum.Add(static_cast<uint64_t>(at + 8), reinterpret_cast<const uint8_t*>(stored.data()), stored.size());
    follower.Written(area.length());
    return true;
  };
  BlockEncoding encoding;
  encoding.compress = settings.compress_blocks;
  encoding.level = settings.compression_level;
  encoding.cipher = h.enciphered() ? &cipher : nullptr;
  encoding.threads = settings.threads;
  // Released before the installer is read back, so that the compression's
  // blocks and the read-back's never add up.
  auto stream = std::make_unique<BlockStream>(static_cast<size_t>(std::max(settings.block_size, 16)), encoding, sink);
  auto stream_failed = [&] {
    if (!stream->error().empty()) error = stream->error();
    return false;
  };

  const int count = static_cast<int>(product.files.size());
  auto report = [&](int done) {
    if (progress && progress->callback) progress->callback(done, count, result.input_bytes, total, progress->context);
  };
  report(0);
  std::string fields;
  for (int i = 0; i < count; ++i) {
    const ProductFileEntry& f = product.files[i];
    if (f.size > kMaxFileContents) {
      error = Quote(f.source) + " is larger than 1 GiB, the limit of one file";
      return false;
    }
    // The record's fields: the record of empty contents without its checksum.
    if (!WriteFileRecord(f.record, {}, fields, script_error)) {
      error = Quote(f.source) + ": " + script_error.text;
      return false;
    }
    fields.resize(fields.size() - 4);
    ChecksumStream contents;
    if (!stream->BeginRecord(static_cast<uint32_t>(fields.size() + size_t(f.size) + 4)) ||
        !stream->Append(fields.data(), fields.size()))
      return stream_failed();
    if (!StreamContents(f, *stream, contents, error, [&](int64_t n) {
          result.input_bytes += n;
          report(i);
        })) {
      if (error.empty()) stream_failed();
      return false;
    }
    uint8_t checksum[4];
    StoreU32(checksum, contents.value());
    if (!stream->Append(checksum, 4)) return stream_failed();
    report(i + 1);
  }
  if (!stream->Finish()) return stream_failed();
  result.blocks = stream->blocks();
  stream.reset();
  CheckedDataArea checked;
  std::string what;
  if (int code = follower.Finish(area.length(), checked, what)) {
    error = "the written installer does not pass the engine's checks (error " + std::to_string(code) + ": " + what +
            "); nothing was written";
    return false;
  }

  // Now the lengths are known: the header, the engine's front with its
  // checksum, the section's padding, and last the PE checksum over it all.
  if (!SetDataAreaFields(h, script_length, area.length(), area.value(), error)) return false;
  const uint32_t payload = static_cast<uint32_t>(h.payload_length);
  if (!PlanSection(identified, kSetupSectionName, payload, plan, error)) return false;
  h.engine_checksum = EngineChecksum(plan.front, plan.new_header_offset);
  const uint64_t pe_field = PeChecksumOffset(plan.new_header_offset);
  std::memset(plan.front.data() + pe_field, 0, 4);
  const std::string header = SerializeHeader(h);
  const int64_t file_size = int64_t(plan.pointer_to_raw_data) + plan.size_of_raw_data;
  if (!WriteAt(fd, 0, plan.front.data(), plan.front.size()) ||
      !WriteAt(fd, plan.pointer_to_raw_data, header.data(), header.size()) ||
      !WriteAt(fd, int64_t(plan.pointer_to_raw_data) + h.header_length, parts.stored_script.data(),
               parts.stored_script.size()) ||
      ftruncate(fd, file_size) != 0)
    return write_failed();
  // The rest of the file is the zero padding of the section, which adds
  // nothing to the sum.
  pe_sum.Add(0, plan.front.data(), plan.front.size());
  pe_sum.Add(plan.pointer_to_raw_data, reinterpret_cast<const uint8_t*>(header.data()), header.size());
  pe_sum.Add(uint64_t(plan.pointer_to_raw_data) + h.header_length,
             reinterpret_cast<const uint8_t*>(parts.stored_script.data()), parts.stored_script.size());
  uint8_t field[4];
  StoreU32(field, pe_sum.Finish(static_cast<uint64_t>(file_size)));
  if (!WriteAt(fd, static_cast<int64_t>(pe_field), field, 4)) return write_failed();

  result.files = count;
  result.data_bytes = area.length();
  result.output_bytes = file_size;

  // Read it back as the engine will (the data area's blocks and records
  // were, as they were written).
  FdImageFile back(fd);
  InstallerContents check;
  check.checked_area = &checked;
  if (int code = ReadInstaller(back, check, what)) {
    error = "the written installer does not pass the engine's checks (error " + std::to_string(code) + ": " + what +
            "); nothing was written";
    return false;
  }
  return true;
}

}  // namespace

bool PackProduct(const Product& product, std::span<const uint8_t> engine, int fd, PackResult& result,
                 std::string& error, const PackProgress* progress) {
  return PackNamed(product, engine, fd, result, error, progress, "the installer");
}

bool PackProduct(const Product& product, std::span<const uint8_t> engine, std::vector<uint8_t>& installer,
                 PackResult& result, std::string& error, const PackProgress* progress) {
  installer.clear();
  std::FILE* temporary = std::tmpfile();
  if (!temporary) {
    error = std::string("cannot create a temporary file: ") + std::strerror(errno);
    return false;
  }
  const int fd = fileno(temporary);
  bool ok = PackNamed(product, engine, fd, result, error, progress, "a temporary file");
  if (ok) {
    installer.resize(static_cast<size_t>(result.output_bytes));
    FdImageFile back(fd);
    ok = back.ReadAt(0, installer.data(), static_cast<int>(installer.size()));
    if (!ok) error = std::string("cannot read a temporary file: ") + std::strerror(errno);
  }
  std::fclose(temporary);
  if (!ok) installer.clear();
  return ok;
}

std::vector<fs::path> ProductInputs(const Product& product) {
  std::vector<fs::path> inputs;
  inputs.push_back(product.file);
  inputs.insert(inputs.end(), product.inputs.begin(), product.inputs.end());
  for (const ProductFileEntry& f : product.files) inputs.push_back(f.source);
  return inputs;
}

std::string OutputProblem(const fs::path& output, const std::vector<fs::path>& inputs) {
  struct stat out;
  if (stat(output.c_str(), &out) != 0) return std::string();  // a new file is no input
  // The installer replaces the output by a rename: only a file may be
  // replaced, never a folder or a device.
  if (S_ISDIR(out.st_mode)) return "it is a folder";
  if (S_ISCHR(out.st_mode) || S_ISBLK(out.st_mode)) return "it is a device, not a file";
  if (!S_ISREG(out.st_mode)) return "it is not a regular file";
  for (const fs::path& input : inputs) {
    struct stat in;
    if (stat(input.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino)
      return (input.string() == output.string() ? std::string("it is one of the inputs")
                                                : "it is the input " + Quote(input) + " under another name") +
             "; writing it would destroy what the installer is made from";
  }
  return std::string();
}

bool WriteInstaller(const Product& product, std::span<const uint8_t> engine, const std::vector<fs::path>& inputs,
                    const fs::path& output, PackResult& result, std::string& error, const PackProgress* progress,
                    const LastStep& last_step) {
  fs::path temporary = output;
  temporary += ".part";
  for (const fs::path& path : {output, temporary}) {
    std::string problem = OutputProblem(path, inputs);
    if (!problem.empty()) {
      error = "cannot write " + Quote(output) + ": " + problem;
      return false;
    }
  }
  // Written under a temporary name and renamed at the end, so a failed run
  // never leaves a half-written installer under the output's name; the
  // temporary file goes in every case, an exception (out of memory)
  // included.
  struct Temporary {
    const fs::path& path;
    int fd = -1;
    bool kept = false;
    ~Temporary() {
      if (fd >= 0) close(fd);
      if (!kept) unlink(path.c_str());
    }
  } file{temporary};
  file.fd = open(temporary.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (file.fd < 0) {
    file.kept = true;  // nothing was created
    error = "cannot write " + Quote(output) + ": " + std::strerror(errno);
    return false;
  }
  if (!PackNamed(product, engine, file.fd, result, error, progress, Quote(output))) return false;
  int closed = close(file.fd);
  file.fd = -1;
  if (closed == 0 && last_step && !last_step(temporary, error)) return false;
  if (closed != 0 || std::rename(temporary.c_str(), output.c_str()) != 0) {
    error = "cannot write " + Quote(output) + ": " + std::strerror(errno);
    return false;
  }
  file.kept = true;
  return true;
}

}  // namespace orv
