// What a product declares to stay after its uninstallation, and the
// records of the registry text that declare it.
#include "packer/trial_report.h"

#include <gtest/gtest.h>

#include "archive/option_bits.h"
#include "packer/trial_json.h"

namespace orv::trial {
namespace {

// Puts the splitting rules into one text: CRLF line ends and none after the last line, a blank
// line, blanks around fields, a quoted comma and doubled quotes.
TEST(TrialReport, RegistryTextRecordsAreSplitAsTheEngineSplitsThem) {
  const auto records = RegistryTextRecords(
      "\\HKLM\\Software\\V\r\n"
      "\r\n"
      " \\HKCU\\Software\\V , Greeting ,1,\"Hello, \"\"you\"\"\",0, 1 \r\n"
      "\\HKCU\\Software\\V,,4,7,0,0");
  // Four lines go in and three records come out, because the blank one is skipped.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0], std::vector<std::string>({"\\HKLM\\Software\\V"}));
  EXPECT_EQ(records[1], std::vector<std::string>({"\\HKCU\\Software\\V", "Greeting", "1", "Hello, \"you\"", "0", "1"}));
  // Two commas in a row keep an empty field in place, so the fields after it do not move up.
  EXPECT_EQ(records[2][1], "");
}

// Declares one file, the log, one shortcut and two registry values, then marks a list that mixes
// them with undeclared items. Several paths differ from the declarations in letter case, which
// must not matter.
TEST(TrialReport, OnlyWhatTheProductDeclaresCountsAsPermanent) {
  InstallState state;
  state.settings.product_flags = Mask(Pf::kUninstallerKeepsLog);
  state.settings.uninstall_subdir = "Uninstall";
  // Colours and the default value of .v end in 1 and are declared; Size ends in 0 and is not.
  state.settings.registry_text =
      "\\HKCU\\Software\\V,Colours,3,FF,0,1\r\n\\HKCU\\Software\\V,Size,4,1,0,0\r\n\\HKCR\\.v,,1,V.File,0,1";
  ShortcutItem kept;
  kept.name = String::FromWide(u"Keep me");
  kept.keep = 1;
  state.lists.shortcuts.Add() = kept;
  std::vector<FileRecord> files(2);
  files[0].name = "data\\settings.ini";
  files[0].flags = kFileFlagPermanent;
  files[1].name = "app.exe";
  const PrefixFolders folders{"C:\\P\\V", "C:\\windows\\system32", "C:\\windows\\Fonts"};
  const Permanent p = DeclaredPermanent(state, files, folders);

  using K = Change::Kind;
  using I = Change::Item;
  std::vector<Change> changes = {
      {K::kAdded, I::kFolder, "C:\\P\\V", "", "", ""},
      {K::kAdded, I::kFolder, "C:\\P\\V\\Data", "", "", ""},
      {K::kAdded, I::kFile, "C:\\P\\V\\data\\SETTINGS.ini", "", "", ""},   // permanent, by path
      {K::kAdded, I::kFolder, "C:\\P\\V\\Uninstall", "", "", ""},
      {K::kAdded, I::kFile, "C:\\P\\V\\Uninstall\\Install.LOG", "", "", ""},  // the kept log
      {K::kAdded, I::kFile, "C:\\P\\V\\app.exe", "", "", ""},               // not permanent
      {K::kAdded, I::kFile, "C:\\users\\u\\Desktop\\Keep me.lnk", "", "", ""},  // a kept shortcut
      {K::kAdded, I::kFile, "C:\\P\\V\\Keep me.txt", "", "", ""},
      {K::kAdded, I::kKey, "HKEY_CURRENT_USER\\Software\\V", "", "", ""},
      {K::kAdded, I::kValue, "HKEY_CURRENT_USER\\Software\\V", "colours", "", ""},
      {K::kAdded, I::kValue, "HKEY_CURRENT_USER\\Software\\V", "Size", "", ""},
      {K::kAdded, I::kKey, "HKEY_LOCAL_MACHINE\\Software\\Classes\\.v", "", "", ""},
      {K::kAdded, I::kValue, "HKEY_LOCAL_MACHINE\\Software\\Classes\\.v", "", "", ""},
  };
  MarkPermanent(changes, p);
  // Same order as changes. C:\P\V is false because of app.exe and Keep me.txt, and the key
  // Software\V because of Size. Keep me.txt is false because the kept shortcut is looked up as
  // keep me.lnk.
  const bool expected[] = {false, true, true, true, true, false, true, false, false, true, false, true, true};
  for (size_t i = 0; i < changes.size(); ++i)
    EXPECT_EQ(changes[i].permanent, expected[i]) << changes[i].path << " " << changes[i].value_name;

  std::string why;
  EXPECT_EQ(InstalledPathOf(files[0], state.settings, folders, why), "C:\\P\\V\\data\\settings.ini");
  FileRecord elsewhere;
  elsewhere.name = "a.txt";
  // This destination is outside the folders PrefixFolders can name, so the path is empty and the
  // reason must mention the folder.
  elsewhere.destination = "%AppDataDir%\\V\\";
  EXPECT_EQ(InstalledPathOf(elsewhere, state.settings, folders, why), "");
  EXPECT_NE(why.find("AppDataDir"), std::string::npos);
}

TEST(TrialJson, AnswersOfTheWindowHelper) {
  Json j;
  ASSERT_TRUE(ParseJson(R"({"ok":true,"seq":7,"windows":[{"title":"A\u00e9\ud83d\ude00","hwnd":65538}],"n":null})", j));
  EXPECT_TRUE(j.Bool("ok"));
  EXPECT_EQ(j.Number("seq"), 7);
  ASSERT_EQ(j["windows"].items.size(), 1u);
  EXPECT_EQ(j["windows"].items[0].Text("title"), "A\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(j["missing"].kind, Json::kNull);
  // Among these are empty and cut-off input, a member without a value, a trailing comma, text
  // after the value and a raw tab inside a string.
  for (const char* bad : {"", "{", "{\"a\":}", "[1,]", "{\"a\":1} x", "\"\\ud800\\u0041", "\"tab\there\""})
    EXPECT_FALSE(ParseJson(bad, j)) << bad;
  EXPECT_EQ(JsonQuote("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u0001\"");
}

}  // namespace
}  // namespace orv::trial
