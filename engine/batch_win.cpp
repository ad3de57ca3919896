// Writing, running and capturing SETUPBAT.BAT.
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#include <objbase.h>
#include <sddl.h>

#include <cstring>
#include <vector>

#include "engine/batch.h"

#include "engine/install_run.h"
#include "engine/user_interface.h"
#include "report/run_log.h"
#include "support/file.h"
#include "support/os_info.h"
#include "support/ole_win.h"
#include "support/path.h"
#include "support/process_win.h"
#include "support/scoped_win.h"
#include "support/win_text.h"

namespace orv {

namespace {

// Tests: the interpreter and the capture file's name.
wstring16 g_interpreter_for_testing;
wstring16 g_capture_name_for_testing;
wstring16 g_private_parent_for_testing;

// "Unable to ... batch file "<path>".\r\n\r\n<system text>" in an error box;
// in automatic mode, where no box shows, in the failure text, so that the
// run does not end as a success.
void ReportBatchFailure(const BatchContext& context, const char16_t* what, const wstring16& path,
                        const wstring16& reason) {
  wstring16 text = what;
  text += u" batch file \"";
  text += path;
  text += u"\".\r\n\r\n";
  text += reason;
  if (context.automatic) {
    text += u"\r\n\r\n";
    AppendFailure(WideToNarrow(text).view());
    return;
  }
  if (context.ui) context.ui->ShowMessage(text, u"Error", MB_OK | MB_ICONERROR);
}

// The folder the batch runs in: the installation folder, or while that does
// not exist the folder the batch files are made under (the temporary
// folder, unless the interpreter could not work there). A folder too long
// for the interpreter is given in its short form when that fits.
wstring16 BatchWorkingFolder(const InstallVariables& values) {
  const wstring16& install_dir = values.install_dir;
  if (install_dir.empty() || !DirectoryExists(wstring16_view(install_dir))) return BatchFolderParent();
  if (install_dir.size() <= kInterpreterFolderLimit) return install_dir;
  wstring16 short_form = ShortPath(wstring16_view(install_dir));
  return short_form.size() <= kInterpreterFolderLimit ? short_form : install_dir;
}

wstring16 DecodeScriptText(std::string_view text) {
  String wide;
  wide.AssignNarrowToWide(text, 1252);
  return wide.wstr();
}

// "ov" and 32 hex digits of a fresh GUID.
wstring16 RandomFolderName() {
  GUID guid = {};
  CoCreateGuid(&guid);
  uint8_t bytes[16];
  std::memcpy(bytes, &guid, sizeof bytes);
  wstring16 name = u"ov";
  for (uint8_t b : bytes) {
    name += u"0123456789abcdef"[b >> 4];
    name += u"0123456789abcdef"[b & 15];
  }
  return name;
}

// Creates the folder with a protected access list: Administrators and
// SYSTEM, owned by Administrators. A run without administrator rights could
// not enter such a folder; its own user is added and stays the owner.
bool CreatePrivateFolder(const wstring16& path) {
  const wchar_t* kElevated = L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (ConvertStringSecurityDescriptorToSecurityDescriptorW(kElevated, SDDL_REVISION_1, &descriptor, nullptr)) {
    SECURITY_ATTRIBUTES sa = {sizeof sa, descriptor, FALSE};
    BOOL made = CreateDirectoryW(WinText(ExtendedPath(path, kFolderPathLimit)), &sa);
    DWORD error = GetLastError();
    LocalFree(descriptor);
    if (made) return true;
    if (error != ERROR_INVALID_OWNER && error != ERROR_ACCESS_DENIED && error != ERROR_PRIVILEGE_NOT_HELD) {
      SetLastError(error);
      return false;
    }
  }
  // Not elevated: the user's own entry beside the two.
  ScopedHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Receive())) return false;
  DWORD size = 0;
  GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size ? size : sizeof(TOKEN_USER));
  if (!GetTokenInformation(token.Get(), TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &size))
    return false;
  LPWSTR user = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &user)) return false;
  std::wstring sddl = L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;FA;;;";
  sddl += user;
  sddl += L")";
  LocalFree(user);
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
    return false;
  SECURITY_ATTRIBUTES sa = {sizeof sa, descriptor, FALSE};
  BOOL made = CreateDirectoryW(WinText(ExtendedPath(path, kFolderPathLimit)), &sa);
  DWORD error = GetLastError();
  LocalFree(descriptor);
  SetLastError(error);
  return made != FALSE;
}

wstring16 PrivateFolderParent() {
  if (!g_private_parent_for_testing.empty()) return g_private_parent_for_testing;
  return BatchFolderParent();
}

}  // namespace

