#include "support/text_format.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace orv {
namespace {

// The formatter against the C library's snprintf on one format and its
// arguments: the same text, the same answer, into a roomy buffer and cut
// short into small ones (and nothing written beyond what the size allows).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
template <class... A>
void ExpectAsTheCLibrary(const char* format, A... args) {
  constexpr size_t kRoom = 1400;
  static char mine[kRoom], theirs[kRoom];
  for (size_t size : {kRoom, size_t{0}, size_t{1}, size_t{6}}) {
    std::memset(mine, '#', kRoom);
    std::memset(theirs, '#', kRoom);
    int n_mine = FormatInto(mine, size, format, args...);
    int n_theirs = std::snprintf(theirs, size, format, args...);
    ASSERT_EQ(n_mine, n_theirs) << '"' << format << "\" into " << size;
    ASSERT_EQ(std::string(mine, kRoom), std::string(theirs, kRoom)) << '"' << format << "\" into " << size;
  }
}
#pragma GCC diagnostic pop

TEST(TextFormat, IntegersAsTheCLibrary) {
  const char* const signed_formats[] = {"%d", "[%5d]", "[%-5d]", "[%05d]", "%+d", "% d", "%.3d", "[%.0d]",
                                        "[%8.3d]", "[%-+8.3d]", "[%08.3d]", "[%+05d]", "[% -6d]", "[%+ d]", "%2d"};
  for (const char* f : signed_formats)
    for (int v : {0, 1, -1, 42, -999, INT_MIN, INT_MAX}) ExpectAsTheCLibrary(f, v);
  const char* const signed_long_formats[] = {"%lld", "[%0*lld]", "[%-22lld]", "%+.20lld", "%zd"};
  for (long long v : {0LL, -1LL, 1LL << 40, LLONG_MIN, LLONG_MAX}) {
    ExpectAsTheCLibrary(signed_long_formats[0], v);
    for (int width : {0, 1, 4, 25, -25}) ExpectAsTheCLibrary(signed_long_formats[1], width, v);
    ExpectAsTheCLibrary(signed_long_formats[2], v);
    ExpectAsTheCLibrary(signed_long_formats[3], v);
    ExpectAsTheCLibrary(signed_long_formats[4], static_cast<ptrdiff_t>(v));
  }
  const char* const unsigned_formats[] = {"%u", "%x", "%X", "%#x", "%#X", "%08X", "%02X", "[%#010x]", "[%.0x]",
                                          "[%#.0x]", "[%-#8x]", "[%#8.4X]", "%+u", "% x", "[%.0u]", "%lx", "%lu"};
  for (const char* f : unsigned_formats) {
    for (unsigned v : {0u, 1u, 0xABCDEFu, 0x80000000u, UINT_MAX}) {
      if (std::strchr(f, 'l')) ExpectAsTheCLibrary(f, static_cast<unsigned long>(v));
      else ExpectAsTheCLibrary(f, v);
    }
  }
  for (unsigned long long v : {0ULL, 0xABULL, 1ULL << 63, ULLONG_MAX}) {
    ExpectAsTheCLibrary("%llu", v);
    ExpectAsTheCLibrary("%08llX", v);
    ExpectAsTheCLibrary("[%#30llx]", v);
    ExpectAsTheCLibrary("%zu|%zx", static_cast<size_t>(v), static_cast<size_t>(v));
  }
  ExpectAsTheCLibrary("%.300d|%-300u|", -7, 7u);  // long padding, cut short
}

TEST(TextFormat, RealsAsTheCLibrary) {
  const char* const formats[] = {"%f",    "%.0f", "%.1f",  "%.2f",  "[%05.1f]", "%+.2f",  "[%-10.2f]", "%#.0f",
                                 "% .3f", "%.30f", "%g",   "%.15g", "%#g",      "%.1g",   "%.0g",      "[%10.3g]",
                                 "[%-12g]", "%.17g", "%.20g", "%#.3g", "[%+012.4g]", "[%012f]", "%.60g"};
  const double values[] = {0.0,    -0.0,   0.5,   1.5,     2.5,      0.005,    1.005,    0.015,   0.125,
                           0.375,  -1.005, 1e-5,  1e-4,    0.0001234, 123456.789, 999999.5, 1e15,  1e16,
                           1e21,   1e300,  DBL_MAX, DBL_MIN, 5e-324,  1.0 / 3,  2.0 / 3,  9.995,   99.995,
                           0.9999999, 1099511627776.0, 2.675, 1e100, -123.456, 4.35, 0.045,
                           INFINITY, -INFINITY, NAN};
  for (const char* f : formats) {
    for (double v : values) {
      // This C library loses the zeros "#" keeps when rounding adds a digit.
      if (std::strcmp(f, "%#g") == 0 && v == 999999.5) continue;
      ExpectAsTheCLibrary(f, v);
    }
  }
  char out[32];
  FormatInto(out, sizeof out, "%#g", 999999.5);
  EXPECT_STREQ(out, "1.00000e+06");
  for (int precision : {-1, 0, 3, 17})
    for (double v : {1.25, -0.000123, 6.02e23}) ExpectAsTheCLibrary("[%*.*g|%.*f]", 12, precision, v, precision, v);
  // Sizes and seconds as the engine writes them.
  for (long long n : {1024LL, 1535LL, 1536LL, 10239LL, 1048575LL, (1LL << 20) * 999 + 1, 5LL << 30, 7LL << 40}) {
    ExpectAsTheCLibrary("%.2f KB", static_cast<double>(n) / 1024.0);
    ExpectAsTheCLibrary("%.2f MB", static_cast<double>(n) / static_cast<double>(1LL << 20));
  }
  for (int ms = 0; ms < 100000; ms += 37) ExpectAsTheCLibrary("%.1f seconds", ms / 1000.0);
}

// Fixed pseudo-random doubles: the bits as they come (every exponent), and
// every other one moved near 1, where the engine's numbers are.
class SomeDoubles {
 public:
  explicit SomeDoubles(uint64_t seed) : state_(seed) {}
  double Next() {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    uint64_t bits = state_;
    if (++count_ % 2 == 0) bits = (bits & ~(uint64_t{0x7FF} << 52)) | (static_cast<uint64_t>(1003 + count_ % 40) << 52);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  }

