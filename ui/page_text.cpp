#include "ui/page_text.h"

#include "engine/wizard_rules.h"

namespace orv {

bool IsValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int extra = 0;
    uint32_t min = 0, value = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, min = 0x80, value = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, min = 0x800, value = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, min = 0x10000, value = c & 0x07;
    } else {
      return false;
    }
    if (i + extra >= s.size()) return false;
    for (int k = 1; k <= extra; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      value = (value << 6) | (d & 0x3F);
    }
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

wstring16 PageTextToWide(std::string_view bytes) {
  String text = String::FromBytes(bytes.data(), bytes.size());
  ToLittleEndianUtf16(text);
  const uint8_t* b = text.bytes();
  int n = text.length();
  if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
    wstring16 out;
    for (int i = 2; i + 1 < n; i += 2) out.push_back(static_cast<char16_t>(b[i] | (b[i + 1] << 8)));
    return out;
  }
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF" && IsValidUtf8(bytes.substr(3))) {
    return Utf8ToUtf16(bytes.substr(3));
  }
  String wide;
  wide.AssignNarrowToWide(bytes, 1252);
  return wide.wstr();
}

}  // namespace orv
