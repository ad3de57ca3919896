// orv-archive-tool: builds installers (sound or damaged) and checks them,
// over the writer core. The end-to-end tests make their fixtures with it;
// the fuzzer's seed corpus comes from it too.
//
//   orv-archive-tool build ENGINE OUT [--script FILE] [--script-size N]
//        [--product FOLDER] [--from-file] [--engine-checksum]
//        [--record FILE]... [--records N] [--record-size N] [--flags2 N]
//        [--stored] [--key HEX16] [--block-size N] [--threads N]
//        [--damage NAME] [--sound-out FILE] [--wrong-checksum N]
//   orv-archive-tool check FILE [--from-file] [--compressed] [--engine-checksum]
//   orv-archive-tool damages
//   orv-archive-tool corpus DIR
//
// Without --script the setup script is synthetic bytes of --script-size
// (enough for the archive checks, not a product). --product makes a real
// product instead: an automatic-mode script that installs the records as the
// files file1.bin, file2.bin, ... into FOLDER, with an empty message table
// (so damage shows the built-in corrupt-installer text); --from-file sets its
// data-source byte and --engine-checksum its engine checksum check. With --damage the named
// edit of the damage catalogue is applied; when the system loader would
// refuse the damaged file, --sound-out receives the sound installer to run it
// under (the engine then reads the damaged file named on its command line).
// --wrong-checksum N gives the product's file record N (from 1) a contents
// checksum that differs from its contents (error code 100 when the engine
// reads it), the rest of the installer sound.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/archive_errors.h"
#include "archive/container_check.h"
#include "archive/pe_image.h"
#include "archive/pe_image_testutil.h"
#include "packer/archive_writer.h"
#include "packer/archive_writer_damage.h"
#include "packer/script_writer.h"

