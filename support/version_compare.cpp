/*
 * Orders two version texts by parsing each in one left-to-right pass into numbers and a suffix,
 * then comparing numbers, count and suffix in that order.
 */
#include "support/version_compare.h"

#include <cstdint>
#include <vector>

namespace orv {

namespace {

struct ParsedVersion {
  std::vector<uint64_t> numbers;
  int suffix = 0;
};

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

ParsedVersion ParseVersion(std::string_view text) {
  ParsedVersion v;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c >= '0' && c <= '9') {
      // Saturate instead of wrapping, so that an absurdly long digit run
      // still compares as a huge number rather than as a random one.
      uint64_t n = 0;
      for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // The limit is 1844674407370955160, the largest n for which n * 10 + 9 still fits; once
        // saturated, n stays at the maximum.
        n = n > (UINT64_MAX - 9) / 10 ? UINT64_MAX : n * 10 + static_cast<uint64_t>(text[i] - '0');
      }
      v.numbers.push_back(n);
      // i already stands on the first non-digit; falling through to ++i would lose the "a" of
      // "1a".
      continue;
    }
    if (IsAsciiLetter(c)) {
      // Case counts: "1.0Z" (90) sorts below "1.0a" (97).
      v.suffix = static_cast<unsigned char>(c);
    } else if (c == '.' && v.numbers.empty()) {
      v.numbers.push_back(0);
    }
    ++i;
  }
  return v;
}

}  // namespace

int CompareVersions(std::string_view a, std::string_view b) {
  ParsedVersion va = ParseVersion(a);
  ParsedVersion vb = ParseVersion(b);
  size_t common = va.numbers.size() < vb.numbers.size() ? va.numbers.size() : vb.numbers.size();
  for (size_t i = 0; i < common; ++i) {
    if (va.numbers[i] != vb.numbers[i]) return va.numbers[i] < vb.numbers[i] ? -1 : 1;
  }
  // Length decides before the suffix, so 1.0.1 > 1.0b.
  if (va.numbers.size() != vb.numbers.size()) return va.numbers.size() < vb.numbers.size() ? -1 : 1;
  if (va.suffix != vb.suffix) return va.suffix < vb.suffix ? -1 : 1;
  return 0;
}

}  // namespace orv
