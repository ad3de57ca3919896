// The formatter and the decimal reader. Doubles are converted through their
// exact decimal value (a double is an integer times a power of two, so its
// decimal expansion is finite): the digits come from doubling or halving a
// decimal digit string, which is slow only for the extreme exponents and
// needs no tables and no big-number library.
#include "support/text_format.h"

#include <climits>
#include <cstdint>
#include <cstring>

namespace orv {

namespace {

// A non-negative number 0.d[0]d[1]...d[n-1] times 10^point, digits 0..9,
// the first and the last digit not 0 (n == 0: the number 0). Room for the
// longest exact double (767 significant digits) and for what the reader
// keeps of a text (kReadDigits) grown by the halvings of a value up to 1e310.
constexpr int kReadDigits = 800;
constexpr int kDecimalRoom = kReadDigits + 1100;

struct Decimal {
  // Only d[0] to d[n - 1] hold digits; the rest is never initialised.
  uint8_t d[kDecimalRoom];
  int n = 0;
  // May be negative or larger than n: 0.05 is the digit 5 with point -1, and 100 is the digit 1
  // with point 3.
  int point = 0;

  void Trim() {
    while (n > 0 && d[n - 1] == 0) --n;
  }
  // Each zero taken from the front lowers point, which keeps the value: 0,5 with point 1 becomes 5
  // with point 0. A number left without digits gets point 0, so zero has a single form.
  void DropLeadingZero() {
    while (n > 0 && d[0] == 0) {
      std::memmove(d, d + 1, static_cast<size_t>(--n));
      --point;
    }
    if (n == 0) point = 0;
  }
  // Times 2^s, s at most 27 (so that a digit times 2^s and a carry fit).
  void Double(int s = 1) {
    // Works from the last digit to the first, as in long multiplication. 7 times 2^3 gives 56: the
    // digit becomes 6, the carry 5 is put in front, and point goes from 1 to 2.
    uint32_t carry = 0;
    for (int i = n - 1; i >= 0; --i) {
      uint32_t v = (uint32_t{d[i]} << s) + carry;
      d[i] = static_cast<uint8_t>(v % 10);
      carry = v / 10;
    }
    uint8_t front[10];
    int k = 0;
    for (; carry; carry /= 10) front[k++] = static_cast<uint8_t>(carry % 10);
    if (k) {
      std::memmove(d + k, d, static_cast<size_t>(n));
      for (int i = 0; i < k; ++i) d[i] = front[k - 1 - i];
      n += k;
      point += k;
    }
    // A product can end in zeros (5 doubled is 10), which the rule on the last digit forbids.
    Trim();
  }
  // Divided by 2^s, s at most 27.
  void Halve(int s = 1) {
    // Long division from the front; the mask takes the remainder. As rest stays below 2^s, rest *
    // 10 + 9 is below 10 * 2^s, so each quotient is one digit.
    const uint32_t mask = (uint32_t{1} << s) - 1;
    uint32_t rest = 0;
    for (int i = 0; i < n; ++i) {
      uint32_t v = rest * 10 + d[i];
      d[i] = static_cast<uint8_t>(v >> s);
      rest = v & mask;
    }
    // The remainder goes on as new digits: 1 halved leaves 0 and rest 1, then appends 5, giving
    // 0.5. Each step brings in a factor of two, so at most s digits are added and the last one is
    // not 0.
    for (; rest; rest &= mask) {
      rest *= 10;
      d[n++] = static_cast<uint8_t>(rest >> s);
    }
    DropLeadingZero();
  }
  // Keeps the first `keep` digits, rounded to nearest, ties to even.
  void RoundTo(int keep) {
    if (keep >= n) return;
    // The first kept place lies beyond the digit after next to the leading one, so the number is
    // under half a unit there and becomes 0.
    if (keep < 0) {
      n = point = 0;
      return;
    }
    // Since the last digit is never 0, any digit after a 5 means more than half. On an exact tie
    // the digit before decides: 2.5 to one digit gives 2, 3.5 gives 4. With keep == 0 that digit
    // counts as an even 0, so 0.5 becomes 0.
    const bool up = d[keep] > 5 || (d[keep] == 5 && (n > keep + 1 || (keep > 0 && (d[keep - 1] & 1))));
    n = keep;
    if (up) {
      int i = n - 1;
      while (i >= 0 && d[i] == 9) --i;
      // Only nines were kept, or nothing: 9.96 to two digits becomes the single digit 1 with point
      // 2, which is 10.
      if (i < 0) {
        d[0] = 1;
        n = 1;
        ++point;
      } else {
        ++d[i];
        n = i + 1;
      }
    }
    Trim();
    if (n == 0) point = 0;
  }
};

// The exact decimal value of |v| (v finite).
void ExactDecimal(double v, Decimal& out) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  const int field = static_cast<int>((bits >> 52) & 0x7FF);
  uint64_t m = bits & ((uint64_t{1} << 52) - 1);
  // An exponent field of 0 means zero or a subnormal: no implied top bit, and a fixed scale of
  // 2^-1074. Otherwise the implied bit is added and the scale follows the field.
  int e2 = -1074;
  if (field) {
    m |= uint64_t{1} << 52;
    e2 = field - 1075;
  }
  out.n = out.point = 0;
  if (!m) return;
  // Removing factors of two first saves work on the digit string: 0.75 becomes 3 * 2^-2, so the
  // digit 3 is divided by 4 once, giving 7,5 with point 0.
  while (!(m & 1)) {
    m >>= 1;
    ++e2;
  }
  char digits[20];
  int k = 0;
  for (; m; m /= 10) digits[k++] = static_cast<char>(m % 10);
  for (int i = 0; i < k; ++i) out.d[i] = static_cast<uint8_t>(digits[k - 1 - i]);
  out.n = out.point = k;
  out.Trim();
  // At most one of these loops runs, in steps of at most 27, the limit of Double and Halve.
  for (; e2 > 0; e2 -= e2 < 27 ? e2 : 27) out.Double(e2 < 27 ? e2 : 27);
  for (; e2 < 0; e2 += -e2 < 27 ? -e2 : 27) out.Halve(-e2 < 27 ? -e2 : 27);
}

void PutChar(FormatSink& out, char c) { out.Put(&c, 1); }

// Padding around a body of `body` characters: spaces before (or after, "-"),
// or zeros between the sign and the digits when `zeros` is allowed.
struct Padding {
  size_t before = 0, zeros = 0, after = 0;
  Padding(const FormatSpec& s, size_t body, bool zeros_allowed) {
    // A body wider than the width gets no padding; the comparison comes first because the unsigned
    // subtraction would wrap. "-" wins over "0".
    size_t pad = static_cast<size_t>(s.width) > body ? static_cast<size_t>(s.width) - body : 0;
    if (s.left) after = pad;
    else if (s.zero && zeros_allowed) zeros = pad;
    else before = pad;
  }
};

// The sign character, or 0 for none; "+" wins over a space.
char SignOf(const FormatSpec& s, bool negative) {
  if (negative) return '-';
  if (s.plus) return '+';
  if (s.space) return ' ';
  return 0;
}

}  // namespace

