// Core of the support library: the String byte buffer, the Array and List
// containers, the additive checksum and the once-only fatal-error path.
//
// Portable: builds in the host tree (tests, packaging tool) and the Windows
// tree. Code-page conversions call the system converters on Windows; the host
// build has its own converter for UTF-8 and Windows-1252 (the ANSI code page
// the packaging tool assumes).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

// The name of a type as the compiler spells it ("orv::String", "int"): taken
// once from this function's own signature, so that no demangler of the
// runtime (a tenth of the engine's size) is linked for the Vector message.
// Outside the namespace, where the compiler names types in full.
template <class T>
const char* OrvTypeNameOf() {
  static const std::string name = [](std::string_view signature) {
    size_t at = signature.find("T = ");
    if (at == std::string_view::npos) return std::string(signature);
    at += 4;
    return std::string(signature.substr(at, signature.find_first_of(";]", at) - at));
  }(__PRETTY_FUNCTION__);
  return name.c_str();
}

namespace orv {

// Wide text is UTF-16 on every platform. On Windows wchar_t is the same unit;
// WStr() gives the pointer form the Win32 API takes.
using wchar16 = char16_t;
using wstring16 = std::u16string;
using wstring16_view = std::u16string_view;

constexpr int kToEnd = 0x7FFFFFFF;  // "up to the terminating zero / end of string"

// printf-style checking of the arguments. The engine formats with its own
// formatter (support/text_format.h), which follows the C99 rules for the
// conversions it covers, so the GNU archetype is the right one everywhere.
#ifdef _WIN32
#define ORV_PRINTF(f, a) __attribute__((format(gnu_printf, f, a)))
#else
#define ORV_PRINTF(f, a) __attribute__((format(printf, f, a)))
#endif

// The text an empty String hands out: zero-filled, aligned for UTF-16 reads.
alignas(4) inline constexpr char kEmptyStringText[4] = {0, 0, 0, 0};

// Code pages used by the conversions.
constexpr int kCodePageAnsi = -1;
constexpr int kCodePageUtf16 = 1200;
constexpr int kCodePageUtf7 = 65000;
constexpr int kCodePageUtf8 = 65001;

// Search options (one word; unnamed bits stay 0).
enum FindOptions : uint32_t {
  kFindCaseless = 0x1,
  kFindWholeWord = 0x2,
  kFindQuestionAny = 0x4,
  kFindSkipQuoted = 0x10,
  kFindBackwards = 0x20,
  kFindAfterMatch = 0x2000,
  kFindCharSet = 0x4000,
  kFindWildcard = 0x80000,
  kFindHighBytesAreWord = 0x100000,
};

// Split options.
enum SplitOptions : uint32_t {
  kSplitKeepEmpty = 0x1,
  kSplitAtZero = 0x2,
  kSplitAtLineBreak = 0x4,
  kSplitTrim = 0x8,
  kSplitQuotesProtect = 0x10,
  kSplitKeepSeparator = 0x20,
  kSplitUnquote = 0x100,
  kSplitCollapseQuotes = 0x200,
  kSplitDoubledSeparatorStays = 0x400,
  kSplitBackslashEscapes = 0x800,
};

// The additive 32-bit checksum: 0x79E2BC9D, plus every complete little-endian
// 4-byte group, plus each remaining byte as a signed 8-bit value, plus the
// length. An empty range (or null) gives 0x79E2BC9D.
uint32_t Checksum(const void* data, size_t length);
constexpr uint32_t kChecksumSeed = 0x79E2BC9D;

// The same checksum of bytes given in pieces of any length, in order: the
// data area is written block by block and never held whole, and a file
// record that spans decoded blocks is checked as its pieces pass.
class ChecksumStream {
 public:
  void Add(const void* data, size_t length);
  uint32_t value() const;
  int64_t length() const { return length_; }

 private:
  uint32_t words_ = 0;       // the sum of the complete 4-byte groups
  uint8_t carry_[4] = {};    // the bytes of an incomplete group
  int carried_ = 0;
  int64_t length_ = 0;
};

template <typename T> class Array;
class String;
using StringArray = Array<String>;

// A growable byte buffer for narrow text, UTF-16 text and raw bytes. Two zero
// bytes always follow the used bytes, so the buffer is a valid narrow and wide
// zero-terminated text at once. Positions and lengths of narrow operations are
// bytes; those of wide operations (the ...W members) are UTF-16 units.
class String {
 public:
  String() = default;
  ~String() { Release(); }
  String(const String& other);
  String(String&& other) noexcept;
  String& operator=(const String& other);
  String& operator=(String&& other) noexcept;

