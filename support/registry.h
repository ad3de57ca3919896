// Registry access: one key object (`RegistryKey`) with a stack of the keys it
// opened, the three textual ways of naming a key, and the free functions the
// installer and the uninstaller build on it.
//
// Key paths in text:
//  - prefix form      "\HKLM\Software\X" (also \HKCU\ \HKCR\ \HKU\ \HKCC\ \HKDD\),
//                     prefix matched without regard to case; "\HKLM" alone is the root;
//  - root-name form   "HKEY_LOCAL_MACHINE\Software\X\Value" or "HKLM\Software\X\Value",
//                     one leading backslash allowed (so the prefix form is accepted too);
//  - all-users form   "\HKAU\Software\X": upper case only, recognised by the callers,
//                     which strip it and call the ...ForAllUsers functions below.
//
// Text rules. Narrow texts (paths, value names, data) follow the library's rule:
// a leading "|" marks UTF-8, anything else is the ANSI code page. Everything
// reaches the system through the UTF-16 interface, so a "|"-marked value such
// as "|C:\Users\Jörg" is stored as the text it stands for. Narrow reads hand
// text back by the wide-to-narrow rule (ASCII unchanged, other text "|"+UTF-8).
// Under kRegValueWide the data are UTF-16 text held in a String.
//
// Text values (REG_SZ, REG_EXPAND_SZ) are always stored with one terminating
// zero: other programs read the system Path and the Uninstall values and rely
// on it. Reads remove one terminating zero, so values stored either way read
// back the same.
//
// The portable part (root table, path parsing, list and text conversions) is
// in registry.cpp and builds in both trees; the key object and the functions
// that touch the system are in registry_win.cpp.
#pragma once

#include <cstdint>
#include <functional>

#include "support/br_core.h"

