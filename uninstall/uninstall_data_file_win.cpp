// Uninstall.DAT: reading and writing the file.
#include <windows.h>
// The system headers turn GetMessage into GetMessageW; the message table's
// GetMessage is meant here.
#undef GetMessage

#include "uninstall/uninstall_data_file.h"

#include "archive/messages.h"
#include "archive/settings.h"
#include "report/run_log.h"
#include "support/file.h"

namespace orv {

int ReadUninstallData(std::string_view path, UninstallRecord& record) {
  File file;
  int code = file.Open(path, kOpenExisting | kOpenNoWrite | kOpenShareRead | kOpenLoad);
  if (code != kFileOk) return code;
  ParseUninstallText(file.contents().view(), record);
  return kFileOk;
}

int WriteUninstallData(std::string_view path, const UninstallRecord& record) {
  String text = BuildUninstallText(record);
  // Beside the file and moved over it, to the disk before the move: a cut
  // write never leaves a damaged record, and the old one survives.
  return WriteWholeFileReplacing(path, text.view(), true);
}

void CompleteUninstallRecord(const InstallRun& run, UninstallRecord& record) {
  for (int number : kUninstallMessageNumbers) record.messages.Insert(number, GetMessage(number));
  record.header_band = run.settings.header_title;
  record.auto_close = run.auto_close;
  record.deletions = run.lists.file_deletions;
  if (record.script_registry.empty()) record.script_registry = run.settings.registry_text;
}

}  // namespace orv
