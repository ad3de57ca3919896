// The engine's own printf-style formatter and decimal number reader, in place
// of the C runtime's (whose formatted printing and number parsing were a
// twentieth of the engine's size). It covers exactly what the engine's texts
// use, with the C99 rules for those:
//
//   flags       - + space # 0
//   width       digits or *   (a negative * value means "-" and its size)
//   precision   .digits or .* (a negative * value means none)
//   length      l ll z        (on d u x X)
//   conversions d u x X       integers (int, long, long long, size_t)
//               c s           a character, a narrow text (null: "(null)";
//                             with a precision no byte past it is read)
//               f g           doubles, rounded exactly (ties to even), as
//                             "inf" / "nan" when not finite
//               %%            one "%"
//
// Any other conversion (and a format that ends inside one) is not guessed at:
// it and the rest of the format are written as they stand and no further
// argument is read. The engine's formats are literals; a host test checks
// every one of them against this set.
//
// Portable: builds in the host tree (where the tests compare it with the C
// library's snprintf) and the Windows tree.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string_view>

#include "support/br_core.h"

namespace orv {

// One conversion as read from a format.
struct FormatSpec {
  bool left = false;    // "-"
  bool plus = false;    // "+"
  bool space = false;   // " "
  bool alt = false;     // "#"
  bool zero = false;    // "0"
  bool width_star = false;
  bool precision_star = false;
  int width = 0;
  int precision = -1;   // none
  char length = 0;      // 0, 'l', 'L' (ll), 'z'
  char type = 0;        // d u x X c s f g %
};

// Reads the conversion that starts at format[0] ('%'): answers the
// characters it takes, or 0 when it is not one of the set above.
size_t ReadFormatSpec(const char* format, FormatSpec& spec);
// Whether every conversion of the format is one of the set.
bool FormatCovers(std::string_view format);

// Where formatted text goes: a bounded buffer, a String, ...
class FormatSink {
 public:
  virtual void Put(const char* text, size_t n) = 0;
  virtual void Repeat(char c, size_t n) = 0;

 protected:
  ~FormatSink() = default;
};

// The * values of a conversion, then its argument, formatted into the sink.
// For 's' the argument is a const char*.
void ReadFormatStars(FormatSpec& spec, va_list& args);
void FormatArgument(FormatSink& out, const FormatSpec& spec, va_list& args);
// An integer by a d, u, x or X conversion's flags, width and precision:
// its magnitude, and for d whether it is negative.
void FormatIntegerArgument(FormatSink& out, const FormatSpec& spec, unsigned long long magnitude, bool negative);
// A text by a %s conversion's width and precision (bytes), as given.
void FormatTextArgument(FormatSink& out, const FormatSpec& spec, std::string_view text);
// The whole format; false when it held a conversion outside the set.
bool FormatToSink(FormatSink& out, const char* format, va_list args);

// snprintf: at most size - 1 characters and a terminating zero (nothing when
// size is 0); answers the length of the whole output, or -1 when that is
// beyond INT_MAX.
int FormatInto(char* out, size_t size, const char* format, ...) ORV_PRINTF(3, 4);
int FormatIntoV(char* out, size_t size, const char* format, va_list args);

// The decimal number at the start of a text, as strtod reads it (leading
// white space, a sign, digits with an optional point and exponent; rounded
// exactly, ties to even; beyond the range: infinity or zero). Text that does
// not start with such a number gives 0; hexadecimal forms, "inf" and "nan"
// are not numbers here (0 or the decimal part in front of them).
double ReadDecimalReal(std::string_view text);

}  // namespace orv
