// uiprobe: drives the windows of other Win32 processes for the end-to-end
// tests, from inside the Wine prefix under test.
//
// Every Wine process start costs seconds, so the tests start one probe per
// prefix in server mode and keep it for a whole scenario:
//
//   uiprobe serve            one request per line on stdin, one answer per
//                            line on stdout, until end of input or "quit"
//   uiprobe <command> [name=value]...
//                            the same commands once, for manual use; the
//                            answer is printed and the exit code is 0 when
//                            it says "ok":true
//
// Requests are JSON objects with a "cmd" member and flat arguments (strings,
// numbers, booleans); a number may also be given as a decimal or 0x text.
// Answers are JSON objects on one line, always with "ok"; a failed request has
// "ok":false and an "error" text that says what was asked for. When a request
// carries a "seq" member, the answer repeats it, so that the caller can tell a
// stale answer from the one it waits for. Answers are plain ASCII: every
// character outside it is written as a \u escape of its UTF-16 unit.
//
// Commands (times in milliseconds):
//   ping                                  -> pid of the probe
//   start cmdline [cwd] [app] [env]       -> pid, tid; the command line is
//        passed to CreateProcessW verbatim. wine's own argument handling
//        re-quotes arguments, which breaks switches such as /d:"C:\x".
//        env: NAME=value lines (separated by "\n") added to the
//        environment the program inherits.
//   wait pid [timeout_ms]                 -> exit_code (timeout 0 = poll)
//   kill pid [exit_code]                  -> TerminateProcess, then waits
//   processes                             -> every process: pid, parent, exe
//   windows [pid] [all]                   -> top-level windows (visible ones
//        unless all is true): hwnd, pid, class, title, visible, enabled
//   wait_window [pid] [title] [class] [timeout_ms]
//                                         -> the first visible top-level
//        window that matches; fails early when the process ends first
//   wait_gone hwnd [timeout_ms]           -> waits until the window is
//        destroyed or hidden
//   dump hwnd                             -> the window and every descendant
//        control: hwnd, parent, id, class, text, style, visible, enabled,
//        checked (buttons)
//   layout hwnd [cells] [grid] [dpi_change]
//                                         -> the window measured from inside
//        its own process (uiprobe_hook.cpp): its DPI, client size and
//        dialog base units, and per control its rectangle, font, text
//        extent and the room it gives the text; cells (control ids,
//        separated by commas) adds the median colours of grid x grid cells
//        (default 4) of those controls' pixels; dpi_change first sends the
//        window WM_DPICHANGED for that DPI, as a move to another screen would
//   click hwnd (id | caption) [method] [force]
//        presses a button of a dialog: method "bm_click" posts BM_CLICK to
//        the button (toggles check boxes as a user's click would),
//        "command" posts WM_COMMAND(id, BN_CLICKED) to the dialog; "auto"
//        (the default) uses BM_CLICK when the control exists, else
//        WM_COMMAND. Message-box buttons are IDOK 1, IDCANCEL 2, IDABORT 3,
//        IDRETRY 4, IDIGNORE 5, IDYES 6, IDNO 7. A disabled button is refused
//        unless force is true.
//   set_text hwnd [id] text               -> WM_SETTEXT to the control id of
//        the dialog hwnd (or to hwnd itself without id)
//   type hwnd [id] text                   -> posts one WM_CHAR per UTF-16 unit
//        to the control, as typing would (so the control's limits apply),
//        then answers the control's text once it has stopped changing
//   text hwnd [timeout_ms]                -> the window's text by WM_GETTEXT
//        sent with that limit (default 2000); "timed_out":true when the
//        window did not answer in time (ok stays true)
//   select hwnd id index                  -> selects entry index of the list
//        box id of the dialog hwnd and tells the dialog, as a user's click
//        would (LBN_SELCHANGE); answers the selected entry's text
//   close hwnd                            -> posts WM_CLOSE
//   clipboard                             -> text: the clipboard's text
//        (empty when it holds none)
//   reg key [view]                        -> values (name, type, data) and
//        subkeys of a registry key such as HKLM\Software\X; view 64 reads
//        the 64-bit view of a 64-bit system
//   shortcut path                         -> target, arguments, working
//        folder, icon (location and index) and show command of a shell
//        link, read through IShellLinkW as the shell reads it
//   quit                                  -> ends server mode
//
// Messages are posted, not sent, wherever the receiver may open a modal
// window in response: a sent message would not return until that window
// closed, and the probe would hang.
#include <windows.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <map>
#include <string>
#include <vector>

#include "probe_json.h"
#include "uiprobe_hook.h"

namespace orv {
namespace {

constexpr DWORD kDefaultTimeoutMs = 30000;
constexpr DWORD kPollMs = 50;
// Bound for every message sent to another process's window, so that a hung
// program cannot hang the probe.
constexpr UINT kSendTimeoutMs = 5000;

// ---------------------------------------------------------------- text

std::wstring Utf8ToWide(const std::string& text) {
  if (text.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring out(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n);
  return out;
}

std::string WideToUtf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring Format(const wchar_t* format, ...) {
  wchar_t buffer[2048];
  va_list args;
  va_start(args, format);
  _vsnwprintf(buffer, 2047, format, args);
  va_end(args);
  buffer[2047] = L'\0';
  return buffer;
}

// A caption compared the way a user reads it: "&Next >" matches "Next >".
std::wstring WithoutMnemonics(const std::wstring& text) {
  std::wstring out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'&') {
      if (i + 1 < text.size() && text[i + 1] == L'&') {
        out += L'&';
        ++i;
      }
      continue;
    }
    out += text[i];
  }
  return out;
}

// ---------------------------------------------------------------- JSON (reading)

struct JsonValue {
  enum Kind { kNull, kBool, kNumber, kString } kind = kNull;
  bool boolean = false;
  double number = 0;
  std::wstring text;
};

using Request = std::map<std::string, JsonValue>;

// Parses a flat JSON object: string, number, true, false and null members.
class RequestParser {
 public:
  explicit RequestParser(const std::string& line) : s_(line) {}

