// The run log's file on Windows: a uniquely named file in the temporary
// folder, shared for reading so that the log can be inspected while the run
// goes on.
#include <windows.h>

#include "report/run_log.h"
#include "support/file.h"
#include "support/path.h"
#include "support/scoped_win.h"
#include "support/win_text.h"

namespace orv {

struct RunLogFile {
  ScopedFileHandle handle;
  wstring16 path;  // as the system takes it (extended when deep)
};

RunLogFile* CreateRunLogFile() {
  // The library's own unique name, so that a temporary folder deeper than
  // 260 characters takes the log too.
  wstring16 made = CreateTemporaryFile(wstring16_view());
  if (made.empty()) return nullptr;
  auto* file = new RunLogFile;
  file->path = ExtendedPath(made);
  file->handle.Reset(CreateFileW(WinText(file->path), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file->handle) {
    DeleteFileW(WinText(file->path));
    delete file;
    return nullptr;
  }
  return file;
}

bool WriteRunLogFile(RunLogFile* file, const void* data, size_t length) {
  SetFilePointer(file->handle.Get(), 0, nullptr, FILE_END);
  DWORD written = 0;
  return WriteFile(file->handle.Get(), data, static_cast<DWORD>(length), &written, nullptr) && written == length;
}

String ReadRunLogFile(RunLogFile* file) {
  String contents;
  DWORD size = GetFileSize(file->handle.Get(), nullptr);
  if (size == INVALID_FILE_SIZE || size == 0 || !contents.SetLength(static_cast<int>(size))) return String();
  SetFilePointer(file->handle.Get(), 0, nullptr, FILE_BEGIN);
  DWORD got = 0;
  if (!ReadFile(file->handle.Get(), contents.data(), size, &got, nullptr)) got = 0;
  contents.SetLength(static_cast<int>(got));
  return contents;
}

void CloseRunLogFile(RunLogFile* file, bool delete_file) {
  file->handle.Reset();  // closed before the file can be deleted
  if (delete_file) DeleteFileW(WinText(file->path));
  delete file;
}

}  // namespace orv