  // Construction and copying cannot report failure, so they take the
  // must-not-fail allocation path.
  String(const char* text) { Set(text, kToEnd); }  // NOLINT: implicit on purpose
  String(std::string_view text) { Set(text.data(), static_cast<int>(text.size())); }  // NOLINT
  static String FromWide(wstring16_view text);
  static String FromBytes(const void* data, size_t length);

  // --- access -------------------------------------------------------------
  // Never null: an empty string hands out a shared zero-filled literal.
  const char* c_str() const { return data_ ? data_ : kEmptyStringText; }
  const wchar16* w_str() const { return reinterpret_cast<const wchar16*>(c_str()); }
#ifdef _WIN32
  const wchar_t* WStr() const { return reinterpret_cast<const wchar_t*>(c_str()); }
#endif
  char* data() { return data_; }  // null when empty
  const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(c_str()); }
  int length() const { return length_; }  // bytes
  int wlength() const { return length_ / 2; }  // UTF-16 units
  int capacity() const { return capacity_; }
  bool empty() const { return length_ == 0; }
  std::string_view view() const { return {c_str(), static_cast<size_t>(length_)}; }
  operator std::string_view() const { return view(); }  // NOLINT: lets a String go where text is taken
  wstring16_view wview() const { return {w_str(), static_cast<size_t>(length_ / 2)}; }
  std::string str() const { return std::string(view()); }
  wstring16 wstr() const { return wstring16(wview()); }
  // Character at a position; 0 outside the string.
  char At(int pos) const;
  wchar16 AtW(int pos) const;

  // --- whole-content operations ------------------------------------------
  void Release();  // frees the block; length and capacity 0
  void Clear();    // length 0, keeps the block
  // Replaces the contents with bytes. A length below 1 or a null source
  // releases the string; kToEnd means up to the source's terminating zero.
  // Assigning the string's own contents is a no-op; a part of its own buffer
  // is copied through a fresh block. Answers false when memory ran out (the
  // old contents are kept).
  bool Assign(const void* text, int length);
  bool Assign(std::string_view text) { return Assign(text.data(), static_cast<int>(text.size())); }
  bool AssignW(const wchar16* text, int units);  // kToEnd: up to the zero
  bool AssignW(wstring16_view text) { return AssignW(text.data(), static_cast<int>(text.size())); }
  // n <= 0 releases; otherwise resizes (new bytes uninitialised) and writes
  // the terminator at n. False when memory ran out.
  bool SetLength(int n);
  bool SetLengthW(int units) { return SetLength(UnitsToBytes(units)); }
  // Makes room for n bytes (plus the terminators) without changing the
  // contents; false when memory ran out.
  bool Reserve(int n);

  // --- appending -----------------------------------------------------------
  // Appends grow by the splice rule (the block roughly doubles), so building
  // a text piece by piece stays linear. They cannot fail: when memory runs
  // out the process ends through the fatal path.
  void Append(const void* text, int length);  // kToEnd: up to the zero
  // The const char* form picks literals without ambiguity between the
  // string_view and String overloads.
  void Append(const char* text) { Append(text, kToEnd); }
  void Append(std::string_view text) { Append(text.data(), static_cast<int>(text.size())); }
  void Append(const String& text) { Append(text.c_str(), text.length()); }
  // One character: the common case (room left) stays inline.
  void AppendChar(char c) {
    if (length_ < capacity_ - 2) {
      data_[length_++] = c;
      data_[length_] = 0;
      data_[length_ + 1] = 0;
    } else {
      Append(&c, 1);
    }
  }
  void AppendW(const wchar16* text, int units);
  void AppendW(wstring16_view text) { AppendW(text.data(), static_cast<int>(text.size())); }
  void AppendWChar(wchar16 c) { AppendW(&c, 1); }
  // Texts ended by a null pointer; the block grows once.
  void AppendList(const char* first, ...);
  // printf conventions, of the conversions support/text_format.h covers;
  // output beyond 65,535 characters is cut.
  void AppendFormat(const char* format, ...) ORV_PRINTF(2, 3);
  void AppendFormatV(const char* format, va_list args);
  void AssignFormat(const char* format, ...) ORV_PRINTF(2, 3);
  String& operator+=(std::string_view text) { Append(text); return *this; }
  String& operator+=(char c) { AppendChar(c); return *this; }
  void AppendBytes(const void* data, size_t length) { Append(data, static_cast<int>(length)); }
  void AppendU16(uint16_t v);
  void AppendU32(uint32_t v);

