/*
 * Decodes a page's bytes by trying UTF-16, then marked UTF-8, and falling back to code page 1252.
 */
#include "ui/page_text.h"

#include "engine/wizard_rules.h"

namespace orv {

wstring16 PageTextToWide(std::string_view bytes) {
  String text = String::FromBytes(bytes.data(), bytes.size());
  // Big-endian text is swapped here, mark included, so the loop below serves both byte orders.
  ToLittleEndianUtf16(text);
  const uint8_t* b = text.bytes();
  int n = text.length();
  if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
    wstring16 out;
    // An odd last byte is dropped: FF FE 41 00 42 gives "A".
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
