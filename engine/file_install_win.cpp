// File installation: the record loop and the writing of files.
//
// The loop runs on the main thread and keeps the record order for everything
// it decides and reports. Only the first write attempt of a file is handed
// to a writer thread, so that the next records are read, decompressed and
// checked while the system writes the previous ones (under Wine a file
// write costs far more than inflating its data). A record's log lines,
// failure entries and post-write steps are still issued in record order:
// each record waits in a queue until every earlier record has completed.
// Records whose post-write steps run other programs or register the file
// (fonts, packages, applets) and records whose destination is still being
// written are completed before the loop goes on.
#include <windows.h>
// The system headers turn GetMessage into GetMessageW; the message table's
// GetMessage is meant here.
#undef GetMessage

#include "engine/file_install.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive.h"
#include "archive/block_prefetch.h"
#include "archive/messages.h"
#include "archive/record_pieces.h"
#include "archive/settings.h"
#include "engine/component_registration.h"
#include "engine/install_flow.h"
#include "engine/restart_ops.h"
#include "engine/rollback.h"
#include "engine/uninstall_data.h"
#include "report/run_log.h"
#include "support/file.h"
#include "support/path.h"
#include "support/scoped_win.h"
#include "support/win_text.h"

namespace orv {

namespace {

constexpr int kWriteAttempts = 3;
constexpr DWORD kAttemptPause = 50;
constexpr int kVerifyPiece = 4096;
constexpr DWORD kStampedAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                     FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE;
// How much the writer thread may have in hand: enough to cover a whole
// decoded block of small files, bounded so that memory stays modest.
constexpr int kPipelineFiles = 256;
constexpr int64_t kPipelineBytes = 24ll << 20;
constexpr DWORD kPumpInterval = 10;  // ms
// The most of a record that spans blocks that waits for its writer: the
// main thread reads its blocks only this far ahead of the writes.
constexpr int64_t kFeedBytes = 4ll << 20;

bool DateIsSet(const DateTime& d) { return d.has_date() && d.has_time(); }

String LowerNarrow(const wstring16& path) { return WideToNarrow(LowerCaseW(path)); }

// The system's full form of a path: "." and ".." resolved, repeated and
// forward separators made one backslash, so that two spellings of one file
// compare equal. The path itself when the system has no answer.
wstring16 FullPathName(const wstring16& path) {
  wchar_t buffer[MAX_PATH + 1];
  DWORD n = GetFullPathNameW(WinText(path), MAX_PATH + 1, buffer, nullptr);
  if (n > 0 && n <= MAX_PATH) return wstring16(reinterpret_cast<const char16_t*>(buffer), n);
  if (n > MAX_PATH) {
    std::vector<wchar_t> big(n);
    DWORD m = GetFullPathNameW(WinText(path), n, big.data(), nullptr);
    if (m > 0 && m < n) return wstring16(reinterpret_cast<const char16_t*>(big.data()), m);
  }
  return path;
}

// --- the file at the destination -------------------------------------------------

// The version-resource functions, from the system folder's version.dll by
// full path: the installer often runs elevated from a download folder, where
// a planted version.dll would otherwise be loaded in its place.
struct VersionLibrary {
  DWORD(WINAPI* size)(LPCWSTR, LPDWORD) = nullptr;
  BOOL(WINAPI* info)(LPCWSTR, DWORD, DWORD, LPVOID) = nullptr;
  BOOL(WINAPI* query)(LPCVOID, LPCWSTR, LPVOID*, PUINT) = nullptr;
};

const VersionLibrary& Version() {
  static VersionLibrary library = [] {
    VersionLibrary v;
    wchar_t folder[MAX_PATH + 1];
    UINT n = GetSystemDirectoryW(folder, MAX_PATH);
    if (n == 0 || n > MAX_PATH) return v;
    std::wstring path(folder, n);
    path += L"\\version.dll";
    // Never freed: the functions are used until the process ends. The
    // engine's own 32-bit copy, also while a 64-bit product has the
    // redirection off (the native folder's copy would not load).
    HMODULE module;
    {
      ScopedFsRedirectionOn system_library;
      module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    }
    if (!module) return v;
    v.size = reinterpret_cast<decltype(v.size)>(reinterpret_cast<void*>(GetProcAddress(module, "GetFileVersionInfoSizeW")));
    v.info = reinterpret_cast<decltype(v.info)>(reinterpret_cast<void*>(GetProcAddress(module, "GetFileVersionInfoW")));
    v.query = reinterpret_cast<decltype(v.query)>(reinterpret_cast<void*>(GetProcAddress(module, "VerQueryValueW")));
    return v;
  }();
  return library;
}

class ProbedFile : public ExistingFile {
 public:
  explicit ProbedFile(const wstring16& path) : path_(path) {}

  bool Exists() override {
    if (exists_ < 0) exists_ = FileExists(wstring16_view(path_)) ? 1 : 0;
    return exists_ == 1;
  }
  bool LastWriteDate(DateTime& date) override {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(WinText(ExtendedPath(path_)), GetFileExInfoStandard, &data)) return false;
    SYSTEMTIME st;  // UTC, as the records' dates are
    if (!FileTimeToSystemTime(&data.ftLastWriteTime, &st)) return false;
    date = DateTime();
    date.year = st.wYear;
    date.month = st.wMonth;
    date.day = st.wDay;
    date.hour = st.wHour;
    date.minute = st.wMinute;
    date.second = st.wSecond;
    return true;
  }
  bool VersionText(String& version) override {
    const VersionLibrary& v = Version();
    if (!v.size || !v.info || !v.query) return false;
    DWORD ignored = 0;
    DWORD size = v.size(WinText(ExtendedPath(path_)), &ignored);
    if (size == 0) return false;
    String block;
    if (!block.SetLength(static_cast<int>(size))) return false;
    if (!v.info(WinText(ExtendedPath(path_)), 0, size, block.data())) return false;
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    if (!v.query(block.data(), L"\\", reinterpret_cast<void**>(&info), &length) || !info ||
        length < sizeof(VS_FIXEDFILEINFO))
      return false;
    version.AssignFormat("%u.%u.%u.%u", static_cast<unsigned>(HIWORD(info->dwFileVersionMS)),
                         static_cast<unsigned>(LOWORD(info->dwFileVersionMS)),
                         static_cast<unsigned>(HIWORD(info->dwFileVersionLS)),
                         static_cast<unsigned>(LOWORD(info->dwFileVersionLS)));
    return true;
  }