  // --- splice and friends ---------------------------------------------------
  // Removes count bytes at pos and inserts text there. pos must lie within
  // 0..length (outside: nothing happens and false is answered); count is
  // clipped to the end.
  bool Splice(int pos, int count, const void* text, int text_length);
  // Wide form: positions and counts in UTF-16 units; kToEnd keeps its
  // meaning (to the end / up to the zero unit).
  bool SpliceW(int pos, int count, const wchar16* text, int units);
  void Insert(int pos, std::string_view text) { Splice(pos, 0, text.data(), static_cast<int>(text.size())); }
  void InsertW(int pos, wstring16_view text) { SpliceW(pos, 0, text.data(), static_cast<int>(text.size())); }
  void Delete(int pos, int count) { Splice(pos, count, nullptr, 0); }
  void DeleteW(int pos, int count) { SpliceW(pos, count, nullptr, 0); }
  void RemoveFirst(int n);
  void RemoveLast(int n);
  void Truncate(int pos);
  void RemoveFirstW(int n) { RemoveFirst(UnitsToBytes(n)); }
  void RemoveLastW(int n) { RemoveLast(UnitsToBytes(n)); }
  void TruncateW(int pos) { Truncate(UnitsToBytes(pos)); }

  // Trims characters of the set (default " \r\n\t"); answers how many went.
  int TrimLeft(std::string_view set = " \r\n\t");
  int TrimRight(std::string_view set = " \r\n\t");
  int Trim(std::string_view set = " \r\n\t") { return TrimRight(set) + TrimLeft(set); }
  int TrimLeftW(wstring16_view set = u" \r\n\t");
  int TrimRightW(wstring16_view set = u" \r\n\t");
  int TrimW(wstring16_view set = u" \r\n\t") { return TrimRightW(set) + TrimLeftW(set); }

  // If the string begins (ends) with the text, removes it and answers true.
  // An empty text never matches. Caseless forms fold ASCII only.
  bool StripPrefix(std::string_view text);
  bool StripPrefixCaseless(std::string_view text);
  bool StripSuffix(std::string_view text);
  bool StripSuffixCaseless(std::string_view text);
  bool StripPrefixW(wstring16_view text, bool caseless = false);
  bool StripSuffixW(wstring16_view text, bool caseless = false);
  bool StripFirstChar(char c);
  bool StripLastChar(char c);
  bool StripFirstCharW(wchar16 c);
  bool StripLastCharW(wchar16 c);
  // If the string both begins and ends with q (and is at least 2 long),
  // removes both.
  bool StripQuotes(char q = '"');
  bool StripQuotesW(wchar16 q = u'"');

  // --- comparison -----------------------------------------------------------
  bool Equals(std::string_view text) const;
  bool EqualsCaseless(std::string_view text) const;
  bool EqualsW(wstring16_view text, bool caseless = false) const;
  // Three-way over at most max_length characters; against an empty text the
  // answer is whether this string is non-empty.
  int Compare(std::string_view text, bool ignore_case = false, int max_length = kToEnd) const;
  int CompareW(wstring16_view text, bool ignore_case = false, int max_length = kToEnd) const;
  bool StartsWith(std::string_view text) const;
  bool StartsWithCaseless(std::string_view text) const;
  bool StartsWithW(wstring16_view text, bool caseless = false) const;
  bool EndsWith(std::string_view text) const;
  bool operator==(const String& o) const { return length_ == o.length_ && std::memcmp(c_str(), o.c_str(), length_) == 0; }

