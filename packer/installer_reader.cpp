#include "packer/installer_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "archive/archive_errors.h"
#include "archive/stream.h"
#include "packer/archive_writer.h"
#include "packer/block_compressor.h"
#include "packer/script_writer.h"

namespace orv {

int64_t FdImageFile::Size() {
  struct stat st;
  return fstat(fd_, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

bool FdImageFile::ReadAt(int64_t offset, void* buffer, int length) {
  if (offset < 0 || length < 0) return false;
  char* p = static_cast<char*>(buffer);
  while (length > 0) {
    ssize_t n = pread(fd_, p, static_cast<size_t>(length), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    offset += n;
    length -= static_cast<int>(n);
  }
  return true;
}

namespace {

// The pieces of the data area are read this much at a time.
constexpr int kReadPiece = 1 << 20;
// A record's fields (name, texts) are held while its contents stream past;
// no record the packer writes comes near this.
constexpr int64_t kMaxRecordFields = 16 << 20;
// No block the packer writes is larger (64 MiB of plain bytes, deflated,
// enciphered); a larger one is not read into memory.
constexpr int64_t kMaxStoredBlock = 128 << 20;

// The blocks of the data area as a byte stream. The frames and stored bytes
// are read in order on the caller's thread; the blocks are decoded ahead on
// worker threads (a few per core at most in flight), so that reading an
// installer back takes about as long as reading it, not as long as
// inflating it on one core. What is reported, and when, is the same as
// decoding one block at a time: a block's error only once the stream
// reaches it.
class BlockReader {
 public:
  BlockReader(ImageFile& file, int64_t offset, int64_t length, const Blowfish* cipher, bool compressed, int threads)
      : file_(file), offset_(offset), length_(length), cipher_(cipher), compressed_(compressed),
        ahead_(std::max(1, threads)) {}
  ~BlockReader() {
    for (Pending& p : pending_)
      if (p.decoded.valid()) p.decoded.wait();
  }

  int NextBlock() {
    while (static_cast<int>(pending_.size()) < ahead_ && !read_error_) Schedule();
    if (pending_.empty()) return read_error_;
    Pending p = std::move(pending_.front());
    pending_.pop_front();
    consumed_ = p.end;
    int e = p.decoded.valid() ? p.decoded.get() : p.error;
    // Whatever was scheduled after a failed block is never reached.
    if (e) return e;
    spare_ = std::move(plain_);
    plain_ = std::move(*p.plain);
    used_ = 0;
    ++blocks_;
    return kArchiveOk;
  }

 private:
  struct Pending {
    int error = 0;                        // a frame or read error (no decoding)
    int64_t end = 0;                      // how far the frame reached
    std::unique_ptr<std::vector<uint8_t>> stored;
    std::unique_ptr<String> plain;
    std::future<int> decoded;
  };

  // Reads the next frame and its bytes and starts decoding them; a frame
  // error is queued as the block it is, and ends the scheduling.
  void Schedule() {
    Pending p;
    p.stored = std::make_unique<std::vector<uint8_t>>();
    p.plain = std::make_unique<String>(std::move(spare_));
    uint32_t k = 0;
    p.error = ReadFrame(*p.stored, k);
    p.end = position_;
    if (p.error) {
      read_error_ = p.error;
    } else {
      p.decoded = std::async(std::launch::async, [this, k, stored = p.stored.get(), plain = p.plain.get()] {
        return DecodeBlock({stored->data(), stored->size()}, k, cipher_, compressed_, *plain);
      });
    }
    pending_.push_back(std::move(p));
  }

  // The frame reading of ReadBlockHeader (archive/stream.h) over the file:
  // a field that is not all there reads as 0.
  int ReadFrame(std::vector<uint8_t>& stored, uint32_t& checksum) {
    auto left = [&] { return std::max<int64_t>(0, length_ - position_); };
    auto field = [&](uint32_t& value) {
      uint8_t b[4] = {};
      int64_t n = std::min<int64_t>(4, left());
      if (n == 4 && !file_.ReadAt(offset_ + position_, b, 4)) return false;
      if (n == 4) sum_.Add(b, 4);
      value = n == 4 ? LoadU32(b) : 0;
      position_ += n;
      return true;
    };
    uint32_t a = 0, k = 0;
    if (!field(a)) return kDataAreaReadFailed;
    const int32_t length = static_cast<int32_t>(a);
    if (length <= 0) return kErrBlockLength;
    if (length > left()) return kErrBlockOverrun;
    if (!field(k)) return kDataAreaReadFailed;
    if (length > left()) return kErrBlockOverrun;
    if (length > kMaxStoredBlock) return kErrBlockOverrun;
    stored.resize(static_cast<size_t>(length));
    if (!file_.ReadAt(offset_ + position_, stored.data(), length)) return kDataAreaReadFailed;
    sum_.Add(stored.data(), stored.size());
    position_ += length;
    checksum = k;
    return kArchiveOk;
  }

 public:
  int64_t available() const { return plain_.length() - used_; }
  const uint8_t* data() const { return plain_.bytes() + used_; }
  void Consume(int64_t n) { used_ += n; }

  // Hands n bytes of the stream to take(pointer, count), across blocks.
  template <class F>
  int Take(int64_t n, F take) {
    while (n > 0) {
      if (available() == 0)
        if (int e = NextBlock()) return e;
      int64_t m = std::min(n, available());
      take(data(), static_cast<size_t>(m));
      Consume(m);
      n -= m;
    }
    return kArchiveOk;
  }

  // A record's length. Its 4 bytes must lie in one block: the engine's
  // record queue never finds one that straddles two, and reads blocks until
  // the data area fails it; so does this.
  int RecordLength(uint32_t& length) {
    while (available() == 0)
      if (int e = NextBlock()) return e;
    if (available() < 4) {
      for (;;)
        if (int e = NextBlock()) return e;
    }
    length = LoadU32(data());
    Consume(4);
    return kArchiveOk;
  }

  // The engine's end checks: every block read, nothing left in them.
  int End() const { return End(length_); }
  // The same for an area of length bytes (one read while it was written).
  int End(int64_t length) const {
    if (consumed_ != length) return kErrDataAreaLeftover;
    if (available() != 0) return kErrRecordLeftover;
    return kArchiveOk;
  }
  // The sum of the frames and stored bytes read so far, and their count.
  const ChecksumStream& sum() const { return sum_; }

  int blocks() const { return blocks_; }

 private:
  ImageFile& file_;
  int64_t offset_;
  int64_t length_;
  int64_t position_ = 0;  // how far the frames were read
  int64_t consumed_ = 0;  // how far the blocks were reached
  const Blowfish* cipher_;
  bool compressed_;
  int ahead_;
  std::deque<Pending> pending_;
  int read_error_ = 0;
  String plain_;  // the block being read
  String spare_;  // the one before, for the next block's output
  int64_t used_ = 0;
  int blocks_ = 0;
  ChecksumStream sum_;
};

// One file record from the stream: its fields through the engine's record
// reader (on the fields and the checksum of an empty contents), its
// contents through their checksum, and the fields written again must give
// the bytes read, so that the fields fill exactly the room the header's size
// table leaves them.
int ReadStreamedRecord(BlockReader& blocks, int32_t size, bool keep, FileRecord& record,
                       std::string& kept, const std::function<void(std::span<const uint8_t>)>& on_piece) {
  uint32_t length = 0;
  if (int e = blocks.RecordLength(length)) return e;
  const int64_t fields = int64_t(length) - size - 4;
  if (fields < 0 || fields > kMaxRecordFields) return kErrFileChecksum;
  std::string prefix;
  if (int e = blocks.Take(fields, [&](const uint8_t* p, size_t n) { prefix.append(reinterpret_cast<const char*>(p), n); }))
    return e;
  ChecksumStream sum;
  kept.clear();
  if (int e = blocks.Take(size, [&](const uint8_t* p, size_t n) {
        sum.Add(p, n);
        if (keep) kept.append(reinterpret_cast<const char*>(p), n);
        if (on_piece) on_piece({p, n});
      }))
    return e;
  uint8_t stored[4];
  size_t at = 0;
  if (int e = blocks.Take(4, [&](const uint8_t* p, size_t n) { std::memcpy(stored + at, p, n), at += n; })) return e;

  std::string empty_record = prefix;
  uint8_t seed[4];
  StoreU32(seed, kChecksumSeed);
  empty_record.append(reinterpret_cast<const char*>(seed), 4);
  const int32_t no_contents[1] = {0};
  if (int e = ReadFileRecord(String::FromBytes(empty_record.data(), empty_record.size()), 0, no_contents, record))
    return e;
  std::string again;
  ScriptWriteError unused;
  ScriptWriteOptions as_read;
  as_read.check = false;
  if (!WriteFileRecord(record, {}, again, unused, as_read) || again != empty_record) return kErrFileChecksum;
  record.checksum = LoadU32(stored);
  if (sum.value() != record.checksum) return kErrFileChecksum;
  return kArchiveOk;
}

// The section's header and stored script: the fixed fields are looked at
// first, so that only the header and the script are read.
int ReadHeaderAndScript(ImageFile& file, const SetupSection& section, int64_t available, std::vector<uint8_t>& bytes,
                        ArchiveHeader& header) {
  int64_t need = std::min<int64_t>(available, 4096);
  bytes.resize(static_cast<size_t>(std::max<int64_t>(need, 0)));
  if (need > 0 && !file.ReadAt(section.pointer_to_raw_data, bytes.data(), static_cast<int>(need))) bytes.clear();
  const void* zero = bytes.size() > 4 ? std::memchr(bytes.data() + 4, 0, bytes.size() - 4) : nullptr;
  if (zero) {
    size_t fixed = static_cast<const uint8_t*>(zero) - bytes.data() + 1;
    if (fixed + 32 <= bytes.size()) {
      const uint8_t* f = bytes.data() + fixed;
      int64_t script = static_cast<int32_t>(LoadU32(f + 4));
      int64_t count = static_cast<int32_t>(LoadU32(f + 20));
      bool enciphered = Has(LoadU32(f), Pf2::kEnciphered);
      int64_t whole = int64_t(fixed) + 32 + 4 * count + (enciphered ? kCipherKeyBytes : 0) + script;
      // A sound header: exactly the header and the script; a damaged one:
      // what the section holds, up to a bound, for the checks to judge.
      need = script > 0 && count >= 0 && whole <= available ? whole : std::min<int64_t>(available, 64 << 20);
      bytes.resize(static_cast<size_t>(need));
      if (!file.ReadAt(section.pointer_to_raw_data, bytes.data(), static_cast<int>(need))) bytes.clear();
    }
  }
  return ParseArchiveHeader({bytes.data(), bytes.size()}, header);
}

}  // namespace

int ReadInstaller(ImageFile& file, InstallerContents& out, std::string& what) {
  out.header = ArchiveHeader();
  out.header_read = false;
  out.files.clear();
  out.file_contents.clear();
  out.block_count = 0;
  if (int code = LocateSetupSection(file, out.section)) {
    what = code == kNoInstallationData ? "there is no .setup section"
           : code == kErrNewHeaderOffset || code == kErrSectionCount
               ? "not a 32-bit Windows executable (no PE header the system could load)"
               : "the .setup section's entry in the section table";
    return code;
  }
  const SetupSection& section = out.section;
  const int64_t file_size = file.Size();
  const int64_t available =
      std::min<int64_t>(MappedSectionExtent(section), std::max<int64_t>(0, file_size - section.pointer_to_raw_data));
  std::vector<uint8_t> bytes;
  if (int code = ReadHeaderAndScript(file, section, available, bytes, out.header)) {
    what = code == kVersionMismatch ? "the archive was made for engine version " + out.header.version.str()
                                    : "the archive header";
    return code;
  }
  out.header_read = true;
  const ArchiveHeader& h = out.header;

  Blowfish cipher;
  if (h.enciphered()) cipher.SetKey(h.cipher_key, kCipherKeyBytes);
  const Blowfish* key = h.enciphered() ? &cipher : nullptr;
  String script = String::FromBytes(bytes.data() + h.header_length, static_cast<size_t>(h.script_length));
  bytes = std::vector<uint8_t>();
  what = "the setup script";
  if (int e = DecodeScriptBuffer(script, h.script_word, key)) return e;
  if (script.Checksum() != h.script_word) return kErrScriptChecksum;
  out.script = script.str();
  InstallState local;
  InstallState& state = out.state ? *out.state : local;
  ScriptReader reader(std::move(script));
  ScriptContext context;
  context.script_word = h.script_word;
  context.product_flags2 = h.product_flags2;
  context.observer = out.observer;
  if (int e = ReadScript(reader, context, state, ScriptLoadHooks())) return e;
  reader.Release();

  what = "the engine image (the installer without its section)";
  String image;
  if (int e = BuildEngineImage(file, section, h, Has(state.settings.product_flags, Pf::kCheckEngineChecksum), image,
                               out.engine_image_length))
    return e;
  image.Release();

  // Where the data area lies: in the mapped section, or read from the file.
  what = "the data area";
  int64_t offset = 0, length = 0;
  if (state.settings.data_source == 0) {
    offset = h.data_area_offset();
    length = int64_t(h.payload_length) - offset;
    if (length != h.data_area_length || length < 0 || offset + length > available) return kErrDataAreaLength;
    offset += section.pointer_to_raw_data;
  } else if (int e = LocateFileDataArea(section, h, file_size, offset, length)) {
    return e;
  }
  const bool compressed = Has(state.settings.product_flags, Pf::kCompressedBlocks);
  if (const CheckedDataArea* checked = out.checked_area;
      checked && checked->offset == offset && checked->length == length && checked->compressed == compressed) {
    out.block_count = checked->blocks;
    return checked->checksum == h.data_area_checksum ? kArchiveOk : kErrDataAreaChecksum;
  }
  ChecksumStream sum;
  std::vector<uint8_t> piece(static_cast<size_t>(std::min<int64_t>(length, kReadPiece)));
  for (int64_t at = 0; at < length;) {
    int n = static_cast<int>(std::min<int64_t>(length - at, kReadPiece));
    if (!file.ReadAt(offset + at, piece.data(), n)) return kDataAreaReadFailed;
    sum.Add(piece.data(), static_cast<size_t>(n));
    at += n;
  }
  piece = std::vector<uint8_t>();
  if (sum.value() != h.data_area_checksum) return kErrDataAreaChecksum;

  BlockReader blocks(file, offset, length, key, compressed, DefaultThreads());
  out.files.resize(static_cast<size_t>(h.file_count));
  if (out.keep_contents) out.file_contents.resize(out.files.size());
  std::string unused;
  for (int i = 0; i < h.file_count; ++i) {
    what = "file record " + std::to_string(i + 1);
    std::string& kept = out.keep_contents ? out.file_contents[i] : unused;
    std::function<void(std::span<const uint8_t>)> on_piece;
    if (out.on_contents) on_piece = [&out, i](std::span<const uint8_t> piece) { out.on_contents(i, piece); };
    int e = ReadStreamedRecord(blocks, h.file_sizes[i], out.keep_contents, out.files[i], kept, on_piece);
    out.block_count = blocks.blocks();
    if (e) return e;
    if (out.keep_contents)
      out.files[i].contents = {reinterpret_cast<const uint8_t*>(kept.data()), kept.size()};
  }
  what = "the data area after the last record";
  if (int e = blocks.End()) return e;
  return kArchiveOk;
}

// ---------------------------------------------------------------------------
// The read-back beside the writing.

namespace {

// The file as it is being written: a read waits until its bytes are there,
// and fails once nothing more comes.
class GrowingFile : public ImageFile {
 public:
  explicit GrowingFile(int fd) : file_(fd) {}
  int64_t Size() override { return file_.Size(); }
  bool ReadAt(int64_t offset, void* buffer, int length) override {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ready_.wait(lock, [&] { return ended_ || offset + length <= written_; });
      if (offset + length > written_) return false;
    }
    return file_.ReadAt(offset, buffer, length);
  }
  void Written(int64_t end) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      written_ = end;
    }
    ready_.notify_all();
  }
  void End() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ended_ = true;
    }
    ready_.notify_all();
  }

