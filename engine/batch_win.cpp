// Writing, running and capturing SETUPBAT.BAT.
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include "engine/batch.h"

#include "engine/install_run.h"
#include "engine/user_interface.h"
#include "report/run_log.h"
#include "support/file.h"
#include "support/os_info.h"
#include "support/path.h"
#include "support/process_win.h"
#include "support/win_text.h"

namespace orv {

namespace {

// "Unable to ... batch file "<path>".\r\n\r\n<system text>" in an error box,
// unless the run is automatic.
void ReportBatchFailure(const BatchContext& context, const char16_t* what, const wstring16& path,
                        const wstring16& reason) {
  if (context.automatic || !context.ui) return;
  wstring16 text = what;
  text += u" batch file \"";
  text += path;
  text += u"\".\r\n\r\n";
  text += reason;
  context.ui->ShowMessage(text, u"Error", MB_OK | MB_ICONERROR);
}

// The folder the batch is written to and runs in.
wstring16 BatchFolder(const InstallVariables& values) {
  const wstring16& install_dir = values.install_dir;
  if (!install_dir.empty() && DirectoryExists(wstring16_view(install_dir))) return install_dir;
  return TemporaryFolderW();
}

wstring16 DecodeScriptText(std::string_view text) {
  String wide;
  wide.AssignNarrowToWide(text, 1252);
  return wide.wstr();
}

}  // namespace

wstring16 SystemFolderX86() {
  wchar_t buffer[MAX_PATH + 1] = {};
  if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_SYSTEMX86, nullptr, SHGFP_TYPE_CURRENT, buffer)) && buffer[0]) {
    return wstring16(reinterpret_cast<const char16_t*>(buffer));
  }
  UINT n = GetSystemDirectoryW(buffer, MAX_PATH);
  return n && n < MAX_PATH ? wstring16(reinterpret_cast<const char16_t*>(buffer), n) : wstring16();
}

wstring16 CommandInterpreter() {
  String comspec;
  wchar_t buffer[MAX_PATH * 2] = {};
  DWORD n = ExpandEnvironmentStringsW(L"%comspec%", buffer, static_cast<DWORD>(std::size(buffer)));
  if (n > 0 && n <= std::size(buffer)) comspec.AssignW(reinterpret_cast<const char16_t*>(buffer), kToEnd);
  comspec.TrimW();
  // The engine runs elevated, often from a download folder: a relative
  // COMSPEC such as "cmd.exe" would be looked up there first. Only an
  // absolute path is taken (an undefined COMSPEC stays "%comspec%", which
  // is not); otherwise the system's own interpreter.
  if (IsAbsolutePath(comspec.wview())) return comspec.wstr();
  if (SystemDescription().platform == kPlatform9x) return JoinPath(WindowsFolderW().wview(), u"command.com");
  return JoinPath(SystemFolderX86(), u"cmd.exe");
}

bool RunBatch(const BatchRequest& request, const BatchContext& context) {
  BatchComposition composition;
  composition.text = JoinBatchAddition(DecodeScriptText(request.text.view()), ToWide(request.addition.view()));
  if (IsBlankBatchText(composition.text)) return true;
  composition.variables = BatchVariableValues(context.variables);
  composition.remove_pauses = context.automatic || request.hidden;
  composition.utf8_capable = SystemReadsUtf8Batches(SystemDescription());
  String bytes = ComposeBatchFile(composition);

  const wstring16 folder = BatchFolder(context.variables);
  const wstring16 batch_path = JoinPath(folder, kBatchFileName);
  {
    File file;
    int code = file.Open(wstring16_view(batch_path), kCreateAlways | kOpenNoRead);
    if (code != kFileOk) {
      ReportBatchFailure(context, u"Unable to create", batch_path, SystemErrorTextW(file.open_error()));
      return false;
    }
    if (!file.Write(bytes.view())) {
      wstring16 reason = ToWide(file.last_error().view());
      file.Close();
      DeleteFile(wstring16_view(batch_path));
      ReportBatchFailure(context, u"Unable to create", batch_path, reason);
      return false;
    }
  }

  wstring16 capture_path;
  if (request.label) {
    wstring16 path = JoinPath(folder, kBatchCaptureFileName);
    File capture;
    int code = capture.Open(wstring16_view(path), kCreateAlways | kOpenNoRead);
    if (code == kFileOk) {
      capture_path = path;
    } else {
      LogTexts("Failed to create batch output capture file.  ", FileErrorText(code), "\r\n", nullptr);
    }
  }

  wstring16 capture_short;
  if (!capture_path.empty()) capture_short = ShortPath(wstring16_view(capture_path));
  const wstring16 command = BatchCommandLine(CommandInterpreter(), ShortPath(wstring16_view(batch_path)), capture_short);
  uint32_t options = kRunWait | kRunPump;
  if (request.hidden) options |= kRunHidden;
  // A cancel the user confirms while the batch runs ends the wait (the batch
  // goes on by itself), so that the run can end.
  UserInterface* ui = context.ui;
  const bool started = RunProcess(wstring16_view(command), options, wstring16_view(folder),
                                  [ui] { return ui && ui->Cancelled(); }) != kRunCreateFailed;
  if (!started) ReportBatchFailure(context, u"Unable to launch", batch_path, SystemErrorTextW(GetLastError()));

  if (!capture_path.empty()) {
    if (started) {
      File capture;
      if (capture.Open(wstring16_view(capture_path), kOpenExisting | kOpenNoWrite | kOpenShareRead | kOpenLoad) ==
          kFileOk) {
        LogText(BatchCaptureLogEntry(request.label, capture.contents().view()).view());
      }
    }
    // Also when the interpreter did not start: no empty capture file is left
    // behind in the installation folder.
    DeleteFile(wstring16_view(capture_path), kDeleteFallbackToRestart);
  }
  DeleteFile(wstring16_view(batch_path));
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

bool StartBatchDetached(const wstring16& path) {
  wstring16 command = u"\"";
  command += CommandInterpreter();
  // Quoted twice like SETUPBAT.BAT's command: a temporary folder under a
  // user name such as "R&D" must stay one path.
  command += u"\" /c \"\"";
  command += ShortPath(wstring16_view(path));
  command += u"\"\"";
  // The batch may remove the folder the installer runs in; it works from
  // its own folder instead.
  wstring16 folder = DirectoryPart(wstring16_view(path));
  if (RunProcess(wstring16_view(command), kRunNewConsole | kRunHidden, wstring16_view(folder)) != kRunCreateFailed) {
    return true;
  }
  HINSTANCE done =
      ShellExecuteW(nullptr, L"open", WinText(path), nullptr, folder.empty() ? nullptr : WinText(folder), SW_HIDE);
  return reinterpret_cast<INT_PTR>(done) > 32;
}

}  // namespace orv