  // --- search and replace (FindOptions) --------------------------------------
  // Answers the position or -1 (see kFindAfterMatch). A backwards search
  // looks at match positions from start down to 0, so pass kToEnd (or use
  // FindLast) to search from the end. Empty patterns never match.
  int Find(char c, uint32_t options = 0, int start = 0) const;
  // With kFindWildcard the match is the shortest one at the first position
  // that matches ("*" may match nothing); kFindAfterMatch answers its end.
  int Find(std::string_view pattern, uint32_t options = 0, int start = 0) const;
  int FindAny(std::string_view set, uint32_t options = 0, int start = 0) const {
    return Find(set, options | kFindCharSet, start);
  }
  int FindW(wchar16 c, uint32_t options = 0, int start = 0) const;
  int FindW(wstring16_view pattern, uint32_t options = 0, int start = 0) const;
  int FindAnyW(wstring16_view set, uint32_t options = 0, int start = 0) const {
    return FindW(set, options | kFindCharSet, start);
  }
  // Backwards searches from the end.
  int FindLast(char c, uint32_t options = 0) const { return Find(c, options | kFindBackwards, kToEnd); }
  int FindLast(std::string_view pattern, uint32_t options = 0) const {
    return Find(pattern, options | kFindBackwards, kToEnd);
  }
  int FindLastW(wchar16 c, uint32_t options = 0) const { return FindW(c, options | kFindBackwards, kToEnd); }
  // Replaces occurrences from start; the first skip ones are left alone, at
  // most maximum are replaced. Answers the number replaced. The search goes
  // on after each inserted replacement, never into it; kFindBackwards and
  // kFindAfterMatch have no effect here.
  int Replace(std::string_view pattern, std::string_view replacement, uint32_t options = 0,
              int start = 0, int skip = 0, int maximum = kToEnd);
  int ReplaceW(wstring16_view pattern, wstring16_view replacement, uint32_t options = 0,
               int start = 0, int skip = 0, int maximum = kToEnd);
  int ReplaceChar(char from, char to, bool case_sensitive = true);
  int ReplaceCharW(wchar16 from, wchar16 to, bool case_sensitive = true);

  // If the character at pos is q: removes the quoted section (both quotes
  // included) and returns its inner text, a doubled qq standing for one q.
  // Without a closing q the section runs to the end. Otherwise returns empty.
  String TakeQuoted(char q, int pos);
  String TakeQuotedW(wchar16 q, int pos);

  // Cuts the string into fields at any character of the separator set and
  // appends them to out (SplitOptions); answers the number appended. An
  // empty string gives no field. kSplitQuotesProtect protects separators
  // only: a line break or zero byte (when asked for) still ends the field and
  // closes an open quote. Fields of SplitW are wide strings.
  int Split(StringArray& out, std::string_view separators, uint32_t options = 0) const;
  int SplitW(StringArray& out, wstring16_view separators, uint32_t options = 0) const;

  // --- bytes ---------------------------------------------------------------
  uint32_t Checksum(int start = 0, int length = kToEnd) const;
  // Little-endian integers at a byte offset; outside 0..length-width a read
  // gives -1 (0xFFFFFFFF) or 0xFFFF and a store is refused.
  uint32_t ReadU32(int offset) const;
  uint16_t ReadU16(int offset) const;
  bool WriteU32(int offset, uint32_t value);
  bool WriteU16(int offset, uint16_t value);

  // --- conversions ------------------------------------------------------------
  // Narrow text in code page cp to UTF-16 into this string. Source length 0
  // empties the target and answers true; a failed conversion empties it and
  // answers false.
  bool AssignNarrowToWide(std::string_view text, int code_page = kCodePageAnsi);
  // UTF-16 to narrow text in code page cp into this string.
  bool AssignWideToNarrow(wstring16_view text, int code_page = kCodePageAnsi, bool no_best_fit = false);

 private:
  // Unit count to byte count, saturating at kToEnd so that "to the end"
  // survives the doubling.
  static int UnitsToBytes(int units) {
    return units >= kToEnd / 2 ? kToEnd : (units <= -(kToEnd / 2) ? -kToEnd : units * 2);
  }
  void Set(const void* text, int length);  // assign, must not fail
  bool AssignImpl(const void* text, int length, bool may_fail);
  bool Grow(int n, bool may_fail);  // growth rule A
  void SpliceGrow(int n);           // growth rule B (must not fail)