namespace {

using namespace orv;

bool ReadFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool WriteFile(const std::string& path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(out);
}

// Mixed text and noise, reproducible from the seed.
std::string Synthetic(size_t n, uint32_t seed) {
  std::string s;
  s.reserve(n);
  while (s.size() < n) {
    seed = seed * 1103515245u + 12345u;
    if ((seed >> 21) & 1) s += "Orvanta synthetic payload ";
    else s.push_back(static_cast<char>(seed >> 16));
  }
  s.resize(n);
  return s;
}

int Fail(const std::string& message) {
  std::cerr << "orv-archive-tool: " << message << "\n";
  return 2;
}

std::string ResultText(int code) {
  if (code == kArchiveOk) return "ok";
  if (code == kNoInstallationData) return "no installation data";
  if (code == kVersionMismatch) return "version mismatch";
  if (code == kDataAreaReadFailed) return "data area read failed";
  return "error code " + std::to_string(code);
}

// A real product script and file records: the files' contents are the
// given records, which become file records of kind 0.
bool MakeProduct(const std::string& folder, bool compressed, bool from_file, bool engine_checksum,
                 std::string& script, std::vector<std::string>& records, std::string& why) {
  ScriptSettings settings;
  ScriptLists lists;
  MessageTable messages;
  settings.product_name = "Archive Test";
  settings.automatic_byte = 1;
  settings.default_install_dir = String(folder);
  settings.data_source = from_file ? 1 : 0;
  settings.product_flags = Mask(Pf::kNoBackgroundWindow) | (compressed ? Mask(Pf::kCompressedBlocks) : 0) |
                           (engine_checksum ? Mask(Pf::kCheckEngineChecksum) : 0);
  messages.Resize(1, 200);
  messages.languages[0] = String("English");
  ScriptWriteError error;
  if (!WriteScript(settings, lists, messages, script, error)) {
    why = "script: " + error.text;
    return false;
  }
  for (size_t i = 0; i < records.size(); ++i) {
    FileRecord file;
    file.name = String("file" + std::to_string(i + 1) + ".bin");
    file.date = DateTime{2024, 5, 17, 10, 30, 0};
    std::string out;
    const std::string& contents = records[i];
    if (!WriteFileRecord(file, {reinterpret_cast<const uint8_t*>(contents.data()), contents.size()}, out, error)) {
      why = "file record: " + error.text;
      return false;
    }
    records[i] = out;
  }
  return true;
}

int Build(int argc, char** argv) {
  if (argc < 2) return Fail("build needs ENGINE and OUT");
  std::string engine_path = argv[0], out_path = argv[1], sound_out;
  std::string script;
  bool script_given = false;
  size_t script_size = 6000, record_count = 4, record_size = 3000;
  std::vector<std::string> records;
  ArchiveSettings settings;
  const ArchiveDamage* damage = nullptr;
  std::string product_folder;
  bool from_file = false, engine_checksum = false;
  size_t wrong_checksum = 0;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error(a + " needs a value");
      return argv[++i];
    };
    if (a == "--script") {
      if (!ReadFile(value(), script)) return Fail("cannot read the script");
      script_given = true;
    } else if (a == "--script-size") script_size = std::stoul(value());
    else if (a == "--record") {
      std::string r;
      if (!ReadFile(value(), r)) return Fail("cannot read a record");
      records.push_back(r);
    } else if (a == "--records") record_count = std::stoul(value());
    else if (a == "--record-size") record_size = std::stoul(value());
    else if (a == "--flags2") settings.product_flags2 = static_cast<uint32_t>(std::stoul(value(), nullptr, 0));
    else if (a == "--stored") settings.compress_blocks = false;
    else if (a == "--block-size") settings.block_size = std::stoi(value());
    else if (a == "--threads") settings.threads = std::stoi(value());
    else if (a == "--key") {
      std::string hex = value();
      if (hex.size() != 16) return Fail("--key takes 16 hexadecimal digits");
      for (int k = 0; k < 8; ++k) settings.key[k] = static_cast<uint8_t>(std::stoul(hex.substr(2 * k, 2), nullptr, 16));
      settings.has_key = true;
    } else if (a == "--damage") {
      damage = FindArchiveDamage(value());
      if (!damage) return Fail("no such damage (see: orv-archive-tool damages)");
    } else if (a == "--sound-out") sound_out = value();
    else if (a == "--product") product_folder = value();
    else if (a == "--from-file") from_file = true;
    else if (a == "--engine-checksum") engine_checksum = true;
    else if (a == "--wrong-checksum") wrong_checksum = std::stoul(value());
    else return Fail("unknown option " + a);
  }
  std::string engine;
  if (!ReadFile(engine_path, engine)) return Fail("cannot read the engine " + engine_path);
  if (!script_given) script = Synthetic(script_size, 1);
  if (records.empty())
    for (size_t i = 0; i < record_count; ++i) records.push_back(Synthetic(record_size + i, 100 + uint32_t(i)));
  bool read_compressed = settings.compress_blocks;
  if (damage) {
    settings.compress_blocks = damage->compress_blocks;
    read_compressed = damage->read_compressed;
    from_file = from_file || damage->from_file;
    engine_checksum = engine_checksum || damage->check_engine;
  }
  std::vector<int32_t> sizes;
  for (const std::string& r : records) sizes.push_back(static_cast<int32_t>(r.size()));
  if (!product_folder.empty()) {
    std::string why;
    if (!MakeProduct(product_folder, read_compressed, from_file, engine_checksum, script, records, why))
      return Fail(why);
  }
  if (wrong_checksum) {
    if (product_folder.empty() || wrong_checksum > records.size())
      return Fail("--wrong-checksum names a file record of the product (--product)");
    records[wrong_checksum - 1].back() ^= 0x01;  // the checksum's last byte ends the record
  }

  ArchiveWriter writer(settings);
  writer.SetScript(script);
  for (size_t i = 0; i < records.size(); ++i) writer.AddRecord(records[i], sizes[i]);
  ArchiveParts parts;
  std::string error;
  if (!writer.Finish(parts, error)) return Fail(error);
  if (damage && damage->edit_parts) damage->edit_parts(parts);
  std::vector<uint8_t> installer;
  std::span<const uint8_t> engine_bytes(reinterpret_cast<const uint8_t*>(engine.data()), engine.size());
  if (!BuildInstaller(engine_bytes, parts, installer, error)) return Fail(error);
  if (!sound_out.empty() && !WriteFile(sound_out, installer.data(), installer.size()))
    return Fail("cannot write " + sound_out);
  if (damage && damage->edit_file) damage->edit_file(installer);
  if (!WriteFile(out_path, installer.data(), installer.size())) return Fail("cannot write " + out_path);
  return 0;
}

