/*
 * Checks the batch's text, the spelling of single paths and the test for the registered
 * uninstaller, without touching a disk or starting an interpreter. ShortForm stands in for the
 * system's short names and is handed to the code as its lookup function. Deep builds paths beyond
 * the 260-character limit, so that the choice between long, short and extended form can be driven
 * by length alone.
 */
#include "uninstall/self_removal.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

std::string Narrow(const wstring16& w) { return ToNarrow(w); }

// A deep folder of "longname" components, whose short form is "LONGNA~1".
wstring16 Deep(const char16_t* component, int levels) {
  // The length is 2 + levels * (component length + 1), which decides on which side of the limit a
  // case falls.
  wstring16 path = u"C:";
  for (int i = 0; i < levels; ++i) path += wstring16(u"\\") + component;
  return path;
}

// Knows one whole path and one component; any other path comes back unchanged, which is how a path
// without a short form behaves.
wstring16 ShortForm(wstring16_view path) {
  if (path == u"C:\\Temp\\\u4E2D\\unins.exe") return u"C:\\Temp\\ABC~1\\unins.exe";
  wstring16 out(path);
  // Ends because the replacement does not contain the text searched for; 18 is the length of that
  // text.
  for (size_t at; (at = out.find(u"longname-component")) != wstring16::npos;) out.replace(at, 18, u"LONGNA~1");
  return out;
}

TEST(SelfRemoval, BatchDeletesTheProgramWithABoundThenTheFolders) {
  SelfRemovalPlan plan;
  plan.program = u"C:\\Vendor\\App\\Uninstall\\Data\\unins.exe";
  plan.install_dir = u"C:\\Vendor\\App";
  plan.uninstall_subdir = u"Uninstall\\Data";
  // Set by hand here, so the last rd line shows only that parents follow the installation folder.
  plan.parent_folders = {u"C:\\Vendor"};
  plan.batch_path = u"C:\\Temp\\delunins.bat";
  EXPECT_EQ(Narrow(SelfRemovalBatchText(plan, ShortForm)),
            "@echo off\r\n"
            "SET \"OrvTries=0\"\r\n"
            ":Repeat\r\n"
            "del \"C:\\Vendor\\App\\Uninstall\\Data\\unins.exe\"\r\n"
            "if not exist \"C:\\Vendor\\App\\Uninstall\\Data\\unins.exe\" goto Removed\r\n"
            "set /a OrvTries+=1\r\n"
            "if %OrvTries% GEQ 30 goto Removed\r\n"
            "ping -n 2 127.0.0.1 >nul\r\n"
            "goto Repeat\r\n"
            ":Removed\r\n"
            "ping -n 4 127.0.0.1 >nul\r\n"
            "rd \"C:\\Vendor\\App\\Uninstall\\Data\"\r\n"
            "rd \"C:\\Vendor\\App\\Uninstall\"\r\n"
            "rd \"C:\\Vendor\\App\"\r\n"
            "rd \"C:\\Vendor\"\r\n"
            "del \"C:\\Temp\\delunins.bat\"\r\n");
}

TEST(SelfRemoval, WithoutTheRegisteredProgramOnlyFoldersGo) {
  SelfRemovalPlan plan;
  plan.install_dir = u"C:\\App";
  plan.batch_path = u"C:\\Temp\\delunins.bat";
  std::string text = Narrow(SelfRemovalBatchText(plan, ShortForm));
  // The batch still deletes itself with a del line, so only a del below the installation folder is
  // ruled out.
  EXPECT_EQ(text.find("del \"C:\\App"), std::string::npos);
  EXPECT_NE(text.find("rd \"C:\\App\"\r\n"), std::string::npos);
}

TEST(SelfRemoval, PathsAreWrittenSafely) {
  struct Case {
    const char16_t* path;
    bool utf8;
    const char16_t* written;  // empty: left out
  };
  // "&" and parentheses pass unchanged because the path is written inside quotes, where the
  // interpreter takes them literally; "%" is expanded even there.
  const Case cases[] = {
      {u"C:\\100%\\a.exe", false, u"C:\\100%%\\a.exe"},
      {u"C:\\R&D (x86)\\a.exe", false, u"C:\\R&D (x86)\\a.exe"},
      {u"C:\\J\u00F6rg\\a.exe", false, u"C:\\J\u00F6rg\\a.exe"},                 // in Windows-1252
      {u"C:\\Temp\\\u4E2D\\unins.exe", false, u"C:\\Temp\\ABC~1\\unins.exe"},     // short form
      {u"C:\\Temp\\\u4E2D\\unins.exe", true, u"C:\\Temp\\\u4E2D\\unins.exe"},     // UTF-8 batch
      {u"C:\\\u4E2D\\x.exe", false, u""},  // no short form: never a "?" in a del line
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Narrow(BatchPathText(c.path, c.utf8, ShortForm)), Narrow(c.written)) << Narrow(c.path);
  }
  // Deep paths: the short form when it is shorter than 260 characters, else
  // the extended form (of the short one).
  EXPECT_EQ(Narrow(BatchPathText(Deep(u"longname-component", 20), false, ShortForm)), Narrow(Deep(u"LONGNA~1", 20)));
  // 2 + 40 * 9 = 362 characters and no shorter form, so the long path itself gets the prefix.
  EXPECT_EQ(Narrow(BatchPathText(Deep(u"aaaaaaaa", 40), false, ShortForm)), "\\\\?\\" + Narrow(Deep(u"aaaaaaaa", 40)));
  // 762 characters shrink to 362, still too long, so the prefix goes on the short form.
  EXPECT_EQ(Narrow(BatchPathText(Deep(u"longname-component", 40), false, ShortForm)),
            "\\\\?\\" + Narrow(Deep(u"LONGNA~1", 40)));
}

TEST(SelfRemoval, OnlyTheRegisteredUninstallerDeletesItself) {
  EXPECT_TRUE(IsRegisteredUninstaller(u"C:\\App\\U\\UNINS.EXE", u"c:\\app\\u\\unins.exe", u"C:\\App\\U"));
  // Another file name than the registered one: lying inside the folder is enough, and the folder's
  // trailing backslash makes no difference.
  EXPECT_TRUE(IsRegisteredUninstaller(u"C:\\App\\U\\copy.exe", u"C:\\App\\U\\unins.exe", u"C:\\App\\U\\"));
  EXPECT_FALSE(IsRegisteredUninstaller(u"C:\\Downloads\\setup.exe", u"C:\\App\\U\\unins.exe", u"C:\\App\\U"));
  // The folder's name is only the beginning of this one's, which must not count as being inside
  // it.
  EXPECT_FALSE(IsRegisteredUninstaller(u"C:\\App\\Ux\\setup.exe", u"C:\\App\\U\\unins.exe", u"C:\\App\\U"));
}

}  // namespace
}  // namespace orv