  char* data_ = nullptr;
  int length_ = 0;
  int capacity_ = 0;
};

// The library's text rules between narrow and wide:
//  - narrow to wide: a leading "|" marks UTF-8 (the "|" is dropped), anything
//    else is the ANSI code page;
//  - wide to narrow: pure ASCII is copied unchanged; any other text becomes
//    UTF-8 with "|" in front, and so does ASCII that begins with "|" (so that
//    it reads back with its "|").
String NarrowToWide(std::string_view narrow);
String WideToNarrow(wstring16_view wide);
wstring16 ToWide(std::string_view narrow);  // same rule, as a std string
std::string ToNarrow(wstring16_view wide);
wstring16 Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(wstring16_view text);
bool IsAscii(std::string_view text);
bool IsAsciiW(wstring16_view text);
// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// values above U+10FFFF).
bool IsValidUtf8(std::string_view bytes);

// Texts that leave the program for a person (Install.LOG, the run log, the
// failure text) are plain UTF-8: the "|" marker is an internal form only.
//
// A narrow text of the library as UTF-8 without marker: a marked text loses
// its "|", an ANSI text is converted.
std::string NarrowToUtf8(std::string_view narrow);
// Appends a narrow text so that the result is again one narrow text of the
// library: when exactly one of the two is marked UTF-8, the other is
// converted to UTF-8 and the result is marked.
void AppendNarrow(String& to, std::string_view text);
// printf-style formatting (the String formatter's conventions) in which the
// format and every %s argument are narrow texts of the library; the result
// is one narrow text, marked when any %s argument was. (A marked argument
// formatted with the plain formatter would leave its "|" in mid-text.)
String FormatNarrow(const char* format, ...) ORV_PRINTF(1, 2);
String FormatNarrowV(const char* format, va_list args);
// Whole-text wildcard match: "*" any run, "?" any one character; caseless
// folds ASCII only.
bool MatchWildcard(std::string_view text, std::string_view pattern, bool caseless = false);
bool MatchWildcardW(wstring16_view text, wstring16_view pattern, bool caseless = false);
// ASCII case folding.
inline char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }
inline wchar16 AsciiLowerW(wchar16 c) { return (c >= u'A' && c <= u'Z') ? wchar16(c + 32) : c; }

// ---------------------------------------------------------------------------
// Fatal errors and low memory.

// Formats the message (at most 4,095 characters) and, for the first fatal
// error of the process only, runs the clean-up handlers (each taken off the
// list before it is called), passes the message to the fatal-message handler
// and ends the process with exit code 1.
[[noreturn]] void FatalError(const char* format, ...) ORV_PRINTF(1, 2);
[[noreturn]] void FatalErrorText(std::string_view message);
// "Internal Fatal Error\r\nModule: %s\r\nLine: %d"
[[noreturn]] void InternalFatalError(const char* module, int line);

using CleanupHandler = void (*)(const char* message, void* context);
void AddCleanupHandler(CleanupHandler handler, void* context);  // at most 100 kept
void RemoveCleanupHandler(CleanupHandler handler, void* context);
using FatalMessageHandler = void (*)(const char* message);
void SetFatalMessageHandler(FatalMessageHandler handler);
// Ends the process after a fatal error (exit code 1). Tests replace it with
// one that throws, so that the fatal path can be observed.
using FatalExitHook = void (*)(const char* message);
void SetFatalExitHookForTesting(FatalExitHook hook);  // null restores the real exit
// Forgets that a fatal error happened and drops the clean-up handlers.
void ResetFatalErrorForTesting();

// Worker threads: while one of these lives, running out of memory on this
// thread raises std::bad_alloc instead of ending the process from here; the
// worker catches it and hands the failure to the main thread, which ends
// the run with ReportOutOfMemory. The fatal path then runs where the
// windows and the clean-up handlers live.
class ScopedOutOfMemoryRaises {
 public:
  ScopedOutOfMemoryRaises();
  ~ScopedOutOfMemoryRaises();
  ScopedOutOfMemoryRaises(const ScopedOutOfMemoryRaises&) = delete;
  ScopedOutOfMemoryRaises& operator=(const ScopedOutOfMemoryRaises&) = delete;

 private:
  bool previous_;
};
// The "Out Of Memory" fatal error (main thread).
[[noreturn]] void ReportOutOfMemory(size_t requested);