 private:
  uint64_t state_;
  int count_ = 0;
};

// Doubles of every exponent in the forms the engine's texts use: exact
// rounding is what has to agree.
TEST(TextFormat, RealsOfEveryExponentAsTheCLibrary) {
  SomeDoubles doubles(0x9E3779B97F4A7C15ull);
  for (int i = 0; i < 3000; ++i) {
    const double v = doubles.Next();
    if (!std::isfinite(v)) continue;
    ExpectAsTheCLibrary("%.15g|%.17g|%g", v, v, v);
    if (std::fabs(v) < 1e30) ExpectAsTheCLibrary("%.2f|%.1f", v, v);
  }
}

// Some cases below are what the compiler's format check rightly warns about.
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-overflow"

TEST(TextFormat, TextsCharactersAndPercent) {
  const char* const formats[] = {"%s", "[%5s]", "[%-5s]", "[%.2s]", "[%8.3s]", "[%.0s]", "[%05s]", "<%s|%s>"};
  for (const char* f : formats)
    for (const char* text : {"", "a", "abc", "hello world"}) ExpectAsTheCLibrary(f, text, text);
  for (int width : {-6, 0, 6}) ExpectAsTheCLibrary("[%*s|%-*c]", width, "ab", width, 'x');
  ExpectAsTheCLibrary("%c%c%c", 'a', ' ', '\xE9');
  ExpectAsTheCLibrary("100%% of %d%%", 5);
  ExpectAsTheCLibrary("%s%08X", "\r", 0xDEADBEEFu);
  ExpectAsTheCLibrary("~ov%lx_%x.tmp", 0x1234ul, 7u);
  // A zero character is output and counted; a null text is named.
  char out[8];
  EXPECT_EQ(FormatInto(out, sizeof out, "a%cb", 0), 3);
  EXPECT_EQ(std::memcmp(out, "a\0b", 4), 0);
  EXPECT_EQ(FormatInto(out, sizeof out, "%s", static_cast<const char*>(nullptr)), 6);
  EXPECT_STREQ(out, "(null)");
  // With a precision the text need not end in a zero (a string_view's data).
  const char unterminated[3] = {'a', 'b', 'c'};
  EXPECT_EQ(FormatInto(out, sizeof out, "[%.*s]", 3, unterminated), 5);
  EXPECT_STREQ(out, "[abc]");
}

// The set is explicit: what is outside it is refused, written as it stands
// from there on, and no argument after it is read.
TEST(TextFormat, ConversionsOutsideTheSetAreShownNotGuessed) {
  const char* const covered[] = {"plain", "%d %5.2f %-*s %%", "%08llX", "%zu", "%lx", "%0*lld", "%.*s",
                                 "%#x", "%+ d", "%.15g", "%c"};
  for (const char* f : covered) EXPECT_TRUE(FormatCovers(f)) << f;
  const char* const outside[] = {"%p", "%o", "%e", "%E", "%G", "%F", "%i", "%a", "%n", "%ls", "%lc", "%hd",
                                 "%hhd", "%jd", "%td", "%Lf", "%lf", "%I64d", "%'d", "%5%", "%", "abc %",
                                 "%1234567890d", "%.1234567890f", "%lls", "%zs", "%lg", "%5", "%-"};
  for (const char* f : outside) EXPECT_FALSE(FormatCovers(f)) << f;

  char out[64];
  EXPECT_EQ(FormatInto(out, sizeof out, "a %d b %p c %d", 1, static_cast<void*>(out), 2), 13);
  EXPECT_STREQ(out, "a 1 b %p c %d");
  EXPECT_EQ(FormatInto(out, sizeof out, "%s ends in %", "this"), 14);
  EXPECT_STREQ(out, "this ends in %");
}

TEST(TextFormat, CutToTheBufferWithTheWholeLength) {
  char out[5];
  EXPECT_EQ(FormatInto(out, sizeof out, "%d-%s", 12345, "abc"), 9);
  EXPECT_STREQ(out, "1234");
  EXPECT_EQ(FormatInto(nullptr, 0, "%.2f", 1234.5), 7);
  // A width that needs more than int can count: answered -1, the buffer still filled.
  EXPECT_EQ(FormatInto(out, sizeof out, "%*d%*d", INT_MAX, 1, INT_MAX, 2), -1);
  EXPECT_STREQ(out, "    ");
}

// The decimal reader against strtod, on the kinds of text the registry
// holds for a real (what WriteReal writes: "%.15g") and what a person types.
TEST(DecimalReal, ReadsAsStrtod) {
  const char* const texts[] = {
      "0", "1", "-1", "1.5", "  1.75", "\t+2.5", "0.1", ".5", "5.", "-.25", "1e3", "1E-3", "2.5e+2", "1e", "1e+",
      "1e-", "-0", "-0.0e5", "007.50", "1.25abc", "12 34", "3,5", "", "abc", "-", "+", ".", "e5", " ", "0.000",
      "1.7976931348623157e308", "1.7976931348623158e308", "1.797693134862315807e308", "1.8e308", "1e309",
      "2.2250738585072014e-308", "2.2250738585072011e-308", "4.9406564584124654e-324",
      "2.4703282292062327e-324", "2.4703282292062328e-324", "1e-320", "1e400", "1e-400", "1e99999999",
      "1e-99999999", "123456789012345678901234567890", "0.000000000000000000000000000001",
      "9007199254740992", "9007199254740993", "9007199254740993.0000000000001", "9007199254740995",
      "9007199254740994.9999999999999999999", "0.1000000000000000055511151231257827", "3.14159265358979",
      "1.000000000000000111022302462515654042363166809082031250",   // a tie, to even: 1
      "1.000000000000000111022302462515654042363166809082031251",   // just above: the next double
      "1.000000000000000333066907387546962127089500427246093750"};  // a tie, to even: up
  for (const char* t : texts) {
    double mine = ReadDecimalReal(t), theirs = std::strtod(t, nullptr);
    EXPECT_EQ(std::memcmp(&mine, &theirs, sizeof mine), 0) << '"' << t << "\": " << mine << " against " << theirs;
  }
  // A long text: 1 followed by 900 digits, a tie between two doubles only
  // when every digit kept is counted.
  std::string tie = "9007199254740993";
  std::string above = tie + "." + std::string(900, '0') + "1";
  std::string long_digits = "0." + std::string(850, '3');
  for (const std::string& t : {above, long_digits, tie + std::string(900, '0') + "e-900"}) {
    double mine = ReadDecimalReal(t), theirs = std::strtod(t.c_str(), nullptr);
    EXPECT_EQ(std::memcmp(&mine, &theirs, sizeof mine), 0) << t.substr(0, 40) << "...";
  }
}

// Every double written as the registry writes it, and to 17 digits, reads
// back as strtod reads it.
TEST(DecimalReal, ReadsWhatTheFormatterWrites) {
  SomeDoubles doubles(12345);
  for (int i = 0; i < 3000; ++i) {
    const double v = doubles.Next();
    if (!std::isfinite(v)) continue;
    for (const char* f : {"%.15g", "%.17g"}) {
      char text[64];
      FormatInto(text, sizeof text, f, v);
      double mine = ReadDecimalReal(text), theirs = std::strtod(text, nullptr);
      ASSERT_EQ(std::memcmp(&mine, &theirs, sizeof mine), 0) << text;
    }
  }
}

}  // namespace
}  // namespace orv