namespace orv {

// The predefined root keys, by the values the system gives their handles.
enum class RegistryRoot : uint32_t {
  kNone = 0,
  kClassesRoot = 0x80000000,
  kCurrentUser = 0x80000001,
  kLocalMachine = 0x80000002,
  kUsers = 0x80000003,
  kCurrentConfig = 0x80000005,
  kDynData = 0x80000006,
};

// An open key (HKEY) without the system header.
using RegistryHandle = void*;
RegistryHandle RootHandle(RegistryRoot root);
// The root a handle stands for, or kNone for any other handle.
RegistryRoot RootOfHandle(RegistryHandle handle);

// One row of the root table. The table is searched in its order:
// HKLM, HKCU, HKCR, HKU, HKCC, HKDD.
struct RegistryRootName {
  RegistryRoot root;
  const char* long_name;    // "HKEY_LOCAL_MACHINE"
  const char* short_name;   // "HKLM"
  const char* prefix;       // "\HKLM\"
  const char16_t* prefix_w;
};
constexpr int kRegistryRootCount = 6;
const RegistryRootName& RegistryRootAt(int index);
// The long name of a root, or null when the handle is not one of the five
// roots whose name starts a key's textual path (HKDD is not among them).
const char* RootPathName(RegistryHandle handle);

// The all-users prefix; compared exactly (upper case) by the callers.
inline constexpr char kAllUsersPrefix[] = "\\HKAU\\";

// Access masks. The high word 0x0002 is READ_CONTROL.
constexpr uint32_t kRegAccessRead = 0x20009;        // query value + enumerate sub-keys
constexpr uint32_t kRegAccessReadWrite = 0x2000F;   // + set value + create sub-key
constexpr uint32_t kRegAccessDeleteUnder = 0x3000F; // + DELETE
constexpr uint32_t kRegAccessUserWrite = 0x20006;   // set value + create sub-key
constexpr uint32_t kRegAccessKeyRead = 0x20019;     // KEY_READ
constexpr uint32_t kRegAccessAll = 0xF003F;         // KEY_ALL_ACCESS
// Registry views: added to a mask, or carried in the option word of the
// all-users operations (only these bits are taken from it).
constexpr uint32_t kRegView64 = 0x100;  // KEY_WOW64_64KEY
constexpr uint32_t kRegView32 = 0x200;  // KEY_WOW64_32KEY
constexpr uint32_t kRegViewBits = 0x300;

// Open options.
constexpr uint32_t kRegOpenReplace = 0x01;    // replace the current handle instead of pushing it
constexpr uint32_t kRegOpenShowError = 0x10;  // failure: "Registry Error" box with the system's text
constexpr uint32_t kRegOpenOnly = 0x40;       // never create
// Existence test option: open with KEY_READ instead of KEY_ALL_ACCESS.
constexpr uint32_t kRegExistsReadAccess = 0x04;

// Value options (one word shared by the value operations).
constexpr uint32_t kRegValueShowMissing = 0x02;     // read: missing value or key shows the missing-key message
constexpr uint32_t kRegValueEmptyDeletes = 0x08;    // write: empty text / zero deletes the value
constexpr uint32_t kRegValueShowError = 0x10;       // key deletion: failure shows the error box
constexpr uint32_t kRegValueOnlyIfEmpty = 0x20;     // key deletion: only a key without sub-keys and values
constexpr uint32_t kRegValueBinary = 0x80;          // write text as REG_BINARY
constexpr uint32_t kRegValueExpand = 0x100;         // write text as REG_EXPAND_SZ (kRegValueBinary wins)
constexpr uint32_t kRegValueUnquote = 0x200;        // read list: strip double quotes around each item
constexpr uint32_t kRegValueQuote = 0x400;          // write list: double quotes around each item
constexpr uint32_t kRegValueWide = 0x1000;          // data are UTF-16 text
constexpr uint32_t kRegValueKeepZero = 0x2000;      // read text: keep the terminating zero
constexpr uint32_t kRegValueDeleteEmptyKey = 0x4000;  // all-users value deletion: then the key if empty

// Registry value types used here.
constexpr uint32_t kRegNone = 0;
constexpr uint32_t kRegSz = 1;
constexpr uint32_t kRegExpandSz = 2;
constexpr uint32_t kRegBinary = 3;
constexpr uint32_t kRegDword = 4;
constexpr uint32_t kRegMultiSz = 7;
constexpr uint32_t kRegQword = 11;

// Values larger than this are treated as unreadable.
constexpr uint32_t kRegMaxValueBytes = 1048576;

// Results of opening: 0 failed (the system error is set), 1 the key existed,
// 2 it was created.
constexpr int kRegOpenFailed = 0;
constexpr int kRegOpenExisted = 1;
constexpr int kRegOpenCreated = 2;
// Results of deletions.
constexpr int kRegDeleted = 1;
constexpr int kRegNotFound = 2;   // did not exist, or no key / no name given
constexpr int kRegFailed = 3;
constexpr int kRegNotEmpty = 4;   // only with kRegValueOnlyIfEmpty
constexpr int kRegBadPath = 5;    // no root matches (system error 161)

// System error codes the library sets itself.
constexpr uint32_t kRegErrorInvalidHandle = 6;      // no open key
constexpr uint32_t kRegErrorInvalidParameter = 87;  // no root handle / empty sub-key
constexpr uint32_t kRegErrorBadPathname = 161;      // no known root
constexpr uint32_t kRegErrorMoreData = 234;

// A value as the library exchanges it: an integer (REG_DWORD), a real, or
// text (narrow, UTF-16 under kRegValueWide, or raw bytes for REG_BINARY).
struct RegistryValue {
  enum Kind : uint8_t { kEmpty, kInteger, kReal, kText };
  Kind kind = kEmpty;
  int32_t integer = 0;
  double real = 0;
  String text;
  uint32_t type = kRegNone;  // the registry type a read found

