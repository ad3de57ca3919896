// The registry key object and the free functions that reach the system.
// Every call goes through the UTF-16 interface; narrow texts are converted by
// the library's rule first (see registry.h).
#include <windows.h>

#include <cstring>

#include "support/file.h"
#include "support/registry.h"
#include "support/text_format.h"
#include "support/win_text.h"

namespace orv {

namespace {

HKEY H(RegistryHandle h) { return static_cast<HKEY>(h); }

wstring16 Wide(const String& narrow) { return ToWide(narrow.view()); }

RegistryMessageHook g_message_hook = nullptr;

// The last error is read before anything is shown and put back afterwards, because a message box
// makes system calls of its own that can change it. Callers such as ReadRaw set the error first
// and rely on it still being there when they return. With a hook installed, no box appears.
void ShowMessage(const String& text_w, const String& caption_w) {
  DWORD saved = GetLastError();
  if (g_message_hook) {
    g_message_hook(text_w, caption_w);
  } else {
    MessageBoxW(nullptr, text_w.WStr(), caption_w.WStr(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
  }
  SetLastError(saved);
}

// The "Registry Error" box for the last system error; nothing when the
// system has no text for it.
void ShowErrorBox() {
  // The text comes from the thread's last error, so the caller must have set it already; Fail does
  // so just before calling here.
  String text = String::FromWide(SystemErrorTextW(GetLastError()));
  if (text.empty()) return;
  ShowMessage(text, String::FromWide(u"Registry Error"));
}

String& ProgramName() {
  // Built on first use and handed out by reference, so SetRegistryProgramName can assign through
  // it. ReadRaw uses the name twice, inside the missing-key message and as the caption.
  static String name = String::FromWide(u"Orvanta Setup");
  return name;
}

// Fails an operation: sets the error, shows the box when asked.
int Fail(DWORD error, uint32_t options) {
  // The registry functions return their error code instead of setting the last error, so it is
  // stored here. Callers test the result with "!", which relies on kRegOpenFailed being zero.
  SetLastError(error);
  if (options & kRegOpenShowError) ShowErrorBox();
  return kRegOpenFailed;
}

// The result is an owned string, not a view, because the registry functions need a terminating
// zero after the trimmed text. "A\B\\" becomes "A\B", and a text of backslashes alone becomes
// empty.
wstring16 WithoutTrailingBackslashes(wstring16_view key) {
  while (!key.empty() && key.back() == u'\\') key.remove_suffix(1);
  return wstring16(key);
}

// REG_MULTI_SZ is left out on purpose: it holds several zeros, and the text path would reduce its
// end to a single one.
bool IsTextType(uint32_t type) { return type == kRegSz || type == kRegExpandSz; }

// Narrow REG_MULTI_SZ bytes to UTF-16, piece by piece, every zero kept.
String NarrowMultiToWide(std::string_view data) {
  String out;
  size_t start = 0;
  // The loop runs one step past the end so that a last piece without a zero is still converted.
  // For "a\0b\0\0" (5 bytes) the zeros at 1, 3 and 4 give "a", "b" and an empty piece, so 5 units
  // come out and no terminator is added or lost. Converting each piece alone lets a leading "|"
  // mark just its own item as UTF-8.
  for (size_t i = 0; i <= data.size(); ++i) {
    if (i == data.size() || data[i] == 0) {
      if (i > start) out.AppendW(ToWide(data.substr(start, i - start)));
      if (i < data.size()) out.AppendWChar(0);
      start = i + 1;
    }
  }
  return out;
}

// UTF-16 REG_MULTI_SZ bytes to narrow text, piece by piece, every zero kept.
String WideMultiToNarrow(const String& bytes) {
  // Halving the length drops an odd last byte: 5 bytes give 2 units. The copy provides properly
  // aligned 16-bit units to scan, whatever the alignment of the byte buffer.
  wstring16 units(static_cast<size_t>(bytes.length() / 2), u'\0');
  if (!units.empty()) std::memcpy(units.data(), bytes.c_str(), units.size() * 2);
  String out;
  size_t start = 0;
  for (size_t i = 0; i <= units.size(); ++i) {
    if (i == units.size() || units[i] == 0) {
      if (i > start) out.Append(WideToNarrow(wstring16_view(units).substr(start, i - start)));
      // The explicit length is needed, since a zero passed as an ordinary C string would count as
      // empty text and the item boundary would vanish.
      if (i < units.size()) out.Append("\0", 1);
      start = i + 1;
    }
  }
  return out;
}

}  // namespace

// Passing null brings the real message box back.
void SetRegistryMessageHookForTesting(RegistryMessageHook hook) { g_message_hook = hook; }

// ---------------------------------------------------------------------------
// Opening and closing.

int RegistryKey::OpenW(RegistryHandle parent, wstring16_view sub_key, uint32_t options, uint32_t access) {
  // Opens or creates the key first and changes the object's own state only after that succeeded. A
  // failed open therefore leaves the current key, its path, its view and the saved keys as they
  // were.
  if (!parent) return Fail(ERROR_INVALID_PARAMETER, options);
  wstring16 key = WithoutTrailingBackslashes(sub_key);
  HKEY result = nullptr;
  // RegOpenKeyExW reports no disposition, so this starting value is what makes an open-only call
  // return kRegOpenExisted.
  DWORD disposition = REG_OPENED_EXISTING_KEY;
  LONG rc;
  if ((options & kRegOpenOnly) || key.empty()) {
    // An empty sub-key opens a new handle to the parent itself.
    rc = RegOpenKeyExW(H(parent), key.empty() ? nullptr : WinText(key), 0, access, &result);
  } else {
    // No security attributes: the new key takes the security its parent
    // passes on.
    rc = RegCreateKeyExW(H(parent), WinText(key), 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &result,
                         &disposition);
  }
  if (rc != ERROR_SUCCESS) return Fail(static_cast<DWORD>(rc), options);

  // The path is kept for messages. It can be built only when the parent is a named root or this
  // object's current key; under another handle it starts empty and holds just the sub-key. With
  // "HKEY_LOCAL_MACHINE\" as the base, "A" gives "HKEY_LOCAL_MACHINE\A\".
  String base;
  uint32_t view = access & kRegViewBits;
  if (const char* root = RootPathName(parent)) {
    base.AppendW(ToWide(root));
    base.AppendWChar(u'\\');
  } else if (parent == handle_) {
    base = path_;
    // A relative open that names no view takes over the one recorded for the current key.
    // DeleteSubKeyW later hands the recorded view to RegDeleteKeyExW.
    if (!view) view = view_;
  }
  // This has to be joined before the block below, which moves path_ away into the saved entry.
  String new_path = JoinKeyPathW(base, sub_key);

  // Replacing closes the current key and leaves the saved ones alone; otherwise the current key is
  // pushed and Close returns to it. The old handle may be the parent of the new key, so it must
  // not be closed before the open above is done.
  if (options & kRegOpenReplace) {
    if (handle_) RegCloseKey(H(handle_));
  } else if (handle_) {
    Saved& saved = saved_.Add();
    saved.handle = handle_;
    saved.path = std::move(path_);
    saved.view = view_;
  }
  handle_ = result;
  path_ = std::move(new_path);
  view_ = view;
  SetLastError(ERROR_SUCCESS);
  return disposition == REG_CREATED_NEW_KEY ? kRegOpenCreated : kRegOpenExisted;
}

int RegistryKey::Open(RegistryHandle parent, const String& sub_key, uint32_t options, uint32_t access) {
  return OpenW(parent, Wide(sub_key), options, access);
}

int RegistryKey::OpenPathW(wstring16_view prefix_path, uint32_t options, uint32_t access) {
  String rest = String::FromWide(prefix_path);
  // SplitPrefixPathW cuts the root off the text it is given: "\HKLM\Software\X" yields the local
  // machine root and leaves "Software\X". "HKLM\Software" without the leading backslash yields
  // kNone and fails here.
  RegistryRoot root = SplitPrefixPathW(rest);
  if (root == RegistryRoot::kNone) return Fail(ERROR_BAD_PATHNAME, options);
  return OpenW(RootHandle(root), rest.wview(), options, access);
}

int RegistryKey::OpenPath(const String& prefix_path, uint32_t options, uint32_t access) {
  return OpenPathW(Wide(prefix_path), options, access);
}

int RegistryKey::OpenSubKey(const String& relative, uint32_t options, uint32_t access) {
  if (!handle_) return Fail(ERROR_INVALID_HANDLE, options);
  // Passing handle_ itself as the parent is what lets OpenW recognise a relative open and extend
  // the current path and view. On success the current key is saved beneath the new one, unless
  // kRegOpenReplace is given.
  return OpenW(handle_, Wide(relative), options, access);
}

// Closes the current key and makes the most recently saved one current again, so each open that
// pushed needs its own Close. Without a key it does nothing.
void RegistryKey::Close() {
  if (!handle_) return;
  RegCloseKey(H(handle_));
  handle_ = nullptr;
  path_.Release();
  view_ = 0;
  if (saved_.count() > 0) {
    Saved& top = saved_.Last();
    handle_ = top.handle;
    path_ = std::move(top.path);
    view_ = top.view;
    saved_.RemoveAt(saved_.count() - 1);
  }
}

void RegistryKey::CloseAll() {
  while (handle_) Close();
}

// Works on a handle of its own and leaves the object's current key alone. An empty sub-key is
// refused, even though the root would open.
bool RegistryKey::Exists(RegistryRoot root, const String& sub_key, uint32_t options) {
  wstring16 key = WithoutTrailingBackslashes(Wide(sub_key));
  if (key.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // The answer depends on the rights asked for: without kRegExistsReadAccess the key must open
  // with kRegAccessAll, so a key the user may merely read is reported as absent, with the system's
  // error left to tell the difference.
  REGSAM access = ((options & kRegExistsReadAccess) ? kRegAccessKeyRead : kRegAccessAll) | (options & kRegViewBits);
  HKEY h = nullptr;
  LONG rc = RegOpenKeyExW(H(RootHandle(root)), WinText(key), 0, access, &h);
  if (rc == ERROR_SUCCESS) RegCloseKey(h);
  SetLastError(static_cast<DWORD>(rc));
  return rc == ERROR_SUCCESS;
}

// ---------------------------------------------------------------------------
// Settings-store operations.

bool RegistryKey::Exchange(const String& name, RegistryValue& value) {
  // One call serves both directions: in write mode the value is stored, otherwise it is filled
  // from the registry. A failed read leaves the value untouched, so a default placed there
  // beforehand survives.
  return write_mode_ ? WriteValue(name, value, 0) : Read(name, value, 0);
}

int RegistryKey::OpenSection(const String& name) {
  // Writing creates a section that is not there, while reading opens only, so a missing section
  // fails instead of appearing in the registry. Close goes back to the enclosing section.
  return write_mode_ ? OpenSubKey(name, 0, kRegAccessReadWrite) : OpenSubKey(name, kRegOpenOnly, kRegAccessRead);
}

// ---------------------------------------------------------------------------
// Writing.

bool RegistryKey::WriteBytes(wstring16_view name, uint32_t type, const void* data, uint32_t bytes) {
  if (!handle_) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  // A view need not end in a zero, which the registry function requires of the name, hence the
  // copy.
  wstring16 n(name);
  LONG rc = RegSetValueExW(H(handle_), WinText(n), 0, type, static_cast<const BYTE*>(data), bytes);
  SetLastError(static_cast<DWORD>(rc));
  return rc == ERROR_SUCCESS;
}

bool RegistryKey::WriteRaw(const String& name, uint32_t type, const void* data, uint32_t bytes) {
  // A null pointer counts as no data whatever the byte count says. For a text type that still
  // stores one terminating zero, which is 2 bytes.
  std::string_view narrow(static_cast<const char*>(data), data ? bytes : 0);
  if (IsTextType(type)) {
    // Narrow text: convert by the library's rule and store it with its zero.
    if (!narrow.empty() && narrow.back() == 0) narrow.remove_suffix(1);
    String stored = TextValueBytesFromNarrow(narrow);
    return WriteBytes(Wide(name), type, stored.c_str(), static_cast<uint32_t>(stored.length()));
  }
  if (type == kRegMultiSz) {
    String stored = NarrowMultiToWide(narrow);
    return WriteBytes(Wide(name), type, stored.c_str(), static_cast<uint32_t>(stored.length()));
  }
  return WriteBytes(Wide(name), type, data, bytes);
}

bool RegistryKey::WriteRawW(wstring16_view name, uint32_t type, const void* data, uint32_t bytes) {
  if (IsTextType(type)) {
    // Clearing the lowest bit rounds down to whole UTF-16 units, so 7 bytes are taken as 6.
    String units = String::FromBytes(data, data ? bytes & ~1u : 0);
    String stored = TextValueBytesW(units.wview());
    return WriteBytes(name, type, stored.c_str(), static_cast<uint32_t>(stored.length()));
  }
  return WriteBytes(name, type, data, bytes);
}

bool RegistryKey::WriteText(const String& name, const String& text, uint32_t options) {
  if ((options & kRegValueEmptyDeletes) && text.empty()) {
    // The aim is that no value is left: one that was never there counts.
    return DeleteValue(name, options) != kRegFailed;
  }
  bool wide = options & kRegValueWide;
  // Binary takes the bytes exactly as the text holds them, with no conversion and no added zero.
  // It is tested before the type is chosen, so kRegValueExpand has no effect together with it.
  if (options & kRegValueBinary) return WriteBytes(Wide(name), kRegBinary, text.c_str(), text.length());
  uint32_t type = (options & kRegValueExpand) ? kRegExpandSz : kRegSz;
  String stored = wide ? TextValueBytesW(text.wview()) : TextValueBytesFromNarrow(text.view());
  return WriteBytes(Wide(name), type, stored.c_str(), static_cast<uint32_t>(stored.length()));
}

bool RegistryKey::WriteInteger(const String& name, int32_t value, uint32_t options) {
  // Zero plays the part of the empty text here: with kRegValueEmptyDeletes it removes the value,
  // and a value that was not there still counts as success.
  if ((options & kRegValueEmptyDeletes) && value == 0) return DeleteValue(name, options) != kRegFailed;
  uint8_t bytes[4];
  std::memcpy(bytes, &value, 4);  // the target is little-endian
  return WriteBytes(Wide(name), kRegDword, bytes, 4);
}

bool RegistryKey::WriteReal(const String& name, double value, uint32_t options) {
  // A real number is stored as REG_SZ text, 2.5 as "2.5", which ReadReal parses again. Its text is
  // narrow, so it is widened first when kRegValueWide is passed on, because WriteText would then
  // read it as UTF-16. Expand and binary options are masked out.
  String text = RegistryValue::Real(value).AsText();
  if (options & kRegValueWide) text = String::FromWide(ToWide(text.view()));
  return WriteText(name, text, options & (kRegValueWide | kRegValueEmptyDeletes));
}

bool RegistryKey::WriteValue(const String& name, const RegistryValue& value, uint32_t options) {
  switch (value.kind) {
    case RegistryValue::kInteger: return WriteInteger(name, value.integer, options);
    case RegistryValue::kReal:
      // Zero has to be tested as a number, since WriteText deletes only for an empty text.
      if ((options & kRegValueEmptyDeletes) && value.real == 0) return DeleteValue(name, options) != kRegFailed;
      return WriteReal(name, value.real, options);
    case RegistryValue::kText: return WriteText(name, value.text, options);
    // An empty value becomes an empty REG_SZ, or a deletion with kRegValueEmptyDeletes.
    case RegistryValue::kEmpty: return WriteText(name, String(), options);
  }
  return false;
}

bool RegistryKey::WriteList(const String& name, const StringArray& items, uint32_t options) {
  bool quote = options & kRegValueQuote;
  String stored = (options & kRegValueWide) ? BuildMultiStringW(items, quote) : BuildMultiStringFromNarrow(items, quote);
  return WriteBytes(Wide(name), kRegMultiSz, stored.c_str(), static_cast<uint32_t>(stored.length()));
}

// ---------------------------------------------------------------------------
// Reading.

bool RegistryKey::ReadRaw(wstring16_view name, uint32_t options, uint32_t& type, String& bytes) {
  // Returns the value's stored bytes unconverted; Read and ReadList interpret them. On failure the
  // buffer is released, the type is left unset and the last error holds the reason.
  if (!handle_) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  wstring16 n(name);
  // A value of up to 32 bytes is read with a single query. For a longer one the failed query puts
  // the needed size into this variable: with 100 stored bytes the first call returns
  // ERROR_MORE_DATA, the buffer grows to 100 and the second call succeeds.
  DWORD size = 32;
  DWORD t = 0;
  bytes.SetLength(32);
  LONG rc = RegQueryValueExW(H(handle_), WinText(n), nullptr, &t, reinterpret_cast<BYTE*>(bytes.data()), &size);
  // The value may grow between the two queries; ask again while it does.
  for (int attempt = 0; rc == ERROR_MORE_DATA && attempt < 4; ++attempt) {
    // Leaving here keeps rc at ERROR_MORE_DATA, so an oversized value fails without a buffer being
    // made for it.
    if (size > kRegMaxValueBytes) break;
    if (!bytes.SetLength(static_cast<int>(size))) {
      rc = ERROR_NOT_ENOUGH_MEMORY;
      break;
    }
    rc = RegQueryValueExW(H(handle_), WinText(n), nullptr, &t, reinterpret_cast<BYTE*>(bytes.data()), &size);
  }
  if (rc != ERROR_SUCCESS) {
    bytes.Release();
    // Set before the message, which preserves it, so the caller sees the registry's error even
    // after the box was shown.
    SetLastError(static_cast<DWORD>(rc));
    if ((rc == ERROR_FILE_NOT_FOUND || rc == ERROR_BADKEY) && (options & kRegValueShowMissing)) {
      ShowMessage(MissingKeyMessageW(ProgramName().wview(), path_.wview(), name), ProgramName());
    }
    return false;
  }
  if (size > kRegMaxValueBytes) {
    bytes.Release();
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }
  // The buffer may be larger than the value, so it is cut to the size the query reported; a 4-byte
  // number would otherwise keep the initial length of 32 and be rejected by Read.
  bytes.SetLength(static_cast<int>(size));
  if (size == 0) bytes.Release();
  type = t;
  SetLastError(ERROR_SUCCESS);
  return true;
}

bool RegistryKey::Read(const String& name, RegistryValue& out, uint32_t options) {
  uint32_t type = 0;
  String bytes;
  if (!ReadRaw(Wide(name), options, type, bytes)) return false;
  bool wide = options & kRegValueWide;
  // Filled separately and moved to the caller only at the end, so that a failing read leaves the
  // caller's value as it was.
  RegistryValue value;
  value.type = type;
  switch (type) {
    case kRegSz:
    case kRegExpandSz:
      value.kind = RegistryValue::kText;
      // Without kRegValueKeepZero one terminating zero is removed, and only one: "ab\0\0" reads as
      // "ab\0".
      value.text = TextFromValueBytes(bytes.c_str(), bytes.length(), wide, options & kRegValueKeepZero);
      break;
    case kRegBinary:
      value.kind = RegistryValue::kText;
      value.text = std::move(bytes);
      break;
    case kRegMultiSz:
      value.kind = RegistryValue::kText;
      // The list comes back as one text with its zeros still inside; ReadList is the call that
      // splits it into items.
      value.text = wide ? std::move(bytes) : WideMultiToNarrow(bytes);
      break;
    case kRegDword:
      // The copy below takes exactly four bytes, so a REG_DWORD stored with another length is
      // refused.
      if (bytes.length() != 4) {
        SetLastError(ERROR_INVALID_DATA);
        return false;
      }
      value.kind = RegistryValue::kInteger;
      std::memcpy(&value.integer, bytes.c_str(), 4);
      break;
    default:
      SetLastError(ERROR_INVALID_DATA);
      return false;
  }
  out = std::move(value);
  return true;
}

int32_t RegistryKey::ReadInteger(const String& name, int32_t fallback, uint32_t options) {
  RegistryValue v;
  // The fallback stands in only for a value that cannot be read. Text that holds no number gives
  // 0: "abc" is 0, "  -12x" is -12 and "4294967295" wraps to -1.
  if (!Read(name, v, options)) return fallback;
  if (v.kind == RegistryValue::kInteger) return v.integer;
  if (options & kRegValueWide) return ParseRegistryInteger(ToNarrow(v.text.wview()));
  return ParseRegistryInteger(v.text.view());
}

bool RegistryKey::ReadBool(const String& name, bool fallback, uint32_t options) {
  // The fallback travels through ReadInteger as 1 or 0. Other nonzero numbers count as true, and
  // text without a number counts as false.
  return ReadInteger(name, fallback ? 1 : 0, options) != 0;
}

double RegistryKey::ReadReal(const String& name, double fallback, uint32_t options) {
  RegistryValue v;
  if (!Read(name, v, options)) return fallback;
  if (v.kind == RegistryValue::kInteger) return v.integer;
  std::string text = (options & kRegValueWide) ? ToNarrow(v.text.wview()) : v.text.str();
  return ReadDecimalReal(text);
}

String RegistryKey::ReadText(const String& name, const String& fallback, uint32_t options) {
  RegistryValue v;
  if (!Read(name, v, options)) return fallback;
  if (v.kind == RegistryValue::kText) return v.text;
  // An integer is turned into narrow digits, -5 into "-5", so it needs widening when the caller
  // asked for UTF-16.
  String text = v.AsText();
  return (options & kRegValueWide) ? String::FromWide(ToWide(text.view())) : text;
}

bool RegistryKey::ReadList(const String& name, StringArray& out, uint32_t options) {
  uint32_t type = 0;
  String bytes;
  if (!ReadRaw(Wide(name), options, type, bytes)) return false;
  // Only a real REG_MULTI_SZ is accepted; a plain text value is not treated as a list of one item,
  // and the output list is not touched.
  if (type != kRegMultiSz) {
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }
  ParseMultiString(bytes.c_str(), bytes.length(), options & kRegValueWide, options & kRegValueUnquote, out);
  return true;
}

bool RegistryKey::ValueExists(const String& name, uint32_t options) {
  if (!handle_) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  wstring16 n = Wide(name);
  // Null for the type, data and size makes this a pure existence test, so the value's type and
  // length do not matter.
  LONG rc = RegQueryValueExW(H(handle_), WinText(n), nullptr, nullptr, nullptr, nullptr);
  SetLastError(static_cast<DWORD>(rc));
  return rc == ERROR_SUCCESS;
}

int RegistryKey::DeleteValue(const String& name, uint32_t options) {
  if (!handle_) {
    SetLastError(ERROR_INVALID_HANDLE);
    return kRegNotFound;
  }
  wstring16 n = Wide(name);
  LONG rc = RegDeleteValueW(H(handle_), WinText(n));
  SetLastError(static_cast<DWORD>(rc));
  if (rc == ERROR_SUCCESS) return kRegDeleted;
  // A value that was never there is kept apart from a real failure, because the writers with
  // kRegValueEmptyDeletes treat the first as success.
  return rc == ERROR_FILE_NOT_FOUND ? kRegNotFound : kRegFailed;
}

// ---------------------------------------------------------------------------
// Sub-keys.

int RegistryKey::CountSubKeys() {
  if (!handle_) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  DWORD sub_keys = 0;
  LONG rc = RegQueryInfoKeyW(H(handle_), nullptr, nullptr, nullptr, &sub_keys, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr);
  SetLastError(static_cast<DWORD>(rc));
  // Zero can mean no sub-keys or a failed query; the last error tells them apart.
  return rc == ERROR_SUCCESS ? static_cast<int>(sub_keys) : 0;
}

bool RegistryKey::IsEmpty() {
  if (!handle_) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  DWORD sub_keys = 0, values = 0;
  LONG rc = RegQueryInfoKeyW(H(handle_), nullptr, nullptr, nullptr, &sub_keys, nullptr, nullptr, &values, nullptr,
                             nullptr, nullptr, nullptr);
  SetLastError(static_cast<DWORD>(rc));
  // A failed query counts as not empty, so DeleteSubKeyW with kRegValueOnlyIfEmpty keeps a key it
  // could not inspect.
  return rc == ERROR_SUCCESS && sub_keys == 0 && values == 0;
}

int RegistryKey::EnumSubKeys(const std::function<void(const String& name_w)>& callback) {
  if (!handle_) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  constexpr DWORD kNameBuffer = 199;  // characters, terminating zero included
  wchar_t name[kNameBuffer];
  int count = 0;
  for (DWORD index = 0;; ++index) {
    // The length works both ways, buffer size going in and name length without the zero coming
    // out, so it must be reset for every key. If it were not, the length of one short name would
    // become the limit for the next.
    DWORD length = kNameBuffer;
    LONG rc = RegEnumKeyExW(H(handle_), index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) {
      SetLastError(ERROR_SUCCESS);
      break;
    }
    if (rc != ERROR_SUCCESS) {
      SetLastError(static_cast<DWORD>(rc));
      break;
    }
    String n;
    n.AssignW(reinterpret_cast<const wchar16*>(name), static_cast<int>(length));
    // Enumeration goes by index, so the callback must not add or delete sub-keys of this key.
    // DeleteSubKeyW and ForEachUserHive collect the names first for that reason.
    callback(n);
    ++count;
  }
  return count;
}

int RegistryKey::DeleteSubKeyW(wstring16_view name, uint32_t options) {
  if (!handle_) {
    SetLastError(ERROR_INVALID_HANDLE);
    return kRegNotFound;
  }
  if (name.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return kRegNotFound;
  }
  if (options & kRegValueOnlyIfEmpty) {
    RegistryKey sub;
    // The view has to be passed explicitly: sub is a separate object and does not inherit the one
    // recorded here. The last error is read right after the failed open, while it still holds that
    // open's result.
    if (!sub.OpenW(handle_, name, kRegOpenOnly, kRegAccessRead | view_)) {
      return GetLastError() == ERROR_FILE_NOT_FOUND ? kRegNotFound : kRegFailed;
    }
    if (!sub.IsEmpty()) return kRegNotEmpty;
  } else {
    // Remove the tree below first: collect the names, then delete each, as
    // deleting while enumerating would skip entries.
    RegistryKey sub;
    if (sub.OpenW(handle_, name, kRegOpenOnly, kRegAccessDeleteUnder | view_)) {
      StringArray children;
      sub.EnumSubKeys([&](const String& child) { children.Add(child); });
      // Each child removes its own tree first, so for A\B\C the order is C, B, A. The children's
      // results are not looked at: a child that stays makes the delete of its parent fail below,
      // because the system refuses to delete a key with sub-keys. Dropping kRegValueShowError
      // keeps the children from showing boxes of their own.
      for (const String& child : children) sub.DeleteSubKeyW(child.wview(), options & ~kRegValueShowError);
    }
  }
  wstring16 n = WithoutTrailingBackslashes(name);
  // The view decides which of the two trees the name is looked up in.
  LONG rc = RegDeleteKeyExW(H(handle_), WinText(n), view_, 0);
  SetLastError(static_cast<DWORD>(rc));
  if (rc == ERROR_SUCCESS) return kRegDeleted;
  if (rc == ERROR_FILE_NOT_FOUND) return kRegNotFound;
  if (options & kRegValueShowError) ShowErrorBox();
  return kRegFailed;
}

int RegistryKey::DeleteSubKey(const String& name, uint32_t options) { return DeleteSubKeyW(Wide(name), options); }

// ---------------------------------------------------------------------------
// Free functions on paths.

namespace {

// Deletes `leaf` under root\parent; the parent is opened only.
int DeleteLeaf(RegistryHandle root, wstring16_view parent, wstring16_view leaf, uint32_t value_options,
               uint32_t option_word) {
  // A path naming a root alone ends up here with an empty leaf, and is refused before anything is
  // opened.
  if (leaf.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return kRegNotFound;
  }
  RegistryKey key;
  if (!key.OpenW(root, parent, kRegOpenOnly, kRegAccessDeleteUnder | (option_word & kRegViewBits))) return kRegNotFound;
  return key.DeleteSubKeyW(leaf, value_options);
}

// Splits "parent\leaf" at its last backslash (one trailing backslash ignored);
// without a backslash the whole text is the leaf.
void SplitParentAndLeaf(wstring16_view text, wstring16_view& parent, wstring16_view& leaf) {
  // Both results are views into the caller's text, which must outlive them. "Software\X\Y\" gives
  // "Software\X" and "Y", while "X" gives an empty parent, which OpenW takes as the root itself.
  if (!text.empty() && text.back() == u'\\') text.remove_suffix(1);
  size_t pos = text.rfind(u'\\');
  if (pos == wstring16_view::npos) {
    parent = wstring16_view();
    leaf = text;
  } else {
    parent = text.substr(0, pos);
    leaf = text.substr(pos + 1);
  }
}

}  // namespace

int DeleteKeyByPath(const String& path, uint32_t value_options, uint32_t option_word) {
  String rest = String::FromWide(Wide(path));
  rest.StripLastCharW(u'\\');
  // The root name is cut off before the parent and leaf are split: "HKCU\Software\X" leaves
  // "Software\X", so the parent is "Software" and the leaf "X".
  RegistryRoot root = SplitRootPathW(rest);
  if (root == RegistryRoot::kNone) {
    SetLastError(ERROR_BAD_PATHNAME);
    return kRegBadPath;
  }
  wstring16_view parent, leaf;
  SplitParentAndLeaf(rest.wview(), parent, leaf);
  return DeleteLeaf(RootHandle(root), parent, leaf, value_options, option_word);
}

int DeleteKeyUnderW(RegistryHandle root, wstring16_view parent_and_leaf, uint32_t value_options,
                    uint32_t option_word) {
  wstring16_view parent, leaf;
  SplitParentAndLeaf(parent_and_leaf, parent, leaf);
  return DeleteLeaf(root, parent, leaf, value_options, option_word);
}

int DeleteKeyUnder(RegistryHandle root, const String& parent_and_leaf, uint32_t value_options,
                   uint32_t option_word) {
  return DeleteKeyUnderW(root, Wide(parent_and_leaf), value_options, option_word);
}

int DeleteValueByPath(const String& path, uint32_t option_word) {
  wstring16 text = Wide(path);
  // The value name is whatever follows the last backslash, so a name containing one cannot be
  // addressed this way. "HKCU\Software\X\Name" gives the key "HKCU\Software\X" and the value
  // "Name". Without a backslash the key part is empty, no root is found and the call returns
  // kRegBadPath.
  size_t pos = text.rfind(u'\\');
  String rest = String::FromWide(pos == wstring16::npos ? wstring16_view() : wstring16_view(text).substr(0, pos));
  String name = String::FromWide(pos == wstring16::npos ? wstring16_view(text) : wstring16_view(text).substr(pos + 1));
  rest.StripLastCharW(u'\\');
  RegistryRoot root = SplitRootPathW(rest);
  if (root == RegistryRoot::kNone) {
    SetLastError(ERROR_BAD_PATHNAME);
    return kRegBadPath;
  }
  RegistryKey key;
  if (!key.OpenW(RootHandle(root), rest.wview(), kRegOpenOnly, kRegAccessDeleteUnder | (option_word & kRegViewBits))) {
    return GetLastError() == ERROR_FILE_NOT_FOUND ? kRegNotFound : kRegFailed;
  }
  return key.DeleteValue(WideToNarrow(name.wview()));
}

String ReadValueByPath(const String& prefix_path, uint32_t options, const String& fallback) {
  String key_path, name;
  if (!SplitAtLastBackslashW(Wide(prefix_path), key_path, name)) return String();
  RegistryKey key;
  // The fallback applies only once the key is open. A path that cannot be split or a key that
  // cannot be opened gives an empty text.
  if (!key.OpenPathW(key_path.wview(), kRegOpenOnly, kRegAccessRead)) return String();
  return key.ReadText(WideToNarrow(name.wview()), fallback, options);
}

bool WriteTextByPath(const String& prefix_path, const String& text, uint32_t options) {
  String key_path, name;
  if (!SplitAtLastBackslashW(Wide(prefix_path), key_path, name)) {
    SetLastError(ERROR_BAD_PATHNAME);
    return false;
  }
  RegistryKey key;
  // No kRegOpenOnly here, so a missing key is created on the way. Of the options only
  // kRegValueWide reaches WriteText, so an empty text is stored and does not delete the value.
  if (!key.OpenPathW(key_path.wview(), 0, kRegAccessReadWrite)) return false;
  return key.WriteText(WideToNarrow(name.wview()), text, options & kRegValueWide);
}

String ReadValueAt(RegistryRoot root, const String& key_and_value, uint32_t options, const String& fallback) {
  wstring16 text = Wide(key_and_value);
  size_t pos = text.rfind(u'\\');
  wstring16_view key_part = pos == wstring16::npos ? wstring16_view() : wstring16_view(text).substr(0, pos);
  wstring16_view name = pos == wstring16::npos ? wstring16_view(text) : wstring16_view(text).substr(pos + 1);
  RegistryKey key;
  // The option word carries open and value options together, so kRegOpenOnly is picked out for the
  // open and removed before the read. Without it, a missing key is created even though the call
  // only reads.
  if (!key.OpenW(RootHandle(root), key_part, options & kRegOpenOnly, kRegAccessRead)) return fallback;
  return key.ReadText(WideToNarrow(name), fallback, options & ~kRegOpenOnly);
}

// ---------------------------------------------------------------------------
// All-users operations.

namespace {

// Runs `operation` once per user profile whose hive is loaded; a profile
// that is not loaded is skipped. False when there is no profile at all or
// any operation failed.
bool ForEachUserHive(uint32_t option_word, const std::function<bool(RegistryKey& hive, const String& sid_w)>& operation) {
  StringArray sids;
  {
    RegistryKey list;
    // The sub-keys of this list are named by SID, the same names the loaded hives carry under
    // HKEY_USERS, so each name can be opened there directly.
    if (!list.Open(RegistryRoot::kLocalMachine, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList",
                   kRegOpenOnly, kRegAccessRead)) {
      return false;
    }
    list.EnumSubKeys([&](const String& sid) { sids.Add(sid); });
  }
  if (sids.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  uint32_t view = option_word & kRegViewBits;
  bool ok = true;
  for (const String& sid : sids) {
    RegistryKey hive;
    if (!hive.OpenW(RootHandle(RegistryRoot::kUsers), sid.wview(), kRegOpenOnly, kRegAccessRead | view)) continue;
    // A failure is remembered but does not stop the loop, so the remaining users are still
    // handled.
    if (!operation(hive, sid)) ok = false;
  }
  return ok;
}

String UnderSid(const String& sid_w, const String& relative) {
  String out = sid_w;
  wstring16 rel = Wide(relative);
  // Exactly one backslash joins the two: "Software\X" and "\Software\X" both give
  // "S-1-5-18\Software\X" for the SID "S-1-5-18". An empty relative path leaves the SID alone.
  if (!rel.empty() && rel[0] != u'\\') out.AppendWChar(u'\\');
  out.AppendW(rel);
  return out;
}

}  // namespace

bool CreateKeyForAllUsers(const String& relative, uint32_t option_word) {
  uint32_t view = option_word & kRegViewBits;
  return ForEachUserHive(option_word, [&](RegistryKey& hive, const String&) {
    return hive.OpenSubKey(relative, 0, kRegAccessRead | view) != kRegOpenFailed;
  });
}

bool WriteValueForAllUsers(const String& relative, const String& name, uint32_t type, const void* data,
                           uint32_t bytes, uint32_t option_word) {
  uint32_t view = option_word & kRegViewBits;
  return ForEachUserHive(option_word, [&](RegistryKey& hive, const String&) {
    if (!hive.OpenSubKey(relative, 0, kRegAccessUserWrite | view)) return true;  // skipped, not failed
    return hive.WriteRaw(name, type, data, bytes);
  });
}

bool DeleteValueForAllUsers(const String& relative, const String& name, uint32_t value_options,
                            uint32_t option_word) {
  uint32_t view = option_word & kRegViewBits;
  return ForEachUserHive(option_word, [&](RegistryKey& hive, const String& sid) {
    RegistryKey key;
    key.OpenW(RootHandle(RegistryRoot::kUsers), UnderSid(sid, relative).wview(), kRegOpenOnly,
              kRegAccessReadWrite | view);
    // If the open above failed, the object has no handle and this returns kRegNotFound, which
    // counts as done for that user.
    int result = key.DeleteValue(name);
    // The key is closed before the possible delete below, which opens it again to check that it is
    // empty. The outcome of that clean-up does not affect the result.
    key.CloseAll();
    if (value_options & kRegValueDeleteEmptyKey) {
      DeleteKeyUnderW(RootHandle(RegistryRoot::kUsers), UnderSid(sid, relative).wview(), kRegValueOnlyIfEmpty,
                      option_word);
    }
    return result == kRegDeleted || result == kRegNotFound;
  });
}

bool DeleteKeyForAllUsers(const String& relative, uint32_t value_options, uint32_t option_word) {
  return ForEachUserHive(option_word, [&](RegistryKey&, const String& sid) {
    // Only kRegFailed counts against the run; a key that is absent, or kept because it is not
    // empty, does not.
    return DeleteKeyUnderW(RootHandle(RegistryRoot::kUsers), UnderSid(sid, relative).wview(), value_options,
                           option_word) != kRegFailed;
  });
}

void SetRegistryProgramName(const String& name_w) { ProgramName() = name_w; }

}  // namespace orv
