// Shared pieces of the batch and target-preparation tests under Wine: a
// scratch folder, the installer variables the tests choose and file reads.
#pragma once

#include <windows.h>

#include <string>

#include "engine/variables.h"
#include "support/br_core.h"
#include "support/file.h"
#include "support/path.h"
#include "support/win_text.h"

namespace orv::batch_test {

// The installer variables the test sets (the table's own values; system
// folders come from the system).
inline InstallVariables& Values() {
  static InstallVariables values;
  return values;
}
inline void FromValues(InstallVariables& out) { out = Values(); }

// A fresh, empty folder under the temporary folder; removed again at the end.
class ScratchFolder {
 public:
  explicit ScratchFolder(const wstring16& name) : path_(JoinPath(TemporaryFolderW(), name)) {
    DeleteTree(wstring16_view(path_));
    CreateDirectories(wstring16_view(path_));
  }
  ~ScratchFolder() { DeleteTree(wstring16_view(path_)); }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const wstring16& path() const { return path_; }
  wstring16 operator/(const wstring16& name) const { return JoinPath(path_, name); }

 private:
  wstring16 path_;
};

// The file's bytes; empty when it cannot be read.
inline std::string ReadBytes(const wstring16& path) {
  File file;
  if (file.Open(wstring16_view(path), kOpenExisting | kOpenNoWrite | kOpenShareRead | kOpenLoad) != kFileOk) return {};
  return file.contents().str();
}

// The value of NAME in the output of "set" (lines NAME=value).
inline std::string SetOutputValue(const std::string& set_output, const std::string& name) {
  size_t pos = 0;
  while (pos < set_output.size()) {
    size_t end = set_output.find("\r\n", pos);
    if (end == std::string::npos) end = set_output.size();
    std::string line = set_output.substr(pos, end - pos);
    if (line.size() > name.size() && line.compare(0, name.size(), name) == 0 && line[name.size()] == '=') {
      return line.substr(name.size() + 1);
    }
    pos = end + 2;
  }
  return "<missing>";
}

inline std::wstring Wide(const wstring16& s) { return std::wstring(s.begin(), s.end()); }

}  // namespace orv::batch_test