 private:
  const wstring16& path_;
  int exists_ = -1;
};

// --- one write attempt (any thread) ---------------------------------------------------

struct AttemptResult {
  DWORD error = 0;             // 0: written
  bool verify_failed = false;  // written, but the read-back differed
  bool out_of_memory = false;  // a writer thread ran out of memory
  wstring16 kept;              // the replaced file's kept copy (options.keep_replaced)
};

bool WriteAll(HANDLE h, const uint8_t* data, int size) {
  while (size > 0) {
    DWORD piece = static_cast<DWORD>(size < kWritePieceSize ? size : kWritePieceSize);
    DWORD done = 0;
    if (!WriteFile(h, data, piece, &done, nullptr)) return false;
    // A short write (Wine's answer on a full disk) goes on with the rest,
    // which then fails with the system's reason.
    if (done == 0) {
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    data += done;
    size -= static_cast<int>(done);
  }
  return true;
}

bool SizeIs(HANDLE h, int64_t size) {
  LARGE_INTEGER length;
  return GetFileSizeEx(h, &length) && length.QuadPart == size;
}

// Reads size bytes back from offset from and compares them with data; the
// file position ends after them.
bool VerifyRange(HANDLE h, int64_t from, const uint8_t* data, int size) {
  LARGE_INTEGER position;
  position.QuadPart = from;
  if (!SetFilePointerEx(h, position, nullptr, FILE_BEGIN)) return false;
  uint8_t piece[kVerifyPiece];
  for (int at = 0; at < size;) {
    DWORD want = static_cast<DWORD>(size - at < kVerifyPiece ? size - at : kVerifyPiece), got = 0;
    if (!ReadFile(h, piece, want, &got, nullptr) || got != want) return false;
    if (std::memcmp(piece, data + at, want) != 0) return false;
    at += static_cast<int>(want);
  }
  return true;
}

bool Verify(HANDLE h, const uint8_t* data, int size) { return SizeIs(h, size) && VerifyRange(h, 0, data, size); }

// --- the bytes of a file ------------------------------------------------------------

// The contents of a record that spans decoded blocks, on their way from the
// main thread, which reads them block by block, to the writer thread that
// writes them as they come: no more than kFeedBytes wait at a time, and
// each block goes back for reuse once its piece is written. The record's
// checksum is known only after its last piece, so the writer keeps the file
// only when the main thread says the record was sound. Slim locks and
// condition variables, as for the write queue.
class PieceFeed {
 public:
  // Main thread: hands the next piece, waiting while kFeedBytes wait to be
  // written (wait runs every few milliseconds meanwhile). A writer that
  // stopped takes no more: the piece is dropped.
  void Give(RecordView piece, const std::function<void()>& wait) {
    AcquireSRWLockExclusive(&lock_);
    while (!stopped_ && waiting_bytes_ >= kFeedBytes) {
      if (!SleepConditionVariableSRW(&changed_, &lock_, kPumpInterval, 0) && wait) {
        ReleaseSRWLockExclusive(&lock_);
        wait();
        AcquireSRWLockExclusive(&lock_);
      }
    }
    if (!stopped_) {
      waiting_bytes_ += static_cast<int64_t>(piece.bytes.size());
      pieces_.push_back(std::move(piece));
    }
    ReleaseSRWLockExclusive(&lock_);
    WakeAllConditionVariable(&changed_);
  }
  // Main thread: no more pieces; sound tells whether the record's checksum
  // was right (false also for a record the run stopped in).
  void End(bool sound) {
    AcquireSRWLockExclusive(&lock_);
    ended_ = true;
    sound_ = sound;
    ReleaseSRWLockExclusive(&lock_);
    WakeAllConditionVariable(&changed_);
  }
  // Writer: the next piece, waiting for it; false once the last was taken.
  bool Next(RecordView& piece) {
    AcquireSRWLockExclusive(&lock_);
    while (pieces_.empty() && !ended_) SleepConditionVariableSRW(&changed_, &lock_, INFINITE, 0);
    const bool got = !pieces_.empty();
    if (got) {
      piece = std::move(pieces_.front());
      pieces_.pop_front();
      waiting_bytes_ -= static_cast<int64_t>(piece.bytes.size());
    }
    ReleaseSRWLockExclusive(&lock_);
    if (got) WakeAllConditionVariable(&changed_);
    return got;
  }
  // Writer: whether the record was sound, once the main thread knows.
  bool Sound() {
    AcquireSRWLockExclusive(&lock_);
    while (!ended_) SleepConditionVariableSRW(&changed_, &lock_, INFINITE, 0);
    const bool sound = sound_;
    ReleaseSRWLockExclusive(&lock_);
    return sound;
  }
  // Writer: its attempt failed and takes no more pieces.
  void Stop() {
    std::deque<RecordView> dropped;
    AcquireSRWLockExclusive(&lock_);
    stopped_ = true;
    dropped.swap(pieces_);
    waiting_bytes_ = 0;
    ReleaseSRWLockExclusive(&lock_);
    WakeAllConditionVariable(&changed_);
  }

 private:
  SRWLOCK lock_ = SRWLOCK_INIT;
  CONDITION_VARIABLE changed_ = CONDITION_VARIABLE_INIT;
  std::deque<RecordView> pieces_;
  int64_t waiting_bytes_ = 0;
  bool ended_ = false;
  bool sound_ = false;
  bool stopped_ = false;
};

// A file's bytes as a write attempt takes them: in one buffer, or, for a
// record that spans blocks, in pieces from its feed.
struct Contents {
  const uint8_t* data = nullptr;
  int size = 0;
  PieceFeed* feed = nullptr;
};

// Writes the contents from the start of the file and, with verify, reads
// them back (a piece right after it is written, before it is let go): 0,
// or the system's error with *verify_failed when the read-back differed.
DWORD WriteContents(HANDLE h, const Contents& contents, bool verify, bool* verify_failed) {
  auto failed = [](DWORD otherwise) { return GetLastError() ? GetLastError() : otherwise; };
  if (!contents.feed) {
    if (!WriteAll(h, contents.data, contents.size)) return failed(ERROR_WRITE_FAULT);
    if (verify && !Verify(h, contents.data, contents.size)) return *verify_failed = true, failed(ERROR_CRC);
    return 0;
  }
  int64_t at = 0;
  for (RecordView piece; contents.feed->Next(piece); piece = RecordView()) {
    const int n = static_cast<int>(piece.bytes.size());
    if (!WriteAll(h, piece.bytes.data(), n)) return failed(ERROR_WRITE_FAULT);
    if (verify && !VerifyRange(h, at, piece.bytes.data(), n)) return *verify_failed = true, failed(ERROR_CRC);
    at += n;
  }
  if (verify && !SizeIs(h, at)) return *verify_failed = true, failed(ERROR_CRC);
  return 0;
}

// Whether the bytes written may stay: a record in pieces whose checksum
// turned out wrong leaves no file.
bool ContentsSound(const Contents& contents) { return !contents.feed || contents.feed->Sound(); }

// Sets the attributes of a file in place: read-only, hidden, system,
// archive, temporary and offline from the record, the others as they are.
void ApplyAttributes(const wstring16& path, const WriteOptions& options) {
  if (options.attributes == -1) return;
  DWORD current = GetFileAttributesW(WinText(ExtendedPath(path)));
  if (current == INVALID_FILE_ATTRIBUTES) return;
  DWORD wanted = (current & ~kStampedAttributes) | (static_cast<DWORD>(options.attributes) & kStampedAttributes);
  if (wanted == 0) wanted = FILE_ATTRIBUTE_NORMAL;
  if (wanted != current) SetFileAttributesW(WinText(ExtendedPath(path)), wanted);
}

// A file that is not there yet, written under its own name: created new
// (an existing file is never opened this way), written, read back when
// asked, stamped, closed. Without an old file there is nothing for a
// temporary name and a move to protect, and they cost more system calls
// than the write of a small file. *taken is false when the name is
// taken (a file, a folder, or a name the system refuses): the replacing
// write then does the attempt as for any existing file. A failed attempt
// deletes what it wrote, so that no cut-off file is left under the name.
// The date and the attributes come last: a file cut off by the end of the
// process keeps the time it was written, which the records written this
// way (CreatesInPlaceWhenNew) do not take for an installed file.
AttemptResult WriteNewInPlace(const wstring16& path, const Contents& contents, const WriteOptions& options,
                              bool* taken) {
  AttemptResult result;
  File file;
  uint32_t open = kCreateNew | kOpenNoSharingRetry | (options.verify ? 0u : static_cast<uint32_t>(kOpenNoRead));
  if (file.Open(wstring16_view(path), open, kAttributeNormal) != kFileOk) {
    result.error = file.open_error() ? file.open_error() : ERROR_GEN_FAILURE;
    *taken = result.error == ERROR_PATH_NOT_FOUND;  // the folder is made before the next attempt
    return result;
  }
  *taken = true;
  HANDLE h = static_cast<HANDLE>(file.handle());
  result.error = WriteContents(h, contents, options.verify, &result.verify_failed);
  if (result.error == 0 && !ContentsSound(contents)) result.error = ERROR_CRC;
  if (result.error) {
    file.Close();
    DeleteFileW(WinText(ExtendedPath(path)));
    SetLastError(result.error);
    return result;
  }
  if (DateIsSet(options.date)) SetFileDate(h, options.date);
  file.Close();
  ApplyAttributes(path, options);
  return result;
}

// Write everything under a temporary name beside the file, read it back
// when asked, stamp the date (on the same handle: the result is the one a
// second open would give), move it over the file in one step, then set the
// attributes. A failure leaves the old file as it was and no temporary
// file behind.
AttemptResult AttemptWrite(const wstring16& path, const Contents& contents, const WriteOptions& options) {
  AttemptResult result;
  // Redirection is a state of each thread: a writer thread turns it off for
  // its own calls as the main thread has for the run.
  ScopedFsRedirectionOff native(options.native_paths);
  if (options.create_in_place) {
    bool taken = false;
    result = WriteNewInPlace(path, contents, options, &taken);
    if (taken) return result;
    result = AttemptResult();
  }
  ReplacingFile file;
  uint32_t open = options.verify ? 0u : static_cast<uint32_t>(kOpenNoRead);
  if (file.Create(wstring16_view(path), open, kAttributeNormal) != kFileOk) {
    result.error = file.file().open_error() ? file.file().open_error() : ERROR_GEN_FAILURE;
    return result;
  }
  HANDLE h = static_cast<HANDLE>(file.file().handle());
  if ((result.error = WriteContents(h, contents, options.verify, &result.verify_failed))) return result;
  // A damaged record in pieces: the temporary file goes with the object.
  if (!ContentsSound(contents)) {
    result.error = ERROR_CRC;
    return result;
  }
  if (DateIsSet(options.date)) SetFileDate(h, options.date);
  if (!file.Commit(false, options.keep_replaced ? &result.kept : nullptr)) {
    result.error = GetLastError() ? GetLastError() : static_cast<DWORD>(ERROR_GEN_FAILURE);
    return result;
  }
  ApplyAttributes(path, options);
  return result;
}

// What follows a failed attempt before the next one.
void AfterFailedAttempt(const wstring16& path, DWORD error, const WriteOptions& options) {
  ScopedFsRedirectionOff native(options.native_paths);
  if (error == ERROR_PATH_NOT_FOUND) CreateDirectories(DirectoryPart(wstring16_view(path)));
  if (options.clear_attributes) {
    DWORD attributes = GetFileAttributesW(WinText(ExtendedPath(path)));
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                                               FILE_ATTRIBUTE_SYSTEM)))
      SetFileAttributesW(WinText(ExtendedPath(path)),
                         attributes & ~(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  }
}

// Attempts after the first (which failed with last): the rest of the three,
// then the replacement at restart. last ends as the last attempt's result;
// *restart_temporary names the file waiting for the restart.
bool FinishWrite(const wstring16& path, const uint8_t* data, int size, const WriteOptions& options,
                 AttemptResult& last, bool* replaced_at_restart, wstring16* restart_temporary) {
  for (int attempt = 2; attempt <= kWriteAttempts; ++attempt) {
    AfterFailedAttempt(path, last.error, options);
    Sleep(kAttemptPause);
    last = AttemptWrite(path, Contents{data, size}, options);
    if (last.error == 0) return true;
  }
  if (last.verify_failed) {
    AppendFailureFormat("%s %s\r\n%s\r\n\r\n", GetMessageNarrow(kMsgCouldNotWrite).c_str(), WideToNarrow(path).c_str(),
                        SystemErrorText(last.error).c_str());
    return false;
  }
  ReplacementRequest request;
  request.path = path;
  request.data = data;
  request.size = size;
  request.date = DateIsSet(options.date) ? options.date : DateTime();
  request.existed_before = options.existed_before;
  request.allow_new_files = options.replace_new_files;
  request.last_error = last.error;
  request.failed_message = GetMessageNarrow(kMsgCouldNotWrite);
  *replaced_at_restart = ReplaceAtRestart(request, restart_temporary);
  return false;
}

// --- the write queue --------------------------------------------------------------------

// One record on its way through the loop. Everything it reports is held
// here until the records before it have completed.
struct PendingRecord {
  // The record as read: a view into its decoded block, which it keeps, so
  // that the file is written straight from the block (the contents point
  // into it).
  RecordView bytes;
  FileRecord record;
  wstring16 path;
  String narrow_path;
  String lower_path;
  String log;            // decision lines
  String failure;        // decision failure entries
  String detail_line;    // "name >>> path"
  bool write = false;
  bool lists_font = false;  // on the font list once written
  // A product file goes on the uninstall list once this run has written it
  // (or scheduled it for a restart): a file that was there before and that
  // the run could not write is not the run's to remove.
  bool list_when_written = false;
  wstring16 list_folder;  // a folder this run made, for the uninstall list
  WriteOptions options;
  // Set by the writer thread; first is read once attempted is.
  AttemptResult first;
  std::atomic<bool> attempted{false};
  // A record that spans decoded blocks holds none of its bytes: its
  // contents (feed_size bytes, from contents_at in the record) go to the
  // writer in pieces through feed as the main thread reads the blocks, and
  // place tells where it lies, for the attempts after the first, which
  // decode it again. Null for a record inside one block.
  std::unique_ptr<PieceFeed> feed;
  int64_t feed_size = 0;
  int64_t contents_at = 0;
  RecordPlace place;
  // Set by the main thread when a record in pieces turned out damaged, or
  // the run stopped in its middle: its file is not kept (the writer
  // deletes it or never moves it into place) and nothing of it is reported.
  bool abandoned = false;