void FormatIntegerArgument(FormatSink& out, const FormatSpec& s, unsigned long long magnitude, bool negative) {
  const bool hex = s.type == 'x' || s.type == 'X';
  const char* set = s.type == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  const unsigned base = hex ? 16 : 10;
  char digits[24];
  size_t n = 0;
  // The value 0 with precision 0 has no digits at all, as in C. Otherwise the digits are collected
  // last first and written out backwards below.
  if (magnitude || s.precision != 0) {
    do {
      digits[n++] = set[magnitude % base];
      magnitude /= base;
    } while (magnitude);
  }
  char prefix[2];
  size_t prefix_length = 0;
  if (s.type == 'd') {
    if (char sign = SignOf(s, negative)) prefix[prefix_length++] = sign;
  } else if (hex && s.alt && n && !(n == 1 && digits[0] == '0')) {
    prefix[prefix_length++] = '0';
    prefix[prefix_length++] = s.type;
  }
  // A given precision turns the "0" flag off: 42 by "%+06.3d" is "  +042". Without one the zeros
  // go after the prefix: 255 by "%#06x" is "0x00ff".
  const size_t precision_zeros = s.precision > 0 && static_cast<size_t>(s.precision) > n ? s.precision - n : 0;
  Padding pad(s, prefix_length + precision_zeros + n, s.precision < 0);
  out.Repeat(' ', pad.before);
  out.Put(prefix, prefix_length);
  out.Repeat('0', pad.zeros + precision_zeros);
  while (n) PutChar(out, digits[--n]);
  out.Repeat(' ', pad.after);
}

