// The Wine side of orvanta-pack test: the tools it needs, its own display
// and prefixes, programs run with a deadline, and the window helper that
// reads and presses the installer's windows from inside the prefix.
//
// Every program started here runs in a process group of its own, so that a
// Ctrl-C at the terminal reaches only orvanta-pack, which then stops what it
// started: the prefixes' servers by prefix (wineserver -k, which ends every
// program of the prefix) and its Xvfb by its process id. Nothing is ever
// stopped by name.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "packer/trial_json.h"

namespace orv::trial {

namespace fs = std::filesystem;

// Ctrl-C (SIGINT) and SIGTERM set a flag instead of ending the process; every
// wait below checks it and throws Interrupted, so that the destructors stop
// what was started.
void CatchInterrupts();
bool Interrupted();
struct InterruptedError {};

// Seconds since an arbitrary start (a steady clock).
double Now();
// Sleeps, checking for an interruption.
void Pause(double seconds);

// The program's path in PATH; empty when it is not there.
std::string FindProgram(const std::string& name);

struct ToolProblems {
  std::vector<std::string> packages;  // Debian packages to install
  std::vector<std::string> notes;     // what is missing, in words
};
// What orvanta-pack test needs on this machine: Wine with its 32-bit part
// (wine, wineserver, the 32-bit loader that runs it), Xvfb when there is no
// display, ImageMagick's import for screenshots, and Wine's 64-bit part for
// a 64-bit prefix.
ToolProblems CheckTools(bool need_xvfb, bool need_import, bool need_64 = false);

// Runs a program to its end, within `seconds`: its exit code, or -1 when it
// did not end in time (it is then killed with its process group). Output
// goes to `output` (appended; /dev/null when empty). Environment entries
// NAME=VALUE in `env` replace the inherited ones; "NAME=" with nothing after
// it removes NAME.
int RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env, double seconds,
               const std::string& output = "");

// An Xvfb of its own, on a display number it picks itself.
class Display {
 public:
  ~Display() { Stop(); }
  bool Start(const fs::path& log, std::string& error);
  void Stop();
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// A Windows prefix of the run: booted with wineboot or copied from a ready
// one, with a persistent wineserver while it is in use.
class Prefix {
 public:
  Prefix(fs::path path, std::vector<std::string> env) : path_(std::move(path)), env_(std::move(env)) {}
  ~Prefix() { StopServer(); }
  Prefix(const Prefix&) = delete;
  Prefix& operator=(const Prefix&) = delete;

  // A new prefix for a 32- or 64-bit system (wineboot -i), set up as every
  // prefix here is: no Mono or Gecko installers, no menu entries on the
  // host, no crash dialog, unmanaged windows.
  bool Boot(int bits, double seconds, std::string& error);
  // A copy of a ready prefix (cp -a); the copy is set up as above.
  bool CopyFrom(const fs::path& ready, std::string& error);
  // The architecture the prefix was made for: 32 or 64 (0: unknown).
  int Bits() const;

  bool StartServer(std::string& error);
  // Stops the prefix's server and with it every program of the prefix.
  void StopServer();
  // Waits until the server has written the registry and ended (no program
  // of the prefix may run): its files can then be copied.
  bool WaitServerEnd(double seconds);

  // wine with these arguments in this prefix; see RunProgram.
  int Wine(const std::vector<std::string>& args, double seconds, const std::string& output = "") const;
  // The same with the loader of the prefix's own bitness: in a 64-bit prefix
  // wine starts the 32-bit form of Wine's programs, which sees the registry
  // through the 32-bit view.
  int NativeWine(const std::vector<std::string>& args, double seconds) const;
  std::vector<std::string> Env() const;
  const fs::path& path() const { return path_; }
  fs::path drive_c() const { return path_ / "drive_c"; }
  // C:\x\y for a path below drive_c.
  std::string WindowsPath(const fs::path& below_drive_c) const;

 private:
  bool Settle(std::string& error);

  fs::path path_;
  std::vector<std::string> env_;
  bool server_ = false;
};

// The window helper (the line protocol of tests/tools/uiprobe.cpp) running
// in a prefix.
class WindowHelper {
 public:
  ~WindowHelper() { Stop(); }
  // exe: the helper's Windows path inside the prefix.
  bool Start(const Prefix& prefix, const std::string& exe, const fs::path& log, std::string& error);
  void Stop();

  // One request (a JSON object without "seq"); `wait` is the time the
  // request itself may take. False with a message when the helper failed,
  // did not answer in time or answered "ok":false (the answer is kept).
  bool Call(const std::string& request, Json& answer, std::string& error, double wait = 0);

  // Convenience forms.
  bool Start(const std::string& command_line, const std::string& folder, int& pid, std::string& error);
  // The exit code; -1 while the process runs.
  int ExitCode(int pid);
  std::vector<Json> Windows(int pid, bool hidden_too = false);
  std::vector<Json> Processes();
  bool Kill(int pid);

 private:
  bool ReadLine(std::string& line, double deadline);

  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::string buffer_;
  long long seq_ = 0;
};

}  // namespace orv::trial
