// Fuzz target for the Uninstall.DAT reader. The file is read by the
// uninstaller and written back after a partial removal, so besides not
// crashing the reader must reach a fixed point: whatever it makes of the
// bytes, writing that record and reading it again gives the same file.
// CSV lines must also survive a split and re-join.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/uninstall_data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  orv::UninstallRecord first;
  orv::ParseUninstallText(input, first);
  orv::String written = orv::BuildUninstallText(first);
  orv::UninstallRecord second;
  orv::ParseUninstallText(written.view(), second);
  orv::String rewritten = orv::BuildUninstallText(second);
  if (!(written == rewritten)) std::abort();

  std::string_view line = input.substr(0, input.find_first_of("\r\n"));
  orv::StringArray fields;
  if (orv::SplitCsvLine(line, fields)) {
    orv::String joined;
    for (int i = 0; i < fields.count(); ++i) {
      if (i) joined.AppendChar(',');
      orv::AppendCsvField(joined, fields[i].view());
    }
    orv::StringArray again;
    if (!orv::SplitCsvLine(joined.view(), again) || again.count() != fields.count()) std::abort();
    for (int i = 0; i < fields.count(); ++i)
      if (!(again[i] == fields[i])) std::abort();
  }
  return 0;
}