// Low-memory callbacks: each may free memory and answers whether it did.
using LowMemoryCallback = bool (*)(void* context);
void AddLowMemoryCallback(LowMemoryCallback callback, void* context);
void RemoveLowMemoryCallback(LowMemoryCallback callback, void* context);
// Runs the callback list once; true when any callback freed memory.
bool RunLowMemoryCallbacks();
// Whether memory ran out before (the callback list has run), for reports.
bool LowMemoryPathHasRun();
// Installs the library's new-handler and the "Out Of Memory" advice text.
void InitSupportLibrary();
// Drops every low-memory callback and restarts the round count.
void ResetLowMemoryForTesting();
// Allocation hooks: tests can make reallocations fail.
using ReallocHook = void* (*)(void* block, size_t size);
void SetReallocHookForTesting(ReallocHook hook);  // null restores realloc
// The reallocation primitives of the two kinds.
void* ReallocMayFail(void* block, size_t size);     // null after the callbacks gave up
void* ReallocMustNotFail(void* block, size_t size);  // never null; fatal instead

// "Vector<%s>[%d]\r\nmax_index = %d"
[[noreturn]] void VectorIndexError(const char* type_name, int index, int count);

// ---------------------------------------------------------------------------
// Array: an indexable sequence of individually allocated elements. Elements
// keep their address while the array grows. Free slots are kept at both ends
// so that removal at the front and insertion near either end move few
// pointers.
template <typename T>
class Array {
 public:
  Array() = default;
  ~Array() { SetCount(0); std::free(block_); }
  Array(const Array& o) { *this = o; }
  Array(Array&& o) noexcept { Swap(o); }
  Array& operator=(const Array& o) {
    if (this != &o) {
      SetCount(0);
      for (int i = 0; i < o.count_; ++i) Add() = o[i];
    }
    return *this;
  }
  Array& operator=(Array&& o) noexcept {
    if (this != &o) { SetCount(0); Swap(o); }
    return *this;
  }
  void Swap(Array& o) noexcept {
    std::swap(count_, o.count_); std::swap(front_, o.front_);
    std::swap(capacity_, o.capacity_); std::swap(block_, o.block_);
  }

  int count() const { return count_; }
  int size() const { return count_; }
  bool empty() const { return count_ == 0; }
  T& operator[](int i) { Check(i); return *block_[front_ + i]; }
  const T& operator[](int i) const { Check(i); return *block_[front_ + i]; }
  T& Last() { return (*this)[count_ - 1]; }

  // Adds a default element at the end and returns it.
  T& Add() {
    MakeRoom(count_ + 1);
    T* e = new T();
    block_[front_ + count_] = e;
    ++count_;
    return *e;
  }
  T& Add(const T& value) { T& e = Add(); e = value; return e; }
  T& Add(T&& value) { T& e = Add(); e = std::move(value); return e; }
  T& InsertAt(int index) {
    if (index < 0 || index > count_) VectorIndexError(OrvTypeNameOf<T>(), index, count_ + 1);
    Add();
    T* e = block_[front_ + count_ - 1];
    std::memmove(&block_[front_ + index + 1], &block_[front_ + index], sizeof(T*) * (count_ - 1 - index));
    block_[front_ + index] = e;
    return *e;
  }
  // Larger: default elements at the end; smaller: the surplus is destroyed.
  void SetCount(int n) {
    if (n < 0) n = 0;
    if (n < count_) {
      for (int i = n; i < count_; ++i) delete block_[front_ + i];
      count_ = n;
      return;
    }
    if (n > count_) {
      MakeRoom(n);
      for (int i = count_; i < n; ++i) block_[front_ + i] = new T();
      count_ = n;
    }
  }
  void Clear() { SetCount(0); }
  // Removes indices [first, first + n). The shorter side of the gap moves.
  void RemoveRange(int first, int n) {
    if (n <= 0) return;
    if (first < 0 || first + n > count_) VectorIndexError(OrvTypeNameOf<T>(), first < 0 ? first : first + n - 1, count_);
    for (int i = first; i < first + n; ++i) delete block_[front_ + i];
    int before = first, after = count_ - first - n;
    if (before < after) {
      std::memmove(&block_[front_ + n], &block_[front_], sizeof(T*) * before);
      front_ += n;
    } else {
      std::memmove(&block_[front_ + first], &block_[front_ + first + n], sizeof(T*) * after);
    }
    count_ -= n;
  }
  void RemoveAt(int i) { RemoveRange(i, 1); }
  // Rotates left by k: element k becomes element 0.
  void Rotate(int k) {
    if (count_ < 2) return;
    k %= count_;
    if (k < 0) k += count_;
    if (k == 0) return;
    int cap = count_ + count_ / 2;
    T** nb = static_cast<T**>(ReallocMustNotFail(nullptr, sizeof(T*) * cap));
    int nf = count_ / 4;
    for (int i = 0; i < count_; ++i) nb[nf + i] = block_[front_ + (i + k) % count_];
    std::free(block_);
    block_ = nb; front_ = nf; capacity_ = cap;
  }
  // Stable sort with a comparison callback (negative, zero, positive).
  template <typename Compare>
  void Sort(Compare cmp) {
    // insertion-merge via std::stable_sort on the pointer block
    SortPointers(&block_[front_], count_, cmp);
  }
  // Index of the first element equal under pred, or -1.
  template <typename Pred>
  int FindIf(Pred pred) const {
    for (int i = 0; i < count_; ++i) if (pred(*block_[front_ + i])) return i;
    return -1;
  }