  bool Parse(Request* out, std::string* error) {
    SkipBlanks();
    if (!Eat('{')) return Fail("expected '{'", error);
    SkipBlanks();
    if (Eat('}')) return End(error);
    for (;;) {
      SkipBlanks();
      std::wstring key;
      if (!ParseString(&key)) return Fail("expected a member name", error);
      SkipBlanks();
      if (!Eat(':')) return Fail("expected ':'", error);
      SkipBlanks();
      JsonValue value;
      if (!ParseValue(&value)) return Fail("expected a string, number, true, false or null", error);
      (*out)[WideToUtf8(key)] = value;
      SkipBlanks();
      if (Eat(',')) continue;
      if (Eat('}')) return End(error);
      return Fail("expected ',' or '}'", error);
    }
  }

 private:
  bool End(std::string* error) {
    SkipBlanks();
    return pos_ == s_.size() || Fail("text after the object", error);
  }
  bool Fail(const char* what, std::string* error) {
    *error = std::string(what) + " at offset " + std::to_string(pos_);
    return false;
  }
  void SkipBlanks() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\r' || s_[pos_] == '\n')) ++pos_;
  }
  bool Eat(char c) {
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool EatWord(const char* word) {
    size_t n = strlen(word);
    if (s_.compare(pos_, n, word) != 0) return false;
    pos_ += n;
    return true;
  }
  bool ParseValue(JsonValue* value) {
    if (pos_ >= s_.size()) return false;
    char c = s_[pos_];
    if (c == '"') {
      value->kind = JsonValue::kString;
      return ParseString(&value->text);
    }
    if (EatWord("true")) {
      value->kind = JsonValue::kBool;
      value->boolean = true;
      return true;
    }
    if (EatWord("false")) {
      value->kind = JsonValue::kBool;
      return true;
    }
    if (EatWord("null")) return true;
    size_t start = pos_;
    while (pos_ < s_.size() && strchr("+-0123456789.eE", s_[pos_])) ++pos_;
    if (start == pos_) return false;
    value->kind = JsonValue::kNumber;
    value->number = strtod(s_.substr(start, pos_ - start).c_str(), nullptr);
    return true;
  }
  // \u escapes are taken as UTF-16 units, so surrogate pairs pass through;
  // unescaped bytes are UTF-8.
  bool ParseString(std::wstring* out) {
    if (!Eat('"')) return false;
    std::string raw;
    auto flush = [&] {
      *out += Utf8ToWide(raw);
      raw.clear();
    };
    while (pos_ < s_.size()) {
      char c = s_[pos_++];
      if (c == '"') {
        flush();
        return true;
      }
      if (c != '\\') {
        raw += c;
        continue;
      }
      if (pos_ >= s_.size()) return false;
      char e = s_[pos_++];
      switch (e) {
        case '"': raw += '"'; break;
        case '\\': raw += '\\'; break;
        case '/': raw += '/'; break;
        case 'b': raw += '\b'; break;
        case 'f': raw += '\f'; break;
        case 'n': raw += '\n'; break;
        case 'r': raw += '\r'; break;
        case 't': raw += '\t'; break;
        case 'u': {
          if (pos_ + 4 > s_.size()) return false;
          char* end = nullptr;
          std::string hex = s_.substr(pos_, 4);
          unsigned long unit = strtoul(hex.c_str(), &end, 16);
          if (end != hex.c_str() + 4) return false;
          pos_ += 4;
          flush();
          *out += wchar_t(unit);
          break;
        }
        default: return false;
      }
    }
    return false;
  }

  const std::string& s_;
  size_t pos_ = 0;
};

// ---------------------------------------------------------------- requests

class Args {
 public:
  explicit Args(const Request& request) : request_(request) {}

  bool Has(const char* name) const {
    auto it = request_.find(name);
    return it != request_.end() && it->second.kind != JsonValue::kNull;
  }
  std::wstring Text(const char* name, const std::wstring& fallback = L"") const {
    auto it = request_.find(name);
    if (it == request_.end()) return fallback;
    if (it->second.kind == JsonValue::kString) return it->second.text;
    if (it->second.kind == JsonValue::kNumber) return std::to_wstring((long long)it->second.number);
    return fallback;
  }
  // Numbers may arrive as JSON numbers or, from the one-shot form, as text
  // ("123" or "0x1F").
  bool Number(const char* name, unsigned long long* out) const {
    auto it = request_.find(name);
    if (it == request_.end()) return false;
    if (it->second.kind == JsonValue::kNumber) {
      if (it->second.number < 0) {
        *out = (unsigned long long)(long long)it->second.number;
      } else {
        *out = (unsigned long long)it->second.number;
      }
      return true;
    }
    if (it->second.kind != JsonValue::kString || it->second.text.empty()) return false;
    wchar_t* end = nullptr;
    *out = wcstoull(it->second.text.c_str(), &end, 0);
    return *end == L'\0';
  }
  unsigned long long Number(const char* name, unsigned long long fallback) const {
    unsigned long long value;
    return Number(name, &value) ? value : fallback;
  }
  bool Flag(const char* name) const {
    auto it = request_.find(name);
    if (it == request_.end()) return false;
    if (it->second.kind == JsonValue::kBool) return it->second.boolean;
    if (it->second.kind == JsonValue::kNumber) return it->second.number != 0;
    if (it->second.kind == JsonValue::kString) {
      const std::wstring& t = it->second.text;
      return t == L"1" || t == L"true" || t == L"yes";
    }
    return false;
  }

