// orvanta-pack test: an installer installed and removed again in a
// throw-away Windows prefix under Wine, and a report of what it did and
// what it left (packer/trial_*.h hold the pieces).
//
// The stages, each with a line on standard error:
//   1. the prefix: booted with wineboot (or copied from
//      $ORVANTA_PACK_TEST_PREFIX), its server, the window helper;
//   2. a snapshot: every file under drive_c with its size and digest, and
//      HKLM and HKCU as regedit /E exports them;
//   3. the silent installation (/a), watched for boxes and bounded by the
//      time-out, and the wait for the programs it started;
//   4. the check of every file of the archive, byte for byte, read through
//      the archive code of verify;
//   5. what the installation made, its shortcuts, associations and entry in
//      the list of installed programs;
//   6. the registered QuietUninstallString, run as a deployment tool runs
//      it, and the wait for the uninstaller's self-removal;
//   7. a second snapshot and the difference: what was left behind;
//   8. with --screenshots, an interactive pass in a fresh prefix: the
//      default button on every window, a picture of each.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>

#include "archive/archive_errors.h"
#include "archive/install_state.h"
#include "archive/option_bits.h"
#include "packer/cli/cli.h"
#include "packer/installer_reader.h"
#include "packer/trial_report.h"
#include "packer/trial_snapshot.h"
#include "packer/trial_wine.h"
#include "packer/window_helper/embedded_helper.h"

namespace orv::cli {

namespace fs = std::filesystem;
using namespace orv::trial;

namespace {

// The folder inside the prefix that holds the installer, the helper and the
// registry exports; it is no part of any snapshot.
constexpr char kOwnFolder[] = "orvanta-pack";
// Windows spelling of kOwnFolder below drive_c. The two must change together: files are put there
// through the Unix path, started through this one, and its lower-case form is what keeps the
// folder out of the snapshots.
constexpr char kOwnFolderWindows[] = "C:\\orvanta-pack";
constexpr char kHelperName[] = "orvanta-window-helper.exe";
constexpr char kUninstallBranch[] = "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
// On 64-bit Windows, what 32-bit programs write under HKLM\Software lands below Wow6432Node, so
// each lookup has to try both branches. Both strings end in a backslash because the key name is
// appended directly.
constexpr char kUninstallBranch32[] =
    "HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
// The low four bits of a button's style hold its type, so this is compared with `style & 0xF` and
// not tested as a flag.
constexpr int kBsDefPushButton = 1;

// The bytes are read as code page 1252 whatever the locale of the host: byte 0xE9 becomes U+00E9
// and leaves as the two UTF-8 bytes C3 A9.
std::string Utf8OfNarrow(const String& narrow) {
  String wide;
  wide.AssignNarrowToWide(narrow.view(), 1252);
  return Utf16ToUtf8(wide.wview());
}

// One progress line per stage on standard error.
class Progress {
 public:
  Progress(bool quiet, Report& report) : quiet_(quiet), report_(report) {}
  // Restarts the clock, so a Begin must come before each End; a second Begin drops the time of a
  // stage that was not ended.
  void Begin(const std::string& what) {
    name_ = what;
    started_ = Now();
    if (!quiet_) std::fprintf(stderr, "orvanta-pack test: %s ...\n", what.c_str());
  }
  // The time goes into the report even when quiet. The report gets the short `stage` label, while
  // standard error repeats the longer text given to Begin.
  void End(const std::string& stage) {
    report_.stages.emplace_back(stage, Now() - started_);
    if (!quiet_) std::fprintf(stderr, "orvanta-pack test: %s: %.2f s\n", name_.c_str(), Now() - started_);
  }

