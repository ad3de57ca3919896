// Comparison of product version texts ("2.10", "1.0a", ".5").
#pragma once

#include <string_view>

namespace orv {

// Compares two version texts; negative when a < b, zero when equal, positive
// when a > b.
//
// Each text becomes a list of numbers and one suffix letter: every run of
// decimal digits is the next number, a letter anywhere is the suffix (the
// last letter wins), a "." seen before the first number stands for a 0, and
// every other character is skipped. The lists compare number by number; when
// one list runs out first, the longer one is greater; equal lists compare
// their suffix letters (no letter counts as 0). So 2.10 > 2.9, 1.0.1 > 1.0,
// 1.0a > 1.0, and ".5" equals "0.5".
int CompareVersions(std::string_view a, std::string_view b);

}  // namespace orv
