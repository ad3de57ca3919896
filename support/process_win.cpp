#include "support/process_win.h"

#include <windows.h>

#include <vector>

#include "support/file.h"
#include "support/path.h"
#include "support/scoped_win.h"
#include "support/win_text.h"

namespace orv {
namespace {

void ReportFailedStart(const wstring16& command, DWORD error) {
  wstring16 text = u"Unable to create process:\r\n";
  text += command;
  text += u"\r\n\r\n";
  text += SystemErrorTextW(error);
  MessageBoxW(nullptr, WinText(text), L"Error", MB_OK | MB_ICONERROR);
}

}  // namespace

wstring16 ProgramFolder() {
  std::vector<wchar_t> buf(MAX_PATH + 1);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size() - 1) {
      return DirectoryPart(wstring16_view(reinterpret_cast<const char16_t*>(buf.data()), n));
    }
    if (buf.size() > 32768) return {};
    buf.resize(buf.size() * 2);
  }
}

bool WaitPumpingMessages(void* handle, const StopWaiting& stop_waiting) {
  bool quit = false;
  bool signalled = true;
  WPARAM quit_code = 0;
  while (WaitForSingleObject(handle, kPumpInterval) == WAIT_TIMEOUT) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        quit = true;
        quit_code = msg.wParam;
        continue;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (stop_waiting && stop_waiting()) {
      signalled = false;
      break;
    }
  }
  if (quit) PostQuitMessage(static_cast<int>(quit_code));
  return signalled;
}

uint32_t RunProcess(wstring16_view command_line, uint32_t options, wstring16_view working_folder,
                    const StopWaiting& stop_waiting) {
  return RunProgram({}, command_line, options, working_folder, stop_waiting);
}

uint32_t RunProgram(wstring16_view program, wstring16_view command_line, uint32_t options,
                    wstring16_view working_folder, const StopWaiting& stop_waiting) {
  wstring16 program_text(program);
  // The system may write into the command-line buffer.
  wstring16 command(command_line);
  std::vector<wchar_t> buffer(command.begin(), command.end());
  buffer.push_back(0);
  wstring16 folder(working_folder);
  if (folder.empty() && (options & kRunOwnFolder)) folder = ProgramFolder();

  STARTUPINFOW si = {};
  si.cb = sizeof si;
  WORD show = 0;
  if (options & kRunHidden) show = SW_HIDE;
  else if (options & kRunMaximized) show = SW_SHOWMAXIMIZED;
  else if (options & kRunMinimized) show = SW_SHOWMINNOACTIVE;
  if (options & (kRunHidden | kRunMaximized | kRunMinimized)) {
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = show;
  }
  DWORD flags = 0;
  if (options & kRunNewConsole) flags |= CREATE_NEW_CONSOLE;
  if (options & kRunHighPriority) flags |= HIGH_PRIORITY_CLASS;
  else if (options & kRunIdlePriority) flags |= IDLE_PRIORITY_CLASS;

  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(program_text.empty() ? nullptr : WinText(program_text), buffer.data(), nullptr, nullptr, (options & kRunInheritHandles) != 0, flags, nullptr,
                      folder.empty() ? nullptr : WinText(folder), &si, &pi)) {
    DWORD error = GetLastError();
    if (options & kRunReport) ReportFailedStart(command, error);
    SetLastError(error);
    return kRunCreateFailed;
  }
  ScopedHandle thread(pi.hThread);
  ScopedHandle process(pi.hProcess);
  uint32_t result = kRunNoExitCode;
  if (options & kRunWait) {
    bool ended = true;
    if (options & kRunPump) ended = WaitPumpingMessages(process.Get(), stop_waiting);
    else WaitForSingleObject(process.Get(), INFINITE);
    DWORD code = 0;
    if (ended && GetExitCodeProcess(process.Get(), &code)) result = code;
  }
  return result;
}

uint32_t RunProcess(std::string_view command_line, uint32_t options, std::string_view working_folder) {
  return RunProcess(ToWide(command_line), options, ToWide(working_folder));
}

}  // namespace orv
