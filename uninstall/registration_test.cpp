/*
 * Checks the portable text and number helpers of the registration against literal results, with no
 * registry or file involved. The colour texts are tried in both directions, and the size cases sit
 * on both sides of the limits where the result turns to 0.
 */
#include "uninstall/registration.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

TEST(UninstallRegistration, CommandsQuoteThePathAndTheName) {
  EXPECT_EQ(UninstallString("C:\\P\\U\\unins.exe", "A").str(), "\"C:\\P\\U\\unins.exe\" /u:\"A\"");
  EXPECT_EQ(QuietUninstallString("C:\\P\\U\\unins.exe", "A").str(), "\"C:\\P\\U\\unins.exe\" /a /u:\"A\"");
}

TEST(UninstallRegistration, ValuesDerivedFromSettings) {
  int32_t major = -1, minor = -1;
  EXPECT_TRUE(SplitVersion("2.15", major, minor));
  EXPECT_EQ(major, 2);
  EXPECT_EQ(minor, 15);
  EXPECT_TRUE(SplitVersion("10.0.3 beta", major, minor));
  EXPECT_EQ(major, 10);
  EXPECT_EQ(minor, 0);
  EXPECT_FALSE(SplitVersion("3", major, minor));

  EXPECT_EQ(EstimatedSizeKib(1023), 0u);
  EXPECT_EQ(EstimatedSizeKib(1024), 1u);
  // The largest byte count that still fits: one byte more is 4 TiB, whose KiB count needs 33 bits.
  EXPECT_EQ(EstimatedSizeKib(0xFFFFFFFFull * 1024 + 1023), 0xFFFFFFFFu);
  EXPECT_EQ(EstimatedSizeKib(4ull << 40), 0u);  // 4 TiB

  DateTime d;
  d.year = 2026;
  d.month = 3;
  d.day = 7;
  EXPECT_EQ(InstallDateText(d).str(), "20260307");
  EXPECT_EQ(CopyrightColorText(0x00332211).str(), "112233");
  EXPECT_EQ(CopyrightColorFromText("112233"), 0x00332211u);
  EXPECT_EQ(CopyrightColorFromText("ecfcFE"), 0x00FEFCECu);
  // Too short, too long, or with a letter past F.
  for (const char* bad : {"", "11223", "1122334", "11223G"}) EXPECT_EQ(CopyrightColorFromText(bad), 0u) << bad;
  const uint8_t bytes[] = {0x00, 0xAB, 0x0F};
  EXPECT_EQ(HexText(bytes, 3).str(), "00ab0f");
}

}  // namespace
}  // namespace orv