wstring16 BatchFolderParent() {
  // Room below it for a private folder ("\ov" and 32 hex digits) and a file
  // name of up to 12 characters.
  constexpr size_t kBelow = 35 + 13;
  wstring16 temp = TemporaryFolderW();
  wstring16 short_form = temp.empty() ? wstring16() : ShortPath(wstring16_view(temp));
  if (!short_form.empty() && short_form.find(u'%') == wstring16::npos &&
      short_form.size() + kBelow <= kInterpreterFileLimit) {
    return temp;
  }
  return JoinPath(WindowsFolderW().wview(), u"Temp");
}

// --- PrivateBatchFile ---------------------------------------------------------------

PrivateBatchFile::~PrivateBatchFile() {
  if (kept_) return;
  Close();
  if (!path_.empty()) DeleteFileW(WinText(ExtendedPath(path_)));
  for (const wstring16& other : others_) DeleteFileW(WinText(ExtendedPath(other)));
  if (!folder_.empty()) RemoveDirectoryW(WinText(ExtendedPath(folder_)));
}

bool PrivateBatchFile::Create(wstring16_view file_name) {
  wstring16 parent = PrivateFolderParent();
  for (int attempt = 0; attempt < 10 && folder_.empty(); ++attempt) {
    wstring16 folder = JoinPath(parent, RandomFolderName());
    if (CreatePrivateFolder(folder)) folder_ = folder;
    else if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  wstring16 intended = JoinPath(folder_.empty() ? parent : folder_, wstring16(file_name));
  if (folder_.empty()) {
    path_failed_ = intended;
    return false;
  }
  if (ShortPath(wstring16_view(folder_)).find(u'%') != wstring16::npos) {
    path_failed_ = intended;
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  // Create-new, written here and read by the interpreter: nobody else may
  // write to it while it runs.
  HANDLE h = CreateFileW(WinText(ExtendedPath(intended)), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    path_failed_ = intended;
    return false;
  }
  handle_ = h;
  path_ = intended;
  return true;
}

bool PrivateBatchFile::Write(std::string_view bytes) {
  const char* data = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    DWORD piece = static_cast<DWORD>(left < (1u << 20) ? left : (1u << 20)), done = 0;
    if (!WriteFile(static_cast<HANDLE>(handle_), data, piece, &done, nullptr)) return false;
    if (done != piece) {
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    data += piece;
    left -= piece;
  }
  return FlushFileBuffers(static_cast<HANDLE>(handle_)) != FALSE;
}

int PrivateBatchFile::AddEmptyFile(wstring16_view file_name, wstring16& path) {
  path = JoinPath(folder_, wstring16(file_name));
  File file;
  int code = file.Open(wstring16_view(path), kCreateNew | kOpenNoRead);
  if (code != kFileOk) {
    path.clear();
    return code;
  }
  others_.push_back(path);
  return kFileOk;
}

void PrivateBatchFile::KeepUntilExit() { kept_ = true; }

void PrivateBatchFile::Close() {
  if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
}

wstring16 SystemFolderX86() {
  wchar_t buffer[MAX_PATH + 1] = {};
  if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_SYSTEMX86, nullptr, SHGFP_TYPE_CURRENT, buffer)) && buffer[0]) {
    return wstring16(reinterpret_cast<const char16_t*>(buffer));
  }
  UINT n = GetSystemDirectoryW(buffer, MAX_PATH);
  return n && n < MAX_PATH ? wstring16(reinterpret_cast<const char16_t*>(buffer), n) : wstring16();
}

wstring16 CommandInterpreter() {
  if (!g_interpreter_for_testing.empty()) return g_interpreter_for_testing;
  // The system's own interpreter by its full path. COMSPEC is not asked:
  // the engine runs elevated, and the variable may come from a user.
  if (SystemDescription().platform == kPlatform9x) return JoinPath(WindowsFolderW().wview(), u"command.com");
  return JoinPath(SystemFolderX86(), u"cmd.exe");
}

void SetCommandInterpreterForTesting(wstring16_view path) { g_interpreter_for_testing = wstring16(path); }
void SetBatchCaptureNameForTesting(wstring16_view name) { g_capture_name_for_testing = wstring16(name); }
void SetPrivateBatchParentForTesting(wstring16_view folder) { g_private_parent_for_testing = wstring16(folder); }

