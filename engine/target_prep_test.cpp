/*
 * Checks the text and size rules of the target preparation by comparing returned values, so the
 * folders named in the tests need not exist. The shared folder cases start from one filled rule
 * and edit a copy of it, so a failing case points at its own edit. The other tests call one rule
 * at a time with ordinary and edge values.
 */
#include "engine/target_prep.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

TEST(TargetFolders, UninstallDataFolder) {
  EXPECT_EQ(UninstallDataFolder("C:\\Apps\\Acme", "").str(), "C:\\Apps\\Acme");
  EXPECT_EQ(UninstallDataFolder("C:\\Apps\\Acme", "Uninstall Data").str(), "C:\\Apps\\Acme\\Uninstall Data");
  // A drive root already ends in a backslash, so the join must not add a second one.
  EXPECT_EQ(UninstallDataFolder("D:\\", "Data").str(), "D:\\Data");
}

TEST(TargetFolders, SharedFolderRules) {
  SharedFolderRule base;
  base.uninstall_support = true;
  base.install_dir = "E:\\Acme";
  base.shared_text = "Acme Shared";
  base.portable_name = "Shared";
  base.appdata_all_dir = "C:\\ProgramData";
  base.common_dir = "C:\\Program Files (x86)\\Common Files";

  struct Case {
    const char* what;
    void (*edit)(SharedFolderRule&);
    const char* shared;
  } const cases[] = {
      {"common files base", [](SharedFolderRule&) {}, "C:\\Program Files (x86)\\Common Files\\Acme Shared"},
      {"all-users application data base", [](SharedFolderRule& r) { r.base_is_all_users_appdata = true; },
       "C:\\ProgramData\\Acme Shared"},
      {"64-bit product: the native Common Files", [](SharedFolderRule& r) { r.product_64bit = true; },
       "C:\\Program Files\\Common Files\\Acme Shared"},
      {"only the first (x86) goes",
       [](SharedFolderRule& r) {
         // Both folder names carry the suffix here; a rule that removed each match would give
         // "C:\Program Files\Common Files\Acme Shared".
         r.product_64bit = true;
         r.common_dir = "C:\\Program Files (x86)\\Common Files (x86)";
       },
       "C:\\Program Files\\Common Files (x86)\\Acme Shared"},
      {"an absolute text stays", [](SharedFolderRule& r) { r.shared_text = "D:\\Shared\\Acme"; }, "D:\\Shared\\Acme"},
      {"a removable target keeps it beside the product", [](SharedFolderRule& r) { r.removable_target = true; },
       "E:\\Acme\\Shared"},
      {"removable without a portable name: the base",
       [](SharedFolderRule& r) {
         r.removable_target = true;
         r.portable_name = "";
       },
       "C:\\Program Files (x86)\\Common Files\\Acme Shared"},
      {"without uninstall support a relative text still goes under the base",
       [](SharedFolderRule& r) {
         // The target is removable too, which shows that the portable name counts only with
         // uninstall support; otherwise the answer would be "E:\Acme\Shared".
         r.uninstall_support = false;
         r.removable_target = true;
       },
       "C:\\Program Files (x86)\\Common Files\\Acme Shared"},
      {"without uninstall support an absolute text as it is",
       [](SharedFolderRule& r) {
         r.uninstall_support = false;
         r.shared_text = "D:\\Shared";
       },
       "D:\\Shared"},
      {"an empty text stays empty without uninstall support",
       [](SharedFolderRule& r) {
         r.uninstall_support = false;
         r.shared_text = "";
       },
       ""},
  };
  for (const Case& c : cases) {
    SharedFolderRule rule = base;
    c.edit(rule);
    EXPECT_EQ(SharedFolderFor(rule).str(), c.shared) << c.what;
  }
}

TEST(InstallFolderText, RootsAndDefaults) {
  // A server name without a share counts as a root as well, and so does a doubled closing
  // backslash.
  for (const char16_t* root : {u"C:", u"C:\\", u"c:\\\\", u"\\\\server", u"\\\\server\\share", u"\\\\server\\share\\"})
    EXPECT_TRUE(IsDriveRootText(root)) << ToNarrow(root);
  for (const char16_t* folder : {u"C:\\Apps", u"\\\\server\\share\\Apps", u"relative"})
    EXPECT_FALSE(IsDriveRootText(folder)) << ToNarrow(folder);
  const char16_t* pf = u"C:\\Program Files";
  EXPECT_EQ(AbsoluteDefaultFolder(u"", pf, u"Acme"), u"C:\\Program Files\\Acme");
  // The blanks around the text are dropped before the join, so they do not end up in the folder
  // name.
  EXPECT_EQ(AbsoluteDefaultFolder(u"  Acme\\Tools ", pf, u"Acme"), u"C:\\Program Files\\Acme\\Tools");
  EXPECT_EQ(AbsoluteDefaultFolder(u"D:\\Acme", pf, u"Acme"), u"D:\\Acme");
  EXPECT_EQ(InstallFolderRefusal(u"C:\\", InstallFolderFault::kDriveRoot),
            u"The installation folder \"C:\\\" cannot be used: it is the root of a drive.");
}

TEST(TargetRestorePoint, Description) {
  EXPECT_EQ(RestorePointDescription(u"Acme", u"2.1"), u"Acme 2.1");
  EXPECT_EQ(RestorePointDescription(u"Acme", u"   "), u"Acme");
  EXPECT_EQ(RestorePointDescription(u"Acme", u""), u"Acme");
  // 300 characters, a blank and "1.0" make 304, which is cut to 255.
  EXPECT_EQ(RestorePointDescription(wstring16(300, u'x'), u"1.0").size(), 255u);
}

TEST(TargetRestorePoint, FailureReasons) {
  // For 1058 the system's own text is dropped.
  EXPECT_EQ(RestorePointFailureReason(1058, "The service cannot be started.").str(), "System Restore is turned off.");
  EXPECT_EQ(RestorePointFailureReason(5, "Access is denied.").str(), "Failed, code 5: Access is denied.");
}

TEST(TargetSpace, UninstallerFilesInClustersAndExtra) {
  EXPECT_EQ(TargetRequiredSpace(1000, 0, {}, 4096), 1000u);
  // One byte takes a full cluster, 4096 bytes take exactly one, and 4097 take two. The
  // uninstaller's 1000 and the extra 7 are added without rounding: 17391 in all.
  EXPECT_EQ(TargetRequiredSpace(1000, 7, {1, 4096, 4097}, 4096), 1000u + 7 + 4096 + 4096 + 8192);
  // A cluster size of 0 counts as 4096, so the single byte still takes one cluster.
  EXPECT_EQ(TargetRequiredSpace(0, 0, {1}, 0), 4096u);  // cluster size unknown
}

}  // namespace
}  // namespace orv
