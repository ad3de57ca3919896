// The writer core against the engine's reader: packed installers must pass
// every check from both data sources, and each damage of the catalogue must
// end in the corrupt-installer message with its code.
#include "packer/archive_writer.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "archive/archive.h"
#include "archive/container_check.h"
#include "archive/install_state.h"
#include "archive/pe_image_testutil.h"
#include "packer/archive_writer_damage.h"
#include "packer/pe_writer.h"

namespace orv {
namespace {

using namespace testing_pe;

// Packs archives with the writer, runs them through the engine's own reading steps, and checks
// that sound files come back unchanged while malformed engines, headers and installers end in the
// right error. Sample supplies repeatable data from a seeded generator, mixing repeated text with
// scattered bytes so that blocks compress only in part. Write turns an Inputs set into
// ArchiveParts, Pack joins these to a test executable, and RunEngine reads the result to the end
// or to the first fatal message. The engine's archive and fatal-error state is global, so
// RunEngine resets it before and after each run.
std::string Sample(size_t n, uint32_t seed) {
  std::string s;
  while (s.size() < n) {
    seed = seed * 1103515245u + 12345u;
    // Bit 21 of the generator's state picks between 13 bytes of fixed text and a single byte taken
    // from bits 16 to 23.
    if ((seed >> 21) & 1) s += "setting text ";
    else s.push_back(static_cast<char>(seed >> 16));
  }
  // The last text chunk may overshoot n by up to 12 bytes, and the cut makes the length exact.
  s.resize(n);
  return s;
}

struct Inputs {
  std::string script = Sample(20000, 7);
  std::vector<std::string> records;
  Inputs() {
    // The lengths run from 1 to 10308 bytes in steps of 937, so with small blocks the records
    // start at varying places within a block. Each record has its own seed, so a record delivered
    // out of order would show up.
    for (int i = 0; i < 12; ++i) records.push_back(Sample(static_cast<size_t>(1 + i * 937), 100 + i));
  }
};

ArchiveParts Write(const ArchiveSettings& settings, const Inputs& in) {
  ArchiveWriter writer(settings);
  writer.SetScript(in.script);
  // The second argument is the file size declared in the header, not the length of the record.
  // Half the length is just a plausible value within the limits: the 1-byte record declares 0, the
  // longest one 5154.
  for (const std::string& r : in.records) writer.AddRecord(r, static_cast<int32_t>(r.size() / 2));
  ArchiveParts parts;
  std::string error;
  EXPECT_TRUE(writer.Finish(parts, error)) << error;
  return parts;
}

// The parts go in by non-const reference, and the tests that use header offsets read them from the
// parts after this call. A failed build is reported but does not stop the test, so the caller may
// get an unusable vector back.
std::vector<uint8_t> Pack(ArchiveParts& parts, const std::vector<uint8_t>& engine = MakeExecutable()) {
  std::vector<uint8_t> out;
  std::string error;
  EXPECT_TRUE(BuildInstaller(engine, parts, out, error)) << error;
  return out;
}

// --- the engine's path, with the fatal exit turned into an exception --------

struct FatalSeen : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// The engine's fatal path must not return to the code that called it. Throwing leaves that code at
// once and carries the message to the catch in RunEngine, where a real exit would end the whole
// test program.
[[noreturn]] void ThrowFatal(const char* message) { throw FatalSeen(message); }

// A program file that can be read only up to a given offset. It makes one chosen read of the
// engine fail while the earlier parts of the file still read normally.
class FailingReads : public ImageFile {
 public:
  FailingReads(std::span<const uint8_t> bytes, int64_t fail_from) : inner_(bytes), fail_from_(fail_from) {}
  int64_t Size() override { return inner_.Size(); }
  bool ReadAt(int64_t offset, void* buffer, int length) override {
    // The end of the read decides, not its start: with a limit of 100, ten bytes at 90 succeed and
    // eleven bytes at 90 fail, though most of them lie below the limit.
    return offset + length <= fail_from_ && inner_.ReadAt(offset, buffer, length);
  }

