// The run log's file on Windows: a uniquely named file in the temporary
// folder, shared for reading so that the log can be inspected while the run
// goes on.
#include <windows.h>

#include "report/run_log.h"
#include "support/scoped_win.h"

namespace orv {

struct RunLogFile {
  ScopedFileHandle handle;
  wchar_t path[MAX_PATH + 16] = {};
};

RunLogFile* CreateRunLogFile() {
  wchar_t folder[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, folder);
  if (n == 0 || n > MAX_PATH) lstrcpyW(folder, L"c:\\temp\\");
  auto* file = new RunLogFile;
  if (!GetTempFileNameW(folder, L"BRT", 0, file->path)) {
    delete file;
    return nullptr;
  }
  file->handle.Reset(CreateFileW(file->path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file->handle) {
    DeleteFileW(file->path);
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
  if (delete_file) DeleteFileW(file->path);
  delete file;
}

}  // namespace orv
