#include "integration/fonts.h"

namespace orv {

namespace {

void SkipBlanks(std::string_view& s) {
  while (!s.empty() && (s[0] == ' ' || s[0] == '\t' || s[0] == '\r' || s[0] == '\n')) s.remove_prefix(1);
}

// A quoted token from the front of s; false when s does not begin with a
// double quote or the token does not close.
bool TakeToken(std::string_view& s, std::string& token) {
  SkipBlanks(s);
  if (s.empty() || s[0] != '"') return false;
  token.clear();
  size_t i = 1;
  for (; i < s.size(); ++i) {
    if (s[i] != '"') {
      token += s[i];
    } else if (i + 1 < s.size() && s[i + 1] == '"') {
      token += '"';
      ++i;
    } else {
      break;
    }
  }
  if (i >= s.size()) return false;
  s.remove_prefix(i + 1);
  return true;
}

}  // namespace

Array<FontPair> ParseFontList(std::string_view list) {
  Array<FontPair> pairs;
  std::string display, file;
  while (TakeToken(list, display) && TakeToken(list, file)) {
    FontPair& p = pairs.Add();
    p.display_name = Utf8ToUtf16(display);
    p.file_name = ToWide(file);
  }
  return pairs;
}

}  // namespace orv