int Check(int argc, char** argv) {
  if (argc < 1) return Fail("check needs FILE");
  std::string bytes;
  if (!ReadFile(argv[0], bytes)) return Fail(std::string("cannot read ") + argv[0]);
  ArchiveCheckOptions options;
  options.product_flags = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--from-file") options.from_file = true;
    else if (a == "--compressed") options.product_flags |= Mask(Pf::kCompressedBlocks);
    else if (a == "--engine-checksum") options.product_flags |= Mask(Pf::kCheckEngineChecksum);
    else return Fail("unknown option " + a);
  }
  std::span<const uint8_t> file(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  std::vector<uint8_t> image;
  if (!MapImageLikeLoader(file, image)) return Fail("not a PE32 image");
  MemoryImageFile f(file);
  ArchiveCheckResult result;
  int code = CheckArchive(f, image, options, result);
  std::cout << ResultText(code) << " (" << result.record_count << " records, " << result.block_count
            << " blocks)\n";
  return code == kArchiveOk ? 0 : 1;
}

int Damages() {
  std::cout << "name\tcode\tcompress_blocks\tread_compressed\tcheck_engine\tfrom_file\tloader_would_refuse\n";
  for (const ArchiveDamage& d : ArchiveDamageCatalogue()) {
    std::cout << d.name << '\t' << d.code << '\t' << d.compress_blocks << '\t' << d.read_compressed << '\t'
              << d.check_engine << '\t' << d.from_file << '\t' << d.loader_would_refuse << '\n';
  }
  return 0;
}

// Seeds for the fuzzer: each starts with its mode byte and an options byte
// (see archive/archive_fuzz.cpp).
int Corpus(int argc, char** argv) {
  if (argc < 1) return Fail("corpus needs DIR");
  std::string dir = argv[0];
  int n = 0;
  auto emit = [&](uint8_t mode, uint8_t options, const std::string& body) {
    std::string seed;
    seed.push_back(static_cast<char>(mode));
    seed.push_back(static_cast<char>(options));
    seed += body;
    char name[32];
    std::snprintf(name, sizeof name, "/seed-%02d", n++);
    WriteFile(dir + name, seed.data(), seed.size());
  };
  for (uint32_t flags2 : {0u, Mask(Pf2::kEnciphered), Mask(Pf2::kUninstallerWithoutSection)}) {
    for (bool compressed : {true, false}) {
      ArchiveSettings settings;
      settings.product_flags2 = flags2;
      settings.compress_blocks = compressed;
      settings.block_size = 300;
      ArchiveWriter writer(settings);
      writer.SetScript(Synthetic(700, 3));
      for (int i = 0; i < 3; ++i) writer.AddRecord(Synthetic(200 + 150 * i, 40 + i), 10);
      ArchiveParts parts;
      std::string error;
      if (!writer.Finish(parts, error)) return Fail(error);
      uint8_t options = compressed ? 2 : 0;
      emit(0, options, JoinPayload(parts));
      emit(2, options | (Has(flags2, Pf2::kEnciphered) ? 8 : 0), parts.data_area);
      if (flags2 == 0) {
        std::vector<uint8_t> file;
        std::vector<uint8_t> engine = testing_pe::MakeExecutable(4);
        if (!BuildInstaller(engine, parts, file, error)) return Fail(error);
        emit(1, options | 4, std::string(file.begin(), file.end()));
      }
    }
  }
  emit(3, 0, Synthetic(300, 9));
  std::string deflated = StoreScript(Synthetic(500, 5), 0x12345678, nullptr);
  emit(3, 16, deflated);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: orv-archive-tool build|check|damages|corpus ...\n";
    return 2;
  }
  std::string command = argv[1];
  try {
    if (command == "build") return Build(argc - 2, argv + 2);
    if (command == "check") return Check(argc - 2, argv + 2);
    if (command == "damages") return Damages();
    if (command == "corpus") return Corpus(argc - 2, argv + 2);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  return Fail("unknown command " + command);
}
