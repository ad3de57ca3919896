/*
 * Runs the pure naming and classification functions over hand-built facts, so systems from Windows
 * 95 to 11 are checked without running on them. Two small builders fill the facts, a table pairs
 * each set with its expected names, class and button-picture answer, and one test loops over the
 * table. The remaining tests cover what the table does not reach: the name forms one at a time,
 * the XP edition markers, the product-code suffixes and the process-wide queries. The last of
 * these work on shared state, so the facts put in place there have to be withdrawn again.
 */
#include "support/os_info.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

// The defaults describe a 32-bit system without service pack, product code or suites. The numeric
// service-pack fields and the edition markers stay at their zero values, so a case that needs a
// marker sets it on the result.
SystemFacts Nt(uint32_t major, uint32_t minor, uint32_t build, uint32_t product_type, const char* sp = "",
               uint32_t product_info = 0, bool x64 = false, uint32_t suites = 0) {
  SystemFacts f;
  f.platform = kPlatformNT;
  f.major = major;
  f.minor = minor;
  f.build = build;
  f.product_type = product_type;
  f.service_pack = sp;
  f.product_info = product_info;
  f.is_64bit = x64;
  f.suite_mask = suites;
  return f;
}

// The major version is 4 for the whole 9x line, so only the minor tells the systems apart: 0 is
// 95, 10 is 98 and 90 is ME.
SystemFacts Win9x(uint32_t minor, uint32_t build) {
  SystemFacts f;
  f.platform = kPlatform9x;
  f.major = 4;
  f.minor = minor;
  f.build = build;
  return f;
}

constexpr uint32_t kWs = kProductWorkstation;
constexpr uint32_t kSrv = kProductServer;

// The label is more than a message: the table test derives the expected IsWindows7 answer from it.
// A row for Windows 7 must start with "7 ", and no other row may.
struct SystemCase {
  const char* label;
  SystemFacts facts;
  const char* full_name;   // form 0, as the log writes it
  const char* bare_name;   // form 3, as the excluded-system message writes it
  uint32_t system_class;
  bool button_pictures;
};

// Server 2003 R2 has the same version, 5.2, as Server 2003, so only this marker can produce "R2"
// in the name. The 2008 R2 and 2012 R2 rows expect "R2" without it, from versions 6.1 and 6.3.
SystemFacts WithR2(SystemFacts f) {
  f.server_r2 = true;
  return f;
}

// Several rows form pairs that differ in one deciding fact. Version 5.2 is XP for a workstation
// but Server 2003 for a server, and only the latter expects button pictures. Builds 19045 and
// 22000 separate the names "Windows 10" and "Windows 11", while the class stays kSystem10 for
// both.
const SystemCase kSystems[] = {
    {"XP SP3 32-bit", Nt(5, 1, 2600, kWs, "Service Pack 3"), "Windows XP Professional Service Pack 3",
     "Windows XP", kSystemXP, false},
    {"XP Home", Nt(5, 1, 2600, kWs, "Service Pack 2", 0, false, kSuitePersonal), "Windows XP Home Service Pack 2",
     "Windows XP", kSystemXP, false},
    {"XP x64", Nt(5, 2, 3790, kWs, "Service Pack 2", 0, true), "Windows XP Professional x64 Service Pack 2",
     "Windows XP", kSystemXP, false},
    {"Server 2003 R2", WithR2(Nt(5, 2, 3790, kSrv, "Service Pack 2", 0, false, kSuiteEnterprise)),
     "Windows Server 2003 R2 Enterprise Service Pack 2", "Windows Server 2003 R2", kSystemServer2003, true},
    {"2000", Nt(5, 0, 2195, kWs, "Service Pack 4"), "Windows 2000 Professional Service Pack 4", "Windows 2000",
     kSystem2000, false},
    {"NT 4", Nt(4, 0, 1381, kWs, "Service Pack 6"), "Windows NT 4.0 Service Pack 6", "Windows NT 4.0", kSystemNT4,
     false},
    {"Vista Home Premium", Nt(6, 0, 6002, kWs, "Service Pack 2", 3), "Windows Vista Home Premium Service Pack 2",
     "Windows Vista", kSystemVista, true},
    {"Vista without product code", Nt(6, 0, 6000, kWs, "", 0, false, kSuitePersonal), "Windows Vista Home",
     "Windows Vista", kSystemVista, true},
    {"7 Ultimate x64 SP1", Nt(6, 1, 7601, kWs, "Service Pack 1", 1, true), "Windows 7 Ultimate x64 Service Pack 1",
     "Windows 7", kSystem7, true},
    {"Server 2008", Nt(6, 0, 6001, kSrv, "Service Pack 1", 0, false, kSuiteDatacenter),
     "Windows Server 2008 Datacenter Service Pack 1", "Windows Server 2008", kSystemServer2008, true},
    {"Server 2008 R2", Nt(6, 1, 7601, kSrv, "Service Pack 1", 10, true, kSuiteEnterprise),
     "Windows Server 2008 R2 Enterprise x64 Service Pack 1", "Windows Server 2008 R2", kSystemServer2008, true},
    {"Server 2008 R2 core", Nt(6, 1, 7600, kSrv, "", 13, true),
     "Windows Server 2008 R2 Server Standard (core) x64", "Windows Server 2008 R2", kSystemServer2008, true},
    {"8.1", Nt(6, 3, 9600, kWs, "", 48, true), "Windows 8.1 Professional x64", "Windows 8.1", kSystem8, true},
    {"Server 2012 R2", Nt(6, 3, 9600, kSrv, "", 8, true), "Windows Server 2012 R2 Datacenter x64",
     "Windows Server 2012 R2", kSystemServer2012, true},
    {"10 alpha", Nt(6, 4, 9841, kWs), "Windows 10 alpha", "Windows 10 alpha", kSystem10, true},
    {"10 Pro", Nt(10, 0, 19045, kWs, "", 48, true), "Windows 10 Professional x64", "Windows 10", kSystem10, true},
    {"11 Pro", Nt(10, 0, 22631, kWs, "", 48, true), "Windows 11 Professional x64", "Windows 11", kSystem10, true},
    // Home editions have a code without a suffix of their own.
    {"11 Home", Nt(10, 0, 22000, kWs, "", 101, true), "Windows 11 x64", "Windows 11", kSystem10, true},
    // Servers of the NT 10 line are not told apart by build.
    {"Server 2022 core", Nt(10, 0, 20348, kSrv, "", 13, true), "Windows 10 Server Standard (core) x64",
     "Windows 10", kSystem10, true},
    {"NT 6.5", Nt(6, 5, 1, kWs), "Windows NT 6.5", "Windows NT 6.5", kSystemOther, true},
    {"NT 5.3", Nt(5, 3, 1, kWs), "Windows NT 5.3", "Windows NT 5.3", kSystemOther, false},
    {"NT 11", Nt(11, 0, 1, kWs), "Windows NT 11.0", "Windows NT 11.0", kSystemOther, true},
    {"95 OSR2", Win9x(0, 1111), "Windows 95 OSR2", "Windows 95", kSystem95, false},
    {"98 SE", Win9x(10, 2222), "Windows 98 SE", "Windows 98", kSystem98, false},
    {"ME", Win9x(90, 3000), "Windows ME", "Windows ME", kSystemMe, false},
};