  static RegistryValue Integer(int32_t v) { RegistryValue r; r.kind = kInteger; r.integer = v; return r; }
  static RegistryValue Real(double v) { RegistryValue r; r.kind = kReal; r.real = v; return r; }
  static RegistryValue Text(const String& v) { RegistryValue r; r.kind = kText; r.text = v; return r; }
  // The value as text: integers in decimal, reals as WriteReal formats them.
  String AsText() const;
};

// ---------------------------------------------------------------------------
// Portable path and value helpers (registry.cpp).

// Prefix form: the first row whose prefix ("\HKLM\") begins the path without
// regard to case, else the first whose prefix without its trailing backslash
// does ("\HKLM" alone names the root). On a match the prefix is removed from
// `path` (wide text) and the root returned; otherwise kNone and the path is
// unchanged.
RegistryRoot SplitPrefixPathW(String& path_w);

// Root-name form: removes one leading backslash, then the first long or short
// root name (in table order, long before short, without regard to case) that
// is followed by a backslash or the end, with that one backslash. Answers the
// root; without a match the text is left as it was and kNone is answered.
// The narrow form keeps a leading "|" marker in front of the rest.
RegistryRoot SplitRootPath(String& path);
RegistryRoot SplitRootPathW(String& path_w);

// The textual path of a newly opened key: `base` (wide, ends with a backslash
// or is empty) plus the sub-key and one backslash, none doubled.
String JoinKeyPathW(const String& base_w, wstring16_view sub_key);

// Splits a wide path at its last backslash: `head` gets the text before it,
// `tail` the text after. False when there is no backslash.
bool SplitAtLastBackslashW(wstring16_view path, String& head_w, String& tail_w);

// REG_MULTI_SZ bytes: each item followed by a zero, plus one final zero;
// items in double quotes when `quote`. The narrow form converts each item by
// the library's rule and yields UTF-16 bytes, as the system stores them.
String BuildMultiStringW(const StringArray& items_w, bool quote);
String BuildMultiStringFromNarrow(const StringArray& items, bool quote);
// Reads REG_MULTI_SZ data (UTF-16 bytes) by their length: one final zero (the
// list's end) is dropped, then every zero ends an item, so empty items in the
// middle are kept ("a\0\0b\0\0" gives "a", "", "b"). An unterminated last
// item counts. Items are appended as UTF-16 (`wide`) or converted by the
// wide-to-narrow rule; under `unquote` enclosing double quotes are removed.
void ParseMultiString(const void* data, size_t bytes, bool wide, bool unquote, StringArray& out);

// The UTF-16 bytes a text value is stored with: the text plus one
// terminating zero unit (none added when it already ends with one). The
// narrow form converts by the library's rule first.
String TextValueBytesW(wstring16_view text);
String TextValueBytesFromNarrow(std::string_view text);
// Stored REG_SZ bytes (UTF-16) to the text a read hands out: one terminating
// zero removed unless `keep_zero`; as UTF-16 (`wide`) or by the wide-to-narrow
// rule. An odd last byte is ignored.
String TextFromValueBytes(const void* data, size_t bytes, bool wide, bool keep_zero);

// Decimal text to an integer as the typed reads parse it: blanks, an
// optional sign, digits; anything else ends the number (no digits: 0).
int32_t ParseRegistryInteger(std::string_view text);

// The missing-key message (UTF-16), filled with the program name, the key's
// path and the value name.
String MissingKeyMessageW(wstring16_view program, wstring16_view key_path, wstring16_view value_name);

// ---------------------------------------------------------------------------
// The key object (Windows tree).

class RegistryKey {
 public:
  RegistryKey() = default;
  explicit RegistryKey(bool write_mode) : write_mode_(write_mode) {}
  ~RegistryKey() { CloseAll(); }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  bool write_mode() const { return write_mode_; }
  void set_write_mode(bool write) { write_mode_ = write; }
  bool is_open() const { return handle_ != nullptr; }
  RegistryHandle handle() const { return handle_; }
  // UTF-16 path of the open key with a trailing backslash, for example
  // "HKEY_LOCAL_MACHINE\Software\X\".
  const String& path() const { return path_; }
  int depth() const { return saved_.count(); }

