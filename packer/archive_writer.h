// The packaging tool's writer core: turns a setup script and the file records
// into the .setup section and appends it to the engine.
//
// Two levels:
//  - ArchiveWriter: the archive in memory (tests, tools, benchmarks). Give it
//    the decoded setup script and the file records in order; it compresses
//    and enciphers or scrambles the script, cuts the record stream into
//    blocks (a record's 4-byte length never straddles two blocks), encodes
//    the blocks on all cores (block_compressor.h), and fills every header
//    field so that the engine's checks pass. The packaging tool writes the
//    same bytes straight into the installer file, through the same pieces
//    (product_file_build.h), so that no product needs its size in memory.
//  - ArchiveParts and the free functions below: the pieces before they are
//    joined, every header field as a plain value. Tests change a field or a
//    byte there to build the damaged archives that each error code needs.
//
// Output depends only on the inputs and settings (no clock, no random value
// unless random_key is asked for), whatever the number of threads.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/blowfish.h"
#include "archive/container.h"

namespace orv {

class BlockStream;

struct ArchiveSettings {
  uint32_t product_flags2 = 0;   // bit 12: encipher the script and the blocks
  bool compress_blocks = true;   // must agree with the script's ProductFlags bit 5
  int compression_level = 9;
  int block_size = 1 << 20;      // plain bytes per data-area block (at least 16)
  int threads = 0;               // 0: every core (at most kMaxDefaultThreads)
  // The cipher key: given here, else derived from the setup script (so equal
  // inputs give equal installers), or random when random_key is set.
  bool has_key = false;
  uint8_t key[kCipherKeyBytes] = {};
  bool random_key = false;
  std::string version = kEngineVersion;
};

// The archive before it is joined. header holds every field as it will be
// written (header_length is ignored: it follows from the fields).
struct ArchiveParts {
  ArchiveHeader header;
  std::string stored_script;
  std::string data_area;
  // When set, BuildInstaller writes the engine checksum of the packed file's
  // front into the header; clear it to keep header.engine_checksum as given.
  bool fill_engine_checksum = true;
};

// The cipher key the settings ask for: the given one, a random one, or one
// derived from the decoded script (so equal inputs give equal installers).
// Zero without ProductFlags2 bit 12.
bool KeyNeedsScript(const ArchiveSettings& settings);
void ChooseArchiveKey(const ArchiveSettings& settings, std::string_view script, uint8_t key[kCipherKeyBytes]);

// The header and the stored script for a decoded script and the files'
// sizes; the data-area fields follow with SetDataAreaFields. False with a
// message when the script or a size does not fit the format.
bool StartArchive(const ArchiveSettings& settings, std::string_view script, const uint8_t key[kCipherKeyBytes],
                  const std::vector<int32_t>& file_sizes, ArchiveParts& parts, std::string& error);
// Sets the data-area length and checksum and the payload length; false when
// the payload would pass the format's 2 GiB.
bool SetDataAreaFields(ArchiveHeader& header, int64_t script_length, int64_t data_area_length,
                       uint32_t data_area_checksum, std::string& error);
// The largest data area the format takes for a header and stored script.
int64_t DataAreaLimit(int64_t header_length, int64_t script_length);

// Serialises the header fields exactly as given (the key only with
// ProductFlags2 bit 12).
std::string SerializeHeader(const ArchiveHeader& header);
// Header length H for those fields.
int32_t HeaderLength(const ArchiveHeader& header);

// The stored form of a decoded script: deflated, then enciphered (cipher not
// null) or scrambled with the word. Given the header's length, a scrambled
// script is padded after its zlib stream (inflating stops at the stream's
// end and never reads the padding) so that the data area starts at a page
// boundary of the section, which itself starts at one of the file
// (pe_writer.h). An enciphered script is not: its length is a multiple of 8
// and the header's is odd.
std::string StoreScript(std::string_view plain, uint32_t script_word, const Blowfish* cipher,
                        int64_t header_length = -1);
// The script word of a decoded script: its checksum.
uint32_t ScriptWord(std::string_view plain);

// Appends a framed block (A, K = checksum of the stored bytes, the bytes).
void AppendBlock(std::string& data_area, std::string_view stored);
// Appends a frame with any A and K (damaged archives).
void AppendRawBlock(std::string& data_area, uint32_t length_field, uint32_t checksum_field,
                    std::string_view bytes);
// A record as it lies in the plain block stream: its 32-bit length, the bytes.
std::string RecordBytes(std::string_view record);

// Keys a cipher from 8 key bytes.
Blowfish MakeCipher(const uint8_t key[kCipherKeyBytes]);

// After an edit of parts.data_area or of the size table: sets the data-area
// length and checksum and the payload length to agree with the pieces.
void UpdateLengthFields(ArchiveParts& parts);

// header + stored script + data area.
std::string JoinPayload(const ArchiveParts& parts);
// Appends the joined payload to the engine as the .setup section. With
// fill_engine_checksum the header's engine checksum is that of the packed
// file's front. False with a message when the engine cannot take a section.
bool BuildInstaller(std::span<const uint8_t> engine, ArchiveParts& parts, std::vector<uint8_t>& out,
                    std::string& error);

class ArchiveWriter {
 public:
  explicit ArchiveWriter(const ArchiveSettings& settings);
  ~ArchiveWriter();
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  // The decoded setup script. Set it before the records when the key is to
  // be derived from it; records added before are held until it is known.
  void SetScript(std::string plain);
  // A file record of the data area (its bytes without the length) and the
  // size of the file contents it carries (the header's size table).
  void AddRecord(std::string_view record, int32_t content_size);
  // Encodes what is left and fills the header. False with a message when
  // the inputs do not fit the format (sizes, counts, lengths).
  bool Finish(ArchiveParts& parts, std::string& error);

  // Statistics of the finished archive.
  int block_count() const { return block_count_; }
  int64_t plain_bytes() const { return plain_bytes_; }
  const uint8_t* key() const { return key_; }

 private:
  void StartStream();

  ArchiveSettings settings_;
  std::string script_;
  bool script_set_ = false;
  bool key_ready_ = false;
  uint8_t key_[kCipherKeyBytes] = {};
  Blowfish cipher_;
  // Records added before the key was known.
  std::vector<std::string> held_;
  std::vector<int32_t> file_sizes_;
  std::unique_ptr<BlockStream> stream_;
  std::string data_area_;
  int block_count_ = 0;
  int64_t plain_bytes_ = 0;
};

}  // namespace orv