 private:
  const Request& request_;
};

std::string Failure(const std::wstring& error) { return JsonObject().AddBool("ok", false).Add("error", error).Text(); }

JsonObject Success() {
  JsonObject answer;
  answer.AddBool("ok", true);
  return answer;
}

// ---------------------------------------------------------------- windows

std::wstring ClassOf(HWND hwnd) {
  wchar_t name[256] = L"";
  GetClassNameW(hwnd, name, 256);
  return name;
}

// The text a control holds. WM_GETTEXT is marshalled across processes (the
// plain GetWindowText of another process's control reads only the cached
// caption), and the timeout keeps a hung program from hanging the probe.
std::wstring TextOf(HWND hwnd) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs, &length)) {
    wchar_t cached[1024] = L"";
    InternalGetWindowText(hwnd, cached, 1024);
    return cached;
  }
  std::vector<wchar_t> buffer(length + 2, L'\0');
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutW(hwnd, WM_GETTEXT, buffer.size(), LPARAM(buffer.data()), SMTO_ABORTIFHUNG, kSendTimeoutMs,
                           &copied)) {
    return std::wstring();
  }
  return std::wstring(buffer.data(), copied < buffer.size() ? copied : buffer.size() - 1);
}

DWORD ProcessOf(HWND hwnd) {
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  return pid;
}

JsonObject DescribeWindow(HWND hwnd) {
  JsonObject info = Success();
  info.Add("hwnd", hwnd)
      .Add("pid", ProcessOf(hwnd))
      .Add("class", ClassOf(hwnd))
      .Add("title", TextOf(hwnd))
      .AddBool("visible", IsWindowVisible(hwnd))
      .AddBool("enabled", IsWindowEnabled(hwnd))
      .Add("style", (unsigned long long)(DWORD)GetWindowLongW(hwnd, GWL_STYLE))
      .Add("owner", GetWindow(hwnd, GW_OWNER));
  return info;
}

std::string DescribeWindowShort(HWND hwnd) {
  return JsonObject()
      .Add("hwnd", hwnd)
      .Add("pid", ProcessOf(hwnd))
      .Add("class", ClassOf(hwnd))
      .Add("title", TextOf(hwnd))
      .AddBool("visible", IsWindowVisible(hwnd))
      .AddBool("enabled", IsWindowEnabled(hwnd))
      .Text();
}

struct WindowFilter {
  DWORD pid;  // 0: every process
  bool include_hidden;
  std::vector<HWND> found;
};

BOOL CALLBACK CollectTopLevel(HWND hwnd, LPARAM param) {
  auto* filter = reinterpret_cast<WindowFilter*>(param);
  if (filter->pid != 0 && ProcessOf(hwnd) != filter->pid) return TRUE;
  if (!filter->include_hidden && !IsWindowVisible(hwnd)) return TRUE;
  filter->found.push_back(hwnd);
  return TRUE;
}

BOOL CALLBACK CollectChild(HWND hwnd, LPARAM param) {
  reinterpret_cast<std::vector<HWND>*>(param)->push_back(hwnd);
  return TRUE;
}

std::vector<HWND> TopLevelWindows(DWORD pid, bool include_hidden) {
  WindowFilter filter{pid, include_hidden, {}};
  EnumWindows(CollectTopLevel, LPARAM(&filter));
  return filter.found;
}

// Every descendant, depth first, in z-order (the dialog's tab order).
std::vector<HWND> Descendants(HWND parent) {
  std::vector<HWND> found;
  EnumChildWindows(parent, CollectChild, LPARAM(&found));
  return found;
}

bool IsButton(HWND hwnd) { return _wcsicmp(ClassOf(hwnd).c_str(), L"Button") == 0; }

std::string DescribeControl(HWND hwnd) {
  JsonObject info;
  info.Add("hwnd", hwnd)
      .Add("parent", GetParent(hwnd))
      .Add("id", (long long)GetDlgCtrlID(hwnd))
      .Add("class", ClassOf(hwnd))
      .Add("text", TextOf(hwnd))
      .Add("style", (unsigned long long)(DWORD)GetWindowLongW(hwnd, GWL_STYLE))
      .AddBool("visible", IsWindowVisible(hwnd))
      .AddBool("enabled", IsWindowEnabled(hwnd));
  if (IsButton(hwnd)) {
    DWORD_PTR state = 0;
    SendMessageTimeoutW(hwnd, BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs, &state);
    info.Add("checked", (long long)state);
  }
  return info.Text();
}

bool GetWindowArg(const Args& args, const char* name, HWND* out, std::string* failure) {
  unsigned long long value = 0;
  if (!args.Number(name, &value)) {
    *failure = Failure(Format(L"missing or malformed \"%hs\" (a window handle)", name));
    return false;
  }
  *out = HWND(uintptr_t(value));
  if (!IsWindow(*out)) {
    *failure = Failure(Format(L"window %llu does not exist", value));
    return false;
  }
  return true;
}

// The control of a dialog named by id or by caption.
HWND FindControl(HWND dialog, const Args& args, std::wstring* what) {
  unsigned long long id = 0;
  if (args.Number("id", &id)) {
    *what = Format(L"control id %llu", id);
    for (HWND child : Descendants(dialog)) {
      if ((unsigned long long)(unsigned)GetDlgCtrlID(child) == (id & 0xFFFFFFFF)) return child;
    }
    return nullptr;
  }
  std::wstring caption = args.Text("caption");
  *what = L"control captioned \"" + caption + L"\"";
  for (HWND child : Descendants(dialog)) {
    std::wstring text = TextOf(child);
    if (text == caption || WithoutMnemonics(text) == caption) return child;
  }
  return nullptr;
}

