/*
 * Runs Wine and its companion programs as child processes: it looks for the tools, starts a
 * virtual display, prepares a prefix and talks to a helper program inside it. Spawn starts the
 * children in process groups of their own and Reap collects them, so a signal here reaches them
 * only through KillGroup or a Stop method. The signal handler just sets g_interrupted; the waiting
 * code polls it and throws InterruptedError. A prefix passes through Boot or CopyFrom, both ending
 * in Settle, then StartServer, and ends with StopServer or WaitServerEnd. WindowHelper exchanges
 * JSON lines over two pipes, with Call matching answers to requests by number.
 */
#include "packer/trial_wine.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace orv::trial {

namespace {

// The one thing the handler touches; volatile sig_atomic_t is the type a handler may write without
// a data race with the code it interrupts. Once set it stays set, except while StopServer runs its
// clean-up.
volatile sig_atomic_t g_interrupted = 0;

void OnInterrupt(int) { g_interrupted = 1; }

// Turns the flag into an exception at a point where unwinding is possible, which a signal handler
// is not. The flag is not cleared, so later calls throw again.
void ThrowIfInterrupted() {
  if (g_interrupted) throw InterruptedError();
}

// The environment of a child: ours, with `env` applied.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& env) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    // The name is what precedes the first "="; an entry without one counts as a name as a whole.
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const std::string& s : env)
      if (s.substr(0, s.find('=')) == name) replaced = true;
    if (!replaced) out.push_back(entry);
  }
  // An entry with nothing after "=" removes a variable: for "WINEARCH=", find gives 8, and 8 + 1
  // is not below the size 9, so it is not added, while the loop above has already dropped the
  // inherited one.
  for (const std::string& s : env)
    if (s.find('=') + 1 < s.size()) out.push_back(s);
  return out;
}

// Starts argv in a process group of its own: stdin from `in` (else
// /dev/null), stdout to `out` (else the file `log`), stderr to the file `log`
// (appended; /dev/null when empty), and `extra` as descriptor 3. -1 when it
// cannot start.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& log,
            int in = -1, int out = -1, int extra = -1) {
  // Everything that allocates is done before fork, since the child of a process with threads may
  // only make async-signal-safe calls. The pointer arrays refer into argv and environment, which
  // must stay unchanged until execve.
  std::vector<std::string> environment = ChildEnvironment(env);
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const char* log_path = log.empty() ? "/dev/null" : log.c_str();
  pid_t pid = fork();
  if (pid == 0) {
    // Parent and child both set the group, as either may run first; otherwise an early KillGroup
    // could find no such group.
    setpgid(0, 0);
    // execve resets caught signals to their defaults but keeps ignored ones, so without this the
    // child would inherit the SIGPIPE setting made by CatchInterrupts.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    int err = open(log_path, O_WRONLY | O_CREAT | O_APPEND, 0644);
    // The pipes are opened close-on-exec; the copy dup2 makes does not have that flag, so the
    // program sees just the ends meant for it.
    dup2(in >= 0 ? in : open("/dev/null", O_RDONLY), 0);
    dup2(out >= 0 ? out : err, 1);
    dup2(err, 2);
    if (extra >= 0) dup2(extra, 3);
    execve(args[0], args.data(), envp.data());
    // 127 is the shell's code for a program that cannot be run. _exit skips the exit handlers and
    // buffered output copied from the parent.
    _exit(127);
  }
  if (pid > 0) setpgid(pid, pid);
  return pid;
}

// The exit code of an ended child; -1 while it runs.
int Reap(pid_t pid, bool block) {
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return -1;
  // Typically the child has been collected already. 255 is not negative, so loops that wait for a
  // result of 0 or more end here too.
  if (r < 0) return 255;
  // Death by a signal is told as shells do: SIGKILL, signal 9, gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The guard matters because kill gives special meanings to 0 and -1, our own group and all
// processes we may signal. The group is killed so that the child's own children go as well; the
// blocking Reap then leaves no zombie.
void KillGroup(pid_t pid) {
  if (pid <= 0) return;
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
  Reap(pid, true);
}

}  // namespace