  // The record's bytes held in memory: a record in pieces has at most the
  // feed's share waiting.
  int64_t size() const {
    return feed ? std::min(feed_size, kFeedBytes) : static_cast<int64_t>(bytes.bytes.size());
  }
  int64_t contents_size() const { return feed ? feed_size : static_cast<int64_t>(record.contents.size()); }
  Contents contents() const {
    return Contents{record.contents.data(), static_cast<int>(record.contents.size()), feed.get()};
  }
};

// The records in flight, in record order, and the writer threads that make
// their first attempts. Each writer has a queue of its own that the main
// thread appends to and the writer empties in one go; the main thread wakes
// a writer only when it has gone idle, and a writer wakes the main thread
// only for the record the main thread is waiting for. So a file costs no
// hand-off through the system beyond those wakes (the slim locks and
// condition variables used here are no system objects; under Wine each
// signal or wait of a semaphore or event is a request to its
// single-threaded server, which every writer waits on).
class WriteQueue {
 public:
  // writers: threads that make first attempts (0: the caller makes them).
  explicit WriteQueue(int writers) : writers_(writers > 0 ? static_cast<size_t>(writers) : 0) {
    for (Writer& w : writers_) w.thread = std::thread([this, &w] { Run(w); });
  }
  ~WriteQueue() {
    for (Writer& w : writers_) {
      AcquireSRWLockExclusive(&w.lock);
      w.stop = true;
      ReleaseSRWLockExclusive(&w.lock);
      WakeConditionVariable(&w.wake);
    }
    for (Writer& w : writers_) w.thread.join();
  }

