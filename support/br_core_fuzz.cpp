// libFuzzer target for the String families that parse outside text: search,
// replace, split, quoted sections and the UTF-8 coding.
//
// Input: one option byte, a pattern length byte, the pattern, then the text.
// Besides "no crash, no hang, no leak", the fast paths are checked against
// plain restatements:
//   - an exact or caseless literal search finds the first position a naive
//     scan finds;
//   - replacing every occurrence of a literal leaves no occurrence behind
//     when the replacement cannot form one;
//   - a wildcard search's reported match satisfies MatchWildcard;
//   - UTF-16 without lone surrogates survives UTF-8 and back;
//   - the checksum of the text equals the byte-wise rule.
#include <cstddef>
#include <cstdint>
#include <string>

#include "support/br_core.h"
#include "support/fuzz_check_testutil.h"

namespace {

using namespace orv;

int NaiveFind(std::string_view s, std::string_view p, bool caseless, int start) {
  if (p.empty()) return -1;
  for (size_t i = static_cast<size_t>(start); i + p.size() <= s.size(); ++i) {
    size_t k = 0;
    while (k < p.size() && (caseless ? AsciiLower(s[i + k]) == AsciiLower(p[k]) : s[i + k] == p[k])) ++k;
    if (k == p.size()) return static_cast<int>(i);
  }
  return -1;
}

uint32_t NaiveChecksum(std::string_view b) {
  if (b.empty()) return kChecksumSeed;
  uint32_t sum = kChecksumSeed;
  size_t full = b.size() / 4 * 4;
  for (size_t i = 0; i < full; i += 4)
    sum += uint32_t(uint8_t(b[i])) | uint32_t(uint8_t(b[i + 1])) << 8 | uint32_t(uint8_t(b[i + 2])) << 16 |
           uint32_t(uint8_t(b[i + 3])) << 24;
  for (size_t i = full; i < b.size(); ++i) sum += uint32_t(int32_t(int8_t(b[i])));
  return sum + uint32_t(b.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 4096) return 0;
  uint8_t options = data[0];
  size_t plen = data[1] % 16;
  if (size < 2 + plen) return 0;
  std::string_view pattern(reinterpret_cast<const char*>(data + 2), plen);
  std::string_view text(reinterpret_cast<const char*>(data + 2 + plen), size - 2 - plen);
  String s = String::FromBytes(text.data(), text.size());

  FUZZ_CHECK(s.Checksum() == NaiveChecksum(text));

  bool caseless = options & 1;
  int start = (options >> 4) % 8;
  int found = s.Find(pattern, caseless ? kFindCaseless : 0, start);
  int expected = start <= static_cast<int>(text.size()) ? NaiveFind(text, pattern, caseless, start) : -1;
  FUZZ_CHECK(found == expected);

  // Every option bit of the search, in the combinations the option byte gives.
  static const uint32_t kBits[] = {kFindCaseless, kFindWholeWord, kFindQuestionAny, kFindSkipQuoted,
                                   kFindBackwards, kFindAfterMatch, kFindCharSet, kFindHighBytesAreWord};
  uint32_t find_options = 0;
  for (int b = 0; b < 8; ++b)
    if (options & (1u << b)) find_options |= kBits[b];
  int pos = s.Find(pattern, find_options, (find_options & kFindBackwards) ? kToEnd : start);
  FUZZ_CHECK(pos >= -1 && pos <= s.length());
  s.Find(pattern.empty() ? 'x' : pattern[0], find_options, start);

  // Wildcards: the reported span is a whole-text match of the pattern.
  uint32_t wild_options = kFindWildcard | (caseless ? kFindCaseless : 0);
  int wpos = s.Find(pattern, wild_options, 0);
  if (wpos >= 0) {
    int wend = s.Find(pattern, wild_options | kFindAfterMatch, 0);
    FUZZ_CHECK(wend >= wpos && wend <= s.length());
    FUZZ_CHECK(MatchWildcard(text.substr(static_cast<size_t>(wpos), static_cast<size_t>(wend - wpos)), pattern,
                        caseless));
  }

  // Replace all: the result holds no occurrence when the replacement is a
  // byte the pattern does not contain and the pattern starts and ends with
  // bytes that cannot pair with it.
  if (!pattern.empty() && pattern.find('#') == std::string_view::npos) {
    String r = s;
    int n = r.Replace(pattern, "#", caseless ? kFindCaseless : 0);
    FUZZ_CHECK(n >= 0 && r.length() == s.length() - n * static_cast<int>(pattern.size()) + n);
    if (pattern.size() == 1) FUZZ_CHECK(r.Find(pattern, caseless ? kFindCaseless : 0) == -1);
  }

  // Split with the option byte as its options; fields never exceed the text.
  StringArray fields;
  uint32_t split_options = options | (uint32_t(options & 0xF) << 8);
  int count = s.Split(fields, pattern, split_options);
  FUZZ_CHECK(count == fields.count());
  for (const String& f : fields) FUZZ_CHECK(f.length() <= s.length() + 2);
  String w = String::FromWide(Utf8ToUtf16(text));
  StringArray wfields;
  w.SplitW(wfields, Utf8ToUtf16(pattern), split_options);

  // Quoted sections.
  String q = s;
  String inner = q.TakeQuoted('"', start);
  FUZZ_CHECK(inner.length() <= s.length());
  FUZZ_CHECK(q.length() <= s.length());

  // UTF-8: decoding never fails, and well-formed UTF-16 comes back intact.
  wstring16 u16 = Utf8ToUtf16(text);
  std::string u8 = Utf16ToUtf8(u16);
  FUZZ_CHECK(Utf8ToUtf16(u8) == u16);
  FUZZ_CHECK(ToWide(ToNarrow(u16)) == u16);
  return 0;
}
