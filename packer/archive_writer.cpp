/*
 * Packs a setup script and file records into one payload (header, stored script, framed data
 * blocks) and attaches it to an engine executable as a section. Records pass through a BlockStream
 * whose sink frames the stored blocks into a growing data area. Finish flushes that stream, then
 * StartArchive builds the header and the script, and SetDataAreaFields completes the header.
 * BuildInstaller joins the pieces and fills in the engine checksum last, once the packed file's
 * front exists.
 */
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
  // The bytes are taken as unsigned: a signed char of 0x80 or more would be sign-extended and flip
  // the upper bits of h, giving another key for the same script.
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001B3ull;
  }
  return h;
}

}  // namespace

// Must count exactly what SerializeHeader writes: magic, version with its NUL, eight 32-bit
// fields, the size table and the optional key. A six-character version and two files give 4 + 6 +
// 1 + 32 + 8 = 51, or 59 with the key.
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

std::string StoreScript(std::string_view plain, uint32_t script_word, const Blowfish* cipher, int64_t header_length) {
  std::string deflated = DeflateBytes(plain.data(), plain.size(), 9);
  if (!cipher && header_length >= 0) {
    const uint64_t end = uint64_t(header_length) + deflated.size();
    // The outer modulo turns a full page of padding into none. If the alignment were 4096, an end
    // of 5000 would get 4096 - 904 = 3192 zeros, and an end of 8192 none.
    deflated.resize(deflated.size() + (kPayloadPageAlignment - end % kPayloadPageAlignment) % kPayloadPageAlignment,
                    '\0');
  }
  String buffer = String::FromBytes(deflated.data(), deflated.size());
  // Scrambling is an XOR, so Unscramble also produces the stored form. The padding is already in
  // the buffer and is scrambled with the rest.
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

// The script's length field is left alone, so an edit that resizes stored_script must set
// script_length itself. header_length comes first because payload_length adds it.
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
  // Checked before the size is narrowed to 32 bits for PlanSection.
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
    // The checksum field has a fixed width, so the second join has the size the plan was made for.
    // The value also stays in the caller's parts.
    payload = JoinPayload(parts);
  }
  out = FinishSection(plan, {reinterpret_cast<const uint8_t*>(payload.data()), payload.size()});
  return true;
}

// ---------------------------------------------------------------------------
// Pieces of the streaming path.

bool KeyNeedsScript(const ArchiveSettings& s) {
  return Has(s.product_flags2, Pf2::kEnciphered) && !s.has_key && !s.random_key;
}

void ChooseArchiveKey(const ArchiveSettings& s, std::string_view script, uint8_t key[kCipherKeyBytes]) {
  std::fill(key, key + kCipherKeyBytes, 0);
  if (!Has(s.product_flags2, Pf2::kEnciphered)) return;
  if (s.has_key) {
    std::copy(s.key, s.key + kCipherKeyBytes, key);
  } else if (s.random_key) {
    std::random_device random;
    for (int i = 0; i < kCipherKeyBytes; i += 4) StoreU32(key + i, random());
  } else {
    // The label's hash is the starting state for the script's, so both feed the key. Byte i takes
    // bits 8i to 8i+7: h = 0x0123456789ABCDEF gives EF CD AB 89 67 45 23 01.
    uint64_t h = Fnv1a64(script, Fnv1a64("orvanta setup archive key"));
    for (int i = 0; i < kCipherKeyBytes; ++i) key[i] = static_cast<uint8_t>(h >> (8 * i));
  }
}

bool StartArchive(const ArchiveSettings& settings, std::string_view script, const uint8_t key[kCipherKeyBytes],
                  const std::vector<int32_t>& file_sizes, ArchiveParts& parts, std::string& error) {
  for (size_t i = 0; i < file_sizes.size(); ++i) {
    if (file_sizes[i] < 0 || file_sizes[i] > kMaxFileSize) {
      error = "file record " + std::to_string(i + 1) + " is larger than 1 GiB";
      return false;
    }
  }
  const bool enciphered = Has(settings.product_flags2, Pf2::kEnciphered);
  ArchiveHeader& h = parts.header;
  h = ArchiveHeader();
  h.magic = kArchiveMagic;
  h.version = String(settings.version);
  h.product_flags2 = settings.product_flags2;
  h.script_word = ScriptWord(script);
  Blowfish cipher;
  if (enciphered) cipher = MakeCipher(key);
  h.file_count = static_cast<int32_t>(file_sizes.size());
  h.file_sizes = file_sizes;
  // The padding in StoreScript depends on this length, so the version, flags and size table must
  // be set first. The key is counted from the flag alone, so copying it in later does not change
  // the length.
  h.header_length = HeaderLength(h);
  parts.stored_script = StoreScript(script, h.script_word, enciphered ? &cipher : nullptr, h.header_length);
  if (parts.stored_script.size() >= size_t(kStoredScriptLimit)) {
    error = "the stored setup script is larger than the format allows (50 MiB)";
    return false;
  }
  h.script_length = static_cast<int32_t>(parts.stored_script.size());
  if (enciphered) std::copy(key, key + kCipherKeyBytes, h.cipher_key);
  h.header_length = HeaderLength(h);
  parts.fill_engine_checksum = true;
  return true;
}