bool RunBatch(const BatchRequest& request, const BatchContext& context) {
  BatchComposition composition;
  composition.text = JoinBatchAddition(DecodeScriptText(request.text.view()), ToWide(request.addition.view()));
  if (IsBlankBatchText(composition.text)) return true;
  composition.variables = BatchVariableValues(context.variables);
  composition.remove_pauses = context.automatic || request.hidden;
  composition.utf8_capable = SystemReadsUtf8Batches(SystemDescription());
  String bytes = ComposeBatchFile(composition);

  const wstring16 folder = BatchWorkingFolder(context.variables);
  PrivateBatchFile batch;
  if (!batch.Create(kBatchFileName) || !batch.Write(bytes.view())) {
    DWORD error = GetLastError();
    ReportBatchFailure(context, u"Unable to create", batch.path().empty() ? batch.failed_path() : batch.path(),
                       SystemErrorTextW(error));
    return false;
  }
  const wstring16 batch_path = batch.path();

  wstring16 capture_path;
  if (request.label) {
    const wstring16 name = g_capture_name_for_testing.empty() ? wstring16(kBatchCaptureFileName)
                                                              : g_capture_name_for_testing;
    int code = batch.AddEmptyFile(name, capture_path);
    if (code != kFileOk) LogTexts("Failed to create batch output capture file.  ", FileErrorText(code), "\r\n", nullptr);
  }

  // The interpreter cannot start in a folder longer than its limit (the
  // system would refuse it, or start it somewhere else): reported, not run.
  wstring16 too_long = InterpreterFolderTooLong(folder.size());
  if (!too_long.empty()) {
    ReportBatchFailure(context, u"Unable to launch", batch_path,
                       SystemErrorTextW(ERROR_FILENAME_EXCED_RANGE) + u" " + too_long);
    return false;
  }

  wstring16 capture_short;
  if (!capture_path.empty()) capture_short = ShortPath(wstring16_view(capture_path));
  const wstring16 interpreter = CommandInterpreter();
  const wstring16 command = BatchCommandLine(interpreter, ShortPath(wstring16_view(batch_path)), capture_short,
                                            composition.remove_pauses);
  uint32_t options = kRunWait | kRunPump;
  if (request.hidden) options |= kRunHidden;
  // A cancel the user confirms while the batch runs ends the wait (the batch
  // goes on by itself), so that the run can end.
  UserInterface* ui = context.ui;
  const uint32_t answer = RunProgram(wstring16_view(interpreter), wstring16_view(command), options,
                                     wstring16_view(folder), [ui] { return ui && ui->Cancelled(); });
  const bool started = answer != kRunCreateFailed;
  if (!started) ReportBatchFailure(context, u"Unable to launch", batch_path, SystemErrorTextW(GetLastError()));
  if (answer == kRunNoExitCode) {
    // The interpreter may still be reading the file: it stays as it is
    // until the process ends.
    batch.KeepUntilExit();
    return true;
  }

  if (!capture_path.empty() && started) {
    File capture;
    if (capture.Open(wstring16_view(capture_path), kOpenExisting | kOpenNoWrite | kOpenShareRead | kOpenLoad) ==
        kFileOk) {
      // The interpreter writes in the code page the batch switched to.
      String output;
      output.AssignNarrowToWide(capture.contents().view(), BatchCodePage(bytes.view()));
      LogText(BatchCaptureLogEntry(request.label, WideToNarrow(output.wview()).view()).view());
    }
  }
  return started;
}

bool RunBatch(std::string_view text, bool hidden, const char* label, const BatchContext& context) {
  BatchRequest request;
  request.text = String(text);
  request.hidden = hidden;
  request.label = label;
  return RunBatch(request, context);
}

bool RunScriptBatch(InstallRun& run, UserInterface& ui, ScriptBatch batch) {
  BatchContext context{run.Variables(), run.automatic, &ui};
  return RunBatch(ScriptBatchRequest(batch, run.settings, run.header_flags2, run.options), context);
}

namespace {

bool StartDetached(const wstring16& path, const wstring16& folder) {
  const wstring16 interpreter = CommandInterpreter();
  const wstring16 command = BatchCommandLine(interpreter, ShortPath(wstring16_view(path)), u"", false);
  if (RunProgram(wstring16_view(interpreter), wstring16_view(command), kRunNewConsole | kRunHidden,
                 wstring16_view(folder)) != kRunCreateFailed) {
    return true;
  }
  UseOle();  // the shell may start the file through a COM object
  HINSTANCE done =
      ShellExecuteW(nullptr, L"open", WinText(path), nullptr, folder.empty() ? nullptr : WinText(folder), SW_HIDE);
  return reinterpret_cast<INT_PTR>(done) > 32;
}

}  // namespace

bool StartBatchDetached(const wstring16& path) {
  // The batch may remove the folder the installer runs in; it works from
  // its own folder instead.
  return StartDetached(path, DirectoryPart(wstring16_view(path)));
}

bool StartBatchDetached(PrivateBatchFile& batch) {
  if (batch.path().empty()) return false;
  if (!StartDetached(batch.path(), batch.folder())) return false;
  // It runs on after this process: the file stays open (and unwritable to
  // others) until the process ends, and the batch removes its folder.
  batch.KeepUntilExit();
  return true;
}

}  // namespace orv