TEST(SystemNaming, TableOfSystems) {
  for (const SystemCase& c : kSystems) {
    EXPECT_EQ(SystemName(c.facts, kNameFull).str(), c.full_name) << c.label;
    EXPECT_EQ(SystemName(c.facts, kNameBare).str(), c.bare_name) << c.label;
    EXPECT_EQ(SystemClass(c.facts), c.system_class) << c.label;
    EXPECT_EQ(SupportsButtonPictures(c.facts), c.button_pictures) << c.label;
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test. The Server 2008 R2 rows share version 6.1 with Windows 7 and must still answer false.
    EXPECT_EQ(IsWindows7(c.facts), std::string(c.label).rfind("7 ", 0) == 0) << c.label;
  }
}

TEST(SystemNaming, FormsLeaveOutServicePackAndDetailsSeparately) {
  SystemFacts seven = Nt(6, 1, 7601, kWs, "Service Pack 1", 1, true);
  // Each bit removes only its own part: 0x1 drops the service pack and keeps edition and " x64",
  // 0x2 does the reverse.
  EXPECT_EQ(SystemName(seven, kNameWithoutServicePack).str(), "Windows 7 Ultimate x64");
  EXPECT_EQ(SystemName(seven, kNameWithoutDetails).str(), "Windows 7 Service Pack 1");
  // A service-pack text that begins with a blank gets no second one.
  seven.service_pack = " Service Pack 1";
  EXPECT_EQ(SystemName(seven, kNameWithoutDetails).str(), "Windows 7 Service Pack 1");
}

TEST(SystemNaming, XpEditionMarkers) {
  SystemFacts xp = Nt(5, 1, 2600, kWs, "Service Pack 3", 0, false, kSuiteEmbedded);
  // All markers are set at once to pin down their order in the name: after the suite's "Embedded"
  // and before the service pack.
  xp.media_center = xp.starter = xp.tablet_pc = true;
  EXPECT_EQ(SystemName(xp, kNameFull).str(), "Windows XP Professional Embedded Media Center Starter Tablet PC Service Pack 3");
  EXPECT_EQ(SystemName(xp, kNameBare).str(), "Windows XP");
}

TEST(SystemNaming, ProductTypeSuffixes) {
  EXPECT_STREQ(ProductTypeSuffix(1), " Ultimate");
  EXPECT_STREQ(ProductTypeSuffix(4), " Enterprise");
  EXPECT_STREQ(ProductTypeSuffix(10), " Enterprise");
  EXPECT_STREQ(ProductTypeSuffix(64), " Cluster Server (without Hyper-V)");
  EXPECT_STREQ(ProductTypeSuffix(0), "");
  EXPECT_STREQ(ProductTypeSuffix(19), "");   // a gap in the table
  EXPECT_STREQ(ProductTypeSuffix(101), "");
  // Product codes name editions only from Vista on.
  EXPECT_EQ(SystemName(Nt(5, 1, 2600, kWs, "", 1), kNameFull).str(), "Windows XP Professional");
}

TEST(SystemNaming, Win32sAndTestFacts) {
  SystemFacts s;
  s.platform = kPlatformWin32s;
  s.major = 1;
  s.minor = 30;
  // The platform alone selects this branch; the name is then just the two version numbers.
  EXPECT_EQ(SystemName(s, kNameFull).str(), "Windows 1.30");
  EXPECT_EQ(SystemClass(s), kSystemWin32s);

  // The process-wide queries answer from facts put in place.
  SystemFacts seven = Nt(6, 1, 7601, kWs, "Service Pack 1", 1, true);
  SetSystemDescriptionForTesting(&seven);
  EXPECT_TRUE(Is64BitSystem());
  EXPECT_TRUE(IsWindows7());
  EXPECT_EQ(SystemClass(), kSystem7);
  EXPECT_EQ(SystemName(kNameBare).str(), "Windows 7");
  // The replacement holds for the whole process, so without this call later tests would get
  // Windows 7 instead of the gathered facts.
  SetSystemDescriptionForTesting(nullptr);
}

}  // namespace
}  // namespace orv