  // --- opening and closing (kRegOpenFailed / kRegOpenExisted / kRegOpenCreated)
  // Under a root or any open handle; sub-key narrow (library rule) or wide.
  int Open(RegistryHandle parent, const String& sub_key, uint32_t options = 0,
           uint32_t access = kRegAccessReadWrite);
  int Open(RegistryRoot root, const String& sub_key, uint32_t options = 0,
           uint32_t access = kRegAccessReadWrite) {
    return Open(RootHandle(root), sub_key, options, access);
  }
  int OpenW(RegistryHandle parent, wstring16_view sub_key, uint32_t options = 0,
            uint32_t access = kRegAccessReadWrite);
  // By prefix path ("\HKLM\Software\X"); error 161 when no root matches.
  int OpenPath(const String& prefix_path, uint32_t options = 0, uint32_t access = kRegAccessReadWrite);
  int OpenPathW(wstring16_view prefix_path, uint32_t options = 0, uint32_t access = kRegAccessReadWrite);
  // A sub-key of the current key; error 6 without one.
  int OpenSubKey(const String& relative, uint32_t options = 0, uint32_t access = kRegAccessReadWrite);
  // Closes the current key; the key opened before it becomes current again.
  void Close();
  void CloseAll();

  // Opens root + sub-key with KEY_ALL_ACCESS (KEY_READ under
  // kRegExistsReadAccess; view bits of `options` are added) and closes it.
  static bool Exists(RegistryRoot root, const String& sub_key, uint32_t options = 0);

  // --- settings-store operations: write mode writes, read mode reads.
  bool Exchange(const String& name, RegistryValue& value);
  int OpenSection(const String& name);
  void CloseSection() { Close(); }

  // --- writing values of the current key (false with error 6 without one)
  bool WriteRaw(const String& name, uint32_t type, const void* data, uint32_t bytes);
  bool WriteRawW(wstring16_view name, uint32_t type, const void* data, uint32_t bytes);
  bool WriteText(const String& name, const String& text, uint32_t options = 0);
  bool WriteInteger(const String& name, int32_t value, uint32_t options = 0);
  bool WriteBool(const String& name, bool value, uint32_t options = 0) {
    return WriteInteger(name, value ? 1 : 0, options);
  }
  bool WriteReal(const String& name, double value, uint32_t options = 0);
  bool WriteValue(const String& name, const RegistryValue& value, uint32_t options = 0);
  bool WriteList(const String& name, const StringArray& items, uint32_t options = 0);

  // --- reading values of the current key
  bool Read(const String& name, RegistryValue& out, uint32_t options = 0);
  int32_t ReadInteger(const String& name, int32_t fallback, uint32_t options = 0);
  bool ReadBool(const String& name, bool fallback, uint32_t options = 0);
  double ReadReal(const String& name, double fallback, uint32_t options = 0);
  String ReadText(const String& name, const String& fallback, uint32_t options = 0);
  // Appends the items of a REG_MULTI_SZ value, empty items included.
  bool ReadList(const String& name, StringArray& out, uint32_t options = 0);
  bool ValueExists(const String& name, uint32_t options = 0);
  // kRegDeleted, kRegNotFound (also without an open key: error 6), kRegFailed.
  int DeleteValue(const String& name, uint32_t options = 0);

  // --- sub-keys
  int CountSubKeys();
  bool HasSubKeys() { return CountSubKeys() > 0; }
  bool IsEmpty();  // no sub-keys and no values
  // Passes each sub-key name (UTF-16) to the callback; answers the count.
  // Names are fetched into a buffer of 199 characters (the zero included): a
  // longer name ends the enumeration with the system's error; the normal end
  // leaves the error at 0.
  int EnumSubKeys(const std::function<void(const String& name_w)>& callback);
  // kRegDeleted, kRegNotFound, kRegFailed, kRegNotEmpty (kRegValueOnlyIfEmpty).
  // Without kRegValueOnlyIfEmpty the whole tree below is removed.
  int DeleteSubKey(const String& name, uint32_t options = 0);
  int DeleteSubKeyW(wstring16_view name, uint32_t options = 0);

