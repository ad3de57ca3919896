#include "support/process_win.h"

#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include "support/file.h"
#include "support/path.h"
#include "support/process_wintest_helper.h"
#include "support/scoped_win.h"
#include "support/win_text.h"

namespace orv {
namespace test_helper {
namespace {

wstring16 OwnPath() {
  wchar_t buf[MAX_PATH * 2] = {};
  GetModuleFileNameW(nullptr, buf, MAX_PATH * 2);
  return reinterpret_cast<const char16_t*>(buf);
}

// The unit-test program doubles as the helper process of these tests: when
// its command line holds "--orv-helper", it does the one job asked for
// before main() runs, and ends.
//   --orv-helper sleep <ms>
//   --orv-helper hold <ms> <path>   opens path without sharing, creates
//                                   path + ".ready", keeps it open <ms>
struct HelperDispatch {
  HelperDispatch() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv) return;
    ScopedLocalMemory argv_memory(argv);
    for (int i = 1; i + 1 < argc; ++i) {
      if (lstrcmpW(argv[i], L"--orv-helper") != 0) continue;
      int ms = i + 2 < argc ? _wtoi(argv[i + 2]) : 0;
      if (lstrcmpW(argv[i + 1], L"sleep") == 0) {
        Sleep(ms);
        ExitProcess(0);
      }
      if (lstrcmpW(argv[i + 1], L"hold") == 0 && i + 3 < argc) {
        ScopedFileHandle h(CreateFileW(argv[i + 3], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr));
        if (!h) ExitProcess(2);
        wstring16 ready = reinterpret_cast<const char16_t*>(argv[i + 3]);
        ready += u".ready";
        ScopedFileHandle(CreateFileW(WinText(ready), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr)).Reset();
        Sleep(ms);
        h.Reset();
        ExitProcess(0);
      }
      ExitProcess(3);
    }
  }
} g_dispatch;

}  // namespace

wstring16 HelperCommand(const wstring16& arguments) { return u"\"" + OwnPath() + u"\" --orv-helper " + arguments; }

void* StartHelper(const wstring16& arguments) {
  wstring16 command = HelperCommand(arguments);
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(nullptr, WinTextMut(command), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return nullptr;
  ScopedHandle thread(pi.hThread);
  return pi.hProcess;
}

void* StartHolder(const wstring16& path, int milliseconds) {
  wstring16 ready = path + u".ready";
  DeleteFileW(WinText(ready));
  void* helper = StartHelper(ToWide(std::to_string(milliseconds)).insert(0, u"hold ") + u" \"" + path + u"\"");
  if (!helper) return nullptr;
  // Bounded wait until the helper holds the file.
  for (int i = 0; i < 200; ++i) {
    if (GetFileAttributesW(WinText(ready)) != INVALID_FILE_ATTRIBUTES) {
      DeleteFileW(WinText(ready));
      return helper;
    }
    if (WaitForSingleObject(helper, 50) == WAIT_OBJECT_0) break;
  }
  TerminateProcess(helper, 1);
  ScopedHandle(helper).Reset();
  return nullptr;
}

bool FinishHelper(void* helper) {
  if (!helper) return false;
  ScopedHandle process(helper);
  bool ended = WaitForSingleObject(process.Get(), 30000) == WAIT_OBJECT_0;
  if (!ended) TerminateProcess(process.Get(), 1);
  return ended;
}

}  // namespace test_helper