namespace {

void FormatReal(FormatSink& out, const FormatSpec& s, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  // Taken from the sign bit, not by comparing with 0, so that negative zero shows its "-".
  const char sign = SignOf(s, bits >> 63);
  const size_t sign_length = sign ? 1 : 0;
  if (((bits >> 52) & 0x7FF) == 0x7FF) {
    const char* text = (bits & ((uint64_t{1} << 52) - 1)) ? "nan" : "inf";
    // Zeros are not allowed here: "inf" and "nan" are padded with spaces even under the "0" flag.
    Padding pad(s, sign_length + 3, false);
    out.Repeat(' ', pad.before);
    out.Put(&sign, sign_length);
    out.Put(text, 3);
    out.Repeat(' ', pad.after);
    return;
  }
  Decimal x;
  ExactDecimal(v, x);
  const int precision = s.precision < 0 ? 6 : s.precision;
  bool exponent_form = false;
  int fraction = precision;  // digits after the point
  int exponent = 0;
  if (s.type == 'f') {
    // The digits in front of the point plus the wanted fraction digits. For small values this is 0
    // or negative, which RoundTo handles.
    x.RoundTo(x.point + precision);
  } else {  // 'g'
    const int significant = precision == 0 ? 1 : precision;
    x.RoundTo(significant);
    // Read after rounding, which can raise it: 999999.5 by "%g" rounds to 1 with point 7, so the
    // exponent is 6 and the text is "1e+06", not "1000000".
    exponent = x.n ? x.point - 1 : 0;
    exponent_form = !(exponent < significant && exponent >= -4);
    // In plain form the zeros after the point are not significant, so a negative exponent adds
    // places: 0.00012345 has exponent -4 and gets 9 places before trailing zeros go.
    fraction = exponent_form ? significant - 1 : significant - 1 - exponent;
    if (!s.alt) {  // trailing zeros go
      // Fraction digits that really exist; negative for a number such as 100 (n 1, point 3), hence
      // the clamp to 0.
      const int shown = exponent_form ? x.n - 1 : x.n - x.point;
      if (fraction > shown) fraction = shown > 0 ? shown : 0;
    }
  }
  // From here on x holds characters for output; its arithmetic must not be used any more.
  for (int i = 0; i < x.n; ++i) x.d[i] = static_cast<uint8_t>('0' + x.d[i]);
  const bool dot = fraction > 0 || s.alt;
  // The digits in front of the point and the first fraction digit's place.
  size_t whole;
  int first;
  char tail[8];
  size_t tail_length = 0;
  if (exponent_form) {
    whole = 1;
    first = 1;
    tail[tail_length++] = 'e';
    tail[tail_length++] = exponent < 0 ? '-' : '+';
    unsigned e = static_cast<unsigned>(exponent < 0 ? -exponent : exponent);
    char digits[4];
    int k = 0;
    do {
      digits[k++] = static_cast<char>('0' + e % 10);
      e /= 10;
    } while (e);
    // The exponent has at least two digits.
    if (k < 2) digits[k++] = '0';
    while (k) tail[tail_length++] = digits[--k];
  } else {
    whole = x.point > 0 ? static_cast<size_t>(x.point) : 1;
    // The index in x.d of the first fraction digit. It is negative when zeros follow the point:
    // 0.05 by "%.2f" has first -1, so digits(-1, 1) writes one 0 and then the 5.
    first = x.point;
  }
  Padding pad(s, sign_length + whole + (dot ? 1 : 0) + static_cast<size_t>(fraction) + tail_length, true);
  out.Repeat(' ', pad.before);
  out.Put(&sign, sign_length);
  out.Repeat('0', pad.zeros);
  // Digit i of the number (0 beyond its digits) for positions [from, to).
  auto digits = [&](int from, int to) {
    if (from < 0) {
      int zeros = (to < 0 ? to : 0) - from;
      out.Repeat('0', static_cast<size_t>(zeros));
      from += zeros;
    }
    if (from < to && from < x.n) {
      int end = to < x.n ? to : x.n;
      out.Put(reinterpret_cast<const char*>(x.d) + from, static_cast<size_t>(end - from));
      from = end;
    }
    if (from < to) out.Repeat('0', static_cast<size_t>(to - from));
  };
  if (exponent_form || x.point > 0) digits(0, static_cast<int>(whole));
  else PutChar(out, '0');
  if (dot) PutChar(out, '.');
  digits(first, first + fraction);
  out.Put(tail, tail_length);
  out.Repeat(' ', pad.after);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Up to nine digits; false beyond (a width or precision that no text uses).
bool ReadCount(const char* f, size_t& i, int& value) {
  // No digits at all count as 0, so a lone "." means precision 0.
  value = 0;
  for (int k = 0; IsDigit(f[i]); ++k, ++i) {
    if (k == 9) return false;
    value = value * 10 + (f[i] - '0');
  }
  return true;
}

class BufferSink final : public FormatSink {
 public:
  // One byte is kept back for the terminating zero that FormatIntoV writes. used_ never passes
  // room_, so room_ - used_ cannot wrap, while length_ also counts what was cut off.
  BufferSink(char* out, size_t size) : out_(out), room_(size ? size - 1 : 0) {}
  void Put(const char* text, size_t n) override {
    size_t take = n < room_ - used_ ? n : room_ - used_;
    if (take) std::memcpy(out_ + used_, text, take);
    used_ += take;
    length_ += n;
  }
  void Repeat(char c, size_t n) override {
    size_t take = n < room_ - used_ ? n : room_ - used_;
    if (take) std::memset(out_ + used_, c, take);
    used_ += take;
    length_ += n;
  }
  size_t used() const { return used_; }
  uint64_t length() const { return length_; }

 private:
  char* out_;
  size_t room_;
  size_t used_ = 0;
  uint64_t length_ = 0;
};

}  // namespace

size_t ReadFormatSpec(const char* f, FormatSpec& s) {
  s = FormatSpec();
  if (f[0] != '%') return 0;
  if (f[1] == '%') {
    s.type = '%';
    return 2;
  }
  size_t i = 1;
  // A "0" here is always a flag, so a width never starts with one.
  for (;; ++i) {
    if (f[i] == '-') s.left = true;
    else if (f[i] == '+') s.plus = true;
    else if (f[i] == ' ') s.space = true;
    else if (f[i] == '#') s.alt = true;
    else if (f[i] == '0') s.zero = true;
    else break;
  }
  if (f[i] == '*') {
    s.width_star = true;
    ++i;
  } else if (!ReadCount(f, i, s.width)) {
    return 0;
  }
  if (f[i] == '.') {
    ++i;
    if (f[i] == '*') {
      s.precision_star = true;
      ++i;
    } else if (!ReadCount(f, i, s.precision)) {
      return 0;
    }
  }
  if (f[i] == 'l' && f[i + 1] == 'l') {
    s.length = 'L';
    i += 2;
  } else if (f[i] == 'l' || f[i] == 'z') {
    s.length = f[i++];
  }
  // At the end of the format t is the terminating zero, which is in no set and so is refused. A
  // length before a conversion other than an integer is refused too.
  const char t = f[i];
  const bool integer = t == 'd' || t == 'u' || t == 'x' || t == 'X';
  if (!integer && (s.length || (t != 'c' && t != 's' && t != 'f' && t != 'g'))) return 0;
  s.type = t;
  return i + 1;
}

bool FormatCovers(std::string_view format) {
  std::string text(format);  // the reader looks past a conversion's end for a zero
  for (size_t at = text.find('%'); at != std::string::npos; at = text.find('%', at)) {
    FormatSpec spec;
    size_t used = ReadFormatSpec(text.c_str() + at, spec);
    if (!used) return false;
    // Steps over the whole conversion, or the second "%" of "%%" would be read as a new start.
    at += used;
  }
  return true;
}

// Must run before the conversion's own argument is read, since the * values come first in the
// list, width before precision.
void ReadFormatStars(FormatSpec& s, va_list& args) {
  if (s.width_star) {
    int w = va_arg(args, int);
    if (w < 0) {
      s.left = true;
      // INT_MIN has no positive counterpart in an int.
      w = w == INT_MIN ? INT_MAX : -w;
    }
    s.width = w;
    s.width_star = false;
  }
  if (s.precision_star) {
    int p = va_arg(args, int);
    s.precision = p < 0 ? -1 : p;
    s.precision_star = false;
  }
}

void FormatTextArgument(FormatSink& out, const FormatSpec& s, std::string_view text) {
  if (s.precision >= 0 && text.size() > static_cast<size_t>(s.precision)) text = text.substr(0, s.precision);
  Padding pad(s, text.size(), false);
  out.Repeat(' ', pad.before);
  out.Put(text.data(), text.size());
  out.Repeat(' ', pad.after);
}

void FormatArgument(FormatSink& out, const FormatSpec& s, va_list& args) {
  switch (s.type) {
    case 'd': {
      // The type read must be the one the caller passed, or this argument and those after it are
      // misread.
      long long v = s.length == 'L'   ? va_arg(args, long long)
                    : s.length == 'l' ? va_arg(args, long)
                    : s.length == 'z' ? va_arg(args, ptrdiff_t)
                                      : va_arg(args, int);
      unsigned long long magnitude = static_cast<unsigned long long>(v);
      // Negated as unsigned, which also works for the smallest long long.
      FormatIntegerArgument(out, s, v < 0 ? 0 - magnitude : magnitude, v < 0);
      break;
    }
    case 'u': case 'x': case 'X': {
      unsigned long long v = s.length == 'L'   ? va_arg(args, unsigned long long)
                             : s.length == 'l' ? va_arg(args, unsigned long)
                             : s.length == 'z' ? va_arg(args, size_t)
                                               : va_arg(args, unsigned);
      FormatIntegerArgument(out, s, v, false);
      break;
    }
    case 'c': {
      char c = static_cast<char>(va_arg(args, int));
      // A precision does not apply to a character; left in, "%.0c" would print nothing.
      FormatSpec whole = s;
      whole.precision = -1;
      FormatTextArgument(out, whole, std::string_view(&c, 1));
      break;
    }
    case 's': {
      const char* text = va_arg(args, const char*);
      if (!text) text = "(null)";
      // With a precision the text need not end in a zero: no byte beyond it is read.
      size_t n = 0;
      while ((s.precision < 0 || n < static_cast<size_t>(s.precision)) && text[n]) ++n;
      FormatTextArgument(out, s, std::string_view(text, n));
      break;
    }
    case 'f': case 'g':
      FormatReal(out, s, va_arg(args, double));
      break;
    case '%':
      PutChar(out, '%');
      break;
  }
}

bool FormatToSink(FormatSink& out, const char* format, va_list args) {
  va_list ap;
  // The helpers take the list by reference and advance it together; a local copy allows that where
  // va_list is an array type, and leaves the caller's list alone.
  va_copy(ap, args);
  bool covered = true;
  const char* p = format ? format : "";
  while (*p) {
    if (*p != '%') {
      const char* q = p;
      while (*q && *q != '%') ++q;
      out.Put(p, static_cast<size_t>(q - p));
      p = q;
      continue;
    }
    FormatSpec spec;
    size_t used = ReadFormatSpec(p, spec);
    if (!used) {  // shown as it stands; its argument's type is unknown
      out.Put(p, std::strlen(p));
      covered = false;
      break;
    }
    p += used;
    ReadFormatStars(spec, ap);
    FormatArgument(out, spec, ap);
  }
  va_end(ap);
  return covered;
}

int FormatIntoV(char* out, size_t size, const char* format, va_list args) {
  BufferSink sink(out, size);
  FormatToSink(sink, format, args);
  // When cut, the buffer holds what fits and the answer is still the full length: "hello" into 4
  // bytes stores "hel" and answers 5.
  if (size) out[sink.used()] = 0;
  return sink.length() > INT_MAX ? -1 : static_cast<int>(sink.length());
}

int FormatInto(char* out, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = FormatIntoV(out, size, format, args);
  va_end(args);
  return n;
}

double ReadDecimalReal(std::string_view text) {
  size_t i = 0;
  const size_t end = text.size();
  while (i < end && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < end && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  Decimal x;
  bool any = false, seen_point = false, sticky = false;
  for (; i < end; ++i) {
    const char c = text[i];
    if (c == '.' && !seen_point) {
      seen_point = true;
      continue;
    }
    if (!IsDigit(c)) break;
    any = true;
    // Not stored, but after the point each one moves the value down: "0.05" ends as the digit 5
    // with point -1.
    if (c == '0' && x.n == 0) {  // a leading zero
      if (seen_point) --x.point;
      continue;
    }
    // Digits beyond the room are dropped, yet still count for point below. A dropped digit other
    // than 0 is remembered in sticky, to break a tie when rounding.
    if (x.n < kReadDigits) x.d[x.n++] = static_cast<uint8_t>(c - '0');
    else if (c != '0') sticky = true;
    if (!seen_point) ++x.point;
  }
  if (!any) return 0;
  if (i < end && (text[i] == 'e' || text[i] == 'E')) {
    size_t j = i + 1;
    bool exponent_negative = false;
    if (j < end && (text[j] == '+' || text[j] == '-')) exponent_negative = text[j++] == '-';
    // An "e" without digits after it is not part of the number: "1e+" reads as 1.
    if (j < end && IsDigit(text[j])) {
      int exponent = 0;
      // All digits are consumed, but the value stops growing well before an int could overflow;
      // the range check below settles such sizes.
      for (; j < end && IsDigit(text[j]); ++j)
        if (exponent < 100000) exponent = exponent * 10 + (text[j] - '0');
      x.point += exponent_negative ? -exponent : exponent;
    }
  }
  x.Trim();
  const uint64_t sign = negative ? uint64_t{1} << 63 : 0;
  uint64_t bits = sign;
  // Certain zeros and infinities are settled here, which bounds the scaling below. Values nearer
  // the limits go through the full rounding.
  if (x.n == 0 || x.point < -330) {
    x.n = 0;
  } else if (x.point > 310) {
    bits |= uint64_t{0x7FF} << 52;
    x.n = 0;
  }
  if (x.n) {
    // |value| = x * 2^exp2 with x in [0.5, 1).
    // Whole steps while that cannot pass the range: x >= 10^(point-1) stays
    // at least 1 divided by 8^(point-1); x < 10^point stays below 0.5 times
    // 8^-point / 2.
    int exp2 = 0;
    // Example: 100 has point 3, is divided by 2^6 to 1.5625, then by 2 to 0.78125, so exp2 is 7.
    while (x.point > 0) {
      int s = x.point > 1 ? (x.point - 1) * 3 : 1;
      if (s > 27) s = 27;
      x.Halve(s);
      exp2 += s;
    }
    // Example: 0.05 is multiplied by 4 to 0.2, then doubled twice to 0.8, so exp2 is -4.
    while (x.point < 0 || x.d[0] < 5) {
      int s = x.point < 0 ? -x.point * 3 - 1 : 1;
      if (s > 27) s = 27;
      x.Double(s);
      exp2 -= s;
    }
    // 53 bits for a normal double (exponent exp2 - 1 >= -1022), fewer below.
    const int wanted = exp2 >= -1021 ? 53 : 1074 + exp2;
    // With 0 wanted bits, rounding alone chooses between zero and the smallest subnormal; below
    // that the value is under half of it and stays a signed zero.
    if (wanted >= 0) {
      uint64_t m = 0;
      // Each doubling pushes the next binary digit in front of the point, where it is noted in m
      // and removed: 0.75 gives 1.5, bit 1, then 0.5 gives 1, bit 1. What remains in x is the part
      // to round.
      for (int k = 0; k < wanted; ++k) {
        x.Double();
        m <<= 1;
        if (x.point == 1) {  // the integer part, 1
          m |= 1;
          x.d[0] = 0;
          x.DropLeadingZero();
        }
      }
      const bool half = x.n == 1 && x.point == 0 && x.d[0] == 5;
      const bool above_half = x.n && x.point == 0 && x.d[0] >= 5 && !half;
      // Dropped digits matter only on an exact half, which they lift above it; a true tie goes to
      // the even m.
      if (above_half || (half && (sticky || (m & 1)))) ++m;
      if (wanted == 53) {
        int exponent = exp2 - 1;
        // Rounding up 53 one bits gives 2^53, one bit too many: halve it and raise the exponent,
        // which may then pass 1023 and become infinity.
        if (m >> 53) {
          m >>= 1;
          ++exponent;
        }
        if (exponent > 1023) bits |= uint64_t{0x7FF} << 52;
        else bits |= (static_cast<uint64_t>(exponent + 1023) << 52) | (m & ((uint64_t{1} << 52) - 1));
      } else {
        bits |= m;  // m * 2^-1074; a carry into bit 52 is the smallest normal
      }
    }
  }
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace orv
