/*
 * Starts programs and, on request, waits for their end, and works out which file a command text
 * means. The start functions all end in RunProgram, which hands the command to CreateProcessW and
 * can wait either plainly or through WaitPumpingMessages, so that the caller's windows keep
 * responding. StartCommandDetached first lets CommandProgram split its text into a file found on
 * disk and its arguments, then starts exactly that file without waiting. A failed start is told by
 * kRunCreateFailed, with the reason left in the thread's last error.
 */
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

wstring16 ModuleFilePath(void* module) {
  // The call answers a cut text, the buffer's size, when the path does not
  // fit: the buffer grows until the answer is shorter.
  std::vector<wchar_t> buf(MAX_PATH + 1);
  for (;;) {
    DWORD n = GetModuleFileNameW(static_cast<HMODULE>(module), buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size() - 1) return OrdinaryPath(wstring16_view(reinterpret_cast<const char16_t*>(buf.data()), n));
    // The size doubles from 261 through 522 and so on up to 33408; an answer that does not fit
    // even there gives an empty text.
    if (buf.size() > 32768) return {};
    buf.resize(buf.size() * 2);
  }
}

wstring16 ProgramFolder() { return DirectoryPart(ModuleFilePath()); }

// stop_waiting is asked once after each interval that times out, and only its yes makes the answer
// false. Any other result of the wait, a failed one included, ends the loop with true.
bool WaitPumpingMessages(void* handle, const StopWaiting& stop_waiting) {
  bool quit = false;
  bool signalled = true;
  WPARAM quit_code = 0;
  while (WaitForSingleObject(handle, kPumpInterval) == WAIT_TIMEOUT) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        // PeekMessageW has taken WM_QUIT off the queue, so it is remembered and posted again after
        // the wait for the caller's own message loop. Posting it here would make the inner loop
        // find it again at once, without end.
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
  // A folder given by the caller wins over kRunOwnFolder. With neither, CreateProcessW gets null
  // and the child inherits the current folder.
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
    // The error is taken before the message box, whose own calls may overwrite it, and set again
    // afterwards for the caller.
    DWORD error = GetLastError();
    if (options & kRunReport) ReportFailedStart(command, error);
    SetLastError(error);
    return kRunCreateFailed;
  }
  ScopedHandle thread(pi.hThread);
  ScopedHandle process(pi.hProcess);
  // Stays the result when no wait was asked for, when stop_waiting ended it (the child then runs
  // on), or when the exit code cannot be read.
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
  // Both converted texts live until the call returns, so the views into them hold even through a
  // long wait.
  return RunProcess(ToWide(command_line), options, ToWide(working_folder));
}

namespace {

bool IsExistingFile(const wstring16& path) {
  DWORD attributes = GetFileAttributesW(WinText(ExtendedPath(path)));
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The file a program name stands for: as it is when absolute, else in the
// base folder, then in the system folder; ".exe" is tried after a name
// without an extension. Empty when there is none.
wstring16 FindProgramFile(const wstring16& name, wstring16_view base_folder) {
  std::vector<wstring16> places;
  if (IsAbsolutePath(wstring16_view(name))) {
    places.push_back(name);
  } else {
    if (!base_folder.empty()) places.push_back(JoinPath(wstring16(base_folder), name));
    wchar_t system[MAX_PATH] = {};
    UINT n = GetSystemDirectoryW(system, MAX_PATH);
    // A result of MAX_PATH or more is the size needed, not a length; the buffer then holds no path
    // and the system folder is left out.
    if (n > 0 && n < MAX_PATH) places.push_back(JoinPath(wstring16(reinterpret_cast<const char16_t*>(system), n), name));
  }
  // Only the last component counts: "C:\v1.2\tool" still gets ".exe" tried, "tool.v2" does not.
  const bool has_extension = FilePart(wstring16_view(name)).find(u'.') != wstring16::npos;
  for (const wstring16& place : places) {
    if (IsExistingFile(place)) return place;
    if (!has_extension && IsExistingFile(place + u".exe")) return place + u".exe";
  }
  return {};
}

}  // namespace

wstring16 CommandProgram(wstring16_view command, wstring16_view base_folder, wstring16* arguments) {
  wstring16 text(command);
  size_t start = 0;
  while (start < text.size() && (text[start] == u' ' || text[start] == u'\t')) ++start;
  text.erase(0, start);
  auto rest_after = [&text](size_t at) {
    while (at < text.size() && (text[at] == u' ' || text[at] == u'\t')) ++at;
    return text.substr(at);
  };
  if (!text.empty() && text[0] == u'"') {
    size_t end = text.find(u'"', 1);
    wstring16 name = text.substr(1, end == wstring16::npos ? wstring16::npos : end - 1);
    // Without a closing quote the whole rest is the name and there are no arguments.
    if (arguments) *arguments = end == wstring16::npos ? wstring16() : rest_after(end + 1);
    return FindProgramFile(name, base_folder);
  }
  // Unquoted: the longest run of words that names a file, so that a file
  // planted at a shorter prefix ("C:\Program.exe") is never taken.
  std::vector<size_t> ends;
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == u' ' || text[i] == u'\t') ends.push_back(i);
  ends.push_back(text.size());
  // For "C:\My App\run.exe /s" the ends are 5, 17 and 20: the whole text names no file, the first
  // 17 characters do, and "/s" is left as arguments.
  for (size_t k = ends.size(); k-- > 0;) {
    wstring16 found = FindProgramFile(text.substr(0, ends[k]), base_folder);
    if (found.empty()) continue;
    if (arguments) *arguments = rest_after(ends[k]);
    return found;
  }
  if (arguments) arguments->clear();
  return {};
}

bool StartCommandDetached(wstring16_view command, wstring16_view base_folder, wstring16_view working_folder) {
  wstring16 arguments;
  wstring16 program = CommandProgram(command, base_folder, &arguments);
  if (program.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  // The program's path is quoted so that a blank in it does not split the child's first argument.
  wstring16 line = u"\"" + program + u"\"";
  if (!arguments.empty()) line += u" " + arguments;
  return RunProgram(wstring16_view(program), wstring16_view(line), 0, working_folder) != kRunCreateFailed;
}

}  // namespace orv