 private:
  FdImageFile file_;
  std::mutex mutex_;
  std::condition_variable ready_;
  int64_t written_ = 0;  // file offset up to which the bytes are there
  bool ended_ = false;
};

}  // namespace

struct DataAreaFollower::State {
  State(int fd, int64_t offset, std::vector<int32_t> sizes, const Blowfish* cipher, bool compressed)
      : file(fd), offset(offset), sizes(std::move(sizes)), compressed(compressed),
        // The area's length is known only at the end: until then a frame
        // is only held to the format's limit.
        // A few decoding threads keep up with the compression on every
        // core (inflating is many times faster than deflating at level 9),
        // and hold few blocks beside those of the compression.
        blocks(file, offset, int64_t(0x7FFFFFFF), cipher, compressed, std::min(4, DefaultThreads())) {}

  void Run() {
    FileRecord record;
    std::string unused;
    for (size_t i = 0; i < sizes.size(); ++i) {
      what = "file record " + std::to_string(i + 1);
      if ((error = ReadStreamedRecord(blocks, sizes[i], false, record, unused, {}))) return;
    }
    what = "the data area after the last record";
  }

  GrowingFile file;
  int64_t offset;
  std::vector<int32_t> sizes;
  bool compressed;
  BlockReader blocks;
  int error = 0;
  std::string what;
  std::thread thread;
};