// Without SA_RESTART, a blocking call may return early with EINTR, which the loops here handle.
// Ignoring SIGPIPE turns a write to a dead helper into an error that Call can report.
void CatchInterrupts() {
  struct sigaction action = {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

bool Interrupted() { return g_interrupted != 0; }

// Seconds on the steady clock, which setting the system time does not move. Only differences
// between two results mean anything.
double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Sleeps in slices of at most 50 ms so that an interruption is noticed soon: 0.12 s takes two full
// slices and a rest of about 20 ms. The added millisecond keeps the rest from rounding to zero and
// spinning. The final check makes even a zero pause throw when interrupted.
void Pause(double seconds) {
  double end = Now() + seconds;
  while (Now() < end) {
    ThrowIfInterrupted();
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(50, int((end - Now()) * 1000) + 1)));
  }
  ThrowIfInterrupted();
}

std::string FindProgram(const std::string& name) {
  // A name with a slash is a path and is not searched for, as in a shell.
  if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : "";
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  // With "/a:/b", start takes the values 0 and 3, then 6, which is past the length 5 and ends the
  // loop. Empty parts, which a shell would read as the current folder, are skipped.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    start = end + 1;
    if (dir.empty()) continue;
    std::string candidate = dir + "/" + name;
    struct stat st;
    // Folders usually have the execute bit too, so access alone would accept one.
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return "";
}

// Gathers all problems instead of stopping at the first, so that the user can install everything
// at once. Both lists are empty when nothing is lacking.
ToolProblems CheckTools(bool need_xvfb, bool need_import, bool need_64) {
  ToolProblems p;
  auto need = [&](const char* program, const char* package, const char* what) {
    if (!FindProgram(program).empty()) return;
    p.packages.push_back(package);
    p.notes.push_back(std::string(what) + " (" + program + ") is not installed");
  };
  need("wine", "wine", "Wine");
  need("wineserver", "wine", "Wine's server");
  // Debian's 32-bit part of Wine brings the 32-bit loader with it; a kernel
  // without 32-bit support cannot start it.
  const char* loader = "/lib/ld-linux.so.2";
  // Presence is tested first, then the loader is run as a probe: if the kernel refuses it, execve
  // fails and the child ends with 127.
  if (access(loader, X_OK) != 0) {
    p.packages.push_back("wine32:i386");
    p.notes.push_back("the 32-bit part of Wine is not installed (after dpkg --add-architecture i386)");
  } else if (RunProgram({loader, "--version"}, {}, 10) != 0) {
    // No package is named here, because installing one would not change the kernel.
    p.notes.push_back("this machine cannot start 32-bit programs (the kernel's 32-bit support is off; "
                      "ia32_emulation=on turns it on)");
  }
  // The same two places where NativeWine looks for the loader.
  if (need_64 && FindProgram("wine64").empty() && access("/usr/lib/wine/wine64", X_OK) != 0) {
    p.packages.push_back("wine64");
    p.notes.push_back("the product needs 64-bit Windows, and the 64-bit part of Wine is not installed");
  }
  if (need_xvfb) need("Xvfb", "xvfb", "there is no display and Xvfb");
  if (need_import) need("import", "imagemagick", "ImageMagick, for the screenshots,");
  // Each package once.
  std::vector<std::string> unique;
  // With both wine and wineserver absent, "wine" was added twice; one is kept, in the order of
  // first mention, while both notes remain.
  for (const std::string& s : p.packages)
    if (std::find(unique.begin(), unique.end(), s) == unique.end()) unique.push_back(s);
  p.packages = unique;
  return p;
}

