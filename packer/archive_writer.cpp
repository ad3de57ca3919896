#include "packer/archive_writer.h"

#include <algorithm>
#include <random>

#include "archive/cipher.h"
#include "archive/pe_image.h"
#include "packer/block_compressor.h"
#include "packer/pe_writer.h"

namespace orv {

namespace {

void PutU32(std::string& out, uint32_t v) {
  char b[4];
  StoreU32(reinterpret_cast<uint8_t*>(b), v);
  out.append(b, 4);
}

// FNV-1a, 64 bits: spreads the script's bytes over the key. The key is stored
// in the header beside the data it protects, so it hides the payload from a
// casual look, not from an attacker; what matters here is that equal inputs
// give equal installers.
uint64_t Fnv1a64(std::string_view bytes, uint64_t h = 0xCBF29CE484222325ull) {
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001B3ull;
  }
  return h;
}

}  // namespace

int32_t HeaderLength(const ArchiveHeader& h) {
  int64_t n = 4 + int64_t(h.version.length()) + 1 + 32 + 4 * int64_t(h.file_sizes.size());
  if (Has(h.product_flags2, Pf2::kEnciphered)) n += kCipherKeyBytes;
  return static_cast<int32_t>(n);
}

std::string SerializeHeader(const ArchiveHeader& h) {
  std::string out;
  out.reserve(static_cast<size_t>(HeaderLength(h)));
  PutU32(out, h.magic);
  out.append(h.version.c_str(), static_cast<size_t>(h.version.length()));
  out.push_back('\0');
  PutU32(out, h.product_flags2);
  PutU32(out, static_cast<uint32_t>(h.script_length));
  PutU32(out, h.script_word);
  PutU32(out, h.engine_checksum);
  PutU32(out, static_cast<uint32_t>(h.payload_length));
  PutU32(out, static_cast<uint32_t>(h.file_count));
  PutU32(out, static_cast<uint32_t>(h.data_area_length));
  PutU32(out, h.data_area_checksum);
  for (int32_t size : h.file_sizes) PutU32(out, static_cast<uint32_t>(size));
  if (Has(h.product_flags2, Pf2::kEnciphered)) out.append(reinterpret_cast<const char*>(h.cipher_key), kCipherKeyBytes);
  return out;
}

uint32_t ScriptWord(std::string_view plain) { return Checksum(plain.data(), plain.size()); }

std::string StoreScript(std::string_view plain, uint32_t script_word, const Blowfish* cipher) {
  std::string deflated = DeflateBytes(plain.data(), plain.size(), 9);
  String buffer = String::FromBytes(deflated.data(), deflated.size());
  if (cipher) EncipherBuffer(*cipher, buffer);
  else Unscramble(buffer, script_word);
  return std::string(buffer.view());
}

void AppendRawBlock(std::string& data_area, uint32_t length_field, uint32_t checksum_field, std::string_view bytes) {
  PutU32(data_area, length_field);
  PutU32(data_area, checksum_field);
  data_area.append(bytes);
}

void AppendBlock(std::string& data_area, std::string_view stored) {
  AppendRawBlock(data_area, static_cast<uint32_t>(stored.size()), Checksum(stored.data(), stored.size()), stored);
}

std::string RecordBytes(std::string_view record) {
  std::string out;
  PutU32(out, static_cast<uint32_t>(record.size()));
  out.append(record);
  return out;
}

Blowfish MakeCipher(const uint8_t key[kCipherKeyBytes]) {
  Blowfish cipher;
  cipher.SetKey(key, kCipherKeyBytes);
  return cipher;
}

void UpdateLengthFields(ArchiveParts& parts) {
  ArchiveHeader& h = parts.header;
  h.header_length = HeaderLength(h);
  h.data_area_length = static_cast<int32_t>(parts.data_area.size());
  h.data_area_checksum = Checksum(parts.data_area.data(), parts.data_area.size());
  h.payload_length = static_cast<int32_t>(int64_t(h.header_length) + int64_t(parts.stored_script.size()) +
                                          int64_t(parts.data_area.size()));
}

std::string JoinPayload(const ArchiveParts& parts) {
  std::string payload = SerializeHeader(parts.header);
  payload += parts.stored_script;
  payload += parts.data_area;
  return payload;
}

bool BuildInstaller(std::span<const uint8_t> engine, ArchiveParts& parts, std::vector<uint8_t>& out,
                    std::string& error) {
  std::string payload = JoinPayload(parts);
  if (payload.size() > 0x7FFFFFFFu) {
    error = "the payload is larger than 2 GiB";
    return false;
  }
  SectionPlan plan;
  if (!PlanSection(engine, kSetupSectionName, static_cast<uint32_t>(payload.size()), plan, error)) return false;
  if (parts.fill_engine_checksum) {
    // The checksum covers the packed file's front, which only now exists;
    // the field lies in the payload, so writing it changes nothing covered.
    parts.header.engine_checksum = EngineChecksum(plan.front, plan.new_header_offset);
    payload = JoinPayload(parts);
  }
  out = FinishSection(plan, {reinterpret_cast<const uint8_t*>(payload.data()), payload.size()});
  return true;
}

// ---------------------------------------------------------------------------
// ArchiveWriter.

