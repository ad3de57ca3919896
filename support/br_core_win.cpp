// Code-page conversions through the system converters.
#include <windows.h>

#include "support/br_core.h"

namespace orv {

namespace {

// kCodePageAnsi is the library's own marker, so it is replaced by CP_ACP; other numbers reach the
// system unchanged.
UINT SystemCodePage(int code_page) { return code_page == kCodePageAnsi ? CP_ACP : static_cast<UINT>(code_page); }

}  // namespace

// Measures first, then converts into a separate string. The old content is replaced only after the
// converter has read text, and a conversion the system refuses leaves the string empty.
bool String::AssignNarrowToWide(std::string_view text, int code_page) {
  if (text.empty()) {
    Release();
    return true;
  }
  if (text.size() > static_cast<size_t>(kToEnd / 2)) InternalFatalError("br_core", __LINE__);
  // The mask drops an odd last byte, since half a UTF-16 unit cannot be kept: 5 bytes become 4.
  if (code_page == kCodePageUtf16) {  // already UTF-16: a byte copy
    *this = FromBytes(text.data(), text.size() & ~size_t{1});
    return true;
  }
  UINT cp = SystemCodePage(code_page);
  int length = static_cast<int>(text.size());
  // Precomposed forms where the code page allows the flag; UTF-8 and some
  // others reject it as invalid, and then no flags are used.
  DWORD flags = MB_PRECOMPOSED;
  int units = MultiByteToWideChar(cp, flags, text.data(), length, nullptr, 0);
  if (units == 0 && GetLastError() == ERROR_INVALID_FLAGS) {
    flags = 0;
    units = MultiByteToWideChar(cp, flags, text.data(), length, nullptr, 0);
  }
  if (units < 1) {
    Release();
    return false;
  }
  String fresh;
  // units counts UTF-16 units but SetLength takes bytes, so 3 units need 6. No terminator is
  // included, because the converter was given an explicit length.
  if (!fresh.SetLength(units * 2)) return false;
  int done = MultiByteToWideChar(cp, flags, text.data(), length, reinterpret_cast<wchar_t*>(fresh.data()), units);
  if (done < 1) {
    Release();
    return false;
  }
  fresh.SetLength(done * 2);
  *this = std::move(fresh);
  return true;
}

bool String::AssignWideToNarrow(wstring16_view text, int code_page, bool no_best_fit) {
  if (text.empty()) {
    Release();
    return true;
  }
  // Tighter than the limit for the other direction, because one UTF-16 unit can need more than two
  // bytes: three for U+65E5 in UTF-8.
  if (text.size() > static_cast<size_t>(kToEnd / 4)) InternalFatalError("br_core", __LINE__);
  if (code_page == kCodePageUtf16) {
    *this = FromBytes(text.data(), text.size() * 2);
    return true;
  }
  UINT cp = SystemCodePage(code_page);
  DWORD flags = 0;
  // The system rejects these flags for UTF-7 and UTF-8, so no_best_fit has no effect there.
  if (code_page != kCodePageUtf7 && code_page != kCodePageUtf8)
    flags = WC_COMPOSITECHECK | (no_best_fit ? WC_NO_BEST_FIT_CHARS : 0);
  const wchar_t* src = reinterpret_cast<const wchar_t*>(text.data());
  int units = static_cast<int>(text.size());
  int bytes = WideCharToMultiByte(cp, flags, src, units, nullptr, 0, nullptr, nullptr);
  if (bytes < 1) {
    Release();
    return false;
  }
  String fresh;
  if (!fresh.SetLength(bytes)) return false;
  int done = WideCharToMultiByte(cp, flags, src, units, fresh.data(), bytes, nullptr, nullptr);
  if (done < 1) {
    Release();
    return false;
  }
  // Cuts the string to the bytes actually written before it replaces the old one.
  fresh.SetLength(done);
  *this = std::move(fresh);
  return true;
}

}  // namespace orv