  bool threaded() const { return !writers_.empty(); }
  bool empty() const { return records_.empty(); }
  bool full() const { return static_cast<int>(records_.size()) >= kPipelineFiles || bytes_ >= kPipelineBytes; }

  void Push(std::unique_ptr<PendingRecord> r) {
    PendingRecord* record = r.get();
    if (!r->write) {
      // Only its report waits: the block it lies in may go.
      r->bytes = RecordView();
      r->record.contents = {};
    }
    if (r->write) {
      bytes_ += r->size();
      ++pending_paths_[r->lower_path.str()];
    }
    records_.push_back(std::move(r));
    if (record->write && threaded()) Hand(record);
  }

  bool IsPending(const String& lower_path) const { return pending_paths_.count(lower_path.str()) != 0; }

  // The oldest record, once its first attempt is done (on this thread when
  // there is no writer thread).
  std::unique_ptr<PendingRecord> PopOldest() {
    PendingRecord* front = records_.front().get();
    if (front->write) {
      if (threaded()) {
        WaitFor(front);
      } else if (!front->attempted) {
        front->first = AttemptWrite(front->path, front->contents(), front->options);
        front->attempted = true;
      }
    }
    if (front->write && front->first.out_of_memory) ReportOutOfMemory(0);
    std::unique_ptr<PendingRecord> r = std::move(records_.front());
    records_.pop_front();
    if (r->write) {
      bytes_ -= r->size();
      auto it = pending_paths_.find(r->lower_path.str());
      if (it != pending_paths_.end() && --it->second == 0) pending_paths_.erase(it);
    }
    return r;
  }

  // Whether the oldest record can be completed without waiting.
  bool OldestReady() const {
    if (records_.empty()) return false;
    const PendingRecord* front = records_.front().get();
    if (!front->write || !threaded()) return !front->write;
    return front->attempted.load();
  }

 private:
  struct Writer {
    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE wake = CONDITION_VARIABLE_INIT;
    std::vector<PendingRecord*> inbox;  // under lock
    // Records in pieces, taken before the inbox (after the file in hand):
    // the main thread reads such a record's blocks only as fast as its
    // writer writes them, and every file queued before it would hold up
    // the whole loop. Under lock; has_pressing tells there are some.
    std::deque<PendingRecord*> pressing;
    std::atomic<bool> has_pressing{false};
    bool idle = false;                  // under lock: asleep, or about to be
    bool stop = false;                  // under lock
    // Bytes handed to this writer and not yet written (a file counts a page
    // at least): the main thread hands each file to the least loaded.
    std::atomic<int64_t> load{0};
    std::thread thread;
  };

  static int64_t Weight(const PendingRecord* r) { return r->contents_size() + 4096; }

  void Hand(PendingRecord* r) {
    // The least loaded writer; among equals, each in turn. A record in
    // pieces goes to one that has none yet, if there is one.
    auto before = [r](Writer& a, Writer& b) {
      if (r->feed && a.has_pressing.load() != b.has_pressing.load()) return !a.has_pressing.load();
      return a.load.load(std::memory_order_relaxed) < b.load.load(std::memory_order_relaxed);
    };
    Writer* to = &writers_[next_writer_];
    for (size_t i = 1; i < writers_.size(); ++i) {
      Writer& w = writers_[(next_writer_ + i) % writers_.size()];
      if (before(w, *to)) to = &w;
    }
    next_writer_ = (next_writer_ + 1) % writers_.size();
    to->load.fetch_add(Weight(r), std::memory_order_relaxed);
    AcquireSRWLockExclusive(&to->lock);
    if (r->feed) {
      to->pressing.push_back(r);
      to->has_pressing.store(true);
    } else {
      to->inbox.push_back(r);
    }
    const bool wake = to->idle;
    to->idle = false;
    ReleaseSRWLockExclusive(&to->lock);
    if (wake) WakeConditionVariable(&to->wake);
  }

  void WaitFor(PendingRecord* r) {
    if (r->attempted.load()) return;
    AcquireSRWLockExclusive(&done_lock_);
    waiting_for_.store(r);
    while (!r->attempted.load()) SleepConditionVariableSRW(&done_, &done_lock_, INFINITE, 0);
    waiting_for_.store(nullptr);
    ReleaseSRWLockExclusive(&done_lock_);
  }

