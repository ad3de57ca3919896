// Fonts under Wine: the Fonts key, the activation and the removal, with a
// TrueType font of Debian's fonts-dejavu-core copied under a name of the
// test's own.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/file_install.h"
#include "engine/install_run.h"
#include "engine/user_interface.h"
#include "engine/variables.h"
#include "integration/fonts.h"
#include "support/file.h"
#include "support/path.h"
#include "support/registry.h"
#include "support/win_text.h"

namespace orv {
namespace {

constexpr char kFontsKey[] = "Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";
constexpr char16_t kSource[] = u"Z:\\usr\\share\\fonts\\truetype\\dejavu\\DejaVuSans.ttf";

std::string FontValue(const char* display_name) {
  RegistryKey key;
  if (key.Open(RegistryRoot::kLocalMachine, String(kFontsKey), kRegOpenOnly, kRegAccessRead) == kRegOpenFailed)
    return "(no key)";
  if (!key.ValueExists(String(display_name))) return "(none)";
  return key.ReadText(String(display_name), String()).str();
}

class AskingInterface : public SilentUserInterface {
 public:
  bool answer = true;
  std::vector<std::u16string> questions;
  bool AskYesNo(wstring16_view text, wstring16_view caption) override {
    questions.emplace_back(text);
    return answer;
  }
};

class FontsWinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!FileExists(wstring16_view(kSource))) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    fonts_dir = VariableValueW(Variable::kFontDir);
    for (const char16_t* name : {u"orvtest-a.ttf", u"orvtest-b.ttf"})
      ASSERT_TRUE(CopyFileW(WinText(kSource), WinText(JoinPath(fonts_dir, name)), FALSE));
    String question, caption;
    question.AssignW(u"Remove the font %s?");
    caption.AssignW(u"Fonts");
    record.messages.Insert(kMsgRemoveFontQuestion, question);
    record.messages.Insert(kMsgRemoveFontCaption, caption);
  }
  void TearDown() override {
    for (const char16_t* name : {u"orvtest-a.ttf", u"orvtest-b.ttf"}) DeleteFile(wstring16_view(JoinPath(fonts_dir, name)));
    UnregisterFont(u"Orvanta Test A (TrueType)");
    UnregisterFont(u"Orvanta \"Test\" B (TrueType)");
  }

  FileRecord Font(const char* display_name, const char* file) {
    FileRecord r;
    r.kind = kFileFont;
    r.text1 = display_name;
    r.name = file;
    return r;
  }

  wstring16 fonts_dir;
  UninstallRecord record;
  AskingInterface ui;
};

// Installed fonts are registered under their display names; the font list
// the file loop makes brings both back to the uninstaller, which asks
// first when the product wants it and keeps a font the user wants kept.
TEST_F(FontsWinTest, RegisteredAndRemovedAfterTheQuestion) {
  InstallState state;
  InstallRun run(state, 0);
  FileRecord a = Font("Orvanta Test A (TrueType)", "orvtest-a.ttf");
  FileRecord b = Font("Orvanta \"Test\" B (TrueType)", "orvtest-b.ttf");
  InstallFont(run, a, WideToNarrow(JoinPath(fonts_dir, u"orvtest-a.ttf")));
  InstallFont(run, b, WideToNarrow(JoinPath(fonts_dir, u"orvtest-b.ttf")));
  EXPECT_EQ(FontValue("Orvanta Test A (TrueType)"), "orvtest-a.ttf");
  EXPECT_EQ(FontValue("Orvanta \"Test\" B (TrueType)"), "orvtest-b.ttf");
  String list = FontListEntry(a);
  list.Append(FontListEntry(b));

  FontRemoval options;
  options.ask_before = true;
  options.fonts_dir = WideToNarrow(fonts_dir);
  ui.answer = false;  // keep them all
  EXPECT_EQ(RemoveFonts(list.view(), options, record, ui), 0);
  ASSERT_EQ(ui.questions.size(), 2u);
  EXPECT_EQ(ui.questions[1], u"Remove the font Orvanta \"Test\" B (TrueType)?");
  EXPECT_EQ(FontValue("Orvanta Test A (TrueType)"), "orvtest-a.ttf");
  EXPECT_TRUE(FileExists(wstring16_view(JoinPath(fonts_dir, u"orvtest-a.ttf"))));

  options.automatic = true;  // no question, even with the product's wish
  ui.questions.clear();
  EXPECT_EQ(RemoveFonts(list.view(), options, record, ui), 2);
  EXPECT_TRUE(ui.questions.empty());
  EXPECT_EQ(FontValue("Orvanta Test A (TrueType)"), "(none)");
  EXPECT_EQ(FontValue("Orvanta \"Test\" B (TrueType)"), "(none)");
  EXPECT_FALSE(FileExists(wstring16_view(JoinPath(fonts_dir, u"orvtest-b.ttf"))));
}

}  // namespace
}  // namespace orv
