// Starting programs and waiting for them while the installer's windows stay
// alive.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "support/br_core.h"

namespace orv {

enum RunProcessOptions : uint32_t {
  kRunWait = 0x1,            // wait for the end and answer the exit code
  kRunPump = 0x2,            // while waiting, dispatch window messages every 75 ms
  kRunHidden = 0x4,
  kRunMaximized = 0x8,
  kRunMinimized = 0x10,
  kRunNewConsole = 0x20,
  kRunHighPriority = 0x40,
  kRunIdlePriority = 0x80,
  kRunInheritHandles = 0x100,
  kRunOwnFolder = 0x200,     // no working folder given: the program's own folder
  kRunReport = 0x400,        // a failed start is shown in a message box
};

// The process could not be created.
constexpr uint32_t kRunCreateFailed = 0x80000000u;
// Started, but no exit code: not waited for, or the system had none.
constexpr uint32_t kRunNoExitCode = 0x80000001u;

// How often a pumping wait wakes to dispatch messages.
constexpr uint32_t kPumpInterval = 75;

// Starts the command line (the program first, as the system parses it) in
// the working folder (the current one when empty, unless kRunOwnFolder).
// Answers the exit code, kRunCreateFailed or kRunNoExitCode; after a failed
// start the system's last error tells why. A pumping wait also ends when
// stop_waiting answers true after a dispatch (the user cancelled the run,
// say): the program goes on running, and the answer is kRunNoExitCode.
using StopWaiting = std::function<bool()>;
uint32_t RunProcess(wstring16_view command_line, uint32_t options = kRunWait, wstring16_view working_folder = {},
                    const StopWaiting& stop_waiting = {});
uint32_t RunProcess(std::string_view command_line, uint32_t options = kRunWait, std::string_view working_folder = {});
// RunProcess with the program named explicitly (a full path): the system
// starts exactly that file and never searches for the command line's first
// word. An empty program is RunProcess.
uint32_t RunProgram(wstring16_view program, wstring16_view command_line, uint32_t options = kRunWait,
                    wstring16_view working_folder = {}, const StopWaiting& stop_waiting = {});

// The program of a command line given as text (a launch command, an
// application to start): the quoted first section, or for unquoted text
// the longest run of its words that names an existing file, never a
// shorter one, so that a file planted at "C:\Program.exe" is not taken for
// "C:\Program Files\..."; ".exe" is tried after a name without extension, a
// relative name is looked for in base_folder, then in the system folder.
// Empty when no file is found; *arguments receives what follows it.
wstring16 CommandProgram(wstring16_view command, wstring16_view base_folder, wstring16* arguments);
// Starts such a command without waiting: the program found by its full
// path, named explicitly and quoted on the command line. False (with the
// system's error, file-not-found when no program was found) when it could
// not start.
bool StartCommandDetached(wstring16_view command, wstring16_view base_folder, wstring16_view working_folder);

// Waits for a system handle, dispatching the thread's window messages every
// kPumpInterval ms, until it is signalled (true) or stop_waiting answers true
// (false). A WM_QUIT taken from the queue is posted again after the wait, so
// the caller's message loop still sees it.
bool WaitPumpingMessages(void* handle, const StopWaiting& stop_waiting = {});

// The full path of a loaded module's file (the running program for null),
// however long, in its ordinary form; empty when the system has none.
wstring16 ModuleFilePath(void* module = nullptr);
// The folder of the running program (no trailing "\").
wstring16 ProgramFolder();

}  // namespace orv