  void Run(Writer& w) {
    std::vector<PendingRecord*> batch;
    for (;;) {
      AcquireSRWLockExclusive(&w.lock);
      while (w.inbox.empty() && w.pressing.empty() && !w.stop) {
        w.idle = true;
        SleepConditionVariableSRW(&w.wake, &w.lock, INFINITE, 0);
      }
      w.idle = false;
      if (!w.pressing.empty()) {
        PendingRecord* r = w.pressing.front();
        w.pressing.pop_front();
        w.has_pressing.store(!w.pressing.empty());
        ReleaseSRWLockExclusive(&w.lock);
        Attempt(w, r);
        continue;
      }
      if (w.inbox.empty()) {
        ReleaseSRWLockExclusive(&w.lock);
        return;
      }
      batch.swap(w.inbox);
      ReleaseSRWLockExclusive(&w.lock);
      for (size_t i = 0; i < batch.size(); ++i) {
        Attempt(w, batch[i]);
        if (i + 1 < batch.size() && w.has_pressing.load(std::memory_order_relaxed)) {
          // The rest of the batch waits behind the record in pieces.
          AcquireSRWLockExclusive(&w.lock);
          w.inbox.insert(w.inbox.begin(), batch.begin() + static_cast<std::ptrdiff_t>(i + 1), batch.end());
          ReleaseSRWLockExclusive(&w.lock);
          break;
        }
      }
      batch.clear();
    }
  }

  // The first attempt of one record's file.
  void Attempt(Writer& w, PendingRecord* r) {
    AttemptResult result;
    try {
      // Out of memory here ends the run on the main thread (PopOldest).
      ScopedOutOfMemoryRaises raises;
      result = AttemptWrite(r->path, r->contents(), r->options);
    } catch (const std::bad_alloc&) {
      result.error = ERROR_NOT_ENOUGH_MEMORY;
      result.out_of_memory = true;
    }
    // A failed attempt takes no more of a record in pieces (the main
    // thread reads the rest only to check it); after a complete one the
    // feed has ended.
    if (r->feed) r->feed->Stop();
    r->first = result;
    w.load.fetch_sub(Weight(r), std::memory_order_relaxed);
    r->attempted.store(true);
    if (waiting_for_.load() == r) {
      // The main thread is asleep or about to check the flag under the
      // lock: taking the lock first makes the wake reach it.
      AcquireSRWLockExclusive(&done_lock_);
      ReleaseSRWLockExclusive(&done_lock_);
      WakeConditionVariable(&done_);
    }
  }