namespace {

wstring16 SystemProgram(const char16_t* name) {
  wchar_t dir[MAX_PATH] = {};
  GetSystemDirectoryW(dir, MAX_PATH);
  return JoinPath(wstring16(reinterpret_cast<const char16_t*>(dir)), name);
}

wstring16 Cmd(const char16_t* arguments) { return u"\"" + SystemProgram(u"cmd.exe") + u"\" /c " + arguments; }

TEST(RunProcess, AnswersTheExitCode) {
  EXPECT_EQ(RunProcess(Cmd(u"exit 7"), kRunWait | kRunHidden), 7u);
  EXPECT_EQ(RunProcess(Cmd(u"exit 0"), kRunWait | kRunPump | kRunHidden), 0u);
  // Narrow twin.
  EXPECT_EQ(RunProcess(ToNarrow(Cmd(u"exit 3")), kRunWait | kRunHidden), 3u);
}

// A launch command names its program by a quoted section or by the longest
// run of words that is a file: a file planted at a shorter prefix of an
// unquoted path with blanks is never the one started.
TEST(CommandProgram, TheLongestExistingPrefixOrTheQuotedPath) {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  const wstring16 root = JoinPath(wstring16(reinterpret_cast<const char16_t*>(temp)), u"orv launch");
  const wstring16 app = JoinPath(root, u"My App\\tool.exe");
  const wstring16 planted = JoinPath(root, u"My.exe");
  CreateDirectories(wstring16_view(DirectoryPart(wstring16_view(app))));
  ASSERT_EQ(WriteWholeFile(wstring16_view(app), "MZ"), kFileOk);
  ASSERT_EQ(WriteWholeFile(wstring16_view(planted), "MZ"), kFileOk);
  struct Case {
    wstring16 command, program, arguments;
  } const cases[] = {
      {JoinPath(root, u"My App\\tool.exe /x y"), app, u"/x y"},
      {u"\"" + app + u"\"  /x", app, u"/x"},
      {JoinPath(root, u"My App\\tool /q"), app, u"/q"},  // ".exe" added
      {u"My App\\tool.exe", app, u""},                 // relative: in the base folder
      {u"cmd.exe /c exit", SystemProgram(u"cmd.exe"), u"/c exit"},
      {JoinPath(root, u"Missing App\\x.exe"), u"", u""},
  };
  for (const Case& c : cases) {
    wstring16 arguments = u"?";
    wstring16 program = CommandProgram(wstring16_view(c.command), wstring16_view(root), &arguments);
    EXPECT_TRUE(String::FromWide(program).EqualsW(c.program, true)) << ToNarrow(c.command) << " -> " << ToNarrow(program);
    EXPECT_EQ(arguments, c.arguments) << ToNarrow(c.command);
  }
  DeleteTree(wstring16_view(root));
}

TEST(RunProcess, FailedStartAndNoWait) {
  SetLastError(0);
  EXPECT_EQ(RunProcess(u"C:\\no such folder\\nothing.exe", kRunWait), kRunCreateFailed);
  DWORD error = GetLastError();
  EXPECT_TRUE(error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND) << error;
  EXPECT_EQ(RunProcess(Cmd(u"exit 5"), kRunHidden), kRunNoExitCode);
}

TEST(RunProcess, WorkingFolder) {
  // The program's own folder holds the test program itself.
  EXPECT_EQ(RunProcess(Cmd(u"if exist unit_tests.exe (exit 3) else exit 4"), kRunWait | kRunHidden | kRunOwnFolder),
            3u);
  // A folder given explicitly wins over the own folder.
  wstring16 temp = TemporaryFolderW();
  EXPECT_EQ(RunProcess(Cmd(u"if exist unit_tests.exe (exit 3) else exit 4"), kRunWait | kRunHidden | kRunOwnFolder,
                       temp),
            4u);
}

// A window whose messages are counted, to see whether a wait dispatches.
struct CountingWindow {
  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_APP + 1) ++count;
    return DefWindowProcW(hwnd, msg, wp, lp);
  }
  CountingWindow() {
    WNDCLASSW wc = {};
    wc.lpfnWndProc = Proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"OrvCountingWindow";
    RegisterClassW(&wc);
    hwnd = CreateWindowW(L"OrvCountingWindow", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    count = 0;
  }
  ~CountingWindow() { DestroyWindow(hwnd); }
  HWND hwnd;
  static inline int count = 0;
};

TEST(RunProcess, PumpingWaitDispatchesMessagesAndKeepsQuit) {
  CountingWindow window;
  ASSERT_NE(window.hwnd, nullptr);
  // The child runs long enough for the wait to wake several times.
  wstring16 command = test_helper::HelperCommand(u"sleep 400");

  // Without pumping, a message posted before the wait is still queued after it.
  PostMessageW(window.hwnd, WM_APP + 1, 0, 0);
  EXPECT_EQ(RunProcess(command, kRunWait), 0u);
  EXPECT_EQ(CountingWindow::count, 0);
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  ASSERT_EQ(CountingWindow::count, 1);

  // With pumping it is dispatched during the wait, and a quit request that
  // the wait took from the queue is put back for the caller's loop.
  PostMessageW(window.hwnd, WM_APP + 1, 0, 0);
  PostQuitMessage(42);
  EXPECT_EQ(RunProcess(command, kRunWait | kRunPump), 0u);
  EXPECT_EQ(CountingWindow::count, 2);
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(msg.wParam, 42u);
}

}  // namespace
}  // namespace orv
