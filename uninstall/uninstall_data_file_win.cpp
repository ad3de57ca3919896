// Uninstall.DAT: reading and writing the file.
#include <windows.h>
// The system headers turn GetMessage into GetMessageW; the message table's
// GetMessage is meant here.
#undef GetMessage

#include "uninstall/uninstall_data_file.h"

#include "archive/install_state.h"
#include "archive/messages.h"
#include "archive/settings.h"
#include "report/run_log.h"
#include "support/file.h"
#include "ui/wizard.h"

namespace orv {

namespace {

constexpr int kMessageNotWritten = 31;
constexpr int kUninstallSupportBit = 2;

}  // namespace

int ReadUninstallData(std::string_view path, UninstallRecord& record) {
  File file;
  int code = file.Open(path, kOpenExisting | kOpenNoWrite | kOpenShareRead | kOpenLoad);
  if (code != kFileOk) return code;
  ParseUninstallText(file.contents().view(), record);
  return kFileOk;
}

int WriteUninstallData(std::string_view path, const UninstallRecord& record) {
  String text = BuildUninstallText(record);
  return WriteWholeFile(path, text.view());
}

void CompleteUninstallRecord(UninstallRecord& record) {
  InstallState& state = State();
  for (int number : kUninstallMessageNumbers) record.messages.Insert(number, GetMessage(number));
  record.header_band = state.settings.header_title;
  record.auto_close = state.lists.auto_close;
  record.deletions = state.lists.file_deletions;
  if (record.script_registry.empty()) record.script_registry = state.settings.registry_text;
}

bool WriteInstallationUninstallData() {
  if (!State().settings.flag(kUninstallSupportBit)) return true;
  UninstallRecord& record = TheUninstallRecord();
  CompleteUninstallRecord(record);
  String path = UninstallDataPath(Wizard().install_dir.view(), State().settings.uninstall_subdir.view());
  if (WriteUninstallData(path.view(), record) == kFileOk) return true;
  AppendFailureFormat("%s %s\r\n%s\r\n\r\n", GetMessageNarrow(kMessageNotWritten).c_str(), path.c_str(),
                      LastErrorText().c_str());
  return false;
}

}  // namespace orv