  std::deque<std::unique_ptr<PendingRecord>> records_;  // main thread only
  int64_t bytes_ = 0;
  std::map<std::string, int> pending_paths_;
  std::vector<Writer> writers_;
  size_t next_writer_ = 0;
  SRWLOCK done_lock_ = SRWLOCK_INIT;
  CONDITION_VARIABLE done_ = CONDITION_VARIABLE_INIT;
  std::atomic<PendingRecord*> waiting_for_{nullptr};
};

// --- the loop ---------------------------------------------------------------------------------

struct LoopContext {
  LoopContext(InstallRun& r, UserInterface& u, const FileInstallHooks& h) : run(r), ui(u), hooks(h) {}
  InstallRun& run;
  UserInterface& ui;
  const FileInstallHooks& hooks;
  uint64_t product_flags = 0;
  DestinationFolders folders;
  ExpandFunction expand;
  wstring16 install_dir_long_lower;  // for "is this the installation folder itself"
  List<String, bool> created_folders{64};
  // The progress window's status line: the text of the newest record that
  // it has not taken yet waits here.
  StatusLinePacer status;
  wstring16 waiting_status;
  bool fonts_added = false;
  bool disk_full = false;  // a write found the drive full: the loop stops
  BlockPrefetcher* prefetch = nullptr;  // the read-ahead, when the blocks are decoded ahead
};

bool Flag(const LoopContext& c, Pf bit) { return Has(c.product_flags, bit); }

// The status line's text for a record: its path, or the progress caption
// when the product shows no file names (and for the hidden record). It is
// shown when the pacer says so; otherwise it waits for the loop's next look
// (ShowDueStatus) or its end (ShowLastStatus).
void OfferStatus(LoopContext& c, const PendingRecord& r) {
  // Without a progress window the text has nowhere to go.
  if (!c.ui.HasProgress()) return;
  String caption;
  wstring16_view text(r.path);
  if (Flag(c, Pf::kNoFileNamesInProgress) || r.record.name.Equals(kHiddenRecordName)) {
    caption = GetMessage(kMsgProgressCaption);
    text = caption.wview();
  }
  if (c.status.Offer(GetTickCount())) {
    c.ui.SetStatusText(text);
  } else {
    c.waiting_status.assign(text.data(), text.size());
  }
}

// Shows the waiting text once it is due; true when it did (which also
// dispatched the window's messages).
bool ShowDueStatus(LoopContext& c, DWORD now) {
  if (!c.status.PendingDue(now)) return false;
  c.ui.SetStatusText(wstring16_view(c.waiting_status));
  return true;
}

// After the last record: the line ends on the last file's text.
void ShowLastStatus(LoopContext& c) {
  if (c.status.TakePending()) c.ui.SetStatusText(wstring16_view(c.waiting_status));
}

bool IsInstallFolder(const LoopContext& c, const wstring16& folder) {
  wstring16 f = folder;
  while (f.size() > 3 && f.back() == u'\\') f.pop_back();
  const wstring16 lower = LowerCaseW(f);
  if (lower == c.install_dir_long_lower) return true;
  // Only another spelling (a short name, "..") needs the system's long
  // form, which reads every folder on the way.
  if (NamedBelowFolder(lower, c.install_dir_long_lower)) return false;
  return LowerCaseW(LongPath(wstring16_view(f))) == c.install_dir_long_lower;
}

// The reason a folder could not be made: a file standing where it or one of
// its parents should be, or the system's text.
String FolderFailureReason(const wstring16& folder, DWORD error) {
  wstring16 f = folder;
  for (;;) {
    DWORD attributes = GetFileAttributesW(WinText(ExtendedPath(f)));
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
      return String("Cannot create directory because there is a file with the same name.");
    if (!GoUpOneLevel(f) || f.size() <= 3) break;
  }
  return SystemErrorText(error);
}

// Whether a folder between the installation folder and this one (inclusive)
// is a junction or a symbolic link: a file written through it would land
// outside the installation folder, wherever the link points.
bool LinkedBelowInstallFolder(const LoopContext& c, const wstring16& folder) {
  wstring16 f = folder;
  while (f.size() > 3 && f.back() == u'\\') f.pop_back();
  const wstring16 lower = LowerCaseW(f);
  const wstring16& root = c.install_dir_long_lower;
  if (root.empty() || lower.size() <= root.size() || lower.compare(0, root.size(), root) != 0 ||
      lower[root.size()] != u'\\')
    return false;
  while (f.size() > root.size()) {
    if (IsReparsePoint(wstring16_view(f))) return true;
    if (!GoUpOneLevel(f)) break;
    while (f.size() > 3 && f.back() == u'\\') f.pop_back();
  }
  return false;
}

// Step 10: the destination folder of a file under the installation folder.
// False when it could not be made or leads out through a link (the failure
// entry is then in r.failure).
bool PrepareFolder(LoopContext& c, PendingRecord& r) {
  wstring16 folder = DirectoryPart(wstring16_view(r.path));
  String key = LowerNarrow(folder);
  if (!c.created_folders.Contains(key)) {
    if (LinkedBelowInstallFolder(c, folder)) {
      AppendNarrow(r.failure, FormatNarrow("%s %s\r\n%s\r\n\r\nNot installed: %s\r\n\r\n",
                                           GetMessageNarrow(kMsgFolderNotCreated).c_str(),
                                           WideToNarrow(folder).c_str(),
                                           "The folder is a junction or a symbolic link.", r.narrow_path.c_str())
                                  .view());
      return false;
    }
    if (IsInstallFolder(c, folder)) {
      c.created_folders.Insert(key, false);
    } else {
      if (!CreateFoldersNoted(c.run.changes, wstring16_view(folder))) {
        DWORD error = GetLastError();
        AppendNarrow(r.failure, FormatNarrow("%s %s\r\n%s\r\n\r\nNot installed: %s\r\n\r\n",
                                             GetMessageNarrow(kMsgFolderNotCreated).c_str(),
                                             WideToNarrow(folder).c_str(), FolderFailureReason(folder, error).c_str(),
                                             r.narrow_path.c_str())
                                    .view());
        return false;
      }
      c.created_folders.Insert(key, true);
      c.created_folders.Rebalance();
    }
  }
  bool listed_kind = IsProductFileKind(r.record.kind) || r.record.kind == kFileShared;
  // Listed when the record completes, so that the list keeps record order.
  if (*c.created_folders.Lookup(key) && listed_kind && !(r.record.flags & kFileFlagPermanent)) r.list_folder = folder;
  return true;
}

// The contents for the attempts after a failed first one: those of a record
// in pieces are decoded once more from the data area into again (empty
// when that fails, which a record read before cannot do but for memory).
std::span<const uint8_t> ContentsAgain(const LoopContext& c, const PendingRecord& r, String& again) {
  if (!r.feed) return r.record.contents;
  if (!c.prefetch || c.prefetch->ReadRecordAgain(r.place, again) != 0 ||
      r.contents_at + r.feed_size > again.length())
    return {};
  return std::span<const uint8_t>(again.bytes() + r.contents_at, static_cast<size_t>(r.feed_size));
}

// Steps 12 to 15 of a record whose first attempt is done, in record order.
void Complete(LoopContext& c, PendingRecord& r) {
  if (r.abandoned) return;
  if (!r.log.empty()) LogText(r.log.view());
  if (!r.failure.empty()) AppendFailure(r.failure.view());
  if (!r.list_folder.empty()) AddUninstallEntryW(c.run.uninstall, r.list_folder, UninstallEntryKind::kFolder);
  if (!r.write) return;

  FileInstallResults& results = c.run.files;
  bool replaced = false;
  wstring16 restart_temporary;
  // Once the drive is full the files still in hand are not tried again:
  // the installation stops and is rolled back.
  bool written = r.first.error == 0;
  if (!written && !c.disk_full) {
    String again;
    std::span<const uint8_t> contents = ContentsAgain(c, r, again);
    if (contents.size() == static_cast<size_t>(r.contents_size()))
      written = FinishWrite(r.path, contents.data(), static_cast<int>(contents.size()), r.options, r.first, &replaced,
                            &restart_temporary);
  }
  if (!written && !replaced && !c.disk_full && IsDiskFullError(r.first.error)) {
    c.disk_full = true;
    LogFormat("The drive of %s is full: the installation stops.\r\n", r.narrow_path.c_str());
  }
  if (written) c.run.changes.FileWritten(wstring16_view(r.path), wstring16_view(r.first.kept));
  if (replaced) {
    c.run.changes.RestartReplacement(wstring16_view(r.path), wstring16_view(restart_temporary));
    c.run.restart_needed = true;
    ++results.files_deferred;
  }
  if ((written || replaced) && r.lists_font) results.font_list.Append(FontListEntry(r.record));
  if ((written || replaced) && r.list_when_written)
    AddUninstallEntry(c.run.uninstall, r.narrow_path.view(), UninstallEntryKind::kFile);
  if (!written) return;
  ++results.files_written;

  if (Flag(c, Pf::kDetailedLog)) {
    r.detail_line.Append("\r\n");
    LogText(r.detail_line.view());
  }
  const FileInstallHooks& hooks = c.hooks;
  switch (r.record.kind) {
    case kFileApplet: {
      FileApplet& applet = results.applets.Add();
      applet.path = r.narrow_path;
      applet.name = r.record.text1;
      if (hooks.register_applet) hooks.register_applet(c.run, applet);
      break;
    }
    case kFilePackage: {
      FilePackage& package = results.packages.Add();
      package.path = r.narrow_path;
      package.ui_level = r.record.extra;
      package.record_removal = (r.record.flags & kFileFlagRemovePackage) != 0;
      if (hooks.install_package) hooks.install_package(c.run, package);
      break;
    }
    case kFileFont:
      results.fonts_written.Add(r.narrow_path);
      c.fonts_added = true;
      if (hooks.register_font) hooks.register_font(c.run, r.record, r.narrow_path);
      break;
    case kFileDriver:
      results.drivers.Add(r.narrow_path);
      break;
    default:
      break;
  }
  results.written_paths.Insert(r.lower_path, true);
  results.written_paths.Rebalance();
}

void CompleteOldest(LoopContext& c, WriteQueue& queue) {
  std::unique_ptr<PendingRecord> r = queue.PopOldest();
  Complete(c, *r);
}

// Completes every record that can be completed without waiting; with wait,
// all of them.
void Drain(LoopContext& c, WriteQueue& queue, bool wait) {
  while (!queue.empty() && (wait || queue.OldestReady())) CompleteOldest(c, queue);
}

// Steps 2 to 11 of one record; the record then waits in the queue. Answers
// 0, or the archive's error code for a record that cannot be installed.
// rest, for a record in pieces, takes the rest of its pieces once the
// record is in the queue (handing them to the writer of its file), before
// anything waits for the record.
int Process(LoopContext& c, WriteQueue& queue, std::unique_ptr<PendingRecord> r,
            const std::function<int(PendingRecord&)>& rest = {}) {
  FileInstallResults& results = c.run.files;
  FileRecord& rec = r->record;
  const bool permanent = (rec.flags & kFileFlagPermanent) != 0;

  Destination destination = ResolveDestination(rec, c.folders, c.expand);
  if (!destination.valid) return kErrFileKind;
  r->narrow_path = std::move(destination.path);
  r->path = ToWide(r->narrow_path.view());
  r->lower_path = LowerNarrow(FullPathName(r->path));
  r->detail_line = FilePart(rec.name.view());
  r->detail_line.Append(" >>> ");
  AppendNarrow(r->detail_line, r->narrow_path.view());

  OfferStatus(c, *r);

  switch (rec.kind) {
    case kFileComServer: results.com_servers.Add(r->narrow_path); break;
    case kFileTypeLibrary: results.type_libraries.Add(r->narrow_path); break;
    default: break;
  }
  if (rec.kind == kFileShared || (rec.kind >= kFileSystem && rec.kind <= kFileTypeLibrary))
    results.shared_files.Add(SharedFileEntry(rec.kind, rec.flags, r->narrow_path.view()));

  // The decision looks at the file on disk: a write of the same path still
  // in the queue must land first.
  if (queue.IsPending(r->lower_path)) Drain(c, queue, true);
  ProbedFile existing(r->path);
  OverwriteDecision decision = DecideOverwrite(rec, r->narrow_path.view(), existing);
  if (decision.outcome == Overwrite::kSkipSilently) return 0;
  r->lists_font = ListsFont(rec, decision);
  r->log = std::move(decision.log);
  // A skipped file was there before and is left alone, also at
  // uninstallation: it is not put on the list.
  if (decision.outcome != Overwrite::kSkip) {
    if ((rec.kind == kFileNormal && (rec.flags & (kFileFlagDesktopShortcut | kFileFlagStartMenuShortcut))) ||
        rec.kind == kFileStartup) {
      FileShortcut& s = results.shortcuts.Add();
      s.path = r->narrow_path;
      s.flags = rec.flags & (kFileFlagDesktopShortcut | kFileFlagStartMenuShortcut | kFileFlagPermanent);
      s.startup = rec.kind == kFileStartup;
      s.name = Utf8ToUtf16(rec.text1.view());
      s.icon = rec.text2;
      s.arguments = rec.text3;
      s.working_folder = rec.text4;
    }
    bool folder_ok = !destination.under_install_dir || PrepareFolder(c, *r);
    if (folder_ok) {
      r->write = true;
      r->options.date = rec.date;
      r->options.attributes = rec.attributes;
      r->options.existed_before = decision.existed_before;
      r->options.verify = Flag(c, Pf::kVerifyWrittenFiles);
      r->options.clear_attributes = Flag(c, Pf::kClearBlockingAttributes);
      r->options.replace_new_files = Flag(c, Pf::kReplaceInUseAlways);
      r->options.native_paths = c.run.settings.bitness == kBitness64;
      r->options.keep_replaced = true;
      r->options.create_in_place = CreatesInPlaceWhenNew(rec) && !decision.existed_before;
      r->list_when_written = !permanent && IsProductFileKind(rec.kind);
    }
  }
  if (!r->write && r->log.empty() && r->failure.empty() && queue.empty()) return 0;  // nothing to report
  bool complete_now = r->write && (rec.kind == kFileFont || rec.kind == kFilePackage || rec.kind == kFileApplet);
  PendingRecord& pushed = *r;
  queue.Push(std::move(r));
  if (rest) {
    if (int error = rest(pushed)) return error;
  }
  if (complete_now || !queue.threaded()) {
    Drain(c, queue, true);
  } else {
    Drain(c, queue, false);
    while (queue.full()) CompleteOldest(c, queue);
  }
  return 0;
}

int Processors() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return static_cast<int>(info.dwNumberOfProcessors);
}

