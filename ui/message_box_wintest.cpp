// The message boxes under Wine: a watcher thread finds the box the main
// thread shows, reads its buttons and answers it.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "archive/install_state.h"
#include "ui/message_box.h"

namespace orv {
namespace {

struct SeenButton {
  bool exists = false;
  std::wstring caption;
  RECT rect = {};
  int text_width = 0;
};

struct SeenBox {
  bool appeared = false;
  std::wstring caption;
  SeenButton buttons[8];  // by id (IDOK 1 ... IDNO 7)
  int client_width = 0;
};

SeenButton ReadButton(HWND box, int id) {
  SeenButton b;
  HWND button = GetDlgItem(box, id);
  if (!button) return b;
  b.exists = true;
  wchar_t text[256] = {};
  GetWindowTextW(button, text, 256);
  b.caption = text;
  GetWindowRect(button, &b.rect);
  MapWindowPoints(nullptr, box, reinterpret_cast<POINT*>(&b.rect), 2);
  HDC dc = GetDC(button);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(button, WM_GETFONT, 0, 0)));
  SIZE extent = {};
  GetTextExtentPoint32W(dc, text, lstrlenW(text), &extent);
  SelectObject(dc, old);
  ReleaseDC(button, dc);
  b.text_width = extent.cx;
  return b;
}

// Runs show() on this thread while a watcher waits (up to 5 s) for a box of
// this process, reads it and presses the button.
SeenBox WatchBox(const std::function<void()>& show, int answer) {
  SeenBox seen;
  std::atomic<bool> done{false};
  DWORD pid = GetCurrentProcessId();
  std::thread watcher([&] {
    for (int i = 0; i < 100 && !done; ++i) {
      HWND box = nullptr;
      while ((box = FindWindowExW(nullptr, box, L"#32770", nullptr))) {
        DWORD owner = 0;
        GetWindowThreadProcessId(box, &owner);
        if (owner == pid && IsWindowVisible(box)) break;
      }
      if (box) {
        Sleep(100);  // let the box finish its set-up
        seen.appeared = true;
        wchar_t caption[256] = {};
        GetWindowTextW(box, caption, 256);
        seen.caption = caption;
        for (int id = 1; id < 8; ++id) seen.buttons[id] = ReadButton(box, id);
        RECT client;
        GetClientRect(box, &client);
        seen.client_width = client.right;
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(answer, BN_CLICKED), 0);
        return;
      }
      Sleep(50);
    }
  });
  show();
  done = true;
  watcher.join();
  return seen;
}

class MessageBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetStateForTesting();
    MessageTable& t = State().messages;
    t.Resize(1, 105);
    Set(20, u"Frage");
    Set(21, u"Fehler");
    Set(49, u"Abbrechen");
    Set(79, u"Ja, ganz bestimmt und ohne jeden Zweifel");
    Set(80, u"Nein");
    Set(100, u"Wiederholen");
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
  State().settings.product_flags |= 1ull << 35;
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
