// Code-page conversions of the host build. The packaging tool treats the
// ANSI code page as Windows-1252; besides that it knows UTF-8 and the UTF-16
// byte copy. Other code pages fail as an unknown code page does on Windows.
#include "support/br_core.h"

namespace orv {

namespace {

// 0x80..0x9F of Windows-1252. The five unassigned bytes map to the C1
// control of the same value, as the system converter does.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

bool IsAnsi(int code_page) { return code_page == kCodePageAnsi || code_page == 0 || code_page == 1252; }

wstring16 FromCp1252(std::string_view text) {
  wstring16 out(text.size(), u'\0');
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    out[i] = (c >= 0x80 && c < 0xA0) ? kCp1252High[c - 0x80] : static_cast<char16_t>(c);
  }
  return out;
}

// Characters without a Windows-1252 byte become "?", the system's default
// character. (No best-fit table: the host never substitutes look-alikes.)
std::string ToCp1252(wstring16_view text) {
  std::string out(text.size(), '\0');
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    char b = '?';
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
      b = static_cast<char>(c);
    } else {
      for (int k = 0; k < 32; ++k)
        if (kCp1252High[k] == c) { b = static_cast<char>(0x80 + k); break; }
    }
    out[i] = b;
  }
  return out;
}

}  // namespace

bool String::AssignNarrowToWide(std::string_view text, int code_page) {
  if (text.empty()) {
    Release();
    return true;
  }
  wstring16 wide;
  if (code_page == kCodePageUtf16) {
    wide.assign(text.size() / 2, u'\0');
    std::memcpy(wide.data(), text.data(), wide.size() * 2);
  } else if (code_page == kCodePageUtf8) {
    wide = Utf8ToUtf16(text);
  } else if (IsAnsi(code_page)) {
    wide = FromCp1252(text);
  }
  if (wide.empty()) {
    Release();
    return false;
  }
  *this = FromWide(wide);
  return true;
}

bool String::AssignWideToNarrow(wstring16_view text, int code_page, bool no_best_fit) {
  if (text.empty()) {
    Release();
    return true;
  }
  std::string narrow;
  if (code_page == kCodePageUtf16) {
    *this = FromBytes(text.data(), text.size() * 2);
    return true;
  } else if (code_page == kCodePageUtf8) {
    narrow = Utf16ToUtf8(text);
  } else if (IsAnsi(code_page)) {
    narrow = ToCp1252(text);
  }
  if (narrow.empty()) {
    Release();
    return false;
  }
  *this = FromBytes(narrow.data(), narrow.size());
  return true;
}

}  // namespace orv
