// The run log's file in the host tree (unit tests of the portable code).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "report/run_log.h"

namespace orv {

struct RunLogFile {
  std::FILE* stream = nullptr;
  std::string path;
};

RunLogFile* CreateRunLogFile() {
  const char* tmp = std::getenv("TMPDIR");
  // An unset and an empty TMPDIR both lead to /tmp. mkstemp puts the unique name into the pattern
  // itself, which is why it is kept as the path.
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/BRTXXXXXX";
  int fd = mkstemp(pattern.data());
  if (fd < 0) return nullptr;
  auto* file = new RunLogFile;
  file->stream = fdopen(fd, "w+b");
  file->path = pattern;
  if (!file->stream) {
    // Without a stream nothing else owns the descriptor, so it is closed here by hand.
    close(fd);
    unlink(pattern.c_str());
    delete file;
    return nullptr;
  }
  return file;
}

bool WriteRunLogFile(RunLogFile* file, const void* data, size_t length) {
  // Reading moves the shared position, and a stream open for both needs a seek between reading and
  // writing.
  std::fseek(file->stream, 0, SEEK_END);
  bool ok = std::fwrite(data, 1, length, file->stream) == length;
  return std::fflush(file->stream) == 0 && ok;
}

String ReadRunLogFile(RunLogFile* file) {
  std::fseek(file->stream, 0, SEEK_END);
  long size = std::ftell(file->stream);
  String contents;
  if (size <= 0 || !contents.SetLength(static_cast<int>(size))) return String();
  std::fseek(file->stream, 0, SEEK_SET);
  size_t got = std::fread(contents.data(), 1, static_cast<size_t>(size), file->stream);
  // A short read cuts the text to the bytes that really came.
  contents.SetLength(static_cast<int>(got));
  return contents;
}

void CloseRunLogFile(RunLogFile* file, bool delete_file) {
  std::fclose(file->stream);
  if (delete_file) unlink(file->path.c_str());
  delete file;
}

}  // namespace orv