ArchiveWriter::ArchiveWriter(const ArchiveSettings& settings) : settings_(settings) {
  if (settings_.block_size < 16) settings_.block_size = 16;
  if (settings_.threads <= 0) settings_.threads = HardwareThreads();
  if (!Has(settings_.product_flags2, Pf2::kEnciphered)) {
    key_ready_ = true;
  } else if (settings_.has_key) {
    std::copy(settings_.key, settings_.key + kCipherKeyBytes, key_);
    key_ready_ = true;
  } else if (settings_.random_key) {
    std::random_device random;
    for (int i = 0; i < kCipherKeyBytes; i += 4) StoreU32(key_ + i, random());
    key_ready_ = true;
  }
  if (key_ready_ && Has(settings_.product_flags2, Pf2::kEnciphered)) cipher_.SetKey(key_, kCipherKeyBytes);
}

ArchiveWriter::~ArchiveWriter() = default;

void ArchiveWriter::DecideKey() {
  if (key_ready_) return;
  uint64_t h = Fnv1a64(script_, Fnv1a64("orvanta setup archive key"));
  for (int i = 0; i < kCipherKeyBytes; ++i) key_[i] = static_cast<uint8_t>(h >> (8 * i));
  cipher_.SetKey(key_, kCipherKeyBytes);
  key_ready_ = true;
}

void ArchiveWriter::SetScript(std::string plain) {
  script_ = std::move(plain);
  script_set_ = true;
  DecideKey();
  FlushBlocks(false);
}

void ArchiveWriter::AddRecord(std::string_view record, int32_t content_size) {
  length_offsets_.push_back(static_cast<int64_t>(pending_.size()));
  PutU32(pending_, static_cast<uint32_t>(record.size()));
  pending_.append(record);
  file_sizes_.push_back(content_size);
  plain_bytes_ += 4 + int64_t(record.size());
  // Encode in batches of a few blocks per thread, so memory holds the
  // encoded archive and one batch of plain bytes.
  if (key_ready_ && pending_.size() >= size_t(settings_.block_size) * size_t(settings_.threads) * 2)
    FlushBlocks(false);
}

void ArchiveWriter::FlushBlocks(bool final) {
  if (!key_ready_) return;
  std::vector<std::string> plain;
  size_t position = 0;
  size_t next_length = 0;  // index into length_offsets_
  const size_t block = static_cast<size_t>(settings_.block_size);
  while (position < pending_.size()) {
    size_t left = pending_.size() - position;
    if (left < block && !final) break;
    size_t cut = position + std::min(left, block);
    // A cut must not split a record's 4-byte length: move it before the
    // length, or after it when that would leave the block empty.
    while (next_length < length_offsets_.size() && size_t(length_offsets_[next_length]) + 4 <= cut) ++next_length;
    if (next_length < length_offsets_.size()) {
      size_t l = static_cast<size_t>(length_offsets_[next_length]);
      if (l < cut && cut < l + 4) cut = l > position ? l : l + 4;
    }
    plain.push_back(pending_.substr(position, cut - position));
    position = cut;
  }
  if (plain.empty()) return;
  pending_.erase(0, position);
  size_t keep = 0;
  while (keep < length_offsets_.size() && size_t(length_offsets_[keep]) < position) ++keep;
  length_offsets_.erase(length_offsets_.begin(), length_offsets_.begin() + static_cast<ptrdiff_t>(keep));
  for (int64_t& l : length_offsets_) l -= static_cast<int64_t>(position);

  BlockEncoding encoding;
  encoding.compress = settings_.compress_blocks;
  encoding.level = settings_.compression_level;
  encoding.cipher = Has(settings_.product_flags2, Pf2::kEnciphered) ? &cipher_ : nullptr;
  encoding.threads = settings_.threads;
  std::vector<std::string> stored;
  EncodeBlocks(plain, encoding, stored);
  for (const std::string& s : stored) AppendBlock(data_area_, s);
  block_count_ += static_cast<int>(stored.size());
}

bool ArchiveWriter::Finish(ArchiveParts& parts, std::string& error) {
  if (!script_set_) {
    error = "no setup script was given";
    return false;
  }
  DecideKey();
  FlushBlocks(true);
  for (size_t i = 0; i < file_sizes_.size(); ++i) {
    if (file_sizes_[i] < 0 || file_sizes_[i] > kMaxFileSize) {
      error = "file record " + std::to_string(i + 1) + " is larger than 1 GiB";
      return false;
    }
  }
  const bool enciphered = Has(settings_.product_flags2, Pf2::kEnciphered);
  ArchiveHeader& h = parts.header;
  h = ArchiveHeader();
  h.magic = kArchiveMagic;
  h.version = String(settings_.version);
  h.product_flags2 = settings_.product_flags2;
  h.script_word = ScriptWord(script_);
  parts.stored_script = StoreScript(script_, h.script_word, enciphered ? &cipher_ : nullptr);
  if (parts.stored_script.size() >= size_t(kStoredScriptLimit)) {
    error = "the stored setup script is larger than the format allows (50 MiB)";
    return false;
  }
  h.script_length = static_cast<int32_t>(parts.stored_script.size());
  h.file_count = static_cast<int32_t>(file_sizes_.size());
  h.file_sizes = file_sizes_;
  if (enciphered) std::copy(key_, key_ + kCipherKeyBytes, h.cipher_key);
  h.header_length = HeaderLength(h);
  int64_t payload = int64_t(h.header_length) + h.script_length + int64_t(data_area_.size());
  if (payload > 0x7FFFFFFF - 0x10000) {
    error = "the installer's payload is larger than 2 GiB";
    return false;
  }
  h.data_area_length = static_cast<int32_t>(data_area_.size());
  h.data_area_checksum = Checksum(data_area_.data(), data_area_.size());
  h.payload_length = static_cast<int32_t>(payload);
  parts.data_area = std::move(data_area_);
  data_area_.clear();
  parts.fill_engine_checksum = true;
  return true;
}

}  // namespace orv