  // Range-for support.
  struct Iter {
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = T*;
    using reference = T&;
    T* const* p;
    T& operator*() const { return **p; }
    T* operator->() const { return *p; }
    Iter& operator++() { ++p; return *this; }
    Iter operator++(int) { Iter t = *this; ++p; return t; }
    bool operator==(const Iter& o) const { return p == o.p; }
    bool operator!=(const Iter& o) const { return p != o.p; }
  };
  Iter begin() const { return {block_ ? block_ + front_ : nullptr}; }
  Iter end() const { return {block_ ? block_ + front_ + count_ : nullptr}; }

 private:
  void Check(int i) const {
    if (i < 0 || i >= count_) VectorIndexError(OrvTypeNameOf<T>(), i, count_);
  }
  // Room for n slots (capacity rule of the library).
  void MakeRoom(int n) {
    if (capacity_ < n || (n > 500 && n < capacity_ / 4)) {
      int cap = n + n / 2;
      int nf = n / 4;
      if (nf + n > cap) cap = nf + n;
      T** nb = static_cast<T**>(ReallocMustNotFail(nullptr, sizeof(T*) * cap));
      if (count_ > 0) std::memcpy(&nb[nf], &block_[front_], sizeof(T*) * static_cast<size_t>(count_));
      std::free(block_);
      block_ = nb; front_ = nf; capacity_ = cap;
    } else if (front_ + n > capacity_) {
      int nf = (capacity_ - n) / 2;
      if (count_ > 0) std::memmove(&block_[nf], &block_[front_], sizeof(T*) * static_cast<size_t>(count_));
      front_ = nf;
    }
  }
  template <typename Compare>
  static void SortPointers(T** p, int n, Compare cmp);

  int count_ = 0;
  int front_ = 0;
  int capacity_ = 0;
  T** block_ = nullptr;
};

// ---------------------------------------------------------------------------
// List: a hash list of Bucket entries, iterated in insertion order. Keys are
// String (hashed with the checksum) or integral/pointer values (hashed to
// themselves).
template <typename K, typename V>
struct Bucket {
  K key;
  V value;
  Bucket* prev = nullptr;       // chain order (older)
  Bucket* next = nullptr;       // chain order (newer)
  Bucket* hash_next = nullptr;  // same hash chain
};

template <typename K>
inline uint32_t HashKey(const K& key) {
  if constexpr (std::is_same_v<K, String>) {
    return key.Checksum();
  } else if constexpr (std::is_pointer_v<K>) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(key));
  } else {
    return static_cast<uint32_t>(key);
  }
}

template <typename K, typename V>
class List {
 public:
  using Entry = Bucket<K, V>;
  explicit List(int expected_entries = 0) { Rebuild(static_cast<int>((expected_entries + 1) * 1.25 + 0.5)); }
  ~List() { Clear(); delete[] buckets_; }
  List(const List& o) : List(o.count_) { for (Entry* e = o.first_; e; e = e->next) Insert(e->key, e->value); }
  List& operator=(const List& o) {
    if (this != &o) { Clear(); for (Entry* e = o.first_; e; e = e->next) Insert(e->key, e->value); }
    return *this;
  }

