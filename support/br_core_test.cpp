/*
 * Checks the text, search, splitting, conversion, container, fatal-error and low-memory behaviour
 * of the library against tables and values worked out by hand. Most tests stand alone and build
 * what they need. Those that reach the fatal path use a fixture that replaces the process exit
 * with a throw, so control comes back to the test with the message. The heap tests extend that
 * fixture with a reallocation function that fails on demand. Handlers and hooks are plain function
 * pointers that cannot capture, so they report through globals that a fixture or test has to set
 * before the code under test runs.
 */
#include "support/br_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace orv {
namespace {

// The fatal path ends the process; these tests swap the exit for a throw so
// that the message and the order of events can be checked.
struct FatalExit {
  // Holds the message as the exit hook received it, after any cutting to the length limit.
  std::string message;
};

// Points at the running fixture's shown_ between SetUp and TearDown. The message handler is a
// captureless lambda and has no other way to reach the fixture.
std::vector<std::string>* g_shown = nullptr;

class FatalCapture : public ::testing::Test {
 protected:
  // Brings the fatal path to a known state. The earlier error has to be forgotten first, because
  // after one fatal error a further one goes straight to the exit and skips the handlers.
  void SetUp() override {
    ResetFatalErrorForTesting();
    g_shown = &shown_;
    SetFatalMessageHandler([](const char* m) { g_shown->push_back(m); });
    // The throw unwinds out of FatalError, so code after the failing call does not run, just as
    // with a real exit, and FatalMessageOf catches it.
    SetFatalExitHookForTesting([](const char* m) { throw FatalExit{m}; });
  }
  // Puts back the default handlers and hooks so that later tests in the same process start without
  // them. The reallocation hook is reset here as well, which covers the derived low-memory
  // fixture. g_shown is cleared last, once no handler can use it.
  void TearDown() override {
    SetFatalExitHookForTesting(nullptr);
    SetFatalMessageHandler(nullptr);
    SetReallocHookForTesting(nullptr);
    ResetFatalErrorForTesting();
    ResetLowMemoryForTesting();
    g_shown = nullptr;
  }
  // Runs f, which must end in the fatal path, and answers the message.
  template <typename F>
  std::string FatalMessageOf(F f) {
    try {
      f();
    } catch (const FatalExit& e) {
      return e.message;
    }
    // Reached when f returns normally. The failure is recorded without stopping the test, and the
    // empty result then makes the caller's comparison fail too.
    ADD_FAILURE() << "no fatal error";
    return {};
  }
  std::vector<std::string> shown_;
};

// Byte-at-a-time restatement of the checksum rule, written independently of
// the unrolled implementation.
uint32_t SlowChecksum(const std::string& b) {
  if (b.empty()) return kChecksumSeed;
  uint32_t sum = kChecksumSeed;
  // Whole groups of four bytes are summed as words; the zero to three bytes left over are added
  // singly. Six bytes give full = 4 and a tail of two.
  size_t full = b.size() / 4 * 4;
  for (size_t i = 0; i < full; i += 4) {
    uint32_t w = 0;
    // Going from the highest byte down builds a little-endian word whatever the machine's byte
    // order: 1, 2, 3, 4 becomes 0x04030201.
    for (int k = 3; k >= 0; --k) w = (w << 8) | static_cast<unsigned char>(b[i + k]);
    sum += w;
  }
  // Tail bytes are sign-extended before the addition, so 0x80 takes 128 away from the sum instead
  // of adding it.
  for (size_t i = full; i < b.size(); ++i) sum += static_cast<uint32_t>(static_cast<signed char>(b[i]));
  return sum + static_cast<uint32_t>(b.size());
}

// With no data, whether by null pointer or zero length, the result is the bare seed. A null
// pointer wins over a nonzero length.
TEST(Checksum, EmptyNullAndSingleHighByte) {
  EXPECT_EQ(Checksum(nullptr, 0), 0x79E2BC9Du);
  EXPECT_EQ(Checksum(nullptr, 10), 0x79E2BC9Du);
  EXPECT_EQ(Checksum("x", 0), 0x79E2BC9Du);
  const uint8_t ff = 0xFF;  // -1 as a signed byte, plus the length 1
  EXPECT_EQ(Checksum(&ff, 1), 0x79E2BC9Du);
  EXPECT_EQ(String().Checksum(), 0x79E2BC9Du);
}

TEST(Checksum, GroupsAndSignedTail) {
  // One group 0x04030201, then the tail 0x80 (-128) and 0x7F (+127), length 6.
  const uint8_t b[] = {1, 2, 3, 4, 0x80, 0x7F};
  EXPECT_EQ(Checksum(b, 6), 0x79E2BC9Du + 0x04030201u - 128u + 127u + 6u);
  // Wrap-around in the group sum.
  const uint8_t w[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE};
  // Each of the two 0xFFFFFFFF groups counts as -1 modulo 2^32, which makes the first -2. The
  // second -2 is the tail byte 0xFE, and 9 is the length.
  EXPECT_EQ(Checksum(w, 9), 0x79E2BC9Du - 2u - 2u + 9u);
}

TEST(Checksum, MatchesByteWiseRuleAtEveryLengthAndAlignment) {
  std::mt19937 rng(7);
  std::string data(300, '\0');
  for (auto& c : data) c = static_cast<char>(rng());
  // Four offsets cover the possible alignments of a word. Lengths go up by 7, which shares no
  // factor with 4, so tails of 0, 1, 2 and 3 bytes all turn up.
  for (size_t offset = 0; offset < 4; ++offset)
    for (size_t len = 0; len + offset <= data.size(); len += 7)
      ASSERT_EQ(Checksum(data.data() + offset, len), SlowChecksum(data.substr(offset, len))) << offset << " " << len;
}

// Pieces of every length, at every place of a group, give the checksum of
// the whole.
TEST(Checksum, InPiecesAsOfTheWhole) {
  std::mt19937 rng(11);
  std::string data(1000, '\0');
  for (auto& c : data) c = static_cast<char>(rng());
  // Small odd sizes split groups between calls, so the stream has to carry the unfinished group
  // over. Size 999 leaves a last piece of one byte, and 1000 is the whole in one call.
  for (size_t piece : {1, 2, 3, 5, 8, 13, 64, 999, 1000}) {
    ChecksumStream sum;
    for (size_t at = 0; at < data.size(); at += piece) sum.Add(data.data() + at, std::min(piece, data.size() - at));
    EXPECT_EQ(sum.value(), Checksum(data.data(), data.size())) << piece;
    EXPECT_EQ(sum.length(), 1000);
  }
  ChecksumStream random_cuts;
  for (size_t at = 0; at < data.size();) {
    // Piece sizes run from 0 to 8. A zero-length piece leaves the position unchanged, and the loop
    // goes on until the data is used up.
    size_t n = std::min<size_t>(rng() % 9, data.size() - at);
    random_cuts.Add(data.data() + at, n);  // zero-length pieces too
    at += n;
  }
  EXPECT_EQ(random_cuts.value(), Checksum(data.data(), data.size()));
  EXPECT_EQ(ChecksumStream().value(), kChecksumSeed);
}

// Start and count are clipped to the text: from 5 a count of 100 covers the last three bytes, and
// a start of -3 counts as 0. A start at the end leaves nothing, which gives the seed.
TEST(Checksum, SubRangeIsClipped) {
  String s("abcdefgh");
  EXPECT_EQ(s.Checksum(2, 3), Checksum("cde", 3));
  EXPECT_EQ(s.Checksum(5, 100), Checksum("fgh", 3));
  EXPECT_EQ(s.Checksum(-3, kToEnd), Checksum("abcdefgh", 8));
  EXPECT_EQ(s.Checksum(8, 1), kChecksumSeed);
}

// ---------------------------------------------------------------------------

TEST(StringStorage, EmptyTextIsNeverNull) {
  // data() shows whether a block is held and is null here, while c_str() and w_str() still answer
  // a readable terminator.
  String s;
  ASSERT_NE(s.c_str(), nullptr);
  EXPECT_EQ(s.c_str()[0], 0);
  EXPECT_EQ(s.w_str()[0], 0);
  EXPECT_EQ(s.length(), 0);
  EXPECT_EQ(s.data(), nullptr);
  s = "x";
  s.Release();
  ASSERT_NE(s.c_str(), nullptr);
  EXPECT_EQ(s.capacity(), 0);
}

// Two zero bytes end the text whether it is read as bytes or as 16-bit units, so the capacity has
// to be at least the length plus 2. Shortening and splicing must write both zeros again.
TEST(StringStorage, TwoZerosFollowTheData) {
  String s;
  s.Append("abc", 3);
  EXPECT_EQ(s.c_str()[3], 0);
  EXPECT_EQ(s.c_str()[4], 0);
  s.SetLength(2);
  EXPECT_EQ(s.c_str()[2], 0);
  EXPECT_EQ(s.c_str()[3], 0);
  s.Splice(1, 0, "zz", 2);
  EXPECT_EQ(s.view(), "azzb");
  EXPECT_EQ(s.c_str()[5], 0);
  EXPECT_GE(s.capacity(), s.length() + 2);
}

TEST(StringStorage, SelfAssignAndOwnSubstring) {
  String s("hello world");
  const char* before = s.c_str();
  s.Assign(s.c_str(), s.length());
  EXPECT_EQ(s.view(), "hello world");
  EXPECT_EQ(s.c_str(), before);  // no reallocation for the no-op
  s = s;
  EXPECT_EQ(s.view(), "hello world");
  // The source lies inside the string's own block, so the five bytes must survive until they have
  // been moved to the front.
  s.Assign(s.c_str() + 6, 5);
  EXPECT_EQ(s.view(), "world");
  s.Assign(s.c_str(), 3);
  EXPECT_EQ(s.view(), "wor");
}

// Clear sets the length to zero and keeps the block for reuse. SetLength(0), and an Assign with
// zero length or a null pointer, give the block back, which shows as a null data().
TEST(StringStorage, SetLengthZeroFreesClearKeeps) {
  String s("some text");
  s.Clear();
  EXPECT_EQ(s.length(), 0);
  EXPECT_NE(s.data(), nullptr);
  EXPECT_GT(s.capacity(), 0);
  EXPECT_EQ(s.c_str()[0], 0);
  s = "again";
  s.SetLength(0);
  EXPECT_EQ(s.data(), nullptr);
  EXPECT_EQ(s.capacity(), 0);
  s = "again";
  s.Assign("x", 0);
  EXPECT_EQ(s.data(), nullptr);
  s = "again";
  s.Assign(nullptr, 5);
  EXPECT_EQ(s.data(), nullptr);
}

TEST(StringStorage, CopyAndMove) {
  // The explicit length of 8 keeps the zero byte in the middle; reading it as a C string would
  // stop after "bytes".
  String a = String::FromBytes("bytes\0in", 8);
  String b(a);
  EXPECT_EQ(b.length(), 8);
  // A copy has a block of its own. A move hands the contents over and leaves the source empty,
  // with no block.
  EXPECT_NE(b.c_str(), a.c_str());
  String c(std::move(a));
  EXPECT_EQ(a.data(), nullptr);  // NOLINT: moved-from state is specified
  EXPECT_EQ(a.length(), 0);
  EXPECT_TRUE(c == b);
  b = std::move(c);
  EXPECT_EQ(c.data(), nullptr);  // NOLINT
  EXPECT_EQ(b.length(), 8);
}

// The capacity depends on how the text grew. Setting a length adds a fixed reserve by size: 63 + 2
// = 65, 64 + 40 = 104, 16384 + 1024 = 17408. A splice that outgrows its block reserves about as
// much again as the new length.
TEST(StringStorage, GrowthRules) {
  struct Case {
    int set_from, set_to, capacity;
  };
  // Rule A: exact fit plus 2 / 40 / 1,024; shrinks only when more than
  // 1,024 bytes would be left over.
  const Case rule_a[] = {
      {0, 10, 12}, {0, 63, 65}, {0, 64, 104}, {0, 16383, 16423}, {0, 16384, 17408},
      {5000, 3000, 3040},  // 3,000 < 5,040 - 1 - 1,024: shrunk
      {5000, 4500, 5040},  // close enough: kept
  };
  for (const Case& c : rule_a) {
    String s;
    // A zero set_from means the string starts with no block, so the first SetLength is skipped.
    if (c.set_from) s.SetLength(c.set_from);
    s.SetLength(c.set_to);
    EXPECT_EQ(s.capacity(), c.capacity) << c.set_from << " -> " << c.set_to;
  }
  // Rule B: a splice past the capacity takes n + g(n).
  String s;
  s.Append("a", 1);
  EXPECT_EQ(s.capacity(), 1 + 1 + 14);
  s.SetLength(200);  // rule A: 240
  // 200 + 50 = 250 no longer fits the 240 bytes, so the splice rule applies and gives 548.
  s.Insert(0, std::string(50, 'x'));
  EXPECT_EQ(s.capacity(), 250 + 250 + 48);
  // Shortening splices keep the block.
  int cap = s.capacity();
  s.Delete(0, 100);
  EXPECT_EQ(s.capacity(), cap);
  EXPECT_EQ(s.length(), 150);
}

TEST(StringStorage, AppendingOwnContents) {
  String s("abc");
  // Doubling six times turns 3 characters into 3 x 64 = 192, which is why the last six start at
  // 186.
  for (int i = 0; i < 6; ++i) s.Append(s);  // the block moves while the source is in it
  EXPECT_EQ(s.length(), 3 * 64);
  EXPECT_EQ(s.view().substr(186), "abcabc");
  s = "0123456789";
  s.Insert(5, s.view().substr(0, 5));
  EXPECT_EQ(s.view(), "012340123456789");
  s = "xy";
  // Both s.c_str() arguments have to be read as they were before the call. If the second saw the
  // text already appended, the end would not be a plain "xy". The null pointer ends the list.
  s.AppendList(s.c_str(), "-", s.c_str(), nullptr);
  EXPECT_EQ(s.view(), "xyxy-xy");
}

// Valid positions run from 0 to the length inclusive, so position 10 of ten characters appends,
// while 11 and -1 are refused with false. Counts past the end are clipped, not refused.
TEST(StringStorage, SpliceFamily) {
  String s("0123456789");
  EXPECT_FALSE(s.Splice(11, 0, "x", 1));
  EXPECT_FALSE(s.Splice(-1, 0, "x", 1));
  EXPECT_TRUE(s.Splice(10, 0, "!", 1));
  EXPECT_TRUE(s.Splice(8, 100, "", 0));  // count clipped to the end
  EXPECT_EQ(s.view(), "01234567");
  s.RemoveFirst(2);
  s.RemoveLast(2);
  EXPECT_EQ(s.view(), "2345");
  s.RemoveLast(100);
  EXPECT_EQ(s.length(), 0);
  s = "abcdef";
  s.Truncate(3);
  EXPECT_EQ(s.view(), "abc");
  // Truncating to more than the present length does nothing; it never pads.
  s.Truncate(10);
  EXPECT_EQ(s.view(), "abc");
  String w = String::FromWide(u"wide text");
  w.DeleteW(4, kToEnd);  // "to the end" must survive the unit-to-byte doubling
  EXPECT_EQ(w.wview(), u"wide");
  w.RemoveFirstW(kToEnd);
  EXPECT_EQ(w.length(), 0);
}

TEST(StringFormat, LongOutputIsCutAtTheWorkBuffer) {
  std::string big(70000, 'q');
  String s("<");
  s.AppendFormat("%s", big.c_str());
  // The formatted part is cut to 65,535 characters, and the "<" that was there before is not
  // counted against that limit.
  EXPECT_EQ(s.length(), 1 + 65535);
  s.AssignFormat("%d-%s", 42, "x");
  EXPECT_EQ(s.view(), "42-x");
  s.AssignFormat("[%s]", s.c_str());  // the argument is this string's own text
  EXPECT_EQ(s.view(), "[42-x]");
  s.AppendFormat("%zu %lld %08X", size_t{7}, -5LL, 0xABu);
  EXPECT_EQ(s.view(), "[42-x]7 -5 000000AB");
}

TEST(StringBytes, IntegersAtOffsets) {
  String s;
  s.AppendU32(0x11223344);
  s.AppendU16(0xBEEF);
  EXPECT_EQ(s.ReadU32(0), 0x11223344u);
  EXPECT_EQ(s.ReadU16(4), 0xBEEF);
  // A read that does not fit wholly inside the text answers all one bits, the same as a stored
  // 0xFFFFFFFF would. A write that does not fit returns false.
  EXPECT_EQ(s.ReadU32(3), 0xFFFFFFFFu);  // 3 + 4 > 6
  EXPECT_EQ(s.ReadU32(-1), 0xFFFFFFFFu);
  EXPECT_EQ(s.ReadU16(5), 0xFFFF);
  EXPECT_TRUE(s.WriteU16(4, 0x0102));
  EXPECT_FALSE(s.WriteU32(3, 1));
  EXPECT_FALSE(s.WriteU16(-2, 1));
  // 0x0102 was stored low byte first, so offset 4 holds 0x02 on the little-endian layout.
  EXPECT_EQ(static_cast<uint8_t>(s.At(4)), 0x02);
  EXPECT_EQ(s.At(6), 0);
  EXPECT_EQ(s.At(-1), 0);
  // The index counts 16-bit units: six bytes make units 0 to 2, so 3 is already past the end.
  EXPECT_EQ(s.AtW(3), 0);
}

// ---------------------------------------------------------------------------

TEST(StringEdit, TrimsAndStrips) {
  String s(" \t\r\nvalue \r\n");
  // The result is the number of characters removed: four in front and three behind.
  EXPECT_EQ(s.Trim(), 7);
  EXPECT_EQ(s.view(), "value");
  s = "xxabcxx";
  EXPECT_EQ(s.TrimLeft("x"), 2);
  // The argument is a set of characters, not a suffix: x, x and then c go, and b stops the
  // trimming.
  EXPECT_EQ(s.TrimRight("xc"), 3);
  EXPECT_EQ(s.view(), "ab");

  s = "d:C:\\App";
  EXPECT_FALSE(s.StripPrefix("D:"));
  EXPECT_EQ(s.view(), "d:C:\\App");
  EXPECT_TRUE(s.StripPrefixCaseless("D:"));
  EXPECT_EQ(s.view(), "C:\\App");
  // An empty prefix or suffix counts as not found, so the answer is false although nothing would
  // have to be removed.
  EXPECT_FALSE(s.StripPrefix(""));
  EXPECT_FALSE(s.StripSuffix(""));
  EXPECT_TRUE(s.StripSuffixCaseless("\\aPP"));
  EXPECT_EQ(s.view(), "C:");

  s = "\"quoted\"";
  EXPECT_TRUE(s.StripQuotes());
  EXPECT_EQ(s.view(), "quoted");
  s = "\"";
  EXPECT_FALSE(s.StripQuotes());  // a lone quote is not a pair
  s = "\"half";
  EXPECT_FALSE(s.StripQuotes());
  EXPECT_TRUE(s.StripFirstChar('"'));
  EXPECT_FALSE(s.StripLastChar('x'));

  String w = String::FromWide(u"  \"Wide\"\t");
  w.TrimW();
  EXPECT_TRUE(w.StripQuotesW());
  // Case matters unless the last argument is true: "Wide" loses "WI" and becomes "de", the strict
  // "E" fails, and the caseless one leaves "d".
  EXPECT_TRUE(w.StripPrefixW(u"WI", true));
  EXPECT_FALSE(w.StripSuffixW(u"E"));
  EXPECT_TRUE(w.StripSuffixW(u"E", true));
  EXPECT_EQ(w.wview(), u"d");
}

TEST(StringEdit, Comparisons) {
  String s("Setup");
  EXPECT_TRUE(s.Equals("Setup"));
  EXPECT_FALSE(s.Equals("Setu"));
  EXPECT_TRUE(s.EqualsCaseless("SETUP"));
  EXPECT_EQ(s.Compare(""), 1);
  EXPECT_EQ(String().Compare(""), 0);
  EXPECT_LT(s.Compare("Setupx"), 0);
  EXPECT_GT(s.Compare("Seta"), 0);
  // The last argument limits the comparison to three characters, so the different endings "up" and
  // "AB" play no part.
  EXPECT_EQ(s.Compare("SetAB", false, 3), 0);
  EXPECT_EQ(s.Compare("sETUP", true), 0);
  EXPECT_GT(String("\xE9").Compare("e"), 0);  // bytes compare unsigned
  EXPECT_TRUE(s.StartsWith("Set"));
  EXPECT_FALSE(s.StartsWith("set"));
  EXPECT_TRUE(s.StartsWithCaseless("sET"));
  EXPECT_TRUE(s.EndsWith("up"));
  String w = String::FromWide(u"Wide");
  EXPECT_TRUE(w.EqualsW(u"wIDE", true));
  EXPECT_FALSE(w.EqualsW(u"wIDE"));
  EXPECT_EQ(w.CompareW(u"Wid"), 1);
  EXPECT_TRUE(w.StartsWithW(u"wi", true));
}

// The section is cut out of the string together with its quotes, and doubled quotes inside come
// back as one. The position must be that of the opening quote.
TEST(StringEdit, TakeQuotedSection) {
  String s("\"a\"\"b\" rest");
  String inner = s.TakeQuoted('"', 0);
  EXPECT_EQ(inner.view(), "a\"b");
  EXPECT_EQ(s.view(), " rest");

  s = "x='open to the end";
  // Without a closing quote the section runs to the end of the text, and the opening quote is
  // removed too, leaving "x=".
  EXPECT_EQ(s.TakeQuoted('\'', 2).view(), "open to the end");
  EXPECT_EQ(s.view(), "x=");

  s = "no quote";
  // If the position holds no quote, or lies past the end, the result is empty and the string stays
  // as it was.
  EXPECT_TRUE(s.TakeQuoted('"', 0).empty());
  EXPECT_TRUE(s.TakeQuoted('"', 50).empty());
  EXPECT_EQ(s.view(), "no quote");

  s = "\"\"\"\"";  // one escaped quote inside the pair
  EXPECT_EQ(s.TakeQuoted('"', 0).view(), "\"");
  EXPECT_EQ(s.length(), 0);

  String w = String::FromWide(u"k \"v\"\"w\"!");
  EXPECT_EQ(w.TakeQuotedW(u'"', 2).wview(), u"v\"w");
  EXPECT_EQ(w.wview(), u"k !");
}

// ---------------------------------------------------------------------------

struct FindCase {
  const char* text;
  const char* pattern;
  uint32_t options;
  // Where the search begins. Going backwards it is the highest position at which a match may
  // start, and kToEnd means from the end.
  int start;
  // The start of the match, or with kFindAfterMatch the position just behind it; -1 when nothing
  // matches.
  int expected;
};

TEST(StringFind, TextTable) {
  // The rows pair options with the edges of their rules. An empty pattern is never found. With
  // kFindSkipQuoted, blanks inside quotes are passed over: in "\"a b\" c d" the first one found is
  // at 5. Going backwards from 2 in "abcabc" gives 0, because the match at 3 starts too late.
  const FindCase cases[] = {
      {"hello world", "world", 0, 0, 6},
      {"hello world", "World", 0, 0, -1},
      {"hello world", "WORLD", kFindCaseless, 0, 6},
      {"hello world", "o", 0, 5, 7},
      {"hello world", "o", 0, 11, -1},
      {"hello world", "", 0, 0, -1},
      {"abc", "abcd", 0, 0, -1},
      // whole word: letters, digits and underscore are word characters
      {"cat concat cat", "cat", kFindWholeWord, 1, 11},
      {"concat_x cat1 cat", "cat", kFindWholeWord, 0, 14},
      {"x.cat-", "cat", kFindWholeWord, 0, 2},
      {"\xE9" "cat", "cat", kFindWholeWord, 0, 1},
      {"\xE9" "cat", "cat", kFindWholeWord | kFindHighBytesAreWord, 0, -1},
      // question mark as any one character
      {"a1c a2c", "a?c", kFindQuestionAny, 0, 0},
      {"a?c", "a?c", 0, 0, 0},
      {"abc", "a?c", 0, 0, -1},
      // skip quoted
      {"\"a b\" c d", " ", kFindSkipQuoted, 0, 5},
      {"x \"y z\"", " ", kFindSkipQuoted | kFindBackwards, kToEnd, 1},
      {"\"a b\"", " ", kFindSkipQuoted, 0, -1},
      // backwards
      {"a\\b\\c", "\\", kFindBackwards, kToEnd, 3},
      {"a\\b\\c", "\\", kFindBackwards, 2, 1},
      {"abcabc", "abc", kFindBackwards, kToEnd, 3},
      {"abcabc", "abc", kFindBackwards, 2, 0},
      {"abc", "x", kFindBackwards, kToEnd, -1},
      // after-match
      {"key=value", "=", kFindAfterMatch, 0, 4},
      {"key=value", "zz", kFindAfterMatch, 0, -1},
      // character sets
      {"path/to\\file", "\\/", kFindCharSet, 0, 4},
      {"path/to\\file", "\\/", kFindCharSet | kFindBackwards, kToEnd, 7},
      {"ABC", "xb", kFindCharSet | kFindCaseless, 0, 1},
      // wildcards: the shortest match from the first position that matches
      {"readme.txt notes.txt", "*.txt", kFindWildcard, 0, 0},
      {"readme.txt notes.txt", "n*.txt", kFindWildcard | kFindAfterMatch, 0, 20},
      {"abcXdef", "c?d", kFindWildcard, 0, 2},
      {"abcXdef", "c?e", kFindWildcard, 0, -1},
      {"abcXdef", "c*e", kFindWildcard | kFindAfterMatch, 0, 6},
      {"x ab abc", "ab*", kFindWildcard | kFindWholeWord, 0, 2},
      {"x abc", "A*C", kFindWildcard | kFindCaseless, 0, 2},
  };
  for (const FindCase& c : cases) {
    String s(c.text);
    EXPECT_EQ(s.Find(c.pattern, c.options, c.start), c.expected)
        << "'" << c.text << "' / '" << c.pattern << "' options 0x" << std::hex << c.options;
    // The wide family follows the same rules.
    String w = String::FromWide(Utf8ToUtf16(c.text));
    // Rows with high bytes are left to the narrow test: a lone 0xE9 is not valid UTF-8, so its
    // wide form would be a different text.
    if (IsAscii(c.text)) {
      EXPECT_EQ(w.FindW(Utf8ToUtf16(c.pattern), c.options, c.start), c.expected)
          << "wide '" << c.text << "' / '" << c.pattern << "'";
    }
  }
}

// Positions in this text: the semicolons are at 3, 8 and 11, and the one at 8 lies between the
// quotes at 6 and 10. That is why the same start of 4 gives 8, or 11 when quoted parts are
// skipped.
TEST(StringFind, Characters) {
  String s("a=b;c=\"d;e\";f");
  EXPECT_EQ(s.Find(';'), 3);
  EXPECT_EQ(s.Find(';', 0, 4), 8);
  EXPECT_EQ(s.Find(';', kFindSkipQuoted, 4), 11);
  EXPECT_EQ(s.Find('x'), -1);
  // This differs from the text search, which answers -1 for a miss even with kFindAfterMatch.
  EXPECT_EQ(s.Find('x', kFindAfterMatch), s.length());  // not found: the length
  EXPECT_EQ(s.Find('=', kFindAfterMatch), 2);
  EXPECT_EQ(s.FindLast('='), 5);
  EXPECT_EQ(s.Find('B', kFindCaseless), 2);
  EXPECT_EQ(s.Find('?', kFindQuestionAny), -1);  // a character is never a pattern
  String w = String::FromWide(u"x\\y\\z");
  EXPECT_EQ(w.FindW(u'\\'), 1);
  EXPECT_EQ(w.FindLastW(u'\\'), 3);
  EXPECT_EQ(w.FindW(u'q', kFindAfterMatch), 5);
}

// The pattern has to cover the whole text, so "*.exe" does not match a name that goes on after
// ".exe". A star may stand for nothing, but a question mark needs one character.
TEST(WildcardMatch, WholeText) {
  EXPECT_TRUE(MatchWildcard("setup.exe", "*.exe"));
  EXPECT_FALSE(MatchWildcard("setup.exe.bak", "*.exe"));
  EXPECT_TRUE(MatchWildcard("a", "*"));
  EXPECT_TRUE(MatchWildcard("", "*"));
  EXPECT_FALSE(MatchWildcard("", "?"));
  EXPECT_TRUE(MatchWildcard("SETUP.EXE", "s?tup.*", true));
  EXPECT_FALSE(MatchWildcard("SETUP.EXE", "s?tup.*"));
  // Seven stars over a long run of the same letter allow a great many ways to divide the text,
  // which would be slow for a matcher that tried them all.
  EXPECT_TRUE(MatchWildcard("aaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*b"));
  EXPECT_TRUE(MatchWildcardW(u"File.DLL", u"*.dll", true));
  EXPECT_TRUE(MatchWildcard("*1I", "*I"));  // a star in the text is an ordinary character
  EXPECT_TRUE(MatchWildcard("a?b", "a?b"));
}

// After the options come the start position, the number of matches to leave alone and the most to
// replace. A maximum of 0 changes nothing, and kToEnd sets no limit.
TEST(StringReplace, CountsSkipAndMaximum) {
  String s("one~~two~~three~~");
  EXPECT_EQ(s.Replace("~~", "\r\n", 0, 0, 0, 0), 0);
  EXPECT_EQ(s.view(), "one~~two~~three~~");
  EXPECT_EQ(s.Replace("~~", "\r\n", 0, 0, 0, kToEnd), 3);
  EXPECT_EQ(s.view(), "one\r\ntwo\r\nthree\r\n");

  s = "a-a-a-a";
  EXPECT_EQ(s.Replace("a", "b", 0, 0, 1, 2), 2);  // first left alone, next two replaced
  EXPECT_EQ(s.view(), "a-b-b-a");
  s = "a-a-a-a";
  // The a's are at 0, 2, 4 and 6, so starting from 3 leaves the last two.
  EXPECT_EQ(s.Replace("a", "b", 0, 3), 2);  // from position 3
  EXPECT_EQ(s.view(), "a-a-b-b");

  s = "aa";
  EXPECT_EQ(s.Replace("a", "aa"), 2);  // the replacement is not searched again
  EXPECT_EQ(s.view(), "aaaa");
  s = "Dir dir DIRS";
  // "DIRS" matches without regard to case but fails the whole-word rule, because an S follows.
  EXPECT_EQ(s.Replace("dir", "X", kFindCaseless | kFindWholeWord), 2);
  EXPECT_EQ(s.view(), "X X DIRS");
  s = "x";
  EXPECT_EQ(s.Replace("x", ""), 1);
  EXPECT_EQ(s.length(), 0);
  EXPECT_EQ(s.Replace("", "y"), 0);

  String w = String::FromWide(u"%A%-%a%");
  EXPECT_EQ(w.ReplaceW(u"%a%", u"1", kFindCaseless), 2);
  EXPECT_EQ(w.wview(), u"1-1");
}

TEST(StringReplace, Characters) {
  String s("C:/Program Files/App");
  EXPECT_EQ(s.ReplaceChar('/', '\\'), 2);
  EXPECT_EQ(s.view(), "C:\\Program Files\\App");
  s = "aAbA";
  // Passing false makes the comparison ignore case, so the one small and two capital letters are
  // all replaced.
  EXPECT_EQ(s.ReplaceChar('a', '-', false), 3);
  EXPECT_EQ(s.view(), "--b-");
  String w = String::FromWide(u"a/b");
  EXPECT_EQ(w.ReplaceCharW(u'/', u'\\'), 1);
  EXPECT_EQ(w.wview(), u"a\\b");
}

// ---------------------------------------------------------------------------

struct SplitCase {
  const char* text;
  const char* separators;
  uint32_t options;
  // The expected pieces in order, written as narrow text.
  std::vector<std::string> fields;
};

std::vector<std::string> Fields(const StringArray& a) {
  std::vector<std::string> v;
  for (const String& s : a) v.push_back(s.str());
  return v;
}

TEST(StringSplit, OptionTable) {
  // Empty fields are dropped unless kSplitKeepEmpty is set, and then a separator at the end yields
  // a last empty field; an empty text still yields none. A mixed pair of CR and LF is one line
  // break, while two LFs are two. Protecting options decide where to cut but leave the quotes and
  // backslashes in the field; removing them takes kSplitUnquote or kSplitCollapseQuotes.
  const SplitCase cases[] = {
      {"a,,b,", ",", 0, {"a", "b"}},
      {"a,,b,", ",", kSplitKeepEmpty, {"a", "", "b", ""}},
      {"a,b", ",", kSplitKeepEmpty, {"a", "b"}},
      {"", ",", kSplitKeepEmpty, {}},
      {",", ",", kSplitKeepEmpty, {"", ""}},
      {"a;b c", "; ", 0, {"a", "b", "c"}},
      {"l1\r\nl2\n\rl3\rl4\nl5", "", kSplitAtLineBreak, {"l1", "l2", "l3", "l4", "l5"}},
      {"l1\n\nl2", "", kSplitAtLineBreak | kSplitKeepEmpty, {"l1", "", "l2"}},
      {" a , b ,\t", ",", kSplitTrim, {"a", "b"}},
      {"\"a,b\",c", ",", kSplitQuotesProtect, {"\"a,b\"", "c"}},
      {"\"a,b\",c", ",", 0, {"\"a", "b\"", "c"}},
      {"a,b,", ",", kSplitKeepSeparator, {"a,", "b,"}},
      {"x\r\ny", "", kSplitAtLineBreak | kSplitKeepSeparator, {"x\r\n", "y"}},
      {" \"a\" , \" b \" ", ",", kSplitTrim | kSplitUnquote, {"a", "b"}},
      {"\"say \"\"hi\"\"\"", ",", kSplitUnquote | kSplitCollapseQuotes, {"say \"hi\""}},
      {"\"say \"\"hi\"\"\"", ",", kSplitUnquote, {"say \"\"hi\"\""}},
      {"a,,b,c", ",", kSplitDoubledSeparatorStays, {"a,,b", "c"}},
      {"a\\,b,c", ",", kSplitBackslashEscapes, {"a\\,b", "c"}},
      {"\"a\\\"b,c\",d", ",", kSplitQuotesProtect | kSplitBackslashEscapes, {"\"a\\\"b,c\"", "d"}},
      {"ends with escape\\", ",", kSplitBackslashEscapes, {"ends with escape\\"}},
  };
  for (const SplitCase& c : cases) {
    StringArray out;
    // The return value is the number of fields this call added, which equals the array's size here
    // because out starts empty.
    int n = String(c.text).Split(out, c.separators, c.options);
    EXPECT_EQ(Fields(out), c.fields) << "'" << c.text << "' options 0x" << std::hex << c.options;
    EXPECT_EQ(n, static_cast<int>(c.fields.size()));
  }
}

TEST(StringSplit, ZeroBytesAndAppending) {
  // The text has 14 bytes, and a length of 15 takes in the literal's closing zero as well. The
  // empty fields at the doubled zero and at the end are dropped, leaving three.
  String s = String::FromBytes("one\0two\0\0three", 15);
  StringArray out;
  out.Add(String("kept"));
  // Split appends: "kept" stays in front, and the answer of 3 does not count it.
  EXPECT_EQ(s.Split(out, "", kSplitAtZero), 3);
  EXPECT_EQ(Fields(out), (std::vector<std::string>{"kept", "one", "two", "three"}));

  String w = String::FromWide(u"a; \"b;c\" ;d");
  StringArray wout;
  // The blanks are trimmed before the quotes are taken off; otherwise the quotes would not be at
  // the ends of the field.
  EXPECT_EQ(w.SplitW(wout, u";", kSplitTrim | kSplitQuotesProtect | kSplitUnquote), 3);
  EXPECT_EQ(wout[1].wview(), u"b;c");
  EXPECT_EQ(wout[2].wview(), u"d");
}

// ---------------------------------------------------------------------------

TEST(Conversions, LibraryTextRules) {
  // "|" marks UTF-8; pure ASCII goes through unchanged both ways.
  EXPECT_EQ(ToWide("|Gr\xC3\xBC\xC3\x9F" "e"), u"Gr\u00FC\u00DFe");
  EXPECT_EQ(ToWide("plain"), u"plain");
  EXPECT_EQ(ToNarrow(u"plain"), "plain");
  EXPECT_EQ(ToNarrow(u"Gr\u00FC\u00DFe"), "|Gr\xC3\xBC\xC3\x9F" "e");
  EXPECT_EQ(ToWide("|"), u"");
  // ASCII beginning with the marker itself must come back whole.
  EXPECT_EQ(ToNarrow(u"|"), "||");
  EXPECT_EQ(ToWide(ToNarrow(u"|pipe")), u"|pipe");
  const char16_t kMixed[] = u"\u65E5\u672C \U0001F600 \u20AC";
  // The text mixes characters of the basic plane with one that needs a surrogate pair, and all
  // have to survive the way through UTF-8 and back.
  EXPECT_EQ(ToWide(ToNarrow(kMixed)), kMixed);
  EXPECT_TRUE(NarrowToWide("").empty());
  EXPECT_EQ(WideToNarrow(u"A").view(), "A");
}

// U+1F600 lies above U+FFFF, so four UTF-8 bytes stand for two UTF-16 units.
TEST(Conversions, Utf8Coding) {
  EXPECT_EQ(Utf8ToUtf16("\xF0\x9F\x98\x80"), u"\U0001F600");
  EXPECT_EQ(Utf16ToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
  // Malformed input: one replacement per offending byte.
  EXPECT_EQ(Utf8ToUtf16("a\xFF" "b"), u"a\uFFFDb");
  EXPECT_EQ(Utf8ToUtf16("\xC0\xAF"), u"\uFFFD\uFFFD");            // overlong
  EXPECT_EQ(Utf8ToUtf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");  // encoded surrogate
  EXPECT_EQ(Utf8ToUtf16("\xE2\x82"), u"\uFFFD\uFFFD");            // cut short
  const char16_t lone[] = {u'x', 0xD800, u'y', 0};
  // 0xD800 without its partner is no character and is written as U+FFFD, the bytes EF BF BD; the
  // letters around it are kept.
  EXPECT_EQ(Utf16ToUtf8(lone), "x\xEF\xBF\xBDy");
}

TEST(Conversions, ExplicitCodePages) {
  String w;
  // 0x80 is the euro sign in Windows-1252 and goes through the table of high characters, while
  // 0xE9 keeps its value as U+00E9.
  EXPECT_TRUE(w.AssignNarrowToWide("\x80 caf\xE9", 1252));
  EXPECT_EQ(w.wview(), u"\u20AC caf\u00E9");
  String n;
  EXPECT_TRUE(n.AssignWideToNarrow(u"\u20AC caf\u00E9", 1252));
  EXPECT_EQ(n.view(), "\x80 caf\xE9");
  EXPECT_TRUE(n.AssignWideToNarrow(u"\u0416", 1252, true));  // no such byte in 1252
  EXPECT_EQ(n.view(), "?");
  EXPECT_TRUE(n.AssignWideToNarrow(u"\u00FC", kCodePageUtf8));
  EXPECT_EQ(n.view(), "\xC3\xBC");
  EXPECT_TRUE(n.AssignWideToNarrow(u"ab", kCodePageUtf16));  // UTF-16 bytes copied
  EXPECT_EQ(n.view(), std::string("a\0b\0", 4));
  // Empty text succeeds with an empty result, so true here and false below tell an empty input
  // from a failed conversion.
  EXPECT_TRUE(w.AssignNarrowToWide("", kCodePageUtf8));
  EXPECT_TRUE(w.empty());
  w = "old";
  // A failed conversion also drops the old contents: "old" is gone afterwards.
  EXPECT_FALSE(w.AssignNarrowToWide("x", 12345));  // unknown code page
  EXPECT_TRUE(w.empty());
}

// Narrow texts come in two forms (ANSI, "|" + UTF-8); what leaves for a
// person is one: UTF-8. Composing them must never leave a "|" in mid-text.
TEST(Conversions, NarrowTextsJoinAndLeaveAsUtf8) {
  EXPECT_EQ(NarrowToUtf8("plain"), "plain");
  EXPECT_EQ(NarrowToUtf8("|C:\\\xC3\x84rger"), "C:\\\xC3\x84rger");
  EXPECT_EQ(NarrowToUtf8("Caf\xE9 \x80"), "Caf\xC3\xA9 \xE2\x82\xAC");  // ANSI
  EXPECT_EQ(NarrowToUtf8(""), "");

  struct Case {
    const char* to;
    const char* text;
    const char* joined;
  };
  const Case cases[] = {
      {"Copying ", "a.txt", "Copying a.txt"},
      {"Copying \"", "|C:\\\xC3\x84", "|Copying \"C:\\\xC3\x84"},        // marked after ASCII
      {"Fichier cr\xE9\xE9 ", "|\xC3\x84", "|Fichier cr\xC3\xA9\xC3\xA9 \xC3\x84"},  // ANSI, then marked
      {"|\xC3\x84 ", "d\xE9j\xE0", "|\xC3\x84 d\xC3\xA9j\xC3\xA0"},          // marked, then ANSI
      {"|a", "|b", "|ab"},
      {"", "|b", "|b"},
      {"|a", "", "|a"},
  };
  // If either part is marked, the result is one UTF-8 text with a single marker in front. An
  // unmarked part is converted first, so the byte E9 becomes C3 A9. When one side is empty, the
  // other is taken as it is.
  for (const Case& c : cases) {
    String to(c.to);
    AppendNarrow(to, c.text);
    EXPECT_EQ(to.str(), c.joined) << c.to << " + " << c.text;
  }

  // Formatting: every %s argument by the rule, numbers as always.
  EXPECT_EQ(FormatNarrow("Deleted %s (%d, %05.1f, %X)", "a", -3, 2.5, 255u).str(), "Deleted a (-3, 002.5, FF)");
  // \x63 is the letter c written as an escape. A plain c would be read as one more digit of \xE9,
  // since hex escapes take in all the hex digits that follow.
  EXPECT_EQ(FormatNarrow("%s %s: %s\r\n", "Impossible d'\xE9\x63rire", "|C:\\\xC3\x84", "Acc\xE8s").str(),
            "|Impossible d'\xC3\xA9\x63rire C:\\\xC3\x84: Acc\xC3\xA8s\r\n");
  // The width of 4 counts bytes without the marker: the two bytes of the letter plus two blanks.
  // The marker itself moves to the front of the whole result.
  EXPECT_EQ(FormatNarrow("[%-4s|%.2s|%*d|%%|%c|%lld]", "|\xC3\x84", "abc", 3, 7, 'x', 1LL << 40).str(),
            "|[\xC3\x84  |ab|  7|%|x|1099511627776]");
  EXPECT_EQ(FormatNarrow("%s", static_cast<const char*>(nullptr)).str(), "(null)");
}

// ---------------------------------------------------------------------------

TEST(ArrayContainer, ElementsKeepTheirAddress) {
  StringArray a;
  // Adding a thousand more elements must not move this one, so code may hold on to the reference
  // that Add returns.
  String* first = &a.Add(String("first"));
  for (int i = 0; i < 1000; ++i) a.Add().AppendFormat("%d", i);
  EXPECT_EQ(first, &a[0]);
  EXPECT_EQ(first->view(), "first");
  EXPECT_EQ(a[1000].view(), "999");
}

TEST(ArrayContainer, RemoveInsertRotate) {
  Array<int> a;
  for (int i = 0; i < 10; ++i) a.Add(i);
  a.RemoveRange(0, 2);   // front side shorter
  // The first call left 2 to 9, so indexes 5 and 6 are the values 7 and 8; RemoveAt(0) then takes
  // the 2.
  a.RemoveRange(5, 2);   // back side shorter
  a.RemoveAt(0);
  std::vector<int> v(a.begin(), a.end());
  EXPECT_EQ(v, (std::vector<int>{3, 4, 5, 6, 9}));
  // InsertAt opens a gap and answers a reference to the new element, which is filled by the
  // assignment. An index equal to the count appends.
  a.InsertAt(0) = 100;
  a.InsertAt(a.count()) = 200;
  a.InsertAt(2) = 150;
  v.assign(a.begin(), a.end());
  EXPECT_EQ(v, (std::vector<int>{100, 3, 150, 4, 5, 6, 9, 200}));
  // A positive count moves that many elements from the front to the back, and the negative one
  // undoes it.
  a.Rotate(3);
  v.assign(a.begin(), a.end());
  EXPECT_EQ(v, (std::vector<int>{4, 5, 6, 9, 200, 100, 3, 150}));
  a.Rotate(-3);
  EXPECT_EQ(a[0], 100);
  // Removing from the front repeatedly, then growing again, keeps contents.
  Array<int> q;
  for (int i = 0; i < 600; ++i) q.Add(i);
  // 50 values remain, 550 to 599, and the next loop brings the count to 150. The element at i is
  // then 550 + i, whatever happened to the room freed in front.
  for (int i = 0; i < 550; ++i) q.RemoveAt(0);
  for (int i = 600; i < 700; ++i) q.Add(i);
  ASSERT_EQ(q.count(), 150);
  for (int i = 0; i < q.count(); ++i) ASSERT_EQ(q[i], 550 + i);
  q.SetCount(2);
  EXPECT_EQ(q.count(), 2);
  // Growing again must give fresh elements: index 3 held 553 before the cut and has to read 0 now.
  q.SetCount(4);
  EXPECT_EQ(q[3], 0);
}

TEST(ArrayContainer, SortIsStableAndCopiesAreDeep) {
  StringArray a;
  for (const char* s : {"b1", "a1", "b2", "a2", "c"}) a.Add(String(s));
  // Just the first letter is compared, so "b1" and "b2" count as equal and their digits show
  // whether the original order was kept.
  a.Sort([](const String& x, const String& y) { return x.Compare(std::string_view(y.c_str(), 1), false, 1); });
  EXPECT_EQ(Fields(a), (std::vector<std::string>{"a1", "a2", "b1", "b2", "c"}));
  StringArray b = a;
  b[0] = "changed";
  EXPECT_EQ(a[0].view(), "a1");
  EXPECT_EQ(a.FindIf([](const String& s) { return s.Equals("b2"); }), 3);
}

// The message gives the element type, the index asked for and the highest valid one, which is
// count - 1 and so -1 for an empty array. The reset between the checks makes each error count as
// the first.
TEST_F(FatalCapture, VectorIndexMessage) {
  StringArray a;
  a.SetCount(3);
  EXPECT_EQ(FatalMessageOf([&] { (void)a[-1]; }), "Vector<orv::String>[-1]\r\nmax_index = 2");
  ResetFatalErrorForTesting();
  EXPECT_EQ(FatalMessageOf([&] { (void)a[3]; }), "Vector<orv::String>[3]\r\nmax_index = 2");
  ResetFatalErrorForTesting();
  Array<int> empty;
  EXPECT_EQ(FatalMessageOf([&] { (void)empty[0]; }), "Vector<int>[0]\r\nmax_index = -1");
  ResetFatalErrorForTesting();
  List<int, String> list;
  list.Insert(1, String("x"));
  // The list reports a bad position with the same text, naming its value type and not the key
  // type.
  EXPECT_EQ(FatalMessageOf([&] { (void)list.At(1); }), "Vector<orv::String>[1]\r\nmax_index = 0");
}

TEST(ListContainer, BucketCountsAndRebalance) {
  EXPECT_EQ((List<int, int>(0).bucket_count()), 1);  // round(1.25 x 1)
  EXPECT_EQ((List<int, int>(10).bucket_count()), 14);  // round(13.75)
  EXPECT_EQ((List<int, int>(1).bucket_count()), 3);   // round(2.5), half away from zero
  // 1.25 x 4 gives 5 buckets, few enough for the 20 entries below to reach the limit of four per
  // bucket.
  List<String, int> l(3);
  for (int i = 0; i < 20; ++i) l.Insert(String(std::to_string(i)), i);
  int before = l.bucket_count();
  l.Rebalance();  // 20 entries >= 4 x 5 buckets: rebuilt at max(16, 32)
  EXPECT_NE(l.bucket_count(), before);
  EXPECT_EQ(l.bucket_count(), 32);
  l.Rebalance();  // now balanced: nothing happens
  EXPECT_EQ(l.bucket_count(), 32);
  int expected = 0;
  // Iteration follows the order of insertion and not the buckets, so a rebuild must not change it.
  for (auto& e : l) EXPECT_EQ(e.value, expected++);  // insertion order survives
  for (int i = 0; i < 20; ++i) ASSERT_EQ(*l.Lookup(String(std::to_string(i))), i);
  // A count given by the caller is used as it is, even though the table was already balanced.
  l.Rebalance(7);
  EXPECT_EQ(l.bucket_count(), 7);
  EXPECT_EQ(*l.Lookup(String("13")), 13);
}

TEST(ListContainer, InsertReplaceRemoveSort) {
  List<String, String> l;
  l.Insert(String("b"), String("1"));
  l.Insert(String("a"), String("2"));
  l.Insert(String("c"), String("3"));
  l.Insert(String("b"), String("4"));  // replaced in place, order kept
  EXPECT_EQ(l.count(), 3);
  EXPECT_EQ(l.first()->value.view(), "4");
  EXPECT_TRUE(l.Remove(String("a")));
  EXPECT_FALSE(l.Remove(String("a")));
  EXPECT_EQ(l.At(1).key.view(), "c");
  // The order is now b, c, a: the removed key comes back at the end, not in its old place.
  l.Insert(String("a"), String("5"));
  l.Sort([](const auto& x, const auto& y) { return x.key.Compare(y.key.view()); });
  std::string order;
  for (auto& e : l) order += e.key.str();
  EXPECT_EQ(order, "abc");
  EXPECT_EQ(l.last()->key.view(), "c");
  // Sorting relinks the entries, so the new first one must not still point back at its former
  // neighbour.
  EXPECT_EQ(l.first()->prev, nullptr);
  EXPECT_TRUE(l.Contains(String("c")));
  // The copy has entries of its own, which is why clearing the original leaves all three in it.
  List<String, String> copy = l;
  l.Clear();
  EXPECT_EQ(copy.count(), 3);
  EXPECT_EQ(l.Find(String("a")), nullptr);
}

// ---------------------------------------------------------------------------

std::vector<std::string>* g_events = nullptr;

// Handlers run from the last added to the first, and one that throws or fails does not stop the
// others. "last" therefore comes first in the events, the two failing handlers leave no trace, and
// the message shown is still the original one.
TEST_F(FatalCapture, OnceOnlyWithCleanupHandlers) {
  std::vector<std::string> events;
  g_events = &events;
  AddCleanupHandler([](const char* m, void*) { g_events->push_back(std::string("first:") + m); }, nullptr);
  AddCleanupHandler([](const char*, void*) { throw std::runtime_error("ignored"); }, nullptr);
  // A handler that fails fatally itself: the nested error skips to the exit
  // and must not run any handler again.
  AddCleanupHandler([](const char*, void*) { FatalError("nested"); }, nullptr);
  // The context pointer is handed back to the handler unchanged; here it is the text to record.
  AddCleanupHandler([](const char* m, void* ctx) { g_events->push_back(static_cast<const char*>(ctx)); },
                    const_cast<char*>("last"));
  EXPECT_EQ(FatalMessageOf([] { FatalError("code %d", 7); }), "code 7");
  EXPECT_EQ(events, (std::vector<std::string>{"last", "first:code 7"}));
  EXPECT_EQ(shown_, (std::vector<std::string>{"code 7"}));
  // A later fatal error goes straight to the exit.
  EXPECT_EQ(FatalMessageOf([] { FatalError("again"); }), "again");
  // The counts have not moved, so neither the clean-up handlers nor the message handler ran a
  // second time.
  EXPECT_EQ(events.size(), 2u);
  EXPECT_EQ(shown_.size(), 1u);
  g_events = nullptr;
}

int g_cleanup_calls = 0;

TEST_F(FatalCapture, CleanupHandlersAreLimitedAndMessagesCut) {
  g_cleanup_calls = 0;
  for (int i = 0; i < 120; ++i) AddCleanupHandler([](const char*, void*) { ++g_cleanup_calls; }, nullptr);
  // 5,000 characters are cut to 4,095, and of the 120 handlers added the table keeps 100; the rest
  // are dropped without an error.
  std::string message = FatalMessageOf([] { FatalErrorText(std::string(5000, 'm')); });
  EXPECT_EQ(message.size(), 4095u);
  EXPECT_EQ(g_cleanup_calls, 100);
  ResetFatalErrorForTesting();
  EXPECT_EQ(FatalMessageOf([] { InternalFatalError("br_core", 12); }),
            "Internal Fatal Error\r\nModule: br_core\r\nLine: 12");
}

// A handler is known by its function and context together. Both entries share the function, so
// removing the one with &a must leave the one with &b, and the count is 1.
TEST_F(FatalCapture, RemovedCleanupHandlerDoesNotRun) {
  g_cleanup_calls = 0;
  CleanupHandler h = [](const char*, void*) { ++g_cleanup_calls; };
  int a = 0, b = 0;
  AddCleanupHandler(h, &a);
  AddCleanupHandler(h, &b);
  RemoveCleanupHandler(h, &a);
  FatalMessageOf([] { FatalError("x"); });
  EXPECT_EQ(g_cleanup_calls, 1);
}

// ---------------------------------------------------------------------------
// Heap exhaustion, driven through the reallocation hook.

int g_fail_next = 0;     // failing reallocations still to come
// Counts failed attempts as well as successful ones.
int g_realloc_calls = 0;
int g_callback_calls = 0;

// A simulated failure returns null before touching the block, as realloc does, so the old block
// stays valid and the caller can keep its contents.
void* FlakyRealloc(void* block, size_t size) {
  ++g_realloc_calls;
  if (g_fail_next > 0) {
    --g_fail_next;
    return nullptr;
  }
  return std::realloc(block, size);
}

class LowMemory : public FatalCapture {
 protected:
  // The hook goes in last, when the counters are at zero, so that nothing done during the set-up
  // is counted. The base class takes it out again in TearDown.
  void SetUp() override {
    FatalCapture::SetUp();
    ResetLowMemoryForTesting();
    g_fail_next = g_realloc_calls = g_callback_calls = 0;
    SetReallocHookForTesting(FlakyRealloc);
  }
};

// The answer true claims that memory was freed and makes the allocator try again; nothing is
// really released.
bool FreesMemory(void*) {
  ++g_callback_calls;
  return true;
}
bool FreesNothing(void*) {
  ++g_callback_calls;
  return false;
}

// After each failed attempt the callbacks run, and the request is repeated as long as one reports
// success. Five failures thus mean five callback rounds and a sixth attempt that succeeds.
TEST_F(LowMemory, MayFailRetriesWhileCallbacksFreeMemory) {
  AddLowMemoryCallback(FreesMemory, nullptr);
  g_fail_next = 5;
  String s;
  EXPECT_TRUE(s.SetLength(100));
  EXPECT_EQ(g_realloc_calls, 6);
  EXPECT_EQ(g_callback_calls, 5);

  // Never succeeds: 100 attempts in all, then the old contents are kept.
  s = "keep me";
  g_realloc_calls = g_callback_calls = 0;
  // Enough failures for both requests below, which use up 100 attempts each.
  g_fail_next = 1000;
  EXPECT_FALSE(s.SetLength(5000));
  EXPECT_EQ(g_realloc_calls, 100);
  EXPECT_EQ(s.view(), "keep me");
  EXPECT_FALSE(s.Assign(std::string(3000, 'z')));
  EXPECT_EQ(s.view(), "keep me");
}

TEST_F(LowMemory, MayFailGivesUpWhenNothingIsFreed) {
  AddLowMemoryCallback(FreesNothing, nullptr);
  g_fail_next = 1000;
  // No callback freed anything, so a second attempt would be pointless and null comes back after
  // the first.
  EXPECT_EQ(ReallocMayFail(nullptr, 64), nullptr);
  EXPECT_EQ(g_realloc_calls, 1);
  EXPECT_EQ(g_callback_calls, 1);
}

TEST_F(LowMemory, MustNotFailSucceedsOnTheLastAttempt) {
  AddLowMemoryCallback(FreesMemory, nullptr);
  // The last of the 100 attempts succeeds. Just the 99 failures before it are followed by a
  // callback round.
  g_fail_next = 99;
  void* p = ReallocMustNotFail(nullptr, 32);
  EXPECT_NE(p, nullptr);
  // The block came from std::realloc through the hook, so std::free is its proper counterpart.
  std::free(p);
  EXPECT_EQ(g_realloc_calls, 100);
  EXPECT_EQ(g_callback_calls, 99);
  EXPECT_FALSE(RunLowMemoryCallbacks());  // the list was emptied before the last attempt
}

TEST_F(LowMemory, MustNotFailEndsWithTheOutOfMemoryReport) {
  AddLowMemoryCallback(FreesMemory, nullptr);
  g_fail_next = 1000;
  // The request never succeeds, so the call ends in the fatal path and not with a null result. The
  // size appears in decimal and in hex: 1234 is 0x4D2.
  std::string m = FatalMessageOf([] { ReallocMustNotFail(nullptr, 1234); });
  EXPECT_EQ(g_realloc_calls, 100);
  const std::string head =
      "Out Of Memory.\r\nAdvice: Make sure the hard drive is not full.\r\n"
      "Requested size = 1234 (0x000004D2)\r\n\r\nStack contents:";
  ASSERT_EQ(m.substr(0, head.size()), head);
  std::string dump = m.substr(head.size());
  // 10 lines of 8 words: "\r" then "XXXXXXXX" words joined by single spaces.
  ASSERT_EQ(dump.size(), 10u * (1 + 8 * 8 + 7));
  // The dump opens with two fixed words; the remaining ones vary, so the loop checks just their
  // form.
  EXPECT_EQ(dump.substr(0, 19), "\r11223344 55667788 ");
  for (size_t line = 0; line < 10; ++line) {
    // A line takes 72 characters: the "\r", eight words of 8 digits and seven blanks.
    std::string l = dump.substr(line * 72, 72);
    EXPECT_EQ(l[0], '\r');
    for (int w = 0; w < 8; ++w) {
      // A word and its blank take 9 characters, so word w starts at 1 + 9w and its blank is at 9 +
      // 9w. The last word has none.
      std::string word = l.substr(1 + 9 * w, 8);
      EXPECT_EQ(word.find_first_not_of("0123456789ABCDEF"), std::string::npos) << word;
      if (w < 7) {
        EXPECT_EQ(l[9 + 9 * w], ' ');
      }
    }
  }
  EXPECT_EQ(shown_.size(), 1u);
}

// Append has no failure to report, so its growth keeps trying: three failures cost three callback
// rounds and the text still arrives whole.
TEST_F(LowMemory, SpliceGrowthGoesThroughTheMustNotFailPath) {
  AddLowMemoryCallback(FreesMemory, nullptr);
  g_fail_next = 3;
  String s;
  s.Append(std::string(100, 'a'));
  EXPECT_EQ(s.length(), 100);
  EXPECT_EQ(g_callback_calls, 3);
}

TEST_F(LowMemory, CallbackRoundsEndAfterTheLifeLimit) {
  AddLowMemoryCallback(FreesMemory, nullptr);
  // The limit counts rounds over the life of the process, so this exact number relies on the reset
  // in SetUp; rounds used by earlier tests would otherwise end it sooner.
  for (int i = 0; i < 50000; ++i) ASSERT_TRUE(RunLowMemoryCallbacks());
  EXPECT_FALSE(RunLowMemoryCallbacks());
  // The refused round did not call the callback any more.
  EXPECT_EQ(g_callback_calls, 50000);
  RemoveLowMemoryCallback(FreesMemory, nullptr);
}

}  // namespace
}  // namespace orv