 private:
  bool quiet_;
  // Held by reference: the report must outlive this object, and stages are appended to it
  // directly.
  Report& report_;
  std::string name_;
  double started_ = 0;
};

// The window helper's executable: carried inside this program, else
// $ORVANTA_WINDOW_HELPER or orvanta-window-helper.exe beside it.
bool WindowHelperBytes(std::vector<unsigned char>& bytes, std::string& error) {
  std::span<const unsigned char> embedded = EmbeddedWindowHelper();
  if (!embedded.empty()) {
    bytes.assign(embedded.begin(), embedded.end());
    return true;
  }
  std::string path;
  // A variable that is set but empty counts as not set.
  if (const char* env = std::getenv("ORVANTA_WINDOW_HELPER"); env && *env) {
    path = env;
  } else {
    std::error_code ec;
    // The link names the running executable itself, so the helper is found beside it however the
    // program was called, through PATH or from another folder.
    path = (fs::read_symlink("/proc/self/exe", ec).parent_path() / kHelperName).string();
  }
  if (ReadWholeFile(path, bytes, error)) return true;
  // Replaces the reader's message, as the useful fact here is which path was tried.
  error = "the window helper is missing: this orvanta-pack was built without it and there is no " + path;
  return false;
}

// Removes the run's folder at the end, unless it is to be kept.
struct FolderGuard {
  // Empty until a folder has been chosen, and the destructor then removes nothing.
  fs::path path;
  bool keep = false;
  ~FolderGuard() {
    if (keep || path.empty()) return;
    std::error_code ec;
    // The form with an error code is used because a destructor must not throw; what cannot be
    // removed stays.
    fs::remove_all(path, ec);
  }
};

// A path below drive_c found the way Windows finds it: letter case ignored.
fs::path UnixPathOf(const fs::path& drive_c, const std::string& windows_path) {
  // A path that is not on C: gives an empty result, which CheckFiles later reports as a missing
  // file.
  if (windows_path.size() < 3 || Lower(windows_path.substr(0, 3)) != "c:\\") return {};
  fs::path at = drive_c;
  size_t start = 3;
  while (start < windows_path.size()) {
    size_t end = windows_path.find('\\', start);
    if (end == std::string::npos) end = windows_path.size();
    std::string part = windows_path.substr(start, end - start);
    start = end + 1;
    // Doubled and trailing backslashes leave empty parts, which are skipped.
    if (part.empty()) continue;
    fs::path next = at / part;
    std::error_code ec;
    // The exact spelling is tried first and the folder is listed only when that fails. The link
    // itself is looked at, not its target, so a dangling link still counts as present.
    if (!fs::exists(fs::symlink_status(next, ec))) {
      // If no entry matches, `next` keeps the spelling asked for. The result is then a path that
      // does not exist, and the remaining parts are simply appended to it.
      for (const auto& e : fs::directory_iterator(at, ec))
        if (Lower(e.path().filename().string()) == Lower(part)) next = e.path();
    }
    at = next;
  }
  return at;
}

// Fills `out` afresh with files first and then both registry roots. `earlier` is null for the
// first snapshot and otherwise an older one handed to SnapshotFiles. On false, `out` may be partly
// filled and must not be compared.
bool TakeSnapshot(const Prefix& prefix, const Snapshot* earlier, Snapshot& out, std::string& error) {
  out = Snapshot();
  if (!SnapshotFiles(prefix.drive_c(), {Lower(kOwnFolderWindows)}, earlier, out, error)) return false;
  for (const char* root : {"HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER"}) {
    const std::string name = std::string(root) + ".reg";
    const fs::path file = prefix.drive_c() / kOwnFolder / name;
    std::error_code ec;
    // The export of the previous snapshot has the same name. It is removed first so that a regedit
    // that writes nothing cannot have the old export read as the new state.
    fs::remove(file, ec);
    int code = prefix.NativeWine({"regedit", "/E", std::string(kOwnFolderWindows) + "\\" + name, root}, 300);
    std::vector<unsigned char> bytes;
    if (code != 0 || !ReadWholeFile(file.string(), bytes, error)) {
      error = "regedit /E of " + std::string(root) + " failed" + (code < 0 ? " (it took over 300 s)" : "");
      return false;
    }
    if (!ReadRegistryExport(bytes, out, error)) return false;
  }
  return true;
}

// The baseline that NewProcesses and WaitSettled compare with. It must be taken before a program
// is started, or that program would count as having been there before.
std::set<long long> ProcessIds(WindowHelper& helper) {
  std::set<long long> ids;
  for (const Json& p : helper.Processes()) ids.insert(p.Number("pid"));
  return ids;
}

// The processes that were not there before (the helper and Wine's own
// services excepted), as "name (pid)".
std::vector<std::string> NewProcesses(WindowHelper& helper, const std::set<long long>& before) {
  std::vector<std::string> out;
  for (const Json& p : helper.Processes())
    if (!before.count(p.Number("pid"))) out.push_back(p.Text("exe") + " (" + std::to_string(p.Number("pid")) + ")");
  return out;
}

// Waits until every program that appeared after `before` has ended: what an
// installer or uninstaller started and left running (the self-removal batch).
bool WaitSettled(WindowHelper& helper, const std::set<long long>& before, double seconds) {
  // Polls five times a second until the deadline. A process counts by its absence from `before`,
  // not by its parent, so a batch file whose starter has already ended is still waited for.
  const double end = Now() + seconds;
  while (Now() < end) {
    if (NewProcesses(helper, before).empty()) return true;
    Pause(0.2);
  }
  return false;
}

// One control of a window as the helper's dump describes it. `cls` is in lower case, so
// comparisons use names such as "button" and "static".
struct Control {
  long long hwnd = 0, id = 0, style = 0;
  std::string cls, text;
  bool visible = false, enabled = false;
};

std::vector<Control> Controls(const Json& dump) {
  std::vector<Control> out;
  for (const Json& c : dump["controls"].items)
    out.push_back({c.Number("hwnd"), c.Number("id"), c.Number("style"), Lower(c.Text("class")), c.Text("text"),
                   c.Bool("visible"), c.Bool("enabled")});
  return out;
}

// The text of a Windows message box is a static control with the id -1. The mask makes -1 and
// 65535 the same value, 0xFFFF, whichever way the id is reported.
bool IsMessageBox(const std::vector<Control>& controls) {
  for (const Control& c : controls)
    if (c.cls == "static" && (c.id & 0xFFFF) == 0xFFFF) return true;
  return false;
}

// Uses the same test as IsMessageBox, so the text comes from the control that made the window
// count as a box; the first one in the dump wins.
std::string MessageText(const std::vector<Control>& controls) {
  for (const Control& c : controls)
    if (c.cls == "static" && (c.id & 0xFFFF) == 0xFFFF) return c.text;
  return "";
}

// The button Enter would press: the default push button, else OK or Yes,
// else the first visible button that neither cancels nor declines. None
// while the default button is disabled (a page waiting for a choice).
const Control* DefaultButton(const std::vector<Control>& controls) {
  // These are the Windows ids IDCANCEL and IDNO; 1 and 6 below are IDOK and IDYES.
  constexpr long long kCancel = 2, kNo = 7;
  const Control* fallback = nullptr;
  for (const Control& c : controls) {
    if (c.cls != "button" || !c.visible) continue;
    // A visible default button settles the matter at once: style 0x50010001 & 0xF is 1. If it is
    // disabled the answer is null and not a fallback, so WatchRun looks again on its next round.
    if ((c.style & 0xF) == kBsDefPushButton) return c.enabled ? &c : nullptr;
    // OK wins over Yes in either order: a Yes seen first is replaced by a later OK, while an OK
    // once found is kept.
    if (c.enabled && (c.id == 1 || c.id == 6) && (!fallback || fallback->id != 1)) fallback = &c;
  }
  if (fallback) return fallback;
  for (const Control& c : controls)
    if (c.cls == "button" && c.visible && c.enabled && c.id != kCancel && c.id != kNo) return &c;
  return nullptr;
}

// The last occurrence counts, and 12 is the length of the searched text: "... Error code: 27"
// gives 27. Without that text the result is -1, which callers read as no code.
int ErrorCodeIn(const std::string& text) {
  size_t at = text.rfind("Error code: ");
  if (at == std::string::npos) return -1;
  return std::atoi(text.c_str() + at + 12);
}

// Line ends become spaces and runs of spaces shrink to one, so "a\r\nb" becomes "a  b" and then "a
// b". Tabs are kept.
std::string OneLine(std::string text) {
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  std::string out;
  for (char c : text)
    if (!(c == ' ' && !out.empty() && out.back() == ' ')) out += c;
  return out;
}

// Where a program that did not end was: its windows with their texts, the
// programs still running, and a batch file waiting in a temporary folder.
std::string WhereItHung(WindowHelper& helper, const Prefix& prefix, int pid, const std::set<long long>& before) {
  std::string out;
  for (const Json& w : helper.Windows(pid)) {
    Json dump;
    std::string error, texts;
    // A window that cannot be dumped is still named with its title and class, only without texts.
    if (helper.Call("{\"cmd\":\"dump\",\"hwnd\":" + std::to_string(w.Number("hwnd")) + "}", dump, error))
      for (const Control& c : Controls(dump))
        if (c.visible && !c.text.empty() && c.cls == "static") texts += (texts.empty() ? "" : " | ") + OneLine(c.text);
    out += (out.empty() ? "" : "; ") + std::string("window \"") + w.Text("title") + "\" (" + w.Text("class") + ")" +
           (texts.empty() ? "" : " showing " + texts);
  }
  std::string running;
  for (const std::string& p : NewProcesses(helper, before)) running += (running.empty() ? "" : ", ") + p;
  if (!running.empty()) out += (out.empty() ? "" : "; ") + std::string("running: ") + running;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(prefix.drive_c(), fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // A link below drive_c can lead out of the prefix, for example into the user's home, so links
    // are neither matched nor entered.
    if (it->is_symlink(ec)) {
      it.disable_recursion_pending();
      continue;
    }
    if (Lower(it->path().filename().string()) == "setupbat.bat")
      out += (out.empty() ? "" : "; ") + std::string("batch waiting: ") + prefix.WindowsPath(it->path());
  }
  // Gives the problem line an ending even when the search found nothing.
  return out.empty() ? "no window and no program of it was left" : out;
}

// What WatchRun needs besides the process. It holds references, so helper, prefix and report must
// outlive it. An empty `screenshots` is what makes a run silent: then only message boxes are
// answered.
struct Watch {
  WindowHelper& helper;
  const Prefix& prefix;
  Report& report;
  // Goes into the recorded boxes and the picture names; InteractivePass changes it between its two
  // runs.
  std::string stage;
  // Interactive pass: a picture of every window before its default button is pressed.
  std::string screenshots;
  std::string display;
  // Must be set whenever `screenshots` is not empty, since TakeScreenshot counts through it. A
  // pointer lets one count run on across installation and uninstallation.
  int* shot_number = nullptr;
};

void TakeScreenshot(Watch& w, const std::string& label) {
  if (w.screenshots.empty()) return;
  char number[16];
  // The number moves on even if the picture then fails, so gaps can occur. Two digits keep the
  // files in order by name up to 99.
  std::snprintf(number, sizeof number, "%02d", ++*w.shot_number);
  std::string name;
  // Makes a file name of a window title: "Setup - Demo App" becomes "setup---demo-app", then
  // "setup-demo-app", and with the number and stage "01-install-setup-demo-app.png". A title with
  // no letter or digit leaves just "01-install.png".
  for (char c : label) name += (std::isalnum(static_cast<unsigned char>(c)) ? char(std::tolower(c)) : '-');
  while (name.find("--") != std::string::npos) name.erase(name.find("--"), 1);
  if (!name.empty() && name.back() == '-') name.pop_back();
  const fs::path file = fs::path(w.screenshots) / (std::string(number) + "-" + w.stage + (name.empty() ? "" : "-") +
                                                   name.substr(0, 40) + ".png");
  // The picture shows the whole display, not one window. A failed or late `import` costs only that
  // picture: it is not listed, and the run goes on.
  if (RunProgram({"import", "-window", "root", "-display", w.display, file.string()}, {}, 30) == 0)
    w.report.screenshots.push_back(file.string());
}

// Runs a started program to its end within `seconds`, answering its boxes
// (and, in the interactive pass, every page) with their default button.
RunOutcome WatchRun(Watch& w, int pid, const std::set<long long>& before, double seconds) {
  // Each round checks for the end of the program, then the time-out, then looks at its windows.
  // Windows are handled at most once per signature, which is what keeps a page from being pressed
  // twice while it is closing.
  RunOutcome run;
  run.ran = true;
  const double started = Now();
  std::set<std::string> answered;  // windows already handled, by hwnd and contents
  std::set<std::string> pictured;
  bool background_shot = false;
  for (;;) {
    // A negative code means there is no exit code yet. As this comes before the time-out check, a
    // program that ended right at the limit still counts as ended.
    int code = w.helper.ExitCode(pid);
    if (code >= 0) {
      run.exit_code = code;
      break;
    }
    if (Now() - started > seconds) {
      run.timed_out = true;
      // Must be collected now, while the program and the helper still run; RunSilently stops the
      // server right after this returns.
      run.hung_at = WhereItHung(w.helper, w.prefix, pid, before);
      break;
    }
    for (const Json& window : w.helper.Windows(pid)) {
      const long long hwnd = window.Number("hwnd");
      // This window is no dialog and has no button to press, so it is pictured once and the class
      // test below then skips it.
      if (!w.screenshots.empty() && !background_shot && window.Text("class") == "RAZ Window Class") {
        Pause(0.5);
        TakeScreenshot(w, "background");
        background_shot = true;
      }
      // "#32770" is the class Windows gives to dialogs, message boxes included.
      if (window.Text("class") != "#32770") continue;
      Json dump;
      std::string error;
      const std::string request = "{\"cmd\":\"dump\",\"hwnd\":" + std::to_string(hwnd) + "}";
      // A window is known by its handle and texts; the progress window by its
      // handle alone, as its texts move on by themselves.
      auto signature_of = [&](const std::vector<Control>& controls, bool progress) {
        // A wizard page yields something like "65612|Setup|Next >|Cancel". When the same window
        // moves to its next page the texts change, the signature is new, and the page is answered
        // in its turn. The title comes from the latest `dump`, captured by reference.
        std::string signature = std::to_string(hwnd);
        if (progress) return signature;
        signature += "|" + dump.Text("title");
        for (const Control& c : controls)
          if (c.visible) signature += "|" + c.text;
        return signature;
      };
      auto is_progress = [](const std::vector<Control>& controls) {
        for (const Control& c : controls)
          if (c.cls == "msctls_progress32") return true;
        return false;
      };
      // The window may have closed since it was listed; the next round shows what is there then.
      if (!w.helper.Call(request, dump, error)) continue;
      std::vector<Control> controls = Controls(dump);
      bool progress = is_progress(controls);
      std::string signature = signature_of(controls, progress);
      // A progress window that is no box never reaches `answered`, so for it the picture already
      // taken is the sign that it has been handled.
      if (answered.count(signature) || (progress && pictured.count(signature))) continue;
      if (!w.screenshots.empty() && !pictured.count(signature)) {
        // A window just shown may not have its title and texts yet.
        Pause(0.4);
        // The signature is built again from the second dump, because one made from half-filled
        // controls would not match the window on the next round.
        if (!w.helper.Call(request, dump, error)) continue;
        controls = Controls(dump);
        progress = is_progress(controls);
        signature = signature_of(controls, progress);
      }
      const bool box = IsMessageBox(controls);
      if (!box && w.screenshots.empty()) continue;  // a page or the progress window of a silent run
      // The insertion succeeds once per signature, so a page whose button stays disabled for many
      // rounds is still pictured only once.
      if (!w.screenshots.empty() && pictured.insert(signature).second) TakeScreenshot(w, dump.Text("title"));
      if (progress && !box) continue;  // its button cancels
      const Control* button = DefaultButton(controls);
      if (!button && !box) continue;  // looked at again until its default button can be pressed
      // Noted before the click, so a box that is slow to close is neither recorded nor pressed a
      // second time.
      answered.insert(signature);
      if (box) {
        std::string text = MessageText(controls);
        // A box without a usable button is recorded too, with an empty button text; nothing is
        // pressed then.
        w.report.boxes.push_back({w.stage, dump.Text("title"), OneLine(text), ErrorCodeIn(text),
                                  button ? OneLine(button->text) : ""});
      }
      // The outcome of the click is not examined: a window that does not react keeps its
      // signature, and the time-out ends the wait.
      if (button)
        w.helper.Call("{\"cmd\":\"click\",\"hwnd\":" + std::to_string(hwnd) + ",\"id\":" + std::to_string(button->id) +
                          "}",
                      dump, error);
    }
    Pause(0.2);
  }
  run.seconds = Now() - started;
  return run;
}

// Runs a command silently in the prefix, as a deployment tool would, and
// waits for the programs it started. A run that does not end within the
// time-out is stopped with everything of the prefix (its server ends) and
// leaves a problem in the report; so does a command that cannot start.
RunOutcome RunSilently(WindowHelper& helper, Prefix& prefix, Report& r, const std::string& stage,
                       const std::string& command, const std::string& folder, double timeout, bool* settled) {
  // Taken before the start, so that the program itself and whatever it starts count as new in the
  // waits below.
  std::set<long long> baseline = ProcessIds(helper);
  int pid = 0;
  std::string error;
  if (!helper.Start(command, folder, pid, error)) {
    r.problems.push_back("the " + stage + " could not be started: " + error);
    // WatchRun was not reached, so `ran` keeps its default; Test looks at it to tell a run that
    // never began.
    return RunOutcome();
  }
  // No picture folder is given, so WatchRun answers message boxes and leaves other dialogs alone.
  Watch watch{helper, prefix, r, stage};
  RunOutcome run = WatchRun(watch, pid, baseline, timeout);
  if (run.timed_out) {
    // This takes down everything in the prefix, the helper with it. The caller must not use the
    // helper or take a snapshot after a timed-out run, and Test returns at once.
    prefix.StopServer();
    r.problems.push_back("the " + stage + " did not end within " + std::to_string(int(timeout)) +
                         " s and was stopped; where it was: " + run.hung_at);
    return run;
  }
  // The wait gets the full time again, so with 300 s a stage may take up to about 600 s. `settled`
  // is written only here and stays as it was when the run timed out or did not start.
  bool ended = WaitSettled(helper, baseline, timeout);
  if (settled) *settled = ended;
  // Programs left running are a problem in the report, but the run still counts as ended and its
  // exit code is returned.
  if (!ended)
    r.problems.push_back("programs that the " + stage + " started still ran " + std::to_string(int(timeout)) +
                         " s after it ended");
  return run;
}

// Compares every file of the archive with what is installed, byte for byte,
// reading the archive again through the same code as verify.
void CheckFiles(const std::string& installer, const InstallState& state, const std::vector<FileRecord>& records,
                const PrefixFolders& folders, const fs::path& drive_c, Report& r) {
  // These lists run parallel to `records`, and the index the reader passes to on_contents is used
  // for them as well.
  std::vector<std::string> paths(records.size());
  std::vector<fs::path> unix_paths(records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    std::string why_not;
    paths[i] = InstalledPathOf(records[i], state.settings, folders, why_not);
    if (paths[i].empty()) {
      // A record whose place cannot be worked out is counted apart and is neither right nor wrong.
      ++r.files_unchecked;
      continue;
    }
    unix_paths[i] = UnixPathOf(drive_c, paths[i]);
  }
  // The single installed file being compared. Pieces of one archive file must arrive together and
  // in order: a change of index closes the file, and coming back to it would start again at offset
  // 0.
  struct Open {
    int index = -1;
    int fd = -1;
    int64_t offset = 0;
    bool differs = false;
  } open_file;
  std::vector<char> differs(records.size(), 0);
  std::vector<unsigned char> buffer;
  // Closes the current comparison and keeps its result; with nothing open it does nothing, so it
  // can be called before the first file.
  auto finish = [&] {
    if (open_file.fd >= 0) {
      struct stat st;
      // Catches an installed file that goes on after the archive's contents end: 100 bytes
      // streamed against 120 on disk differ, although each piece matched.
      if (fstat(open_file.fd, &st) != 0 || st.st_size != open_file.offset) open_file.differs = true;
      close(open_file.fd);
    }
    if (open_file.index >= 0 && open_file.differs) differs[size_t(open_file.index)] = 1;
    open_file = Open();
  };
  // The second reading fills a state of its own, so the one from the first reading, which gave the
  // paths above, stays unchanged.
  InstallState again;
  InstallerContents c;
  c.state = &again;
  c.on_contents = [&](int index, std::span<const uint8_t> piece) {
    if (index != open_file.index) {
      finish();
      open_file.index = index;
      if (!unix_paths[size_t(index)].empty())
        open_file.fd = open(unix_paths[size_t(index)].c_str(), O_RDONLY | O_CLOEXEC);
      // Also set for records without a path, which does no harm: the final loop skips those before
      // it looks at the flag.
      if (open_file.fd < 0) open_file.differs = true;
    }
    // After the first difference the remaining pieces are passed over, as the verdict on this file
    // can no longer change.
    if (open_file.fd < 0 || open_file.differs) return;
    buffer.resize(piece.size());
    ssize_t n = pread(open_file.fd, buffer.data(), piece.size(), open_file.offset);
    // A short read is a difference too: the installed file ends before the archive's contents do.
    if (n != ssize_t(piece.size()) || std::memcmp(buffer.data(), piece.data(), piece.size()) != 0)
      open_file.differs = true;
    open_file.offset += int64_t(piece.size());
  };
  int fd = open(installer.c_str(), O_RDONLY | O_CLOEXEC);
  std::string what;
  FdImageFile file(fd);
  int code = fd >= 0 ? ReadInstaller(file, c, what) : -1;
  if (fd >= 0) close(fd);
  // No further index follows the last file, so it has to be closed here or its result would be
  // lost.
  finish();
  // After a broken reading the flags cover only part of the files, so one problem is reported
  // instead of a count that looks complete.
  if (code != 0) {
    r.file_problems.push_back("the archive could not be read again: " + what);
    return;
  }
  for (size_t i = 0; i < records.size(); ++i) {
    if (paths[i].empty()) continue;
    ++r.files_total;
    std::error_code ec;
    bool exists = fs::is_regular_file(unix_paths[i], ec);
    // An empty file streams no contents: only its being there and empty counts.
    if (!exists) {
      r.file_problems.push_back("missing: " + paths[i]);
    } else if (differs[i] || (c.header.file_sizes[i] == 0 && fs::file_size(unix_paths[i], ec) != 0)) {
      r.file_problems.push_back("differs from the archive: " + paths[i]);
    } else {
      ++r.files_right;
    }
  }
}

// The entry in the list of installed programs, in either registry view.
const RegistryKey* EntryOf(const Snapshot& s, const std::string& name) {
  // Keys of a snapshot are stored in lower case, hence Lower on the lookup. The result points into
  // the snapshot and is valid only as long as that is neither changed nor destroyed.
  for (const char* branch : {kUninstallBranch, kUninstallBranch32}) {
    auto it = s.keys.find(Lower(branch + name));
    if (it != s.keys.end()) return &it->second;
  }
  return nullptr;
}

// Accepts null, so the result of EntryOf can be passed on unchecked; a missing key, a missing
// value and an empty one all read as "". An empty `name` asks for the default value of the key.
std::string ValueText(const RegistryKey* key, const char* name) {
  if (!key) return "";
  auto it = key->values.find(Lower(name));
  return it == key->values.end() ? "" : TextData(it->second);
}

void ListAssociations(const Snapshot& after, const std::vector<Change>& made, Report& r) {
  for (const Change& c : made) {
    // Only keys that are new count, so an extension registered before the installation is not
    // listed even if its type changed.
    if (c.kind != Change::Kind::kAdded || c.item != Change::Item::kKey) continue;
    for (const char* classes : {"HKEY_LOCAL_MACHINE\\Software\\Classes\\", "HKEY_CURRENT_USER\\Software\\Classes\\"}) {
      const std::string prefix = Lower(classes);
      const std::string path = Lower(c.path);
      // Lets through keys directly below Classes that begin with a dot: `Classes\.abc` passes,
      // `Classes\.abc\ShellNew` and `Classes\abcfile` do not.
      if (path.rfind(prefix + ".", 0) != 0 || path.find('\\', prefix.size()) != std::string::npos) continue;
      AssociationSeen a;
      // Cut from the original path and not from the lower-case one, to show the extension as it
      // was written.
      a.extension = c.path.substr(prefix.size());
      auto key = after.keys.find(path);
      // The default value of the extension's key names the type, whose own key below the same root
      // holds the commands.
      a.type = key == after.keys.end() ? "" : ValueText(&key->second, "");
      if (!a.type.empty()) {
        const std::string type_key = prefix + Lower(a.type) + "\\shell";
        auto shell = after.keys.find(type_key);
        // The default value of `shell` names the preferred verb. With one, only
        // `shell\<verb>\command` is accepted; without one, the first command key met in the map is
        // taken.
        std::string verb = shell == after.keys.end() ? "" : ValueText(&shell->second, "");
        for (const auto& [k, v] : after.keys) {
          if (k.rfind(type_key + "\\", 0) != 0 || k.size() < 8 || k.compare(k.size() - 8, 8, "\\command") != 0) continue;
          if (!verb.empty() && k != type_key + "\\" + Lower(verb) + "\\command") continue;
          a.command = ValueText(&v, "");
          break;
        }
      }
      r.associations.push_back(a);
    }
  }
}

// The installer run with no switch in a fresh prefix, then its registered
// UninstallString: the default button pressed on every window, a picture of
// each (and of the background window) taken before.
void InteractivePass(Prefix& pages, const fs::path& folder, const std::string& setup, const std::string& key_name,
                     const std::string& screenshots, const std::string& display, double timeout, Report& r) {
  std::string error;
  WindowHelper helper;
  // The helper can only be started once the server runs; the short circuit also keeps the first
  // error.
  if (!pages.StartServer(error) ||
      !helper.Start(pages, std::string(kOwnFolderWindows) + "\\" + kHelperName, folder / "helper-pages.log", error)) {
    r.problems.push_back("the interactive pass could not start: " + error);
    return;
  }
  int shot = 0;
  Watch watch{helper, pages, r, "install", screenshots, display, &shot};
  // False when the run had to be stopped.
  auto run = [&](const std::string& command, const std::string& in) {
    std::set<long long> baseline = ProcessIds(helper);
    int pid = 0;
    if (!helper.Start(command, in, pid, error)) {
      // Returns true because nothing had to be stopped: the helper still works, and the pass goes
      // on to look for an uninstall entry.
      r.problems.push_back("the interactive pass could not start " + command + ": " + error);
      return true;
    }
    RunOutcome outcome = WatchRun(watch, pid, baseline, timeout);
    if (outcome.timed_out) {
      r.problems.push_back("the interactive " + watch.stage + " did not end within " + std::to_string(int(timeout)) +
                           " s; where it was: " + outcome.hung_at);
      return false;
    }
    WaitSettled(helper, baseline, timeout);
    return true;
  };
  if (!run("\"" + setup + "\"", kOwnFolderWindows)) return;
  std::string uninstall;
  for (const char* branch : {kUninstallBranch, kUninstallBranch32}) {
    Json key;
    // The helper is asked with the short root name: "HKEY_LOCAL_MACHINE\Software\..." becomes
    // "HKLM\Software\...".
    const std::string path = "HKLM" + std::string(branch).substr(std::strlen("HKEY_LOCAL_MACHINE"));
    // This prefix has no snapshot to look in, so the entry is read from the live registry.
    if (helper.Call("{\"cmd\":\"reg\",\"key\":" + JsonQuote(path + key_name) + "}", key, error))
      for (const Json& v : key["values"].items)
        if (Lower(v.Text("name")) == "uninstallstring") uninstall = v.Text("data");
    if (!uninstall.empty()) break;
  }
  // From here on boxes and pictures carry the new stage, while the picture count continues.
  watch.stage = "uninstall";
  // Started in the Windows folder, so that the uninstaller's working folder is not the one it has
  // to remove.
  if (!uninstall.empty()) run(uninstall, "C:\\windows");
}

void PrintAndWrite(const Report& r, const Options& options) {
  std::fputs(ReportText(r, isatty(STDOUT_FILENO)).c_str(), stdout);
  // Flushed so that the report is out before an error line about the JSON file can follow.
  std::fflush(stdout);
  if (!options.json.empty()) {
    std::ofstream out(options.json, std::ios::binary | std::ios::trunc);
    out << ReportJson(r);
    // Covers a file that could not be opened as well as a failed write; the exit code of the test
    // does not change.
    if (!out) Error("cannot write the report to " + options.json);
  }
}

}  // namespace

// Returns 0 when the test passed, 1 when it failed or could not be carried out, 2 when something
// it needs is missing or the --keep folder is already used, and 130 when interrupted. Returns
// through `finish` write the report; those with 2 and 130 print only errors.
int Test(const Options& options) {
  CatchInterrupts();
  const double started = Now();
  Report r;
  r.installer = options.args[0];
  Progress progress(options.quiet, r);
  auto finish = [&](int code) {
    r.seconds = Now() - started;
    PrintAndWrite(r, options);
    return code;
  };
  // The machine's Wine failed the run (a prefix that would not boot, a
  // server or helper that would not start): the report says what.
  auto fail = [&](const std::string& problem) {
    r.problems.push_back(problem);
    return finish(1);
  };

  // The archive first: a file that is no installer needs no Wine.
  InstallState state;
  InstallerContents contents;
  contents.state = &state;
  {
    int fd = open(r.installer.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      // The reason is taken before another call can change errno.
      const std::string reason = fd < 0 ? std::strerror(errno) : "not a file";
      if (fd >= 0) close(fd);
      r.problems.push_back("cannot open the installer: " + reason);
      return finish(1);
    }
    std::string what;
    FdImageFile file(fd);
    int code = ReadInstaller(file, contents, what);
    close(fd);
    // These three codes mean the file is no installer at all, and the test ends. Another nonzero
    // code marks a damaged installer, which is still run to see how it reacts.
    if (code == kNoInstallationData || code == kErrNewHeaderOffset || code == kErrSectionCount) {
      r.problems.push_back("not an installer: " + what);
      return finish(1);
    }
    if (code != 0)
      r.damage = "a damaged installer: " + what + " (error code " + std::to_string(code) + ", as verify reports it)";
    r.product = Utf8OfNarrow(state.settings.product_name);
    r.version = Utf8OfNarrow(state.settings.product_version);
  }

  const char* display = std::getenv("DISPLAY");
  // An empty DISPLAY counts as none, and the test then starts a display of its own.
  const bool own_display = !display || !*display;
  ToolProblems missing =
      CheckTools(own_display, !options.screenshots.empty(), state.settings.bitness == kBitness64);
  if (!missing.notes.empty()) {
    for (const std::string& note : missing.notes) Error("test needs Wine and a display: " + note);
    if (!missing.packages.empty()) {
      std::string list;
      for (const std::string& p : missing.packages) list += " " + p;
      Error("install them with: apt-get install" + list +
            (std::find(missing.packages.begin(), missing.packages.end(), "wine32:i386") != missing.packages.end()
                 ? " (after dpkg --add-architecture i386 and apt-get update)"
                 : ""));
    }
    return 2;
  }
  std::vector<unsigned char> helper_bytes;
  std::string error;
  // Looked for before a folder is created, so a missing helper leaves nothing to tidy up.
  if (!WindowHelperBytes(helper_bytes, error)) {
    Error(error);
    return 2;
  }

  // Declared outside the try block on purpose: objects in it are destroyed first, so the folder
  // goes only after the helper, the servers and the display that use it.
  FolderGuard folder;
  if (!options.keep.empty()) {
    folder.path = fs::absolute(options.keep);
    // Set before the check below, so that its early return cannot delete a folder the user chose.
    folder.keep = true;
    std::error_code ec;
    fs::create_directories(folder.path, ec);
    if (fs::exists(folder.path / "prefix")) {
      Error("--keep " + options.keep + " already holds a prefix of an earlier test; give an empty folder");
      return 2;
    }
  } else {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/orvanta-pack-test.XXXXXX";
    // mkdtemp writes the final name over the six X in place, so afterwards `pattern` holds the
    // folder's path.
    if (!mkdtemp(pattern.data())) {
      Error("cannot create a temporary folder: " + std::string(std::strerror(errno)));
      return 1;
    }
    folder.path = pattern;
  }
  r.folder = folder.path.string();
  if (!options.screenshots.empty()) {
    std::error_code ec;
    fs::create_directories(options.screenshots, ec);
  }

  const double timeout = options.timeout;
  const int bits = state.settings.bitness == kBitness64 ? 64 : 32;
  r.prefix_bits = bits;
  try {
    // Declared before the prefixes and the helper and so destroyed after them: the display
    // outlasts the programs that show windows on it.
    Display own;
    std::string display_name = own_display ? "" : display;
    // Disabling mscoree and mshtml keeps Wine from offering to install Mono and Gecko while it
    // boots, and without winemenubuilder no menu entries reach the host's desktop.
    std::vector<std::string> env = {"WINEDEBUG=-all", "WINEDLLOVERRIDES=mscoree,mshtml=;winemenubuilder.exe=d",
                                    // Wine's recycle bin and desktop data stay in the run's folder.
                                    "XDG_DATA_HOME=" + (folder.path / "xdg-data").string()};
    progress.Begin("preparing a " + std::to_string(bits) + "-bit Windows prefix in " + r.folder);
    if (own_display) {
      if (!own.Start(folder.path / "xvfb.log", error)) {
        return fail(error);
      }
      display_name = own.name();
    }
    // Added only now because the name of an own display is known after its start; the prefixes
    // below must be given the finished list.
    env.push_back("DISPLAY=" + display_name);
    Prefix prefix(folder.path / "prefix", env);
    const char* ready = std::getenv("ORVANTA_PACK_TEST_PREFIX");
    bool made = false;
    if (ready && *ready) {
      // The ready prefix is copied, not used in place, and only when its bitness fits: a 32-bit
      // one does not serve a 64-bit product. If it does not fit or the copy fails, a new prefix is
      // booted.
      Prefix probe_bits(ready, env);
      if (probe_bits.Bits() == bits) made = prefix.CopyFrom(ready, error);
      else if (!options.quiet)
        Error("$ORVANTA_PACK_TEST_PREFIX is not a " + std::to_string(bits) + "-bit prefix; booting a new one");
    }
    if (!made && !prefix.Boot(bits, 600, error)) {
      return fail(error);
    }
    fs::path own_folder = prefix.drive_c() / kOwnFolder;
    std::error_code ec;
    fs::create_directories(own_folder, ec);
    const std::string setup_name = fs::path(r.installer).filename().string();
    fs::copy_file(r.installer, own_folder / setup_name, fs::copy_options::overwrite_existing, ec);
    {
      // The braces close the stream, so the helper is written out before the prefix is copied or
      // Wine starts it.
      std::ofstream out(own_folder / kHelperName, std::ios::binary);
      out.write(reinterpret_cast<const char*>(helper_bytes.data()), std::streamsize(helper_bytes.size()));
    }
    std::optional<Prefix> pages;
    if (!options.screenshots.empty()) {
      // The interactive pass gets the same fresh prefix: a copy made while
      // no server writes to it.
      prefix.WaitServerEnd(60);
      pages.emplace(folder.path / "prefix-pages", env);
      // The copy already holds the installer and the helper, so the same Windows paths are valid
      // in both prefixes.
      if (RunProgram({"cp", "-a", "--", prefix.path().string(), pages->path().string()}, {}, 300) != 0) {
        return fail("copying the prefix for the interactive pass failed");
      }
    }
    if (!prefix.StartServer(error)) {
      return fail(error);
    }
    // Declared after the prefix it runs in, so it is destroyed before it.
    WindowHelper helper;
    if (!helper.Start(prefix, std::string(kOwnFolderWindows) + "\\" + kHelperName, folder.path / "helper.log", error)) {
      return fail(error);
    }
    progress.End("prefix");

    progress.Begin("snapshot of the fresh prefix");
    Snapshot before, installed, after;
    // Server and helper are running by now, so what their start changes belongs to the first
    // snapshot and does not show up as made by the installer.
    if (!TakeSnapshot(prefix, nullptr, before, error)) {
      return fail(error);
    }
    progress.End("snapshot");

    progress.Begin("silent installation");
    const std::string setup = std::string(kOwnFolderWindows) + "\\" + setup_name;
    r.install_command = "\"" + setup + "\" /a";
    r.install = RunSilently(helper, prefix, r, "installation", r.install_command, kOwnFolderWindows, timeout, nullptr);
    // RunSilently has already put the reason into the problems, so only the stage is closed here.
    if (!r.install.ran || r.install.timed_out) {
      progress.End("installation");
      return finish(1);
    }
    progress.End("installation");
    // A damaged installer ends the test here with 1 whatever it did; what remains to be told is
    // whether it noticed the damage itself.
    if (!r.damage.empty()) {
      r.problems.push_back(r.damage);
      int code = -1;
      // The last box with a code wins: codes -1, 27 and -1 leave 27, and -1 remains only if no box
      // showed one.
      for (const BoxSeen& b : r.boxes) code = b.error_code >= 0 ? b.error_code : code;
      r.problems.push_back(code >= 0 ? "the installer showed the corrupt-installer message with error code " +
                                           std::to_string(code) + " and ended with exit code " +
                                           std::to_string(r.install.exit_code)
                                     : "the installer ended with exit code " + std::to_string(r.install.exit_code) +
                                           " without the corrupt-installer message");
      return finish(1);
    }

    progress.Begin("files and what the installation made");
    if (!TakeSnapshot(prefix, &before, installed, error)) {
      return fail(error);
    }
    r.made = Compare(before, installed);
    // A failure code together with no change at all is read as a refusal. If something did change,
    // the test goes on, and the exit code becomes a problem in the verdict.
    if (r.install.exit_code != 0 && r.made.empty()) {
      r.problems.push_back(
          "the installer ended with exit code " + std::to_string(r.install.exit_code) +
          " and changed nothing: it refused to install in this prefix (a requirement of the product such as the "
          "Windows version, the bitness, administrator rights, a master product or a single running copy" +
          (r.boxes.empty() ? std::string("; in automatic mode it says nothing") : "; see the box it showed") +
          "), or it was cancelled");
      progress.End("check");
      return finish(1);
    }
    const std::string key_name = Utf8OfNarrow(state.settings.uninstall_key_name.empty()
                                                  ? state.settings.product_name
                                                  : state.settings.uninstall_key_name);
    // Points into `installed`, which must therefore stay as it is; the last snapshot goes into
    // `after`.
    const RegistryKey* entry = EntryOf(installed, key_name);
    PrefixFolders folders;
    // The installation folder is sought in three steps: the entry's InstallLocation, then the
    // place of a new uninstall.dat, then the product's default folder.
    folders.install = ValueText(entry, "InstallLocation");
    if (folders.install.empty()) {
      const std::string subdir = Lower(Utf8OfNarrow(state.settings.uninstall_subdir));
      for (const Change& c : r.made) {
        const std::string p = Lower(c.path);
        const std::string tail = (subdir.empty() ? "" : "\\" + subdir) + "\\uninstall.dat";
        if (c.kind == Change::Kind::kAdded && p.size() > tail.size() &&
            p.compare(p.size() - tail.size(), tail.size(), tail) == 0)
          folders.install = c.path.substr(0, c.path.size() - tail.size());
      }
    }
    if (folders.install.empty()) {
      std::string dir = Utf8OfNarrow(state.settings.default_install_dir);
      if (dir.empty()) dir = r.product;
      // "D:\Demo" is taken as it stands, while "Acme\Demo" is placed below the program files
      // folder.
      const bool absolute = dir.size() > 2 && dir[1] == ':';
      folders.install =
          absolute ? dir : (bits == 64 && state.settings.bitness != kBitness64 ? "C:\\Program Files (x86)\\"
                                                                              : "C:\\Program Files\\") + dir;
    }
    folders.system = bits == 64 && state.settings.bitness != kBitness64 ? "C:\\windows\\syswow64" : "C:\\windows\\system32";
    folders.fonts = "C:\\windows\\Fonts";
    r.install_folder = folders.install;
    // Skipped after a failure code, since each file not installed would otherwise add a line of
    // its own to a failure already reported.
    if (r.install.exit_code == 0) CheckFiles(r.installer, state, contents.files, folders, prefix.drive_c(), r);
    for (const Change& c : r.made) {
      if (c.kind != Change::Kind::kAdded || c.item != Change::Item::kFile) continue;
      const std::string p = Lower(c.path);
      if (p.size() < 4 || p.compare(p.size() - 4, 4, ".lnk") != 0) continue;
      ShortcutSeen s;
      s.path = c.path;
      Json answer;
      if (helper.Call("{\"cmd\":\"shortcut\",\"path\":" + JsonQuote(c.path) + "}", answer, error)) {
        s.target = answer.Text("target");
        s.arguments = answer.Text("arguments");
        s.working_folder = answer.Text("working_folder");
      } else {
        // An unreadable shortcut stays in the list with the reason in place of its target.
        s.target = "(unreadable: " + error + ")";
      }
      r.shortcuts.push_back(s);
    }
    ListAssociations(installed, r.made, r);
    if (entry) {
      r.entry_key = entry->path;
      // The map's key is in lower case, so the name shown is the one stored with the value.
      for (const auto& [name, value] : entry->values) r.entry_values.emplace_back(value.name, ShownData(value));
    }
    progress.End("check");

    const Permanent permanent = DeclaredPermanent(state, contents.files, folders);
    const std::string quiet = ValueText(entry, "QuietUninstallString");
    // Without a command there is nothing to run, but the test goes on: the last snapshot then
    // lists what the installation made as left behind.
    if (quiet.empty()) {
      r.problems.push_back(
          entry ? "the entry " + entry->path + " has no QuietUninstallString: the product cannot be removed silently"
                : std::string("the installation registered no entry \"") + key_name +
                      "\" in the list of installed programs, so there is no uninstaller to run" +
                      (Has(state.settings.product_flags, Pf::kUninstallSupport) ? ""
                                                                                 : " (the product has no uninstall support)"));
    } else {
      progress.Begin("silent uninstallation");
      r.uninstall_command = quiet;
      r.uninstall = RunSilently(helper, prefix, r, "uninstallation", quiet, "C:\\windows", timeout,
                                &r.self_removal_waited);
      // The server has been stopped by now, so no further snapshot can be taken.
      if (r.uninstall.timed_out) {
        progress.End("uninstallation");
        return finish(1);
      }
      progress.End("uninstallation");
    }

    progress.Begin("snapshot after the uninstallation");
    if (!TakeSnapshot(prefix, &installed, after, error)) {
      return fail(error);
    }
    // Compared with the fresh prefix, not with the installed state, so things the uninstaller
    // itself created count as left behind too.
    r.leftovers = Compare(before, after);
    r.compared = true;
    MarkPermanent(r.leftovers, permanent);
    MarkPermanent(r.made, permanent);
    // The shortcuts were listed before the marks existed, so each takes its mark from the change
    // with the same path.
    for (ShortcutSeen& s : r.shortcuts)
      for (const Change& c : r.made)
        if (c.path == s.path) s.permanent = c.permanent;
    progress.End("difference");

    if (pages) {
      // The first prefix is shut down before the second starts, as both use the same display and
      // its windows could otherwise get into the pictures.
      helper.Stop();
      prefix.StopServer();
      progress.Begin("interactive pass with screenshots");
      InteractivePass(*pages, folder.path, setup, key_name, options.screenshots, display_name, timeout, r);
      progress.End("screenshots");
    }
  } catch (const InterruptedError&) {
    // The destructors have stopped the servers and the display.
    Error("interrupted; the servers and the display it started are stopped");
    // 128 plus 2, the number of SIGINT, as shells report an interrupted program.
    return 130;
  }

  // The verdict.
  if (r.install.exit_code != 0)
    r.problems.insert(r.problems.begin(), "the installation ended with exit code " + std::to_string(r.install.exit_code) +
                                              " (see Install.LOG in the installation folder)");
  if (!r.file_problems.empty())
    r.problems.push_back(std::to_string(r.file_problems.size()) + " of the archive's files are not installed as stored");
  if (r.uninstall.ran && r.uninstall.exit_code != 0)
    r.problems.push_back("the uninstallation ended with exit code " + std::to_string(r.uninstall.exit_code));
  int left = 0;
  // Adds 1 for each change not marked permanent; the marked ones stay in the report without
  // failing the test.
  for (const Change& c : r.leftovers) left += !c.permanent;
  if (left)
    r.problems.push_back(std::to_string(left) + " thing" + (left == 1 ? " was" : "s were") +
                         " left behind that the product does not declare permanent");
  // The last problems must be in the report before this, because `passed` is asked here, ahead of
  // the printing in `finish`.
  return finish(r.passed() ? 0 : 1);
}

}  // namespace orv::cli
