// The folder checks of the wizard under Wine: each refusal shows its own
// message, and the questions decide.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include "archive/archive.h"
#include "archive/install_state.h"
#include "engine/install_flow.h"
#include "ui/box_watcher_testutil.h"
#include "ui/win32_ui.h"

namespace orv {
namespace {

using ui_test::SeenBox;
using ui_test::WatchBox;

// The same path in two types: the wchar_t form for the direct Win32 calls, the char16_t form for
// AcceptChosenFolder. Both must name the same folder, or the checks for its creation look in the
// wrong place.
constexpr wchar_t kNewFolder[] = L"C:\\orv_wizard_test\\new";
const wstring16 kNewFolder16 = u"C:\\orv_wizard_test\\new";

// Settings and messages live in the global State(), so each test starts and ends with a reset. A
// test first changes State() and then calls Check, which builds a fresh InstallRun from it.
class FolderCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetStateForTesting();
    MessageTable& t = State().messages;
    t.Resize(1, kEngineMessageCount);
    // "m" and the number, as the expectations below read them ("m14").
    for (int n :
         {kMsgFolderNameInvalid, kMsgDriveMissing, kMsgDriveRootChosen, kMsgProgramFilesChosen, kMsgNotEnoughSpace,
          kMsgQuestionCaption, kMsgErrorCaption, kMsgConfirmExistingFolder, kMsgConfirmNewFolder, kMsgFolderPageCaption,
          kMsgFolderNotCreated, kMsgNetworkFolderRefused, kMsgFolderNotWritable, kMsgDriveUnusable}) {
      *t.MutableText(n, 0) = String::FromWide(u"m" + wstring16(ToWide(std::to_string(n))));
    }
    // These four replace their "m" texts with templates, so the expectations also prove which
    // drive, folder or size was filled in.
    Set(kMsgDriveMissing, u"Drive %c: does not exist.");
    Set(kMsgProgramFilesChosen, u"%s itself cannot be used.");
    Set(kMsgNotEnoughSpace, u"Needs %s on drive %c:, only %s is free.");
    Set(kMsgConfirmNewFolder, u"Create %s?");
    // A run that was cut short may have left the folder behind, and the tests rely on it being
    // absent at the start.
    RemoveDirectoryW(kNewFolder);
  }
  void TearDown() override {
    RemoveDirectoryW(kNewFolder);
    // The parent goes second because RemoveDirectoryW deletes only empty directories.
    RemoveDirectoryW(L"C:\\orv_wizard_test");
    ResetStateForTesting();
  }
  static void Set(int n, const char16_t* text) { *State().messages.MutableText(n, 0) = String::FromWide(text); }
  // Bits are only added here; a flag stays set until the next reset.
  static void Flag(Pf bit) { State().settings.product_flags |= Mask(bit); }

  // Checks the folder; the one box it shows is answered with `answer`.
  static SeenBox Check(const wstring16& folder, bool& accepted, int answer = IDOK) {
    InstallRun run(State(), ProductFlags2());
    Win32UserInterface ui;
    return WatchBox([&] { accepted = AcceptChosenFolder(run, ui, folder); }, answer);
  }
};

// Copies unit by unit, which keeps the text intact because wchar_t is 16 bits wide on Windows.
std::wstring W(const wstring16& s) { return std::wstring(s.begin(), s.end()); }

// The cases need a C: drive and no Q: drive on the machine that runs them.
TEST_F(FolderCheckTest, RefusalsShowTheirMessage) {
  wchar_t program_files[MAX_PATH] = {};
  ASSERT_TRUE(SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, 0, program_files)));
  wstring16 pf(reinterpret_cast<const char16_t*>(program_files));
  struct Case {
    wstring16 folder;
    std::wstring text;
  } cases[] = {
      {u"C:\\a\\\\b", L"m14\r\n\r\nC:\\a\\\\b"},  // a doubled backslash after the start
      {u"relative\\dir", L"m14\r\n\r\nrelative\\dir"},
      {u"C:\\a|b", L"m14\r\n\r\nC:\\a|b"},
      {u"Q:\\nowhere", L"Drive Q: does not exist."},
      {u"C:\\", L"m17"},  // a bare root
      {pf, W(pf) + L" itself cannot be used."},
      {pf + u"\\", W(pf) + L" itself cannot be used."},  // also with a trailing backslash
  };
  for (const Case& c : cases) {
    // Starts as true, so the expected false can only come from the call.
    bool accepted = true;
    SeenBox box = Check(c.folder, accepted);
    EXPECT_FALSE(accepted) << W(c.folder);
    ASSERT_TRUE(box.appeared) << W(c.folder);
    EXPECT_EQ(box.text, c.text);
    EXPECT_EQ(box.caption, L"m21");
  }
}

