#include "packer/product_file_build.h"

#include <fstream>

#include "archive/archive_errors.h"
#include "archive/container_check.h"
#include "archive/install_state.h"
#include "archive/stream.h"
#include "packer/script_writer.h"

namespace orv {

bool PackProduct(const Product& product, std::span<const uint8_t> engine, std::vector<uint8_t>& installer,
                 PackResult& result, std::string& error, const PackProgress* progress) {
  result = PackResult();
  std::string script;
  ScriptWriteError script_error;
  if (!WriteScript(product.settings, product.lists, product.messages, script, script_error)) {
    error = "setup script: " + script_error.text;
    return false;
  }
  result.script_bytes = static_cast<int64_t>(script.size());

  ArchiveWriter writer(product.archive);
  writer.SetScript(script);
  int64_t total = 0;
  for (const ProductFileEntry& f : product.files) total += f.size;
  const int count = static_cast<int>(product.files.size());
  if (progress && progress->callback) progress->callback(0, count, 0, total, progress->context);
  std::string record;
  std::string contents;
  for (int i = 0; i < count; ++i) {
    const ProductFileEntry& f = product.files[i];
    std::ifstream in(f.source, std::ios::binary);
    if (!in) {
      error = "cannot read \"" + f.source.string() + "\"";
      return false;
    }
    contents.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
      error = "cannot read \"" + f.source.string() + "\"";
      return false;
    }
    if (!WriteFileRecord(f.record, {reinterpret_cast<const uint8_t*>(contents.data()), contents.size()}, record,
                         script_error)) {
      error = "\"" + f.source.string() + "\": " + script_error.text;
      return false;
    }
    writer.AddRecord(record, static_cast<int32_t>(contents.size()));
    result.input_bytes += static_cast<int64_t>(contents.size());
    if (progress && progress->callback) progress->callback(i + 1, count, result.input_bytes, total, progress->context);
  }
  ArchiveParts parts;
  if (!writer.Finish(parts, error)) return false;
  result.data_bytes = static_cast<int64_t>(parts.data_area.size());
  // The engine carries the product's icon and version information.
  std::vector<uint8_t> identified;
  if (!ApplyIdentity(engine, product.identity, identified, error)) return false;
  if (!BuildInstaller(identified, parts, installer, error)) return false;
  result.files = count;
  result.blocks = writer.block_count();
  result.output_bytes = static_cast<int64_t>(installer.size());

  // Read it back as the engine will.
  InstallerContents check;
  std::string what;
  if (int code = ReadInstaller(installer, check, what)) {
    error = "the written installer does not pass the engine's checks (error " + std::to_string(code) + ": " + what +
            "); nothing was written";
    installer.clear();
    return false;
  }
  return true;
}

int ReadInstaller(std::span<const uint8_t> file, InstallerContents& out, std::string& what) {
  std::vector<uint8_t> image;
  if (!MapImageLikeLoader(file, image)) {
    what = "not a 32-bit Windows executable the system could load";
    return kErrNewHeaderOffset;
  }
  MemoryImageFile f(file);
  // The data area's reading depends on the script (data source, compressed
  // blocks, engine checksum), so the script is read first.
  ArchiveCheckOptions first;
  ArchiveCheckResult pass1;
  int code = CheckArchive(f, image, first, pass1);
  out.header = pass1.header;
  out.section = pass1.section;
  if (pass1.script.empty()) {
    what = code == kNoInstallationData ? "there is no .setup section" : "the archive header or script";
    return code ? code : kErrScriptInflate;
  }
  InstallState local;
  InstallState& state = out.state ? *out.state : local;
  ScriptReader reader(String::FromBytes(pass1.script.data(), pass1.script.size()));
  ScriptContext context;
  context.script_word = pass1.header.script_word;
  context.product_flags2 = pass1.header.product_flags2;
  context.observer = out.observer;
  out.script = pass1.script;
  if (int c = ReadScript(reader, context, state, ScriptLoadHooks())) {
    what = "the setup script";
    return c;
  }
  ArchiveCheckOptions second;
  second.from_file = state.settings.data_source != 0;
  second.product_flags = state.settings.product_flags;
  second.keep_records = true;
  ArchiveCheckResult pass2;
  if (int c = CheckArchive(f, image, second, pass2)) {
    what = "the archive container or data area";
    return c;
  }
  out.block_count = pass2.block_count;
  out.engine_image_length = pass2.engine_image_length;
  out.records = std::move(pass2.records);
  out.files.resize(out.records.size());
  static thread_local String keep;
  for (size_t i = 0; i < out.records.size(); ++i) {
    // The record is read from a String, as the engine holds it; the
    // contents view is then pointed at the kept std::string.
    keep = String::FromBytes(out.records[i].data(), out.records[i].size());
    if (int c = ReadFileRecord(keep, static_cast<int>(i), pass2.header.file_sizes, out.files[i])) {
      what = "file record " + std::to_string(i + 1);
      return c;
    }
    size_t offset = static_cast<size_t>(out.files[i].contents.data() - keep.bytes());
    out.files[i].contents = std::span<const uint8_t>(
        reinterpret_cast<const uint8_t*>(out.records[i].data()) + offset, out.files[i].contents.size());
  }
  return 0;
}

}  // namespace orv