// Threads that decode blocks and threads that write files, beside the main
// thread. Under Wine several writers keep the server and the disk busy
// where one would wait on each call in turn. A program that only writes
// is fastest there with four; beside the decoding threads and the main
// thread, three write 20,000 small files about a tenth faster than four
// (and than two), with 200 MB of larger files as fast.
int DecodingThreads() { return std::max(1, std::min(4, Processors() - 2)); }
int WriterThreads() { return std::max(1, std::min(3, Processors() / 4)); }

bool g_threaded_writes = true;
int g_writers = 0;  // 0: by the number of processors

}  // namespace

void SetThreadedWritesForTesting(bool threaded) { g_threaded_writes = threaded; }
void SetWriterThreads(int writers) { g_writers = writers; }

bool WriteInstalledFile(const wstring16& path, const uint8_t* data, int size, const WriteOptions& options,
                        bool* replaced_at_restart, WriteTrace* trace) {
  if (size < 0) CorruptInstaller(5);
  bool replaced = false;
  wstring16 restart_temporary;
  AttemptResult last = AttemptWrite(path, Contents{data, size}, options);
  bool written = last.error == 0 || FinishWrite(path, data, size, options, last, &replaced, &restart_temporary);
  if (replaced_at_restart) *replaced_at_restart = replaced;
  if (trace) {
    trace->kept = std::move(last.kept);
    trace->restart_temporary = std::move(restart_temporary);
    trace->error = last.error;
  }
  return written;
}

bool IsDiskFullError(uint32_t error) { return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL; }