// The window "hwnd", or its control named by "id" when one is given.
bool GetTargetArg(const Args& args, HWND* out, std::string* failure) {
  if (!GetWindowArg(args, "hwnd", out, failure)) return false;
  if (!args.Has("id")) return true;
  std::wstring what;
  HWND control = FindControl(*out, args, &what);
  if (!control) {
    *failure = Failure(L"no " + what + Format(L" in window %llu", (unsigned long long)(uintptr_t)*out));
    return false;
  }
  *out = control;
  return true;
}

// ---------------------------------------------------------------- the probe

class Probe {
 public:
  ~Probe() {
    for (auto& entry : processes_) CloseHandle(entry.second);
  }

  std::string Handle(const Request& request) {
    Args args(request);
    std::wstring cmd = args.Text("cmd");
    if (cmd == L"ping") return Success().Add("pid", GetCurrentProcessId()).Text();
    if (cmd == L"start") return Start(args);
    if (cmd == L"wait") return Wait(args);
    if (cmd == L"kill") return Kill(args);
    if (cmd == L"processes") return Processes();
    if (cmd == L"windows") return Windows(args);
    if (cmd == L"wait_window") return WaitWindow(args);
    if (cmd == L"wait_gone") return WaitGone(args);
    if (cmd == L"dump") return Dump(args);
    if (cmd == L"layout") return Layout(args);
    if (cmd == L"click") return Click(args);
    if (cmd == L"set_text") return SetText(args);
    if (cmd == L"type") return Type(args);
    if (cmd == L"select") return Select(args);
    if (cmd == L"text") return WindowTextWithin(args);
    if (cmd == L"close") return Close(args);
    if (cmd == L"clipboard") return Clipboard();
    if (cmd == L"reg") return Registry(args);
    if (cmd == L"shortcut") return Shortcut(args);
    if (cmd == L"quit") {
      quit_ = true;
      return Success().Text();
    }
    return Failure(L"unknown command \"" + cmd + L"\"");
  }

  bool quit() const { return quit_; }

 private:
  std::string Start(const Args& args) {
    std::wstring command_line = args.Text("cmdline");
    if (command_line.empty()) return Failure(L"start needs \"cmdline\"");
    std::wstring cwd = args.Text("cwd");
    std::wstring app = args.Text("app");
    std::vector<wchar_t> buffer(command_line.begin(), command_line.end());
    buffer.push_back(L'\0');  // CreateProcessW may write into the command line
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    // The environment block: the probe's own with the given variables.
    std::vector<wchar_t> environment;
    std::wstring env = args.Text("env");
    if (!env.empty()) {
      std::map<std::wstring, std::wstring> values;
      if (wchar_t* block = GetEnvironmentStringsW()) {
        for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
          std::wstring line = p;
          size_t eq = line.find(L'=', 1);
          if (eq != std::wstring::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
        }
        FreeEnvironmentStringsW(block);
      }
      for (size_t start = 0; start < env.size();) {
        size_t end = env.find(L'\n', start);
        if (end == std::wstring::npos) end = env.size();
        std::wstring line = env.substr(start, end - start);
        size_t eq = line.find(L'=');
        if (eq != std::wstring::npos && eq > 0) values[line.substr(0, eq)] = line.substr(eq + 1);
        start = end + 1;
      }
      for (const auto& [name, value] : values) {
        std::wstring line = name + L"=" + value;
        environment.insert(environment.end(), line.begin(), line.end());
        environment.push_back(L'\0');
      }
      environment.push_back(L'\0');
    }
    if (!CreateProcessW(app.empty() ? nullptr : app.c_str(), buffer.data(), nullptr, nullptr, FALSE,
                        environment.empty() ? 0 : CREATE_UNICODE_ENVIRONMENT,
                        environment.empty() ? nullptr : environment.data(), cwd.empty() ? nullptr : cwd.c_str(),
                        &startup, &info)) {
      DWORD error = GetLastError();
      return Failure(Format(L"CreateProcessW failed with error %lu for command line: ", error) + command_line);
    }
    CloseHandle(info.hThread);
    processes_[info.dwProcessId] = info.hProcess;
    return Success().Add("pid", info.dwProcessId).Add("tid", info.dwThreadId).Text();
  }

