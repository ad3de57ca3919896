// The message boxes under Wine: a watcher thread finds the box the main
// thread shows, reads its buttons and answers it.
#include <windows.h>

#include <gtest/gtest.h>

#include "archive/install_state.h"
#include "ui/box_watcher_testutil.h"
#include "ui/message_box.h"

namespace orv {
namespace {

using ui_test::SeenBox;
using ui_test::SeenButton;
using ui_test::WatchBox;

class MessageBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetStateForTesting();
    MessageTable& t = State().messages;
    t.Resize(1, kEngineMessageCount);
    Set(kMsgQuestionCaption, u"Frage");
    Set(kMsgErrorCaption, u"Fehler");
    Set(kMsgCancelButton, u"Abbrechen");
    Set(kMsgYesButton, u"Ja, ganz bestimmt und ohne jeden Zweifel");
    Set(kMsgNoButton, u"Nein");
    Set(kMsgRetryButton, u"Wiederholen");
  }
  void TearDown() override { ResetStateForTesting(); }
  static void Set(int n, const char16_t* text) { *State().messages.MutableText(n, 0) = String::FromWide(text); }
};

TEST_F(MessageBoxTest, YesNoCaptionsAreTranslatedAndButtonsFitThem) {
  bool answer = true;
  SeenBox box = WatchBox([&] { answer = AskYesNo(u"Weiter?", u"Frage"); }, IDNO);
  ASSERT_TRUE(box.appeared);
  EXPECT_FALSE(answer);  // the No button's answer came back
  EXPECT_EQ(box.caption, L"Frage");
  const SeenButton& yes = box.buttons[IDYES];
  const SeenButton& no = box.buttons[IDNO];
  ASSERT_TRUE(yes.exists && no.exists);
  EXPECT_EQ(yes.caption, L"Ja, ganz bestimmt und ohne jeden Zweifel");
  EXPECT_EQ(no.caption, L"Nein");
  // Each button is at least as wide as its caption, the row keeps its order
  // and stays inside the box.
  EXPECT_GE(yes.rect.right - yes.rect.left, yes.text_width);
  EXPECT_GE(no.rect.right - no.rect.left, no.text_width);
  EXPECT_LE(yes.rect.right, no.rect.left);
  EXPECT_GE(yes.rect.left, 0);
  EXPECT_LE(no.rect.right, box.client_width);
}

TEST_F(MessageBoxTest, OkKeepsTheSystemCaptionAndTheHookIsOneShot) {
  SeenBox first = WatchBox([] { ShowMessage(u"Hallo", u"Titel", MB_OK); }, IDOK);
  ASSERT_TRUE(first.appeared);
  EXPECT_EQ(first.buttons[IDOK].caption, L"OK");
  // A box shown straight through the system afterwards is not touched: the
  // hook was disarmed by the first box.
  SeenBox plain = WatchBox([] { MessageBoxW(nullptr, L"x", L"plain", MB_YESNO); }, IDYES);
  ASSERT_TRUE(plain.appeared);
  EXPECT_NE(plain.buttons[IDNO].caption, L"Nein");
}

TEST_F(MessageBoxTest, RetryCancelCaptions) {
  int answer = 0;
  SeenBox box = WatchBox([&] { answer = ShowMessage(u"Bitte schliessen", u"Setup", MB_RETRYCANCEL); }, IDCANCEL);
  ASSERT_TRUE(box.appeared);
  EXPECT_EQ(answer, IDCANCEL);
  EXPECT_EQ(box.buttons[IDRETRY].caption, L"Wiederholen");
  EXPECT_EQ(box.buttons[IDCANCEL].caption, L"Abbrechen");
}

TEST_F(MessageBoxTest, ErrorsUseTheErrorCaptionAndAreSilentInAutomaticMode) {
  SeenBox shown = WatchBox([] { ShowError(std::string_view("Datei fehlt: C:\\x")); }, IDOK);
  ASSERT_TRUE(shown.appeared);
  EXPECT_EQ(shown.caption, L"Fehler");

  // Blank texts show nothing.
  SeenBox blank = WatchBox([] { ShowError(u" \r\n\t"); }, IDOK);
  EXPECT_FALSE(blank.appeared);

  State().settings.automatic = true;
  SeenBox silent = WatchBox([] { ShowError(u"still"); }, IDOK);
  EXPECT_FALSE(silent.appeared);
  // ... unless the product wants errors in automatic mode too.
  State().settings.product_flags |= Mask(Pf::kErrorsInAutomaticMode);
  SeenBox loud = WatchBox([] { ShowError(u"laut"); }, IDOK);
  EXPECT_TRUE(loud.appeared);
  // The fatal box shows in automatic mode anyway.
  State().settings.product_flags = 0;
  SeenBox fatal = WatchBox([] { ShowFatalErrorBox(u"fatal"); }, IDOK);
  EXPECT_TRUE(fatal.appeared);
  EXPECT_EQ(fatal.caption, L"Fehler");
}

TEST_F(MessageBoxTest, FatalBoxWithoutMessageTableCarriesTheProgramTitle) {
  ResetStateForTesting();
  SeenBox fatal = WatchBox([] { ShowFatalErrorBox(u"Illegal command line atom:\nx"); }, IDOK);
  ASSERT_TRUE(fatal.appeared);
  EXPECT_EQ(fatal.caption, L"Orvanta Setup");
  // An ordinary error without message 21 is captioned "Error".
  SeenBox error = WatchBox([] { ShowError(u"x"); }, IDOK);
  ASSERT_TRUE(error.appeared);
  EXPECT_EQ(error.caption, L"Error");
}

}  // namespace
}  // namespace orv