int64_t DataAreaLimit(int64_t header_length, int64_t script_length) {
  // Room is kept for the engine's front and the section's alignment.
  return int64_t(0x7FFFFFFF) - 0x10000 - header_length - script_length;
}

// Needs header_length from StartArchive. The limit is compared in 64 bits before the fields are
// narrowed, and a refusal leaves the header unchanged.
bool SetDataAreaFields(ArchiveHeader& h, int64_t script_length, int64_t data_area_length, uint32_t checksum,
                       std::string& error) {
  if (data_area_length > DataAreaLimit(h.header_length, script_length)) {
    error = "the installer's payload is larger than 2 GiB";
    return false;
  }
  h.data_area_length = static_cast<int32_t>(data_area_length);
  h.data_area_checksum = checksum;
  h.payload_length = static_cast<int32_t>(int64_t(h.header_length) + script_length + data_area_length);
  return true;
}

// ---------------------------------------------------------------------------
// ArchiveWriter.

ArchiveWriter::ArchiveWriter(const ArchiveSettings& settings) : settings_(settings) {
  if (settings_.block_size < 16) settings_.block_size = 16;
  if (settings_.threads <= 0) settings_.threads = DefaultThreads();
  // When the key does not depend on the script, the stream starts here and records go straight to
  // it. ChooseArchiveKey does not read the empty script in these cases.
  if (!KeyNeedsScript(settings_)) {
    ChooseArchiveKey(settings_, "", key_);
    key_ready_ = true;
    StartStream();
  }
}

// Defined here because the header only declares BlockStream, and unique_ptr needs the complete
// type to delete it.
ArchiveWriter::~ArchiveWriter() = default;

// Runs once, when the key is final: from the constructor, or from SetScript for a derived key. The
// encoding points at cipher_ and the sink captures this; both addresses hold because the object
// cannot be copied or moved.
void ArchiveWriter::StartStream() {
  const bool enciphered = Has(settings_.product_flags2, Pf2::kEnciphered);
  if (enciphered) cipher_.SetKey(key_, kCipherKeyBytes);
  BlockEncoding encoding;
  encoding.compress = settings_.compress_blocks;
  encoding.level = settings_.compression_level;
  encoding.cipher = enciphered ? &cipher_ : nullptr;
  encoding.threads = settings_.threads;
  stream_ = std::make_unique<BlockStream>(static_cast<size_t>(settings_.block_size), encoding,
                                          [this](std::string_view stored) {
                                            AppendBlock(data_area_, stored);
                                            return true;
                                          });
  // Held records are replayed in the order they came, which keeps them in step with file_sizes_.
  for (const std::string& r : held_) {
    stream_->BeginRecord(static_cast<uint32_t>(r.size()));
    stream_->Append(r.data(), r.size());
  }
  held_.clear();
}

void ArchiveWriter::SetScript(std::string plain) {
  script_ = std::move(plain);
  script_set_ = true;
  if (!key_ready_) {
    ChooseArchiveKey(settings_, script_, key_);
    key_ready_ = true;
    StartStream();
  }
}

// content_size is stored unchecked; StartArchive refuses one out of range at Finish. The 4 counts
// the record's length prefix, so a 100-byte record adds 104.
void ArchiveWriter::AddRecord(std::string_view record, int32_t content_size) {
  file_sizes_.push_back(content_size);
  plain_bytes_ += 4 + int64_t(record.size());
  if (!stream_) {
    held_.emplace_back(record);
    return;
  }
  stream_->BeginRecord(static_cast<uint32_t>(record.size()));
  stream_->Append(record.data(), record.size());
}

bool ArchiveWriter::Finish(ArchiveParts& parts, std::string& error) {
  if (!script_set_) {
    error = "no setup script was given";
    return false;
  }
  // The script check above also guarantees that stream_ exists, since SetScript starts it if the
  // constructor did not. Flushing must come before the size and checksum of data_area_ are taken,
  // or the last blocks would be missing from them.
  if (!stream_->Finish()) {
    error = stream_->error();
    return false;
  }
  block_count_ = stream_->blocks();
  if (!StartArchive(settings_, script_, key_, file_sizes_, parts, error)) return false;
  if (!SetDataAreaFields(parts.header, parts.header.script_length, static_cast<int64_t>(data_area_.size()),
                         Checksum(data_area_.data(), data_area_.size()), error))
    return false;
  parts.data_area = std::move(data_area_);
  // A moved-from string has an unspecified value, so it is emptied explicitly.
  data_area_.clear();
  return true;
}

}  // namespace orv