  // The handle of a process: kept for the processes this probe started, so
  // that the exit code stays readable after the process has ended.
  HANDLE ProcessHandle(DWORD pid) {
    auto it = processes_.find(pid);
    if (it != processes_.end()) return it->second;
    HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, pid);
    if (h) processes_[pid] = h;
    return h;
  }

  bool GetPid(const Args& args, DWORD* pid, std::string* failure) {
    unsigned long long value = 0;
    if (!args.Number("pid", &value) || value == 0) {
      *failure = Failure(L"missing or malformed \"pid\"");
      return false;
    }
    *pid = DWORD(value);
    return true;
  }

  std::string Wait(const Args& args) {
    DWORD pid;
    std::string failure;
    if (!GetPid(args, &pid, &failure)) return failure;
    DWORD timeout = DWORD(args.Number("timeout_ms", kDefaultTimeoutMs));
    HANDLE h = ProcessHandle(pid);
    if (!h) return Failure(Format(L"process %lu is unknown (error %lu)", pid, GetLastError()));
    DWORD result = WaitForSingleObject(h, timeout);
    if (result == WAIT_TIMEOUT) {
      return JsonObject()
          .AddBool("ok", false)
          .AddBool("running", true)
          .Add("error", Format(L"timed out after %lu ms waiting for process %lu to end", timeout, pid))
          .Text();
    }
    DWORD code = 0;
    GetExitCodeProcess(h, &code);
    return Success().Add("pid", pid).Add("exit_code", code).Text();
  }

  std::string Kill(const Args& args) {
    DWORD pid;
    std::string failure;
    if (!GetPid(args, &pid, &failure)) return failure;
    HANDLE h = ProcessHandle(pid);
    if (!h) return Failure(Format(L"process %lu is unknown (error %lu)", pid, GetLastError()));
    if (WaitForSingleObject(h, 0) == WAIT_OBJECT_0) return Success().AddBool("was_running", false).Text();
    if (!TerminateProcess(h, UINT(args.Number("exit_code", 1)))) {
      return Failure(Format(L"TerminateProcess(%lu) failed with error %lu", pid, GetLastError()));
    }
    if (WaitForSingleObject(h, 10000) != WAIT_OBJECT_0) {
      return Failure(Format(L"process %lu still runs 10000 ms after TerminateProcess", pid));
    }
    return Success().AddBool("was_running", true).Text();
  }

  std::string Processes() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return Failure(Format(L"CreateToolhelp32Snapshot failed: %lu", GetLastError()));
    std::vector<std::string> items;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
      items.push_back(JsonObject()
                          .Add("pid", entry.th32ProcessID)
                          .Add("parent", entry.th32ParentProcessID)
                          .Add("exe", entry.szExeFile)
                          .Text());
    }
    CloseHandle(snapshot);
    return Success().AddRaw("processes", JsonArray(items)).Text();
  }

  std::string Windows(const Args& args) {
    std::vector<std::string> items;
    for (HWND hwnd : TopLevelWindows(DWORD(args.Number("pid", 0ull)), args.Flag("all"))) {
      items.push_back(DescribeWindowShort(hwnd));
    }
    return Success().AddRaw("windows", JsonArray(items)).Text();
  }

  std::string WaitWindow(const Args& args) {
    DWORD pid = DWORD(args.Number("pid", 0ull));
    bool by_title = args.Has("title");
    bool by_class = args.Has("class");
    std::wstring title = args.Text("title");
    std::wstring class_name = args.Text("class");
    DWORD timeout = DWORD(args.Number("timeout_ms", kDefaultTimeoutMs));
    HANDLE process = pid ? ProcessHandle(pid) : nullptr;
    std::wstring what = L"a visible window";
    if (pid) what += Format(L" of process %lu", pid);
    if (by_class) what += L" of class \"" + class_name + L"\"";
    if (by_title) what += L" titled \"" + title + L"\"";
    DWORD start = GetTickCount();
    for (;;) {
      for (HWND hwnd : TopLevelWindows(pid, false)) {
        if (by_class && ClassOf(hwnd) != class_name) continue;
        if (by_title && TextOf(hwnd) != title) continue;
        return DescribeWindow(hwnd).Text();
      }
      if (process && WaitForSingleObject(process, 0) == WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(process, &code);
        return JsonObject()
            .AddBool("ok", false)
            .AddBool("exited", true)
            .Add("exit_code", code)
            .Add("error", Format(L"process %lu ended with exit code %lu before showing ", pid, code) + what)
            .Text();
      }
      if (GetTickCount() - start >= timeout) break;
      Sleep(kPollMs);
    }
    std::vector<std::string> seen;
    for (HWND hwnd : TopLevelWindows(pid, false)) seen.push_back(DescribeWindowShort(hwnd));
    return JsonObject()
        .AddBool("ok", false)
        .Add("error", Format(L"timed out after %lu ms waiting for ", timeout) + what)
        .AddRaw("windows", JsonArray(seen))
        .Text();
  }

  std::string WaitGone(const Args& args) {
    unsigned long long value = 0;
    if (!args.Number("hwnd", &value)) return Failure(L"missing or malformed \"hwnd\"");
    HWND hwnd = HWND(uintptr_t(value));
    DWORD timeout = DWORD(args.Number("timeout_ms", kDefaultTimeoutMs));
    DWORD start = GetTickCount();
    while (IsWindow(hwnd) && IsWindowVisible(hwnd)) {
      if (GetTickCount() - start >= timeout) {
        return Failure(Format(L"timed out after %lu ms waiting for window %llu to close", timeout, value));
      }
      Sleep(kPollMs);
    }
    return Success().Text();
  }

  std::string Dump(const Args& args) {
    HWND hwnd;
    std::string failure;
    if (!GetWindowArg(args, "hwnd", &hwnd, &failure)) return failure;
    std::vector<std::string> controls;
    for (HWND child : Descendants(hwnd)) controls.push_back(DescribeControl(child));
    return DescribeWindow(hwnd).AddRaw("controls", JsonArray(controls)).Text();
  }

  // The window's layout as measured inside its own process by the hook
  // library (uiprobe_hook.h): the probe hooks the window's thread, sends it
  // the layout message and reads the answer from the shared block.
  std::string Layout(const Args& args) {
    HWND window;
    std::string failure;
    if (!GetWindowArg(args, "hwnd", &window, &failure)) return failure;
    if (!hook_module_) {
      wchar_t path[MAX_PATH] = L"";
      GetModuleFileNameW(nullptr, path, MAX_PATH);
      std::wstring library = path;
      library = library.substr(0, library.find_last_of(L"\\/") + 1) + L"uiprobe_hook.dll";
      hook_module_ = LoadLibraryW(library.c_str());
      if (!hook_module_) return Failure(Format(L"loading %ls failed with error %lu", library.c_str(), GetLastError()));
    }
    auto proc = reinterpret_cast<HOOKPROC>(reinterpret_cast<void*>(GetProcAddress(hook_module_, "OrvProbeCallWndProc")));
    if (!proc) return Failure(L"uiprobe_hook.dll has no OrvProbeCallWndProc");
    std::wstring name = kLayoutBlockPrefix + std::to_wstring(GetCurrentProcessId());
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kLayoutBlockBytes, name.c_str());
    if (!mapping) return Failure(Format(L"CreateFileMapping failed: %lu", GetLastError()));
    auto* block = static_cast<LayoutBlock*>(MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
    if (!block) {
      CloseHandle(mapping);
      return Failure(Format(L"MapViewOfFile failed: %lu", GetLastError()));
    }
    block->window = window;
    block->dpi_change = int(args.Number("dpi_change", 0ULL));
    block->grid = int(args.Number("grid", 4ULL));
    block->cell_count = 0;
    std::wstring cells = args.Text("cells");  // control ids, separated by commas
    for (size_t start = 0; start < cells.size() && block->cell_count < kLayoutMaxCells;) {
      size_t end = cells.find(L',', start);
      if (end == std::wstring::npos) end = cells.size();
      block->cell_ids[block->cell_count++] = _wtoi(cells.substr(start, end - start).c_str());
      start = end + 1;
    }
    block->answered = 0;
    block->answer_bytes = 0;
    std::string answer;
    DWORD thread = GetWindowThreadProcessId(window, nullptr);
    HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, proc, hook_module_, thread);
    if (!hook) {
      answer = Failure(Format(L"SetWindowsHookEx for thread %lu failed: %lu", thread, GetLastError()));
    } else {
      DWORD_PTR result = 0;
      UINT message = RegisterWindowMessageW(kLayoutMessage);
      BOOL sent = SendMessageTimeoutW(window, message, GetCurrentProcessId(), 0, SMTO_ABORTIFHUNG, kSendTimeoutMs,
                                      &result);
      UnhookWindowsHookEx(hook);
      if (block->answered) {
        answer.assign(block->answer, block->answer_bytes < kLayoutAnswerRoom ? block->answer_bytes : kLayoutAnswerRoom);
      } else {
        answer = Failure(Format(L"window %llu did not answer the layout request (%ls)",
                                (unsigned long long)(uintptr_t)window, sent ? L"the hook did not run" : L"no answer in time"));
      }
    }
    UnmapViewOfFile(block);
    CloseHandle(mapping);
    return answer;
  }

  std::string Click(const Args& args) {
    HWND dialog;
    std::string failure;
    if (!GetWindowArg(args, "hwnd", &dialog, &failure)) return failure;
    if (!args.Has("id") && !args.Has("caption")) return Failure(L"click needs \"id\" or \"caption\"");
    std::wstring method = args.Text("method", L"auto");
    std::wstring what;
    HWND control = FindControl(dialog, args, &what);
    if (control && !IsWindowEnabled(control) && !args.Flag("force")) {
      return Failure(what + L" is disabled");
    }
    if (method == L"auto") method = control ? L"bm_click" : L"command";
    if (method == L"bm_click") {
      if (!control) return Failure(L"no " + what + Format(L" in window %llu", (unsigned long long)(uintptr_t)dialog));
      if (!PostMessageW(control, BM_CLICK, 0, 0)) return Failure(Format(L"PostMessage failed: %lu", GetLastError()));
    } else if (method == L"command") {
      unsigned long long id = 0;
      if (control) {
        id = unsigned(GetDlgCtrlID(control));
      } else if (!args.Number("id", &id)) {
        return Failure(L"no " + what + Format(L" in window %llu", (unsigned long long)(uintptr_t)dialog));
      }
      HWND target = control ? GetParent(control) : dialog;
      if (!PostMessageW(target, WM_COMMAND, MAKEWPARAM(WORD(id), BN_CLICKED), LPARAM(control))) {
        return Failure(Format(L"PostMessage failed: %lu", GetLastError()));
      }
    } else {
      return Failure(L"unknown click method \"" + method + L"\" (auto, bm_click or command)");
    }
    JsonObject answer = Success();
    if (control) answer.Add("control", control).Add("id", (long long)GetDlgCtrlID(control));
    return answer.Text();
  }

  std::string SetText(const Args& args) {
    HWND target;
    std::string failure;
    if (!GetTargetArg(args, &target, &failure)) return failure;
    std::wstring text = args.Text("text");
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(target, WM_SETTEXT, 0, LPARAM(text.c_str()), SMTO_ABORTIFHUNG, kSendTimeoutMs, &result)) {
      return Failure(Format(L"WM_SETTEXT to window %llu did not complete", (unsigned long long)(uintptr_t)target));
    }
    return Success().Add("text", TextOf(target)).Text();
  }

  std::string Type(const Args& args) {
    HWND target;
    std::string failure;
    if (!GetTargetArg(args, &target, &failure)) return failure;
    for (wchar_t c : args.Text("text")) {
      if (!PostMessageW(target, WM_CHAR, WPARAM(c), 1)) return Failure(Format(L"PostMessage failed: %lu", GetLastError()));
    }
    // Posted messages are handled after sent ones: wait until the text has
    // stopped changing for a while (at most the send limit).
    std::wstring text = TextOf(target), last;
    int steady = 0;
    for (DWORD waited = 0; steady < 5 && waited < kSendTimeoutMs; waited += kPollMs) {
      Sleep(kPollMs);
      last = text;
      text = TextOf(target);
      steady = text == last ? steady + 1 : 0;
    }
    return Success().Add("text", text).Text();
  }


  std::string Clipboard() {
    std::wstring text;
    if (OpenClipboard(nullptr)) {
      if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (const wchar_t* p = static_cast<const wchar_t*>(GlobalLock(data))) {
          text = p;
          GlobalUnlock(data);
        }
      }
      CloseClipboard();
    }
    return Success().Add("text", text).Text();
  }

  std::string Select(const Args& args) {
    HWND dialog;
    std::string failure;
    if (!GetWindowArg(args, "hwnd", &dialog, &failure)) return failure;
    std::wstring what;
    HWND list = FindControl(dialog, args, &what);
    if (!list) return Failure(L"no " + what + Format(L" in window %llu", (unsigned long long)(uintptr_t)dialog));
    WPARAM index = WPARAM(args.Number("index", 0ULL));
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(list, LB_SETCURSEL, index, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs, &result) ||
        LRESULT(result) == LB_ERR) {
      return Failure(Format(L"entry %u cannot be selected", unsigned(index)));
    }
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(list), LBN_SELCHANGE), LPARAM(list));
    wchar_t text[512] = {};
    SendMessageTimeoutW(list, LB_GETTEXT, index, LPARAM(text), SMTO_ABORTIFHUNG, kSendTimeoutMs, &result);
    return Success().Add("text", std::wstring(text)).Text();
  }

  std::string WindowTextWithin(const Args& args) {
    HWND target;
    std::string failure;
    if (!GetWindowArg(args, "hwnd", &target, &failure)) return failure;
    UINT timeout = UINT(args.Number("timeout_ms", 2000));
    wchar_t buffer[1024] = {};
    DWORD_PTR result = 0;
    DWORD started = GetTickCount();
    bool answered = SendMessageTimeoutW(target, WM_GETTEXT, 1024, LPARAM(buffer), SMTO_ABORTIFHUNG, timeout, &result);
    return Success()
        .AddBool("timed_out", !answered)
        .Add("text", std::wstring(answered ? buffer : L""))
        .Add("ms", GetTickCount() - started)
        .Text();
  }

  std::string Close(const Args& args) {
    HWND hwnd;
    std::string failure;
    if (!GetWindowArg(args, "hwnd", &hwnd, &failure)) return failure;
    if (!PostMessageW(hwnd, WM_CLOSE, 0, 0)) return Failure(Format(L"PostMessage failed: %lu", GetLastError()));
    return Success().Text();
  }

  std::string Registry(const Args& args) {
    std::wstring key = args.Text("key");
    size_t slash = key.find(L'\\');
    std::wstring root_name = key.substr(0, slash);
    std::wstring path = slash == std::wstring::npos ? L"" : key.substr(slash + 1);
    static const struct {
      const wchar_t* name;
      HKEY root;
    } kRoots[] = {
        {L"HKLM", HKEY_LOCAL_MACHINE}, {L"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
        {L"HKCU", HKEY_CURRENT_USER},  {L"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
        {L"HKCR", HKEY_CLASSES_ROOT},  {L"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
        {L"HKU", HKEY_USERS},          {L"HKEY_USERS", HKEY_USERS},
        {L"HKCC", HKEY_CURRENT_CONFIG}, {L"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
    };
    HKEY root = nullptr;
    for (const auto& r : kRoots) {
      if (_wcsicmp(r.name, root_name.c_str()) == 0) root = r.root;
    }
    if (!root) return Failure(L"unknown registry root in \"" + key + L"\"");
    REGSAM view = args.Number("view", 0ull) == 64 ? KEY_WOW64_64KEY : args.Number("view", 0ull) == 32 ? KEY_WOW64_32KEY : 0;
    HKEY h = nullptr;
    LONG status = RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, &h);
    if (status != ERROR_SUCCESS) {
      return JsonObject()
          .AddBool("ok", false)
          .AddBool("missing", status == ERROR_FILE_NOT_FOUND)
          .Add("error", Format(L"RegOpenKeyEx failed with %ld for ", status) + key)
          .Text();
    }
    std::vector<std::string> values;
    for (DWORD i = 0;; ++i) {
      wchar_t name[16384];
      DWORD name_length = 16384;
      DWORD type = 0;
      DWORD size = 0;
      if (RegEnumValueW(h, i, name, &name_length, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
      std::vector<BYTE> data(size + 4, 0);
      name_length = 16384;
      if (RegEnumValueW(h, i, name, &name_length, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) break;
      JsonObject value;
      value.Add("name", std::wstring(name, name_length)).Add("type", type);
      AddRegistryData(value, type, data.data(), size);
      values.push_back(value.Text());
    }
    std::vector<std::string> subkeys;
    for (DWORD i = 0;; ++i) {
      wchar_t name[256];
      DWORD name_length = 256;
      if (RegEnumKeyExW(h, i, name, &name_length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      std::string quoted;
      AppendJsonString(quoted, std::wstring(name, name_length));
      subkeys.push_back(quoted);
    }
    RegCloseKey(h);
    return Success().AddRaw("values", JsonArray(values)).AddRaw("subkeys", JsonArray(subkeys)).Text();
  }

  std::string Shortcut(const Args& args) {
    std::wstring path = args.Text("path");
    if (path.empty()) return Failure(L"shortcut needs \"path\"");
    if (!com_ready_) {
      HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
      if (FAILED(init) && init != RPC_E_CHANGED_MODE) return Failure(Format(L"CoInitializeEx failed: 0x%08lx", init));
      com_ready_ = true;
    }
    IShellLinkW* link = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  reinterpret_cast<void**>(&link));
    if (FAILED(hr)) return Failure(Format(L"CoCreateInstance(ShellLink) failed: 0x%08lx", hr));
    IPersistFile* file = nullptr;
    hr = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
    if (SUCCEEDED(hr)) hr = file->Load(path.c_str(), STGM_READ);
    if (FAILED(hr)) {
      if (file) file->Release();
      link->Release();
      return Failure(Format(L"loading the shell link failed: 0x%08lx: ", hr) + path);
    }
    wchar_t target[MAX_PATH * 4] = L"", arguments[4096] = L"", folder[MAX_PATH * 4] = L"", icon[MAX_PATH * 4] = L"";
    int icon_index = 0, show = 0;
    link->GetPath(target, MAX_PATH * 4, nullptr, SLGP_RAWPATH);
    link->GetArguments(arguments, 4096);
    link->GetWorkingDirectory(folder, MAX_PATH * 4);
    link->GetIconLocation(icon, MAX_PATH * 4, &icon_index);
    link->GetShowCmd(&show);
    file->Release();
    link->Release();
    return Success()
        .Add("target", target)
        .Add("arguments", arguments)
        .Add("working_folder", folder)
        .Add("icon", icon)
        .Add("icon_index", icon_index)
        .Add("show", show)
        .Text();
  }

  // Strings as text (without the terminating zero), MULTI_SZ as a list,
  // DWORD and QWORD as numbers, everything else as hexadecimal bytes.
  static void AddRegistryData(JsonObject& value, DWORD type, const BYTE* data, DWORD size) {
    const wchar_t* text = reinterpret_cast<const wchar_t*>(data);
    size_t units = size / 2;
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
      while (units > 0 && text[units - 1] == L'\0') --units;
      value.Add("data", std::wstring(text, units));
    } else if (type == REG_MULTI_SZ) {
      std::vector<std::string> parts;
      size_t i = 0;
      while (i < units && text[i] != L'\0') {
        size_t start = i;
        while (i < units && text[i] != L'\0') ++i;
        std::string quoted;
        AppendJsonString(quoted, std::wstring(text + start, i - start));
        parts.push_back(quoted);
        ++i;
      }
      value.AddRaw("data", JsonArray(parts));
    } else if (type == REG_DWORD && size >= 4) {
      value.Add("data", (unsigned long long)*reinterpret_cast<const DWORD*>(data));
    } else if (type == REG_QWORD && size >= 8) {
      value.Add("data", *reinterpret_cast<const unsigned long long*>(data));
    } else {
      std::wstring hex;
      for (DWORD i = 0; i < size; ++i) hex += Format(L"%02x", data[i]);
      value.Add("data", hex);
    }
  }

  std::map<DWORD, HANDLE> processes_;
  bool quit_ = false;
  bool com_ready_ = false;
  HMODULE hook_module_ = nullptr;
};

// ---------------------------------------------------------------- main

void WriteLine(const std::string& line) {
  std::string out = line + "\n";
  HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD written = 0;
  size_t done = 0;
  while (done < out.size() && WriteFile(h, out.data() + done, DWORD(out.size() - done), &written, nullptr) &&
         written > 0) {
    done += written;
  }
}

// Puts the "seq" member of the request into the answer.
std::string WithSeq(const Request& request, std::string answer) {
  auto it = request.find("seq");
  if (it == request.end() || it->second.kind != JsonValue::kNumber) return answer;
  answer.pop_back();  // the closing brace
  return answer + ",\"seq\":" + std::to_string((long long)it->second.number) + "}";
}

int Serve() {
  // Connecting to the desktop starts Wine's desktop process now, and keeps it
  // for as long as the probe runs, instead of once per program under test.
  GetDesktopWindow();
  Probe probe;
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  std::string pending;
  char buffer[4096];
  DWORD got = 0;
  while (!probe.quit() && ReadFile(input, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    pending.append(buffer, got);
    size_t newline;
    while (!probe.quit() && (newline = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, newline);
      pending.erase(0, newline + 1);
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      Request request;
      std::string error;
      if (!RequestParser(line).Parse(&request, &error)) {
        WriteLine(Failure(Utf8ToWide("bad request: " + error)));
        continue;
      }
      WriteLine(WithSeq(request, probe.Handle(request)));
    }
  }
  return 0;
}

int Usage() {
  WriteLine(
      "usage: uiprobe serve\n"
      "       uiprobe <command> [name=value]...\n"
      "commands: ping, start, wait, kill, processes, windows, wait_window, wait_gone,\n"
      "          dump, layout, click, set_text, type, select, text, close, clipboard, reg, shortcut (see the head of uiprobe.cpp)");
  return 2;
}

int RunOnce(int argc, wchar_t** argv) {
  Request request;
  request["cmd"].kind = JsonValue::kString;
  request["cmd"].text = argv[1];
  for (int i = 2; i < argc; ++i) {
    std::wstring arg = argv[i];
    size_t equals = arg.find(L'=');
    if (equals == std::wstring::npos || equals == 0) return Usage();
    JsonValue& value = request[WideToUtf8(arg.substr(0, equals))];
    value.kind = JsonValue::kString;
    value.text = arg.substr(equals + 1);
  }
  Probe probe;
  std::string answer = probe.Handle(request);
  WriteLine(answer);
  return answer.rfind("{\"ok\":true", 0) == 0 ? 0 : 1;
}

}  // namespace
}  // namespace orv

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return orv::Usage();
  if (wcscmp(argv[1], L"serve") == 0) return orv::Serve();
  if (wcscmp(argv[1], L"help") == 0 || wcscmp(argv[1], L"--help") == 0) return orv::Usage();
  return orv::RunOnce(argc, argv);
}