TEST_F(FolderCheckTest, NetworkFoldersOnlyWhenRefused) {
  Flag(Pf::kRefuseNetworkFolders);
  bool accepted = true;
  SeenBox box = Check(u"\\\\server\\share\\app", accepted);
  EXPECT_FALSE(accepted);
  EXPECT_EQ(box.text, L"m66");
}

// The three calls build on each other: No leaves the folder absent, Yes creates it, and the third
// call then finds it existing.
TEST_F(FolderCheckTest, ConfirmationDecidesAndANewFolderIsCreated) {
  Flag(Pf::kConfirmFolder);
  bool accepted = true;
  SeenBox no = Check(u"C:\\orv_wizard_test\\new", accepted, IDNO);
  EXPECT_FALSE(accepted);
  EXPECT_EQ(no.text, L"Create C:\\orv_wizard_test\\new?");
  EXPECT_EQ(no.caption, L"m24");
  EXPECT_EQ(GetFileAttributesW(kNewFolder), INVALID_FILE_ATTRIBUTES);  // nothing created on No

  SeenBox yes = Check(u"C:\\orv_wizard_test\\new", accepted, IDYES);
  EXPECT_TRUE(accepted);
  EXPECT_NE(GetFileAttributesW(kNewFolder), INVALID_FILE_ATTRIBUTES);
  // Now it exists: the other text.
  SeenBox again = Check(u"C:\\orv_wizard_test\\new", accepted, IDYES);
  EXPECT_TRUE(accepted);
  EXPECT_EQ(again.text, L"m22");
}

TEST_F(FolderCheckTest, NotEnoughSpaceAsksWithSizesAndTheDriveLetter) {
  // The shift needs the 64-bit literal. 2^50 bytes are 1024 TB of 2^40 bytes each, hence the
  // "1024.00 TB" expected below.
  State().settings.extra_disk_space = 1ull << 50;  // a petabyte
  bool accepted = true;
  SeenBox box = Check(u"C:\\orv_wizard_test\\new", accepted, IDNO);
  EXPECT_FALSE(accepted);
  ASSERT_TRUE(box.appeared);
  // The free space differs between machines, so only the start of the text is compared: rfind with
  // position 0 returns 0 exactly when the text begins with the prefix.
  EXPECT_EQ(box.text.rfind(L"Needs 1024.00 TB on drive C:, only ", 0), 0u) << box.text;
  EXPECT_EQ(box.caption, L"m20");
}

TEST_F(FolderCheckTest, AutomaticModeIsRefusedShortOfSpaceBeforeTheFolderIsMade) {
  State().settings.extra_disk_space = 1ull << 50;
  // The order matters: false must come first, since Flag cannot take the bit away again for a
  // later pass.
  for (bool errors_shown : {false, true}) {
    if (errors_shown) Flag(Pf::kErrorsInAutomaticMode);
    InstallRun run(State(), ProductFlags2());
    run.automatic = true;
    Win32UserInterface ui;
    ui.SetAutomatic(true);
    bool accepted = true;
    SeenBox box = WatchBox([&] { accepted = AcceptChosenFolder(run, ui, kNewFolder16); }, IDOK);
    ui.SetAutomatic(false);
    EXPECT_FALSE(accepted) << errors_shown;
    // Without the flag the refusal is silent, with it one box appears; the folder is refused and
    // not created either way.
    EXPECT_EQ(box.appeared, errors_shown);
    if (errors_shown) {
      EXPECT_EQ(box.text.rfind(L"Needs 1024.00 TB on drive C:, only ", 0), 0u) << box.text;
      EXPECT_EQ(box.caption, L"m21");  // an error, not a question
    }
    EXPECT_EQ(GetFileAttributesW(kNewFolder), INVALID_FILE_ATTRIBUTES);
  }
}

TEST_F(FolderCheckTest, AnOrdinaryFolderPassesSilently) {
  // Starts as false, so that acceptance has to be reported by the call itself.
  bool accepted = false;
  SeenBox box = Check(u"C:\\orv_wizard_test\\new", accepted);
  EXPECT_TRUE(accepted);
  EXPECT_FALSE(box.appeared);
}

}  // namespace
}  // namespace orv