// Gives the program's exit code, 127 when it cannot be found or started, and -1 when the time runs
// out. An interruption throws, after the child has been killed.
int RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env, double seconds,
               const std::string& output) {
  // Spawn uses execve, which does not search PATH, so a bare name is resolved here.
  std::vector<std::string> args = argv;
  if (!args.empty() && args[0].find('/') == std::string::npos) {
    std::string found = FindProgram(args[0]);
    if (found.empty()) return 127;
    args[0] = found;
  }
  pid_t pid = Spawn(args, env, output);
  if (pid < 0) return 127;
  double end = Now() + seconds;
  // Waits 1, 2, 4 ms and so on up to 50, so short programs return quickly and long ones cost
  // little. Reap comes before the deadline test, so a program that has just ended still yields its
  // code.
  for (int wait_ms = 1;; wait_ms = std::min(wait_ms * 2, 50)) {
    int code = Reap(pid, false);
    if (code >= 0) return code;
    if (g_interrupted || Now() >= end) {
      // Killing comes before throwing; otherwise the exception would leave the child running with
      // nobody to collect it.
      KillGroup(pid);
      ThrowIfInterrupted();
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
  }
}

// --- Display

bool Display::Start(const fs::path& log, std::string& error) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  std::string xvfb = FindProgram("Xvfb");
  // -displayfd: the server picks a free display itself and writes its number
  // once it accepts connections, which no scan of lock files can do without
  // racing other servers.
  pid_ = Spawn({xvfb, "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, {}, log.string(), -1,
               -1, fds[1]);
  // Our copy of the writing end must go, or read would not see the end of the pipe when Xvfb dies.
  close(fds[1]);
  if (pid_ < 0) {
    close(fds[0]);
    error = "Xvfb could not be started";
    return false;
  }
  std::string number;
  double end = Now() + 15;
  // Each poll lasts at most 100 ms, so an interruption or the server's death is noticed without
  // waiting for the full 15 s. The number may arrive in pieces; the newline marks it complete.
  while (Now() < end && !g_interrupted) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 100) > 0) {
      char c[16];
      ssize_t n = read(fds[0], c, sizeof c);
      if (n <= 0) break;
      number.append(c, static_cast<size_t>(n));
      if (number.find('\n') != std::string::npos) break;
    }
    if (Reap(pid_, false) >= 0) {
      // The process has been collected, so its id may be given to another one and must not be
      // signalled by Stop.
      pid_ = -1;
      break;
    }
  }
  close(fds[0]);
  // Thrown after the descriptor is closed. pid_ stays set, so Stop can still end the server.
  ThrowIfInterrupted();
  while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
  // An answer of "99" and a newline becomes the display ":99"; an empty answer or one with other
  // characters is refused.
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
    error = "Xvfb did not report a display within 15 s (its log: " + log.string() + ")";
    Stop();
    return false;
  }
  name_ = ":" + number;
  return true;
}

// SIGTERM lets the server remove its lock file and socket. After up to 50 waits of 20 ms, about
// one second, the group is killed. Clearing pid_ makes a second call do nothing.
void Display::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  for (int i = 0; i < 50 && Reap(pid_, false) < 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  KillGroup(pid_);
  pid_ = -1;
}

// --- Prefix

std::vector<std::string> Prefix::Env() const {
  std::vector<std::string> env = env_;
  env.push_back("WINEPREFIX=" + path_.string());
  env.push_back("WINEARCH=");  // the prefix knows its own
  return env;
}

int Prefix::Wine(const std::vector<std::string>& args, double seconds, const std::string& output) const {
  std::vector<std::string> argv = {"wine"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, Env(), seconds, output);
}

// For a 64-bit prefix it tries wine64 on the PATH, then the library folder, then plain wine. A
// prefix whose kind cannot be told (Bits gives 0) also uses plain wine.
int Prefix::NativeWine(const std::vector<std::string>& args, double seconds) const {
  std::string loader = "wine";
  if (Bits() == 64) {
    loader = FindProgram("wine64");
    if (loader.empty() && access("/usr/lib/wine/wine64", X_OK) == 0) loader = "/usr/lib/wine/wine64";
    if (loader.empty()) loader = "wine";
  }
  std::vector<std::string> argv = {loader};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, Env(), seconds);
}

