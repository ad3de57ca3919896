// The library's UTF-16 text as the system's wide-character pointers. On
// Windows wchar_t and char16_t are both UTF-16 code units, so the text is
// only looked at through another pointer type, never converted.
//
// Windows only.
#pragma once

#include <vector>

#include "support/br_core.h"

namespace orv {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "wchar_t must be a UTF-16 code unit");

// The zero-terminated text, for arguments of type LPCWSTR.
inline const wchar_t* WinText(const wstring16& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }
inline const wchar_t* WinText(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }
// The text's own buffer, for calls that write into it (LPWSTR); they must
// keep within its size.
inline wchar_t* WinTextMut(wstring16& text) { return reinterpret_cast<wchar_t*>(text.data()); }

// Calls a system function that fills a wide buffer of the given size and
// answers the length of its text, or the size it needs (with or without the
// zero) when the buffer is too small, or 0 on failure; grows the buffer as
// told, so that a long path is never cut. Empty on failure.
template <typename Call> wstring16 QuerySystemText(Call call) {
  std::vector<wchar_t> buf(261);
  for (int round = 0; round < 4; ++round) {
    const unsigned long n = call(buf.data(), static_cast<unsigned long>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) return wstring16(reinterpret_cast<const char16_t*>(buf.data()), n);
    buf.resize(n + 1);
  }
  return {};
}

}  // namespace orv
