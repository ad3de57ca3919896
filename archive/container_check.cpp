/*
 * Runs the whole chain of archive checks once and returns the first error code it meets. The steps
 * build on each other: the section yields the header, and the header yields the script's place,
 * the cipher key and the file count. The engine image and the data area's checksum are checked
 * before the first record is read. Whatever was put into the result before a failure stays there,
 * which shows how far the check came.
 */
#include "archive/container_check.h"

#include <algorithm>

#include "archive/archive_errors.h"
#include "archive/stream.h"

namespace orv {

int CheckArchive(ImageFile& file, std::span<const uint8_t> image, const ArchiveCheckOptions& options,
                 ArchiveCheckResult& r) {
  r = ArchiveCheckResult();
  if (int e = LocateSetupSection(file, r.section)) return e;
  uint64_t va = r.section.virtual_address;
  // The va test comes first because the unsigned subtraction would wrap round for an address past
  // the image.
  uint64_t extent = va < image.size() ? std::min<uint64_t>(MappedSectionExtent(r.section), image.size() - va) : 0;
  std::span<const uint8_t> section = extent ? image.subspan(va, extent) : std::span<const uint8_t>();
  if (int e = ParseArchiveHeader(section, r.header)) return e;
  const ArchiveHeader& h = r.header;

  Blowfish cipher;
  if (h.enciphered()) cipher.SetKey(h.cipher_key, kCipherKeyBytes);
  const Blowfish* key = h.enciphered() ? &cipher : nullptr;
  String script = String::FromBytes(section.data() + h.header_length, static_cast<size_t>(h.script_length));
  if (int e = DecodeScriptBuffer(script, h.script_word, key)) return e;
  if (script.Checksum() != h.script_word) return kErrScriptChecksum;
  r.script = script.str();

  String engine_image;
  if (int e = BuildEngineImage(file, r.section, h, Has(options.product_flags, Pf::kCheckEngineChecksum),
                               engine_image, r.engine_image_length))
    return e;

  std::span<const uint8_t> area;
  String file_area;
  if (!options.from_file) {
    if (int e = LocateMappedDataArea(section, h, area)) return e;
  } else {
    int64_t offset = 0, length = 0;
    if (int e = LocateFileDataArea(r.section, h, file.Size(), offset, length)) return e;
    if (length > 0 && (!file_area.SetLength(static_cast<int>(length)) ||
                       !file.ReadAt(offset, file_area.data(), static_cast<int>(length))))
      return kDataAreaReadFailed;
    // The span points into file_area, which is declared outside the branch so that the reader
    // below can still use it.
    area = {file_area.bytes(), static_cast<size_t>(file_area.length())};
  }
  if (Checksum(area.data(), area.size()) != h.data_area_checksum) return kErrDataAreaChecksum;

  DataAreaReader reader;
  reader.Start(area, key, Has(options.product_flags, Pf::kCompressedBlocks));
  for (int i = 0; i < h.file_count; ++i) {
    String record;
    // A record may need several blocks, or none when the last block already completed it, so the
    // two counts differ.
    while (!reader.TakeRecord(record)) {
      if (int e = reader.ReadBlock()) return e;
      ++r.block_count;
    }
    ++r.record_count;
    r.record_bytes += record.length();
    if (options.keep_records) r.records.push_back(record.str());
  }
  return reader.EndOfDataArea();
}

}  // namespace orv