// Works on the text of the path alone, so the file need not exist, but it must lie below drive_c.
// drive_c/App/a.txt gives C:\App\a.txt, and drive_c itself, whose relative path is ".", gives C:\.
std::string Prefix::WindowsPath(const fs::path& below) const {
  std::string rel = below.lexically_relative(drive_c()).string();
  for (char& c : rel)
    if (c == '/') c = '\\';
  return "C:\\" + (rel == "." ? "" : rel);
}

// Reads the mark Wine leaves near the top of system.reg. 0 means that the file is absent or its
// first 20 lines hold no such mark.
int Prefix::Bits() const {
  std::ifstream in(path_ / "system.reg");
  std::string line;
  for (int i = 0; i < 20 && std::getline(in, line); ++i) {
    if (line.rfind("#arch=win32", 0) == 0) return 32;
    if (line.rfind("#arch=win64", 0) == 0) return 64;
  }
  return 0;
}

bool Prefix::Boot(int bits, double seconds, std::string& error) {
  std::error_code ec;
  // The parent folder is needed before the run, since the log is created there, beside the prefix.
  fs::create_directories(path_.parent_path(), ec);
  std::vector<std::string> env = Env();
  // Env already holds an empty WINEARCH; ChildEnvironment drops that one and passes this one on.
  env.push_back(bits == 64 ? "WINEARCH=win64" : "WINEARCH=win32");
  const std::string log = (path_.parent_path() / (path_.filename().string() + ".boot.log")).string();
  int code = RunProgram({"wineboot", "-i"}, env, seconds, log);
  if (code != 0) {
    error = code < 0 ? "wineboot -i did not finish within " + std::to_string(int(seconds)) + " s (log: " + log + ")"
                     : "wineboot -i failed with exit code " + std::to_string(code) + " (log: " + log + ")";
    return false;
  }
  // Set before Settle, so that StopServer also acts when the settings fail.
  server_ = true;  // wineboot leaves a server behind
  if (!Settle(error)) return false;
  return true;
}

bool Prefix::CopyFrom(const fs::path& ready, std::string& error) {
  std::error_code ec;
  fs::create_directories(path_.parent_path(), ec);
  // -a keeps links, times and permissions. The target must not exist yet: cp would put the copy
  // inside an existing folder.
  int code = RunProgram({"cp", "-a", "--", ready.string(), path_.string()}, {}, 300);
  if (code != 0) {
    error = "copying the prefix " + ready.string() + " to " + path_.string() + " failed";
    return false;
  }
  return Settle(error);
}

