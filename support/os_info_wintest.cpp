#include "support/os_info.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace orv {
namespace {

// What the identification answers under the Wine these tests run in: a
// 32-bit prefix, which Wine 8 presents as Windows 7 SP1 unless configured
// otherwise.
TEST(SystemIdentification, AnswersForTheRunningSystem) {
  const SystemFacts& f = SystemDescription();
  EXPECT_EQ(&f, &SystemDescription());  // gathered once, then kept
  EXPECT_EQ(f.platform, static_cast<uint32_t>(kPlatformNT));
  EXPECT_FALSE(Is64BitSystem()) << "the unit-test prefix is a 32-bit one";
  String full = SystemName(kNameFull);
  EXPECT_EQ(full.view().find(" x64"), std::string_view::npos) << full.str();
  EXPECT_EQ(full.view().substr(0, 8), "Windows ");
  std::printf("system: %s (%u.%u.%u, product %u, class %u)\n", full.c_str(), f.major, f.minor, f.build,
              f.product_info, SystemClass());

  // The version is the one the system reports, not the compatibility
  // answer given to programs without a manifest.
  BOOL wow64 = FALSE;
  IsWow64Process(GetCurrentProcess(), &wow64);
  EXPECT_FALSE(wow64);
  if (f.major == 6 && f.minor == 1) {
    EXPECT_EQ(SystemName(kNameBare).str(), "Windows 7");
    EXPECT_EQ(SystemClass(), static_cast<uint32_t>(kSystem7));
    EXPECT_TRUE(IsWindows7());
  } else if (f.major == 10) {
    EXPECT_TRUE(SystemName(kNameBare).str() == "Windows 10" || SystemName(kNameBare).str() == "Windows 11");
    EXPECT_EQ(SystemClass(), static_cast<uint32_t>(kSystem10));
  } else {
    ADD_FAILURE() << "unexpected system version for this prefix: " << full.str();
  }
  EXPECT_EQ(SupportsButtonPictures(), f.major >= 6);
  // The service pack text is the system's own.
  if (f.service_pack_major > 0) {
    EXPECT_NE(full.view().find(f.service_pack), std::string_view::npos);
  }
}

}  // namespace
}  // namespace orv