DataAreaFollower::DataAreaFollower(int fd, int64_t offset, std::vector<int32_t> sizes, const Blowfish* cipher,
                                   bool compressed)
    : state_(std::make_unique<State>(fd, offset, std::move(sizes), cipher, compressed)) {
  state_->file.Written(offset);
  state_->thread = std::thread([s = state_.get()] { s->Run(); });
}

DataAreaFollower::~DataAreaFollower() {
  state_->file.End();
  if (state_->thread.joinable()) state_->thread.join();
}

void DataAreaFollower::Written(int64_t length) { state_->file.Written(state_->offset + length); }

int DataAreaFollower::Finish(int64_t length, CheckedDataArea& checked, std::string& what) {
  State& s = *state_;
  s.file.Written(s.offset + length);
  s.file.End();
  s.thread.join();
  what = s.what;
  if (s.error) return s.error;
  if (int e = s.blocks.End(length)) return e;
  if (s.blocks.sum().length() != length) return kErrDataAreaLeftover;
  checked.offset = s.offset;
  checked.length = length;
  checked.checksum = s.blocks.sum().value();
  checked.compressed = s.compressed;
  checked.blocks = s.blocks.blocks();
  return kArchiveOk;
}

int ReadInstaller(std::span<const uint8_t> file, InstallerContents& out, std::string& what) {
  MemoryImageFile f(file);
  return ReadInstaller(f, out, what);
}

}  // namespace orv