namespace {

// The folders destinations are resolved against: the target preparation's,
// or what they would be when it left them empty.
void SettleFolders(LoopContext& c) {
  const InstallRun& run = c.run;
  const ScriptSettings& settings = run.settings;
  InstallVariables values = run.Variables();
  c.expand = [values](String& text) { ExpandVariables(text, values); };
  DestinationFolders& f = c.folders;
  f.install_dir = run.wizard.install_dir;
  if (f.install_dir.empty()) f.install_dir = WideToNarrow(run.wizard.install_dir_w);
  f.uninstall_dir = run.target.uninstall_dir;
  if (f.uninstall_dir.empty())
    f.uninstall_dir = settings.uninstall_subdir.empty() ? f.install_dir
                                                        : JoinPath(f.install_dir.view(), settings.uninstall_subdir.view());
  f.shared_dir = run.target.shared_dir;
  if (f.shared_dir.empty() && !settings.shared_folder.empty()) {
    f.shared_dir = settings.shared_folder;
    MakeAbsolute(f.shared_dir, WideToNarrow(VariableValueW(Variable::kCommonDir, values)).view());
  }
  f.fonts_dir = WideToNarrow(VariableValueW(Variable::kFontDir, values));
  f.system_dir = WideToNarrow(VariableValueW(Variable::kSystemDir, values));
  f.portable_shared = run.target.removable && !settings.portable_shared_folder.empty();
  wstring16 install_w = ToWide(f.install_dir.view());
  StripTrailingBackslash(install_w);
  c.install_dir_long_lower = LowerCaseW(LongPath(wstring16_view(install_w)));
}

// The blocks of a mapped data area are decoded ahead on worker threads; a
// data area read from the file goes through the archive's own reader (null).
std::unique_ptr<BlockPrefetcher> StartPrefetch() {
  const DataAreaSource& area = OpenedDataArea();
  if (area.from_program_file || area.bytes.empty() || !g_threaded_writes) return nullptr;
  int threads = DecodingThreads();
  return std::make_unique<BlockPrefetcher>(area.bytes, area.cipher, area.compressed, threads, threads * 3);
}

struct LoopEnd {
  int error = 0;           // an archive error code for a record that cannot be installed
  bool cancelled = false;  // the user confirmed a cancel
};

// A record that spans decoded blocks, from its first piece on: the fields
// are read from its first pieces, the record goes through Process as any
// other, and then the rest of its pieces is read as its blocks are
// decoded, each handed to the writer of its file (or only checked, when the
// file is not written), so that the record is never joined in memory. Its
// checksum is known after the last piece: a damaged record is abandoned
// (its file is not kept) and its code ends the run, as for a record read
// whole, which is checked before anything is done with it.
int InstallSpanningRecord(LoopContext& c, WriteQueue& queue, BlockPrefetcher& prefetch,
                          std::unique_ptr<PendingRecord> r, const RecordPlace& place, int index,
                          std::span<const int32_t> sizes, const std::function<void()>& wait_for_block) {
  PiecewiseFileRecord pieces(index, sizes, place.length);
  RecordView piece;
  int error = pieces.Add(std::move(r->bytes));
  while (!error && !pieces.has_fields()) {
    error = prefetch.NextPiece(piece, wait_for_block);
    if (!error) error = pieces.Add(std::move(piece));
  }
  if (error) return error;
  r->record = std::move(pieces.record());
  r->feed = std::make_unique<PieceFeed>();
  r->feed_size = pieces.contents_size();
  r->contents_at = pieces.contents_at();
  r->place = place;
  // While the file is written the windows stay alive; its name stays in
  // the progress window.
  const std::function<void()> keep_alive = [&c] { c.ui.KeepAlive(); };
  auto read_rest = [&](PendingRecord* to) {
    PieceFeed* feed = to && to->write ? to->feed.get() : nullptr;
    int code = 0;
    for (;;) {
      for (RecordView contents; pieces.TakeContents(contents);) {
        if (feed) feed->Give(std::move(contents), keep_alive);
      }
      if (pieces.complete()) break;
      if ((code = prefetch.NextPiece(piece, keep_alive))) break;
      if ((code = pieces.Add(std::move(piece)))) break;
    }
    if (!code) code = pieces.Finish();
    if (code && to) to->abandoned = true;
    if (feed) feed->End(code == 0);
    return code;
  };
  bool queued = false;
  error = Process(c, queue, std::move(r), [&](PendingRecord& pushed) {
    queued = true;
    return read_rest(&pushed);
  });
  if (!error && !queued) error = read_rest(nullptr);
  return error;
}

// The record loop. Every record taken is complete and every writer thread
// joined when it returns, whatever ended it.
LoopEnd RunRecordLoop(LoopContext& c, BlockPrefetcher* prefetch) {
  const ArchiveHeader& header = Header();
  std::span<const int32_t> sizes(header.file_sizes.data(), header.file_sizes.size());
  const int count = header.file_count;
  LoopEnd end;
  c.prefetch = prefetch;
  // A product without files starts no writers.
  WriteQueue queue(g_threaded_writes && count > 0 ? (g_writers > 0 ? g_writers : WriterThreads()) : 0);
  int shown_percent = -1;
  DWORD last_pump = GetTickCount();
  // While the read-ahead is still decoding the block the next record is
  // in: the decoding message once per wait, and the windows kept alive.
  bool decoding_shown = false;
  const std::function<void()> wait_for_block = [&c, &decoding_shown] {
    if (!decoding_shown) {
      c.ui.SetStatus(kMsgDecodingBlock);
      c.status.LineTaken();
    }
    decoding_shown = true;
    c.ui.KeepAlive();
  };
  for (int i = 0; i < count && !end.error && !end.cancelled && !c.disk_full; ++i) {
    int percent = FileInstallPercent(i, count);
    if (percent != shown_percent) c.ui.SetPercent(percent);
    shown_percent = percent;
    auto r = std::make_unique<PendingRecord>();
    bool spans = false;
    RecordPlace place;
    if (prefetch) {
      decoding_shown = false;
      end.error = prefetch->BeginRecord(r->bytes, &place, wait_for_block);
      spans = !end.error && prefetch->remaining() > 0;
    } else {
      // The archive's own reader decodes each block as it comes to it.
      NextRecord(r->bytes.own, [&c] {
        c.ui.SetStatus(kMsgDecodingBlock);
        c.status.LineTaken();
      });
      r->bytes.bytes = std::span<const uint8_t>(r->bytes.own.bytes(), static_cast<size_t>(r->bytes.own.length()));
    }
    if (spans) {
      end.error = InstallSpanningRecord(c, queue, *prefetch, std::move(r), place, i, sizes, wait_for_block);
    } else {
      if (!end.error) end.error = ReadFileRecord(r->bytes.bytes, i, sizes, r->record);
      if (!end.error) end.error = Process(c, queue, std::move(r));
    }
    // The windows stay live with a pump every few milliseconds; a pump
    // per file would cost a round trip to the system (under Wine, to its
    // server) for each of thousands of small files. A status text shown
    // here has dispatched the messages already.
    DWORD now = GetTickCount();
    if (now - last_pump >= kPumpInterval) {
      end.cancelled = ShowDueStatus(c, now) ? c.ui.Cancelled() : c.ui.KeepAlive();
      last_pump = now;
    }
  }
  ShowLastStatus(c);
  Drain(c, queue, true);
  return end;
}

}  // namespace

StepResult InstallFiles(InstallRun& run, UserInterface& ui, const FileInstallHooks& hooks) {
  const ScriptSettings& settings = run.settings;
  UseRestartOperations();

  LoopContext c(run, ui, hooks);
  c.product_flags = settings.product_flags;
  SettleFolders(c);

  ui.SetStatus(kMsgCheckingDataStatus);
  ui.SetPercent(21);
  OpenDataArea(settings.data_source, settings.product_flags);
  ui.SetStatus(kMsgProgressCaption);
  ui.SetPercent(26);
  if (hooks.run_install_deletions) hooks.run_install_deletions(run, ui);
  ui.SetPercent(27);

  LoopEnd end;
  const size_t listed_before = static_cast<size_t>(run.uninstall.file_list.length());
  {
    std::unique_ptr<BlockPrefetcher> prefetch = StartPrefetch();
    end = RunRecordLoop(c, prefetch.get());
    // Noted after the files: a rollback, newest first, undoes what was
    // registered with them (fonts, packages, applets) while they exist.
    run.changes.StageBegun(RunStage::kFiles, listed_before);
    // A damaged record or block ends the process only once the files in
    // hand are written and the writers have stopped.
    if (end.error) CorruptInstaller(end.error);
    if (end.cancelled) return StepResult::kCancel;
    // A full drive takes no more files: the run ends and is rolled back.
    if (c.disk_full) {
      AppendFailure("The target drive is full: the installation was stopped.\r\n\r\n");
      return StepResult::kRefuse;
    }
    if (prefetch) {
      if (int code = prefetch->EndOfDataArea()) CorruptInstaller(code);
    } else {
      EndOfDataArea();
    }
  }
  if (c.fonts_added && hooks.announce_font_change) hooks.announce_font_change(run);
  ui.SetPercent(91);
  if (hooks.cancel_pending_operations) hooks.cancel_pending_operations(run, run.files.written_paths);
  return StepResult::kContinue;
}

}  // namespace orv