// The settings of every prefix, and the user's folders made real: Wine links
// Desktop, Documents and the others to the host user's home, where a
// throw-away prefix must not write.
bool Prefix::Settle(std::string& error) {
  std::error_code ec;
  fs::path users = drive_c() / "users";
  for (const auto& user : fs::directory_iterator(users, ec)) {
    // The links are collected first and replaced afterwards, because changing a tree during its
    // iteration gives unspecified results. The iterator does not descend into linked folders, so
    // the host's home is not walked, and remove takes away the link, not its target.
    std::vector<fs::path> links;
    for (auto it = fs::recursive_directory_iterator(user.path(), ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      if (it->is_symlink(ec)) links.push_back(it->path());
    for (const fs::path& link : links) {
      fs::remove(link, ec);
      fs::create_directories(link, ec);
    }
  }
  const fs::path settings = drive_c() / "orvanta-pack-settings.reg";
  {
    std::ofstream out(settings, std::ios::binary);
    out << "REGEDIT4\r\n\r\n"
           "[HKEY_CURRENT_USER\\Software\\Wine\\DllOverrides]\r\n"
           "\"mscoree\"=\"\"\r\n\"mshtml\"=\"\"\r\n\"winemenubuilder.exe\"=\"\"\r\n\r\n"
           "[HKEY_CURRENT_USER\\Software\\Wine\\WineDbg]\r\n\"ShowCrashDialog\"=dword:00000000\r\n\r\n"
           "[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]\r\n\"Managed\"=\"N\"\r\n\r\n";
  }
  int code = Wine({"regedit", "/S", "C:\\orvanta-pack-settings.reg"}, 120);
  fs::remove(settings, ec);
  if (code != 0) {
    error = "importing the prefix's settings with regedit failed (exit code " + std::to_string(code) + ")";
    return false;
  }
  return true;
}

bool Prefix::StartServer(std::string& error) {
  // A server that the setting-up left behind goes first: only one may run.
  RunProgram({"wineserver", "-w"}, Env(), 30);
  // Set before the start is tried, so StopServer cleans up after a failed start as well. -p keeps
  // the server alive while no program is running.
  server_ = true;
  int code = RunProgram({"wineserver", "-p"}, Env(), 30);
  if (code != 0) {
    error = "the wineserver of " + path_.string() + " did not start";
    return false;
  }
  // The first program starts Wine's services, which inherit its output and
  // live as long as the server: their output goes nowhere.
  code = Wine({"cmd", "/c", "exit", "0"}, 120);
  if (code != 0) {
    error = "the first program in the prefix (cmd /c exit 0) failed or took over 120 s";
    return false;
  }
  return true;
}

void Prefix::StopServer() {
  if (!server_) return;
  // Cleared first, so a repeated call returns at once.
  server_ = false;
  // Not interruptible: this is the clean-up after an interruption.
  sig_atomic_t was = g_interrupted;
  // With the flag still set, RunProgram would kill "wineserver -k" before it had done its work.
  g_interrupted = 0;
  try {
    RunProgram({"wineserver", "-k"}, Env(), 20);
  } catch (const InterruptedError&) {
  }
  // Keeps the earlier interruption and also one that came during the clean-up, so that the next
  // check still throws.
  g_interrupted = was || g_interrupted;
}

// On a timeout server_ stays true, so StopServer can still end the server.
bool Prefix::WaitServerEnd(double seconds) {
  bool ended = RunProgram({"wineserver", "-w"}, Env(), seconds) == 0;
  if (ended) server_ = false;
  return ended;
}

// --- WindowHelper

bool WindowHelper::Start(const Prefix& prefix, const std::string& exe, const fs::path& log, std::string& error) {
  // in carries requests to the helper, out brings its answers. Close-on-exec keeps these ends out
  // of other children, where a stray copy would hide the end of the stream.
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  std::string wine = FindProgram("wine");
  pid_ = Spawn({wine, exe, "serve"}, prefix.Env(), log.string(), in[0], out[1]);
  close(in[0]);
  close(out[1]);
  to_ = in[1];
  from_ = out[0];
  if (pid_ < 0) {
    error = "the window helper could not be started";
    return false;
  }
  // A started process is not yet a listening one, so the ping must be answered before Start
  // succeeds. When it fails, pid_ and the descriptors stay set for Stop to release.
  Json answer;
  // The first start in a prefix takes the longest.
  if (!Call(R"({"cmd":"ping"})", answer, error, 60)) {
    error = "the window helper did not start: " + error;
    return false;
  }
  return true;
}

// Asks first, by a quit line and by closing the helper's input, then waits up to 100 times 20 ms,
// about two seconds, before killing the group. The answer pipe is closed last, so the helper can
// still write while it ends.
void WindowHelper::Stop() {
  if (pid_ <= 0) return;
  if (to_ >= 0) {
    const char quit[] = "{\"cmd\":\"quit\"}\n";
    ssize_t ignored = write(to_, quit, sizeof quit - 1);
    (void)ignored;
    close(to_);
    to_ = -1;
  }
  for (int i = 0; i < 100 && Reap(pid_, false) < 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  KillGroup(pid_);
  pid_ = -1;
  if (from_ >= 0) close(from_);
  from_ = -1;
}

bool WindowHelper::ReadLine(std::string& line, double deadline) {
  for (;;) {
    // One read may bring several lines or part of one. From "a", a newline and "b", this call
    // returns "a" and leaves "b" for the next. Buffered lines are handed out even after the
    // deadline.
    size_t newline = buffer_.find('\n');
    if (newline != std::string::npos) {
      line = buffer_.substr(0, newline);
      buffer_.erase(0, newline + 1);
      return true;
    }
    ThrowIfInterrupted();
    double left = deadline - Now();
    if (left <= 0) return false;
    pollfd p{from_, POLLIN, 0};
    int r = poll(&p, 1, std::min(100, int(left * 1000) + 1));
    if (r <= 0) continue;
    char piece[65536];
    ssize_t n = read(from_, piece, sizeof piece);
    if (n < 0 && errno == EINTR) continue;
    // The end of the stream gives false just as a timeout does.
    if (n <= 0) return false;
    buffer_.append(piece, static_cast<size_t>(n));
  }
}

// The request must be one JSON object with at least one member, ending in its brace:
// {"cmd":"ping"} is sent as {"cmd":"ping","seq":1} on the first call.
bool WindowHelper::Call(const std::string& request, Json& answer, std::string& error, double wait) {
  if (pid_ <= 0 || to_ < 0) {
    error = "the window helper is not running";
    return false;
  }
  ++seq_;
  std::string line = request;
  line.pop_back();  // the closing brace
  line += ",\"seq\":" + std::to_string(seq_) + "}\n";
  // A pipe may take only part of the line, so the rest is sent in further turns.
  for (size_t done = 0; done < line.size();) {
    ssize_t n = write(to_, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = "the window helper has gone";
      return false;
    }
    done += static_cast<size_t>(n);
  }
  // The 20 s on top let the helper use the whole wait itself and still deliver its answer.
  const double deadline = Now() + wait + 20;
  for (;;) {
    std::string got;
    if (!ReadLine(got, deadline)) {
      error = "no answer from the window helper in time";
      return false;
    }
    // The number also discards a late answer to an earlier call that had timed out.
    if (!ParseJson(got, answer) || answer.Number("seq", -1) != seq_) continue;  // another program's line
    if (!answer.Bool("ok")) {
      error = answer.Text("error");
      return false;
    }
    return true;
  }
}

// pid is set only on success. It is the number the helper reports, to be passed back to its
// commands, not to the host's kill or waitpid.
bool WindowHelper::Start(const std::string& command_line, const std::string& folder, int& pid, std::string& error) {
  Json answer;
  if (!Call("{\"cmd\":\"start\",\"cmdline\":" + JsonQuote(command_line) + ",\"cwd\":" + JsonQuote(folder) + "}", answer,
            error))
    return false;
  pid = static_cast<int>(answer.Number("pid"));
  return true;
}

// A timeout of 0 asks without waiting. -1 stands for any failed call, so it does not tell a
// refusal from a helper that has gone.
int WindowHelper::ExitCode(int pid) {
  Json answer;
  std::string error;
  if (Call("{\"cmd\":\"wait\",\"pid\":" + std::to_string(pid) + ",\"timeout_ms\":0}", answer, error))
    return static_cast<int>(answer.Number("exit_code"));
  return -1;
}

// An empty list can mean no windows or a failed call; the error text is dropped.
std::vector<Json> WindowHelper::Windows(int pid, bool hidden_too) {
  Json answer;
  std::string error;
  if (!Call("{\"cmd\":\"windows\",\"pid\":" + std::to_string(pid) + (hidden_too ? ",\"all\":true}" : "}"), answer,
            error))
    return {};
  return answer["windows"].items;
}

std::vector<Json> WindowHelper::Processes() {
  Json answer;
  std::string error;
  if (!Call(R"({"cmd":"processes"})", answer, error)) return {};
  return answer["processes"].items;
}

// With a wait of 10, the answer may take up to 30 s before this gives false.
bool WindowHelper::Kill(int pid) {
  Json answer;
  std::string error;
  return Call("{\"cmd\":\"kill\",\"pid\":" + std::to_string(pid) + "}", answer, error, 10);
}

}  // namespace orv::trial