 private:
  MemoryImageFile inner_;
  int64_t fail_from_;
};

// Holds what the engine had produced when it stopped. After a fatal message the later fields keep
// their defaults, and records holds just those read before it, so tests look at fatal first.
struct EngineRun {
  std::string fatal;  // empty: every check passed
  std::string script;
  std::vector<std::string> records;
  int64_t engine_image_length = 0;
  std::string engine_image;
};

// What the installer does with its archive, in order: open, read the script,
// verify it, prepare the engine image, open the data area, take every
// record, end checks. The image the system maps comes from `mapped`.
EngineRun RunEngine(const std::vector<uint8_t>& file, const std::vector<uint8_t>& mapped, bool from_file,
              uint64_t product_flags, int64_t fail_reads_from = -1) {
  EngineRun run;
  ResetArchiveForTesting();
  ResetFatalErrorForTesting();
  SetFatalExitHookForTesting(&ThrowFatal);
  std::vector<uint8_t> image;
  // A file that cannot be mapped still gets a page of zeros, so the engine runs and reports its
  // own error instead of the helper failing here.
  if (!MapImageLikeLoader(mapped, image)) image.assign(0x1000, 0);
  MemoryImageFile plain(file);
  FailingReads failing(file, fail_reads_from);
  // The default of -1 selects the plain file. Zero is a real limit, at which every read of one
  // byte or more fails.
  ImageFile& f = fail_reads_from >= 0 ? static_cast<ImageFile&>(failing) : plain;
  try {
    OpenArchive(f, image);
    // The script is copied out here because ReleaseScript gives it up two steps later.
    run.script = Script().data().str();
    VerifyScript();
    ReleaseScript();
    PrepareEngineImage(product_flags);
    run.engine_image_length = EngineImageLength();
    run.engine_image = EngineImage().str();
    OpenDataArea(from_file ? 1 : 0, product_flags);
    for (int i = 0; i < Header().file_count; ++i) {
      String record;
      NextRecord(record);
      run.records.push_back(record.str());
    }
    EndOfDataArea();
  } catch (const FatalSeen& e) {
    run.fatal = e.what();
  }
  // Reached after a fatal message as well, since the catch above ends the unwinding. Leaving the
  // hook or the archive state in place would let one run affect the next test.
  SetFatalExitHookForTesting(nullptr);
  ResetFatalErrorForTesting();
  ResetArchiveForTesting();
  return run;
}

// The usual case, in which the system maps the same bytes that the engine reads as its program
// file.
EngineRun RunEngine(const std::vector<uint8_t>& file, bool from_file, uint64_t product_flags) {
  return RunEngine(file, file, from_file, product_flags);
}

// Takes the expected text from the engine's own formatter, so tests that use it check the code and
// not the wording. The wording is pinned in MessageTableTextIsUsedWithoutPrintfSemantics.
std::string CorruptText(int code) { return FormatCorruptMessage(code); }

// --- round trips -------------------------------------------------------------

struct RoundTrip {
  // The first two choose how the writer encodes the blocks; from_file chooses whether the engine
  // takes the data area from the file or from the mapped image.
  bool enciphered, compressed, from_file;
  int block_size;
};

class WriterRoundTripTest : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(WriterRoundTripTest, EngineReadsWhatTheWriterWrote) {
  const RoundTrip& p = GetParam();
  Inputs in;
  ArchiveSettings settings;
  settings.product_flags2 = p.enciphered ? Mask(Pf2::kEnciphered) : 0;
  settings.compress_blocks = p.compressed;
  settings.block_size = p.block_size;
  ArchiveParts parts = Write(settings, in);
  std::vector<uint8_t> installer = Pack(parts);
  // The engine learns from these flags, not from the settings above, whether blocks are
  // compressed, so both must be derived from the same parameter.
  uint64_t flags = (p.compressed ? Mask(Pf::kCompressedBlocks) : 0) | Mask(Pf::kCheckEngineChecksum);
  EngineRun run = RunEngine(installer, p.from_file, flags);
  // Stops here on a fatal message, since the script and records compared below would then be
  // incomplete.
  ASSERT_EQ(run.fatal, "");
  EXPECT_EQ(run.script, in.script);
  EXPECT_EQ(run.records, in.records);
  // The section starts at a page of the file, so the system maps it instead
  // of copying it; so does the data area, unless the script is enciphered
  // (whose padding is fixed by the cipher).
  const uint32_t raw = LoadU32(&installer[SetupEntryOffset(installer) + kSectionPointerToRawData]);
  EXPECT_EQ(raw % kPayloadPageAlignment, 0u);
  if (!p.enciphered) {
    EXPECT_EQ((raw + parts.header.data_area_offset()) % kPayloadPageAlignment, 0u);
  }
}

// The values are enciphered, compressed, from_file and block size. 16 is the smallest size
// BlockStream uses as given, and 17 and 19 keep the cuts off the usual alignments.
INSTANTIATE_TEST_SUITE_P(
    Modes, WriterRoundTripTest,
    ::testing::Values(RoundTrip{false, true, false, 1 << 20}, RoundTrip{true, true, false, 1 << 20},
                      RoundTrip{false, false, true, 1 << 20}, RoundTrip{true, false, true, 4096},
                      // Tiny blocks: records span many blocks and nearly every
                      // cut first lands inside a record length.
                      RoundTrip{true, true, true, 16}, RoundTrip{false, true, false, 17},
                      RoundTrip{false, false, false, 19}),
    [](const auto& info) {
      // Test names must be unique and made of plain letters and digits. The first row becomes
      // ScrambledCompressedFromMemory1048576; a new row that repeats all four values would clash.
      const RoundTrip& p = info.param;
      return std::string(p.enciphered ? "Enciphered" : "Scrambled") + (p.compressed ? "Compressed" : "Stored") +
             (p.from_file ? "FromFile" : "FromMemory") + std::to_string(p.block_size);
    });

TEST(WriterTest, SameInputsGiveTheSameInstallerOnAnyThreadCount) {
  Inputs in;
  // The records now come to over 1.2 MB, about 154 blocks of 8192 bytes. That is more than the 32
  // slots a BlockStream pool has for 16 threads, so slots are reused and blocks can finish out of
  // order.
  for (int i = 0; i < 40; ++i) in.records.push_back(Sample(30000, 900 + i));
  std::vector<uint8_t> reference;
  // One thread makes BlockStream encode in place on the caller's thread; 3 and 16 go through the
  // worker pool and its delivery thread.
  for (int threads : {1, 3, 16}) {
    ArchiveSettings settings;
    settings.product_flags2 = Mask(Pf2::kEnciphered);
    settings.block_size = 8192;
    settings.threads = threads;
    ArchiveParts parts = Write(settings, in);
    std::vector<uint8_t> installer = Pack(parts);
    // The single-threaded result becomes the reference, so the comparison first tells something on
    // the second pass.
    if (reference.empty()) reference = installer;
    EXPECT_TRUE(installer == reference) << threads << " threads";
  }
}

TEST(WriterTest, KeyComesFromTheSettingOrTheScript) {
  Inputs in;
  ArchiveSettings settings;
  settings.product_flags2 = Mask(Pf2::kEnciphered);
  ArchiveParts derived = Write(settings, in);
  // One flipped bit in the script is enough to give a different derived key, with all settings the
  // same.
  in.script[0] ^= 1;
  ArchiveParts other = Write(settings, in);
  EXPECT_NE(0, memcmp(derived.header.cipher_key, other.header.cipher_key, 8));
  settings.has_key = true;
  const uint8_t key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  memcpy(settings.key, key, 8);
  ArchiveParts given = Write(settings, in);
  EXPECT_EQ(0, memcmp(given.header.cipher_key, key, 8));
  // A given key must also work for reading: the engine gets no key from the test and has to find
  // it through the installer.
  EXPECT_EQ(RunEngine(Pack(given), false, Mask(Pf::kCompressedBlocks)).fatal, "");
}

TEST(WriterTest, RecordsAddedBeforeTheScriptAreKept) {
  Inputs in;
  ArchiveSettings settings;
  settings.product_flags2 = Mask(Pf2::kEnciphered);
  settings.block_size = 64;
  ArchiveWriter writer(settings);
  // No key is set, so it comes from the script, and these records cannot be enciphered until
  // SetScript is called. At 64 bytes a block they fill many blocks before that.
  for (const std::string& r : in.records) writer.AddRecord(r, 0);
  writer.SetScript(in.script);
  ArchiveParts parts;
  std::string error;
  ASSERT_TRUE(writer.Finish(parts, error));
  EngineRun run = RunEngine(Pack(parts), false, Mask(Pf::kCompressedBlocks));
  ASSERT_EQ(run.fatal, "");
  EXPECT_EQ(run.records, in.records);
}

TEST(WriterTest, EngineImageWithoutSectionIsTheEngineAgain) {
  Inputs in;
  ArchiveSettings settings;
  settings.product_flags2 = Mask(Pf2::kUninstallerWithoutSection);
  ArchiveParts parts = Write(settings, in);
  std::vector<uint8_t> engine = MakeExecutable(6);
  EngineRun run = RunEngine(Pack(parts, engine), false, Mask(Pf::kCompressedBlocks));
  ASSERT_EQ(run.fatal, "");
  // The installer is longer than the engine by its section, so an equal length shows that the
  // section and the padding before it were left out of the image.
  ASSERT_EQ(run.engine_image_length, static_cast<int64_t>(engine.size()));
  // All but the PE checksum, which is the installer's (the engine does not
  // compute one for the image it cuts out).
  const size_t checksum = static_cast<size_t>(PeChecksumOffset(LoadU32(engine.data() + kNewHeaderOffsetField)));
  for (size_t i = 0; i < engine.size(); ++i) {
    // Skips the four bytes of the checksum field, the one place where a difference is allowed.
    if (i >= checksum && i < checksum + 4) continue;
    // The image is held as char, which may be signed: without the cast a byte 0x80 could compare
    // as -128 against 128.
    ASSERT_EQ(engine[i], static_cast<uint8_t>(run.engine_image[i])) << "offset " << i;
  }
}

TEST(WriterTest, FileSizesOutsideTheFormatAreRefused) {
  ArchiveWriter writer(ArchiveSettings{});
  writer.SetScript("x");
  // The record itself is one byte long; it is the declared size that breaks the limit. AddRecord
  // raises no complaint that is looked at here, and the refusal comes from Finish.
  writer.AddRecord("r", kMaxFileSize + 1);
  ArchiveParts parts;
  std::string error;
  EXPECT_FALSE(writer.Finish(parts, error));
  EXPECT_NE(error.find("1 GiB"), std::string::npos);
}

// --- the section -------------------------------------------------------------

TEST(PeWriterTest, SectionFollowsTheImageAndGrowsItByItsRawSize) {
  std::vector<uint8_t> engine = MakeExecutable(5);
  SectionPlan plan;
  std::string error;
  ASSERT_TRUE(PlanSection(engine, ".setup", 5000, plan, error)) << error;
  // The payload's 5000 bytes (0x1388) take two pages, 0x2000, where rounding to 0x200 would give
  // 0x1400. Placed at 0x6000, the section therefore brings SizeOfImage to 0x8000.
  EXPECT_EQ(plan.virtual_address, 0x6000u);
  EXPECT_EQ(plan.pointer_to_raw_data, (engine.size() + 0xFFF) & ~size_t(0xFFF));
  EXPECT_EQ(plan.size_of_raw_data, 0x2000u);
  const uint8_t* o = plan.front.data() + kP;
  EXPECT_EQ(LoadU16(o + kPeSectionCount), 6);
  EXPECT_EQ(LoadU32(o + kPeSizeOfImage), 0x8000u);
  EXPECT_EQ(LoadU32(o + kPeSizeOfInitializedData), 5 * kRaw + 0x2000);
  std::vector<uint8_t> payload(5000, 0xAB);
  std::vector<uint8_t> file = FinishSection(plan, payload);
  std::vector<uint8_t> image;
  ASSERT_TRUE(MapImageLikeLoader(file, image));
  EXPECT_EQ(image.size(), 0x8000u);
  EXPECT_EQ(image[0x6000], 0xAB);
  EXPECT_EQ(image[0x6000 + 4999], 0xAB);
}

// The PE checksum as the system's image tools define it: one's-complement
// sum of 16-bit words with the end-around carry after each word, the field
// as zero, plus the length. Fed in pieces of odd sizes at odd offsets (the
// packer feeds the file as it reads it back), it is the same.
TEST(PeWriterTest, ChecksumIsThatOfTheWholeFileInAnyPieces) {
  Inputs in;
  ArchiveParts parts = Write(ArchiveSettings{}, in);
  std::vector<uint8_t> file = Pack(parts);
  // The last word now has a low byte only, and its high byte counts as zero.
  file.push_back(0xAB);  // an odd length
  const size_t field = static_cast<size_t>(PeChecksumOffset(LoadU32(file.data() + kNewHeaderOffsetField)));
  uint32_t sum = 0;
  for (size_t i = 0; i < file.size(); i += 2) {
    uint32_t word = file[i] | (i + 1 < file.size() ? file[i + 1] << 8 : 0);
    // Clearing whole words works because the field starts at an even offset; at an odd one, its
    // edges would share words with neighbouring bytes.
    if (i >= field && i < field + 4) word = 0;
    sum += word;
    // Folds the carry back in at once: 0xFFFF plus 2 gives 0x10001, which becomes 2.
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  const uint32_t expected = sum + static_cast<uint32_t>(file.size());
  // Pieces of 1 and 3 bytes split words between calls and start at odd offsets, so Add has to
  // place each byte by its offset in the file.
  for (size_t piece : {size_t(1), size_t(3), size_t(4096), file.size()}) {
    PeChecksum pe(field);
    for (size_t at = 0; at < file.size(); at += piece) pe.Add(at, file.data() + at, std::min(piece, file.size() - at));
    EXPECT_EQ(pe.Finish(file.size()), expected) << "pieces of " << piece;
  }
  // What the writer stored is that of its own file.
  file.pop_back();
  PeChecksum whole(field);
  whole.Add(0, file.data(), file.size());
  EXPECT_EQ(LoadU32(file.data() + field), whole.Finish(file.size()));
}

TEST(PeWriterTest, RawDataStartsAtTheFileAlignmentAfterTrailingBytes) {
  std::vector<uint8_t> engine = MakeExecutable(5);
  engine.resize(engine.size() + 3, 0xEE);  // some trailing data of the engine
  SectionPlan plan;
  std::string error;
  ASSERT_TRUE(PlanSection(engine, ".setup", 10, plan, error)) << error;
  EXPECT_EQ(plan.pointer_to_raw_data % 0x200, 0u);
  EXPECT_GT(plan.pointer_to_raw_data, engine.size() - 3);
  // The engine's trailing bytes stay in the front part, ahead of the new section, and are not
  // overwritten by its data.
  EXPECT_EQ(plan.front[engine.size() - 1], 0xEE);
}

TEST(PeWriterTest, RefusesWithAClearMessage) {
  SectionPlan plan;
  std::string error;
  // Headers full: the table's end meets the first section's data.
  std::vector<uint8_t> full = MakeExecutable(5);
  for (int i = 0; i < 5; ++i) {
    uint8_t* e = &full[EntryOffset(i)];
    // Moves every section's data by the same distance, so that data which began at 0x400 now
    // begins at EntryOffset(5), exactly where a sixth header would have to go.
    StoreU32(e + kSectionPointerToRawData, LoadU32(e + kSectionPointerToRawData) - 0x400 + EntryOffset(5));
  }
  EXPECT_FALSE(PlanSection(full, ".setup", 10, plan, error));
  EXPECT_NE(error.find("no room for another section header"), std::string::npos) << error;
  // Something stored right after the table.
  std::vector<uint8_t> used = MakeExecutable(5);
  // The section data is far enough away in this case, but one nonzero byte inside the would-be
  // sixth header is enough for a refusal.
  used[EntryOffset(5) + 3] = 1;
  EXPECT_FALSE(PlanSection(used, ".setup", 10, plan, error));
  EXPECT_NE(error.find("no room"), std::string::npos);
  // Already packed.
  std::vector<uint8_t> packed = MakeExecutable(5);
  memcpy(&packed[EntryOffset(4)], ".setup\0\0", 8);
  EXPECT_FALSE(PlanSection(packed, ".setup", 10, plan, error));
  EXPECT_NE(error.find("already has a .setup section"), std::string::npos);
  EXPECT_FALSE(PlanSection(std::vector<uint8_t>(300, 0), ".setup", 10, plan, error));
}

TEST(PeWriterTest, SignatureOfTheEngineIsDropped) {
  std::vector<uint8_t> engine = MakeExecutable(5);
  uint32_t cert = static_cast<uint32_t>(engine.size());
  engine.resize(engine.size() + 0x80, 0x5C);
  // The certificate entry is the one data directory whose address is a file offset, not a virtual
  // address, so the old end of the file can be stored as it is.
  StoreU32(&engine[kP + kPeDirectories + 8 * kCertificateDirectory], cert);
  StoreU32(&engine[kP + kPeDirectories + 8 * kCertificateDirectory + 4], 0x80);
  SectionPlan plan;
  std::string error;
  ASSERT_TRUE(PlanSection(engine, ".setup", 10, plan, error));
  // The start is rounded up from the end of the engine proper, so the signature's 0x80 bytes do
  // not count.
  EXPECT_EQ(plan.pointer_to_raw_data, (cert + 0xFFF) & ~0xFFFu);
  EXPECT_EQ(LoadU32(&plan.front[kP + kPeDirectories + 8 * kCertificateDirectory + 4]), 0u);
}

// --- header limits -------------------------------------------------------------

TEST(HeaderTest, FieldLimits) {
  // Each case changes one thing in an otherwise valid header. The script limit is exclusive and
  // the file size limit inclusive. Version parts compare as numbers, so 029.0.08 matches, while a
  // fourth part makes a mismatch.
  struct Case {
    const char* what;
    void (*edit)(ArchiveHeader&);
    int expected;
  } cases[] = {
      {"sound", [](ArchiveHeader&) {}, kArchiveOk},
      {"script length 52,428,799", [](ArchiveHeader& h) { h.script_length = kStoredScriptLimit - 1; }, kArchiveOk},
      {"script length 52,428,800", [](ArchiveHeader& h) { h.script_length = kStoredScriptLimit; }, kErrScriptLength},
      {"script length 0", [](ArchiveHeader& h) { h.script_length = 0; }, kErrScriptLength},
      {"file size 1 GiB", [](ArchiveHeader& h) { h.file_sizes[1] = kMaxFileSize; }, kArchiveOk},
      {"file size 1 GiB + 1", [](ArchiveHeader& h) { h.file_sizes[1] = kMaxFileSize + 1; }, kErrFileSize},
      {"file size -1", [](ArchiveHeader& h) { h.file_sizes[0] = -1; }, kErrFileSize},
      {"file count -1", [](ArchiveHeader& h) { h.file_count = -1; }, kErrFileCount},
      {"file count beyond the section", [](ArchiveHeader& h) { h.file_count = 0x7FFFFFFF; }, kErrFileCount},
      {"payload length -1", [](ArchiveHeader& h) { h.payload_length = -1; }, kErrPayloadLength},
      {"data-area length -1", [](ArchiveHeader& h) { h.data_area_length = -1; }, kErrDataAreaLengthField},
      {"magic", [](ArchiveHeader& h) { h.magic = 0xA4F23DE4; }, kErrMagic},
      {"version 29.0.9", [](ArchiveHeader& h) { h.version = "29.0.9"; }, kVersionMismatch},
      {"version 29.0.8.1", [](ArchiveHeader& h) { h.version = "29.0.8.1"; }, kVersionMismatch},
      {"version 029.0.08", [](ArchiveHeader& h) { h.version = "029.0.08"; }, kArchiveOk},
  };
  for (const Case& c : cases) {
    ArchiveHeader h;
    h.magic = kArchiveMagic;
    h.version = kEngineVersion;
    h.script_length = 100;
    h.file_count = 2;
    h.file_sizes = {5, 6};
    c.edit(h);
    std::string bytes = SerializeHeader(h);
    // Without this padding the largest allowed script length would run past the end of the bytes,
    // and the case could fail for that reason instead of testing the field's limit.
    bytes.resize(bytes.size() + kStoredScriptLimit, '\0');  // room for the largest script
    ArchiveHeader parsed;
    int r = ParseArchiveHeader({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, parsed);
    EXPECT_EQ(r, c.expected) << c.what;
    if (r == kArchiveOk) {
      EXPECT_EQ(parsed.header_length, HeaderLength(h)) << c.what;
    }
  }
}

// --- damaged installers -------------------------------------------------------

TEST(DamageTest, EachDamageEndsWithItsMessage) {
  for (const ArchiveDamage& d : ArchiveDamageCatalogue()) {
    Inputs in;
    ArchiveSettings settings;
    settings.compress_blocks = d.compress_blocks;
    ArchiveParts parts = Write(settings, in);
    // Edits to the parts go in before Pack, which then stores a PE checksum covering them. Edits
    // to the file come after that checksum was stored.
    if (d.edit_parts) d.edit_parts(parts);
    std::vector<uint8_t> sound = Pack(parts);
    std::vector<uint8_t> damaged = sound;
    if (d.edit_file) d.edit_file(damaged);
    // A loader refuses a broken PE header, so such a file is only ever read
    // by an engine that runs from a sound image.
    const std::vector<uint8_t>& mapped = d.loader_would_refuse ? sound : damaged;
    // read_compressed is separate from compress_blocks, so an entry can make the engine read
    // blocks in another mode than they were written in.
    uint64_t flags = (d.read_compressed ? Mask(Pf::kCompressedBlocks) : 0) |
                     (d.check_engine ? Mask(Pf::kCheckEngineChecksum) : 0);
    EngineRun run = RunEngine(damaged, mapped, d.from_file, flags);
    std::string expected;
    // Two codes have texts of their own instead of the corrupt-installer message. The version text
    // is spelled out with both numbers, so a new engine version means changing it here as well.
    if (d.code == kVersionMismatch) {
      expected = "The installer version (29.0.8) does not match the version of Orvanta Setup (29.0.9).  Close all "
                 "applications and reinstall Orvanta Setup.";
    } else if (d.code == kNoInstallationData) {
      expected = "This program performs installations and uninstallations.\r\nThere is no installation data "
                 "present.\r\nNo uninstallation parameters were specified.\r\n\r\nYou should not delete this "
                 "program or execute it directly.";
    } else {
      expected = CorruptText(d.code);
    }
    EXPECT_EQ(run.fatal, expected) << d.name;

    // The tool's self-check agrees.
    std::vector<uint8_t> image;
    MapImageLikeLoader(mapped, image);
    MemoryImageFile file(damaged);
    ArchiveCheckOptions options;
    options.from_file = d.from_file;
    options.product_flags = flags;
    ArchiveCheckResult result;
    // CheckArchive gets the same file, image, flags and data source as the engine run, but returns
    // the code itself, so the tool and the engine are held to one answer.
    EXPECT_EQ(CheckArchive(file, image, options, result), d.code) << d.name;
  }
}

TEST(DamageTest, ReadFailuresOfTheProgramFile) {
  Inputs in;
  ArchiveSettings settings;
  settings.product_flags2 = Mask(Pf2::kUninstallerWithoutSection);
  ArchiveParts parts = Write(settings, in);
  std::vector<uint8_t> installer = Pack(parts);
  // The section is the last one: put a byte after it, so bit 5 reads a tail.
  installer.push_back(0);
  uint32_t e = SetupEntryOffset(installer);
  int64_t raw_start = LoadU32(&installer[e + kSectionPointerToRawData]);
  // A read of everything before the section ends at raw_start, one byte past the limit, so reading
  // the engine's front is what fails.
  EXPECT_EQ(RunEngine(installer, installer, false, Mask(Pf::kCompressedBlocks), raw_start - 1).fatal,
            CorruptText(kErrEngineFrontRead));
  // Only the appended byte is out of reach now, so the front reads normally and the failure moves
  // to the tail.
  EXPECT_EQ(RunEngine(installer, installer, false, Mask(Pf::kCompressedBlocks), installer.size() - 1).fatal,
            CorruptText(kErrTrailingRead));
  // Reading the data area from the file fails: its own fatal text.
  parts = Write(ArchiveSettings{}, in);
  installer = Pack(parts);
  // raw_start still holds for this second installer, because the section's place follows from the
  // engine and both use the default one. The header and script come before the data area, so their
  // lengths lead to its start.
  int64_t area = raw_start + parts.header.header_length + parts.header.script_length;
  // Ten bytes of the area remain readable, yet the message gives the full length and the start of
  // the area, not the point where reading broke off.
  EXPECT_EQ(RunEngine(installer, installer, true, Mask(Pf::kCompressedBlocks), area + 10).fatal,
            "Error code 2: failed to read archive data\r\nsize=" + std::to_string(parts.header.data_area_length) +
                " pos=" + std::to_string(area));
}

TEST(DamageTest, MessageTableTextIsUsedWithoutPrintfSemantics) {
  // Only %d and %% are interpreted, giving 47 and a single percent sign. The other specifiers must
  // come out as written, since no arguments exist for them.
  SetCorruptMessageSource([]() { return String("Broken (%s %x %n) code %d, 100%%"); });
  EXPECT_EQ(FormatCorruptMessage(47), "Broken (%s %x %n) code 47, 100%");
  SetCorruptMessageSource([]() { return String(); });
  EXPECT_EQ(FormatCorruptMessage(47), CorruptText(47));
  // The source is global, so it is taken out again before the built-in text is checked and before
  // other tests format messages.
  SetCorruptMessageSource(nullptr);
  EXPECT_NE(CorruptText(9).find("re-download it.  If the problem persists"), std::string::npos);
  std::string nine = CorruptText(9);
  // The tail is 17 characters: four for the two line breaks and 13 for the text with its one-digit
  // code.
  EXPECT_EQ(nine.substr(nine.size() - 17), "\r\n\r\nError code: 9");
}

}  // namespace
}  // namespace orv
