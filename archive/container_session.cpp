// The process-wide archive behind archive/archive.h: the portable checks of
// container.h and stream.h, with every failure turned into its fatal text.
#include <memory>

#include "archive/archive.h"
#include "archive/install_state.h"

namespace orv {

namespace {

// Several members refer to others: section_bytes views module_image, opened_area.bytes views
// either the mapped section or file_data_area, and opened_area.cipher points at cipher. The record
// must therefore stay at one address, and file_data_area must not be released while a view of it
// is in use.
struct ArchiveSession {
  ImageFile* file = nullptr;
  std::span<const uint8_t> module_image;
  SetupSection section;
  std::span<const uint8_t> section_bytes;  // the mapped section
  ArchiveHeader header;
  Blowfish cipher;
  ScriptReader script;
  String engine_image;
  int64_t engine_image_length = 0;
  String file_data_area;  // the data area read from the file (data source not 0)
  DataAreaSource opened_area;
  DataAreaReader data;
  bool data_open = false;
};

ArchiveSession& Session() {
  static ArchiveSession* session = new ArchiveSession();  // lives until the process ends
  return *session;
}


// Callers use the checked results straight away without a test of their own, so they rely on
// CorruptInstaller not returning.
void Check(int code) {
  if (code != kArchiveOk) CorruptInstaller(code);
}

const char kNoInstallationDataText[] =
    "This program performs installations and uninstallations.\r\nThere is no installation data present.\r\n"
    "No uninstallation parameters were specified.\r\n\r\nYou should not delete this program or execute it directly.";

}  // namespace

// Has to run before the other functions here, since it stores the file and header they work from.
// The script is decoded but its checksum is not compared yet; VerifyScript does that as a separate
// step.
void OpenArchive(ImageFile& file, std::span<const uint8_t> module_image) {
  ArchiveSession& s = Session();
  s.file = &file;
  s.module_image = module_image;

  int located = LocateSetupSection(file, s.section);
  // A program without a setup section is not treated as damaged, so it gets its own text before
  // Check sees the code.
  if (located == kNoInstallationData) FatalErrorText(kNoInstallationDataText);
  Check(located);

  // The payload is read where the system mapped the section; a section entry
  // that points outside the running image (the file named on the command
  // line is not the program that runs) leaves nothing to read there.
  uint64_t va = s.section.virtual_address;
  uint64_t extent = MappedSectionExtent(s.section);
  // With va 0x5000, an image of 0x6000 bytes and an extent of 0x1800, the extent is cut to 0x1000.
  // The comparison must precede the subtraction, which is unsigned.
  if (va >= module_image.size()) extent = 0;
  else extent = std::min<uint64_t>(extent, module_image.size() - va);
  s.section_bytes = extent ? module_image.subspan(static_cast<size_t>(va), static_cast<size_t>(extent))
                           : std::span<const uint8_t>();

  int parsed = ParseArchiveHeader(s.section_bytes, s.header);
  // The message quotes s.header.version, so the parser must have stored it before returning this
  // code.
  if (parsed == kVersionMismatch) {
    const char* title = State().title.c_str();
    FatalError("The installer version (%s) does not match the version of %s (%s).  Close all applications and "
               "reinstall %s.",
               kEngineVersion, title, s.header.version.c_str(), title);
  }
  Check(parsed);
  // The key must be set before the script is decoded; OpenDataArea later passes the same cipher to
  // the reader.
  if (s.header.enciphered()) s.cipher.SetKey(s.header.cipher_key, kCipherKeyBytes);

  String buffer = String::FromBytes(s.section_bytes.data() + s.header.header_length,
                                    static_cast<size_t>(s.header.script_length));
  Check(DecodeScriptBuffer(buffer, s.header.script_word, s.header.enciphered() ? &s.cipher : nullptr));
  s.script.Reset(std::move(buffer));
}

const ArchiveHeader& Header() { return Session().header; }
const SetupSection& SetupSectionEntry() { return Session().section; }
uint32_t ProductFlags2() { return Session().header.product_flags2; }
// Changes the loaded header in place, so a later PrepareEngineImage builds the image by the new
// flags.
void SetProductFlags2(uint32_t flags2) { Session().header.product_flags2 = flags2; }

ScriptReader& Script() { return Session().script; }

// Needs the script text still in memory, so it belongs before ReleaseScript.
void VerifyScript() {
  const String& data = Session().script.data();
  if (data.Checksum() != Session().header.script_word) CorruptInstaller(kErrScriptChecksum);
}

void ReleaseScript() { Session().script.Release(); }

void PrepareEngineImage(uint64_t product_flags) {
  ArchiveSession& s = Session();
  // The file pointer is null until OpenArchive has run.
  if (!s.file) InternalFatalError(__FILE__, __LINE__);
  Check(BuildEngineImage(*s.file, s.section, s.header, Has(product_flags, Pf::kCheckEngineChecksum),
                         s.engine_image, s.engine_image_length));
}

const String& EngineImage() { return Session().engine_image; }
int64_t EngineImageLength() { return Session().engine_image_length; }
void ReleaseEngineImage() { Session().engine_image.Release(); }

void OpenDataArea(uint8_t data_source, uint64_t product_flags) {
  ArchiveSession& s = Session();
  if (!s.file) InternalFatalError(__FILE__, __LINE__);
  std::span<const uint8_t> area;
  if (data_source == 0) {
    Check(LocateMappedDataArea(s.section_bytes, s.header, area));
  } else {
    int64_t offset = 0, length = 0;
    // The extent is checked before anything is read, so that no more than
    // the header's data-area length is ever read into the buffer.
    Check(LocateFileDataArea(s.section, s.header, s.file->Size(), offset, length));
    s.file_data_area.Release();
    // A length of 0 skips the allocation and the read, but the checksum below is still compared.
    if (length > 0 && (!s.file_data_area.SetLength(static_cast<int>(length)) ||
                       !s.file->ReadAt(offset, s.file_data_area.data(), static_cast<int>(length)))) {
      FatalError("Error code 2: failed to read archive data\r\nsize=%d pos=%d", static_cast<int>(length),
                 static_cast<int>(offset));
    }
    area = {s.file_data_area.bytes(), static_cast<size_t>(s.file_data_area.length())};
  }
  // The sum covers the bytes as stored, so damage shows before any block is deciphered or
  // inflated.
  if (Checksum(area.data(), area.size()) != s.header.data_area_checksum) CorruptInstaller(kErrDataAreaChecksum);
  DataAreaSource& source = s.opened_area;
  // Keeps the same three values the reader is started with, for callers of OpenedDataArea.
  source.bytes = area;
  source.from_program_file = data_source != 0;
  source.cipher = s.header.enciphered() ? &s.cipher : nullptr;
  source.compressed = Has(product_flags, Pf::kCompressedBlocks);
  s.data.Start(source.bytes, source.cipher, source.compressed);
  s.data_open = true;
}

const DataAreaSource& OpenedDataArea() { return Session().opened_area; }

bool TakeRecord(String& record) { return Session().data.TakeRecord(record); }

void ReadBlock() { Check(Session().data.ReadBlock()); }

// The callback runs once before each block that is read, so it may run several times for one
// record or not at all.
void NextRecord(String& record, const std::function<void()>& before_block) {
  while (!TakeRecord(record)) {
    if (before_block) before_block();
    ReadBlock();
  }
}

void EndOfDataArea() {
  ArchiveSession& s = Session();
  Check(s.data.EndOfDataArea());
  s.file_data_area.Release();
  // The view pointed into the buffer just released and is cleared with it; a view of the mapped
  // section stays usable.
  if (s.opened_area.from_program_file) s.opened_area.bytes = {};
}

// Rebuilds the record in the same storage, so the static pointer in Session() stays valid, while
// the file is null again until the next OpenArchive.
void ResetArchiveForTesting() {
  ArchiveSession& s = Session();
  s.~ArchiveSession();
  new (&s) ArchiveSession();
}

}  // namespace orv