 private:
  struct Saved {
    RegistryHandle handle = nullptr;
    String path;
    uint32_t view = 0;
  };
  bool WriteBytes(wstring16_view name, uint32_t type, const void* data, uint32_t bytes);
  bool ReadRaw(wstring16_view name, uint32_t options, uint32_t& type, String& bytes);

  bool write_mode_ = false;
  wchar16 separator_ = u'\\';
  RegistryHandle handle_ = nullptr;
  String path_;         // UTF-16
  uint32_t view_ = 0;   // view bits the current key was opened with
  Array<Saved> saved_;  // keys current before each nested open, innermost last
};

// ---------------------------------------------------------------------------
// Free functions on paths (Windows tree).

// Deletes the key a root-name path names (one trailing backslash removed; the
// parent is opened only with 0x3000F plus the view bits of `option_word`).
// kRegBadPath with error 161 when no root matches; kRegNotFound when the
// parent cannot be opened; otherwise as RegistryKey::DeleteSubKey.
int DeleteKeyByPath(const String& path, uint32_t value_options = 0, uint32_t option_word = 0);
// The same with the root given and `parent_and_leaf` split at its last
// backslash; kRegNotFound when there is no leaf or the parent cannot be opened.
int DeleteKeyUnder(RegistryHandle root, const String& parent_and_leaf, uint32_t value_options = 0,
                   uint32_t option_word = 0);
int DeleteKeyUnderW(RegistryHandle root, wstring16_view parent_and_leaf, uint32_t value_options,
                    uint32_t option_word);
// Deletes the value a root-name path names (text after the last backslash;
// empty names the default value). kRegDeleted / kRegNotFound (also when the
// key does not exist) / kRegFailed (the key cannot be opened for another
// reason) / kRegBadPath.
int DeleteValueByPath(const String& path, uint32_t option_word = 0);
// Reads the value a prefix path names. Empty text when the path has no
// backslash or the key cannot be opened; `fallback` when the value cannot be
// read. Integers come back in decimal.
String ReadValueByPath(const String& prefix_path, uint32_t options, const String& fallback);
// Writes a REG_SZ value at a prefix path (key opened or created with 0x2000F);
// under kRegValueWide the name is converted and the data are UTF-16. Error 161
// when the path has no backslash.
bool WriteTextByPath(const String& prefix_path, const String& text, uint32_t options = 0);
// Reads a value given a root and "key\value": the key is created when missing
// unless kRegOpenOnly is given; `fallback` on failure.
String ReadValueAt(RegistryRoot root, const String& key_and_value, uint32_t options, const String& fallback);

// All-users operations: the path is relative (the "\HKAU\" prefix removed);
// each runs once per user profile listed under ProfileList whose hive is
// loaded under HKEY_USERS. Only the view bits of `option_word` are used.
// True when no profile's operation failed; false when there are no profiles.
bool CreateKeyForAllUsers(const String& relative, uint32_t option_word = 0);
bool WriteValueForAllUsers(const String& relative, const String& name, uint32_t type, const void* data,
                           uint32_t bytes, uint32_t option_word = 0);
bool DeleteValueForAllUsers(const String& relative, const String& name, uint32_t value_options = 0,
                            uint32_t option_word = 0);
bool DeleteKeyForAllUsers(const String& relative, uint32_t value_options = 0, uint32_t option_word = 0);

// The two messages are shown through this hook; tests replace it to see them.
// `text_w` and `caption_w` are UTF-16.
using RegistryMessageHook = void (*)(const String& text_w, const String& caption_w);
void SetRegistryMessageHookForTesting(RegistryMessageHook hook);  // null: message boxes
// The program name the missing-key message names and uses as its caption
// (UTF-16); the entry sets it to the program title.
void SetRegistryProgramName(const String& name_w);

}  // namespace orv