  int count() const { return count_; }
  int bucket_count() const { return bucket_count_; }
  bool empty() const { return count_ == 0; }
  Entry* first() const { return first_; }
  Entry* last() const { return last_; }

  Entry* Find(const K& key) const {
    for (Entry* e = buckets_[HashKey(key) % bucket_count_]; e; e = e->hash_next)
      if (e->key == key) return e;
    return nullptr;
  }
  V* Lookup(const K& key) const { Entry* e = Find(key); return e ? &e->value : nullptr; }
  bool Contains(const K& key) const { return Find(key) != nullptr; }
  // Inserts at the newest end; an existing key's value is replaced in place.
  Entry* Insert(const K& key, const V& value) {
    if (Entry* e = Find(key)) { e->value = value; return e; }
    Entry* e = new Entry{key, value};
    e->prev = last_;
    if (last_) last_->next = e; else first_ = e;
    last_ = e;
    uint32_t b = HashKey(key) % bucket_count_;
    e->hash_next = buckets_[b];
    buckets_[b] = e;
    ++count_;
    return e;
  }
  bool Remove(const K& key) {
    Entry* e = Find(key);
    if (!e) return false;
    Unlink(e);
    delete e;
    --count_;
    return true;
  }
  void Clear() {
    for (Entry* e = first_; e;) { Entry* n = e->next; delete e; e = n; }
    first_ = last_ = nullptr;
    count_ = 0;
    for (int i = 0; i < bucket_count_; ++i) buckets_[i] = nullptr;
  }
  // Entry at a chain position (bounds-checked).
  Entry& At(int index) const {
    if (index < 0 || index >= count_) VectorIndexError(OrvTypeNameOf<V>(), index, count_);
    Entry* e = first_;
    while (index--) e = e->next;
    return *e;
  }
  // Rebalances: without a requested size nothing happens while
  // entries < 4 x buckets and (buckets < 400 or buckets < 16 x entries).
  void Rebalance(int requested = 0) {
    int n = requested;
    if (n <= 0) {
      if (count_ < 4 * bucket_count_ && (bucket_count_ < 400 || bucket_count_ < 16 * count_)) return;
      n = count_ * 16 / 10;
      if (n < 16) n = 16;
    }
    Rebuild(n);
    for (Entry* e = first_; e; e = e->next) {
      uint32_t b = HashKey(e->key) % bucket_count_;
      e->hash_next = buckets_[b];
      buckets_[b] = e;
    }
  }
  // Sorts the chain (stable) with a comparison callback on entries.
  template <typename Compare>
  void Sort(Compare cmp);

  struct Iter {
    using iterator_category = std::forward_iterator_tag;
    using value_type = Entry;
    using difference_type = std::ptrdiff_t;
    using pointer = Entry*;
    using reference = Entry&;
    Entry* e;
    Entry& operator*() const { return *e; }
    Entry* operator->() const { return e; }
    Iter& operator++() { e = e->next; return *this; }
    Iter operator++(int) { Iter t = *this; e = e->next; return t; }
    bool operator==(const Iter& o) const { return e == o.e; }
    bool operator!=(const Iter& o) const { return e != o.e; }
  };
  Iter begin() const { return {first_}; }
  Iter end() const { return {nullptr}; }

 private:
  void Rebuild(int n) {
    if (n < 1) n = 1;
    delete[] buckets_;
    buckets_ = new Entry*[n]();
    bucket_count_ = n;
  }
  void Unlink(Entry* e) {
    if (e->prev) e->prev->next = e->next; else first_ = e->next;
    if (e->next) e->next->prev = e->prev; else last_ = e->prev;
    Entry** pp = &buckets_[HashKey(e->key) % bucket_count_];
    while (*pp != e) pp = &(*pp)->hash_next;
    *pp = e->hash_next;
  }

  int count_ = 0;
  int bucket_count_ = 0;
  Entry** buckets_ = nullptr;
  Entry* first_ = nullptr;
  Entry* last_ = nullptr;
};

}  // namespace orv

#include "support/br_core_inl.h"
