// The table of option bits: in each word every number and every name once,
// names the product file can take as keys, constants that read as their
// names, the bits without a name spelt "reserved_N", and masks and tests in
// the word's own width.
#include "archive/option_bits.h"

#include <gtest/gtest.h>

#include <set>
#include <span>
#include <string>
#include <type_traits>

#include "archive/settings.h"

namespace orv {
namespace {

struct Entry {
  const char* constant;
  int bit;
  std::string_view name;
};
#define ORV_ENTRY(constant, bit, name) {#constant, bit, name},
const Entry kProductFlagEntries[] = {ORV_PRODUCT_FLAGS(ORV_ENTRY)};
const Entry kProductFlag2Entries[] = {ORV_PRODUCT_FLAGS2(ORV_ENTRY)};
#undef ORV_ENTRY

// uninstall_batch1 -> kUninstallBatch1
std::string ConstantFor(std::string_view name) {
  std::string out = "k";
  bool upper = true;
  for (char c : name) {
    if (c == '_') {
      upper = true;
      continue;
    }
    out += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    upper = false;
  }
  return out;
}

bool IsKeyName(std::string_view name) {
  if (name.empty() || name[0] < 'a' || name[0] > 'z' || name.substr(0, 9) == "reserved_") return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

struct Word {
  const char* what;
  std::span<const Entry> entries;
  int bits;
  std::string_view (*name_of)(int);
  std::string (*key_of)(int);
};

TEST(OptionBits, EachWordNamesEachBitOnceAndSpellsTheOthersReserved) {
  const Word kWords[] = {
      {"ProductFlags", kProductFlagEntries, kProductFlagBits, ProductFlagName, ProductFlagKey},
      {"ProductFlags2", kProductFlag2Entries, kProductFlag2Bits, ProductFlag2Name, ProductFlag2Key},
  };
  for (const Word& w : kWords) {
    std::set<int> numbers;
    std::set<std::string_view> names;
    for (const Entry& e : w.entries) {
      SCOPED_TRACE(std::string(w.what) + " " + e.constant);
      EXPECT_GE(e.bit, 0);
      EXPECT_LT(e.bit, w.bits);
      EXPECT_TRUE(numbers.insert(e.bit).second) << "a second name for bit " << e.bit;
      EXPECT_TRUE(names.insert(e.name).second) << "\"" << e.name << "\" names two bits";
      EXPECT_TRUE(IsKeyName(e.name)) << e.name;
      EXPECT_EQ(ConstantFor(e.name), e.constant);
      EXPECT_EQ(w.name_of(e.bit), e.name);
      EXPECT_EQ(w.key_of(e.bit), e.name);
    }
    for (int bit = 0; bit < w.bits; ++bit)
      if (!numbers.count(bit)) {
        EXPECT_EQ(w.name_of(bit), "") << w.what << " bit " << bit;
        EXPECT_EQ(w.key_of(bit), "reserved_" + std::to_string(bit)) << w.what;
      }
    EXPECT_EQ(w.name_of(-1), "");
    EXPECT_EQ(w.name_of(w.bits), "");
  }
}

// Has with a bit of the other word must not compile.
template <class W, class B>
concept Testable = requires(W word, B bit) { Has(word, bit); };

TEST(OptionBits, MasksAndTestsKeepToTheirWord) {
  static_assert(Testable<uint64_t, Pf> && Testable<uint32_t, Pf2>);
  static_assert(!Testable<uint32_t, Pf> && !Testable<uint64_t, Pf2>);
  static_assert(std::is_same_v<decltype(Mask(Pf::kUninstallSupport)), uint64_t>);
  static_assert(std::is_same_v<decltype(Mask(Pf2::kEnciphered)), uint32_t>);
  // The bits above 31 of ProductFlags (a 32-bit shift would lose them).
  EXPECT_EQ(Mask(Pf::kCheckEngineChecksum), uint64_t{1} << 32);
  EXPECT_EQ(Mask(Pf::kGrantSharedFolderRights), uint64_t{1} << 62);
  ScriptSettings s;
  s.product_flags = Mask(Pf::kBackgroundFullScreen) | Mask(Pf::kUninstallSupport);
  EXPECT_TRUE(s.flag(Pf::kBackgroundFullScreen));
  EXPECT_TRUE(s.flag(Pf::kUninstallSupport));
  EXPECT_FALSE(s.flag(Pf::kAddToPath));
  EXPECT_FALSE(s.flag(Pf::kCheckEngineChecksum));
  EXPECT_TRUE(Has(Mask(Pf2::kEnciphered), Pf2::kEnciphered));
  EXPECT_FALSE(Has(~Mask(Pf2::kEnciphered), Pf2::kEnciphered));
}

}  // namespace
}  // namespace orv
