/*
 * Builds a table of named damages, each pairing an expected error code with an edit of the
 * separate pieces before they are joined, an edit of the packed file's bytes, or changed build
 * settings. Edits that change stored bytes call UpdateLengthFields afterwards, so that the outer
 * lengths and checksum agree again and only the intended inconsistency remains. Edits of a single
 * header field leave the rest as it was.
 */
#include "packer/archive_writer_damage.h"

#include <zlib.h>

#include <cstring>

#include "archive/archive_errors.h"
#include "archive/cipher.h"
#include "archive/pe_image.h"
#include "archive/stream.h"
#include "packer/block_compressor.h"

namespace orv {

// Follows the file's own headers to the section table and returns the matching entry's offset. An
// entry lies behind the headers, so 0 is free to mean a short file or no match.
uint32_t SetupEntryOffset(const std::vector<uint8_t>& f) {
  if (f.size() < 64) return 0;
  uint32_t p = LoadU16(f.data() + kNewHeaderOffsetField);
  if (size_t(p) + kPeOptionalHeader > f.size()) return 0;
  uint32_t count = LoadU16(f.data() + p + kPeSectionCount);
  uint32_t table = p + kPeOptionalHeader + LoadU16(f.data() + p + kPeOptionalHeaderSize);
  // The count comes from the file, so each entry must also end inside it before it is read.
  for (uint32_t i = 0; i < count && size_t(table) + (i + 1) * kSectionEntrySize <= f.size(); ++i) {
    uint32_t e = table + i * kSectionEntrySize;
    // Seven bytes take in the NUL after ".setup", so a longer name such as ".setup2" does not
    // match.
    if (std::memcmp(f.data() + e, kSetupSectionName, 7) == 0) return e;
  }
  return 0;
}

namespace {

// The length of the zlib stream in a scrambled stored script, without the
// padding that may follow it (archive_writer.h).
size_t ScriptStreamLength(const ArchiveParts& p) {
  // Inflates a copy into a scratch buffer just to learn how much input the stream used. The loop
  // ends at the stream's end or at any error, input running out included; without a stream end the
  // whole stored length is returned.
  String plain = String::FromBytes(p.stored_script.data(), p.stored_script.size());
  Unscramble(plain, p.header.script_word);
  z_stream z = {};
  if (inflateInit(&z) != Z_OK) return p.stored_script.size();
  z.next_in = reinterpret_cast<Bytef*>(plain.data());
  z.avail_in = static_cast<uInt>(plain.length());
  uint8_t out[16384];
  int status = Z_OK;
  while (status == Z_OK) {
    z.next_out = out;
    z.avail_out = sizeof out;
    status = inflate(&z, Z_NO_FLUSH);
  }
  size_t length = status == Z_STREAM_END ? static_cast<size_t>(z.total_in) : p.stored_script.size();
  inflateEnd(&z);
  return length;
}

void SetEntryField(std::vector<uint8_t>& f, int field, uint32_t value) {
  if (uint32_t e = SetupEntryOffset(f)) StoreU32(f.data() + e + field, value);
}

std::vector<ArchiveDamage> MakeCatalogue() {
  std::vector<ArchiveDamage> c;
  // The returned pointer is good only until the next add, since push_back may move the elements,
  // so flags must be set through it at once.
  auto add = [&c](const char* name, int code, void (*parts)(ArchiveParts&), void (*file)(std::vector<uint8_t>&)) {
    ArchiveDamage d;
    d.name = name;
    d.code = code;
    d.edit_parts = parts;
    d.edit_file = file;
    c.push_back(d);
    return &c.back();
  };
  // Section table and PE headers, as the engine reads them from its file.
  add("no-raw-data", kErrSectionNoRawData, nullptr,
      [](std::vector<uint8_t>& f) { SetEntryField(f, kSectionPointerToRawData, 0); });
  add("raw-data-beyond-file", kErrSectionSeek, nullptr, [](std::vector<uint8_t>& f) {
    SetEntryField(f, kSectionPointerToRawData, static_cast<uint32_t>(f.size()) + 0x200);
  })->loader_would_refuse = true;
  add("new-header-offset", kErrNewHeaderOffset, nullptr, [](std::vector<uint8_t>& f) {
    StoreU16(f.data() + kNewHeaderOffsetField, kMaxNewHeaderOffset + 1);
  })->loader_would_refuse = true;
  add("section-count", kErrSectionCount, nullptr, [](std::vector<uint8_t>& f) {
    StoreU16(f.data() + LoadU16(f.data() + kNewHeaderOffsetField) + kPeSectionCount, kMaxSectionCount + 1);
  })->loader_would_refuse = true;
  add("no-section", kNoInstallationData, nullptr, [](std::vector<uint8_t>& f) {
    if (uint32_t e = SetupEntryOffset(f)) f[e + 5] = 'q';  // ".setuq"
  });
  // Header fields.
  add("magic", kErrMagic, [](ArchiveParts& p) { p.header.magic ^= 1; }, nullptr);
  add("version-29.0.9", kVersionMismatch, [](ArchiveParts& p) { p.header.version = "29.0.9"; }, nullptr);
  add("script-length-zero", kErrScriptLength, [](ArchiveParts& p) { p.header.script_length = 0; }, nullptr);
  add("script-length-limit", kErrScriptLength,
      [](ArchiveParts& p) { p.header.script_length = kStoredScriptLimit; }, nullptr);
  add("script-beyond-section", kErrScriptLength,
      [](ArchiveParts& p) { p.header.script_length = kStoredScriptLimit - 1; }, nullptr);
  add("file-count-negative", kErrFileCount, [](ArchiveParts& p) { p.header.file_count = -1; }, nullptr);
  // at(0) throws when the archive has no file record, so this case needs at least one.
  add("file-size-too-large", kErrFileSize,
      [](ArchiveParts& p) { p.header.file_sizes.at(0) = kMaxFileSize + 1; }, nullptr);
  add("data-area-length-negative", kErrDataAreaLengthField,
      [](ArchiveParts& p) { p.header.data_area_length = -1; }, nullptr);
  add("payload-length-negative", kErrPayloadLength, [](ArchiveParts& p) { p.header.payload_length = -1; },
      nullptr);
  // The stored script. Scrambling is a position-wise XOR, so cutting the
  // stored bytes cuts the zlib stream: it decodes to a shorter script.
  add("script-truncated", kErrScriptChecksum, [](ArchiveParts& p) {
    // Half of the stream, not of the padded script: 300 bytes padded to 4000 would keep the whole
    // stream when halved to 2000. script_length is set by hand because UpdateLengthFields leaves
    // it alone.
    p.stored_script.resize(ScriptStreamLength(p) / 2);
    p.header.script_length = static_cast<int32_t>(p.stored_script.size());
    UpdateLengthFields(p);
  }, nullptr);
  add("script-not-zlib", kErrScriptInflate, [](ArchiveParts& p) {
    p.stored_script.assign(64, 'x');
    p.header.script_length = 64;
    UpdateLengthFields(p);
  }, nullptr);
  add("engine-checksum", kErrEngineChecksum, [](ArchiveParts& p) {
    // With the flag set, BuildInstaller would overwrite the value below.
    p.fill_engine_checksum = false;
    p.header.engine_checksum = 0x12345678;
  }, nullptr)->check_engine = true;
  // Data-area extent and checksum.
  add("payload-length-mismatch", kErrDataAreaLength, [](ArchiveParts& p) { p.header.payload_length += 1; },
      nullptr);
  add("data-area-length-mismatch", kErrDataAreaLength, [](ArchiveParts& p) { p.header.data_area_length -= 1; },
      nullptr)->from_file = true;
  add("data-area-checksum", kErrDataAreaChecksum, [](ArchiveParts& p) { p.header.data_area_checksum += 1; },
      nullptr);
  // Blocks and records.
  ArchiveDamage* stored = add("block-not-deflated", kErrBlockInflate, nullptr, nullptr);
  stored->compress_blocks = false;
  add("block-length-zero", kErrBlockLength, [](ArchiveParts& p) {
    std::string area;
    AppendRawBlock(area, 0, 0, "");
    p.data_area = area + p.data_area;
    UpdateLengthFields(p);
  }, nullptr);
  add("block-checksum", kErrBlockChecksum, [](ArchiveParts& p) {
    // Offset 8 is the first stored byte, behind the block's length and checksum. The block's own
    // checksum goes stale while that of the data area is renewed.
    p.data_area.at(8) ^= 0x40;
    UpdateLengthFields(p);
  }, nullptr);
  add("block-overrun", kErrBlockOverrun, [](ArchiveParts& p) {
    // The area's size includes the frame's 8 bytes, so the first block claims too much: in an area
    // of 1000 bytes at most 992 can follow the frame.
    StoreU32(reinterpret_cast<uint8_t*>(p.data_area.data()), static_cast<uint32_t>(p.data_area.size()));
    UpdateLengthFields(p);
  }, nullptr);
  add("trailing-byte", kErrDataAreaLeftover, [](ArchiveParts& p) {
    p.data_area.push_back('x');
    UpdateLengthFields(p);
  }, nullptr);
  // One record more than the header counts, at the end of the last block:
  // the engine reads that block for the last counted record, so the extra
  // record is left in the queue (in a block of its own it would be left
  // unread, which is error 80).
  add("records-left-over", kErrRecordLeftover, [](ArchiveParts& p) {
    std::string& area = p.data_area;
    size_t last = 0;
    // Steps from frame to frame: stored blocks of 100 and 50 bytes start at 0 and 108, so last
    // ends as 108.
    for (size_t at = 0; at + 8 <= area.size(); at += 8 + LoadU32(reinterpret_cast<uint8_t*>(&area[at]))) last = at;
    uint32_t a = LoadU32(reinterpret_cast<uint8_t*>(&area[last]));
    String block = String::FromBytes(area.data() + last + 8, a);
    if (!InflateBuffer(block)) return;  // the catalogue's installers compress their blocks
    std::string plain(block.view());
    plain += RecordBytes("extra");
    std::string stored = DeflateBytes(plain.data(), plain.size(), 9);
    // The old last block is cut off and framed anew, so its length and checksum match the longer
    // content.
    area.resize(last);
    AppendBlock(area, stored);
    UpdateLengthFields(p);
  }, nullptr);
  return c;
}

}  // namespace

const std::vector<ArchiveDamage>& ArchiveDamageCatalogue() {
  // Built on the first call and not changed afterwards, so the pointers FindArchiveDamage returns
  // into it stay valid.
  static const std::vector<ArchiveDamage> catalogue = MakeCatalogue();
  return catalogue;
}

const ArchiveDamage* FindArchiveDamage(const std::string& name) {
  for (const ArchiveDamage& d : ArchiveDamageCatalogue())
    if (name == d.name) return &d;
  return nullptr;
}

}  // namespace orv
