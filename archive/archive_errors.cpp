#include "archive/archive_errors.h"

namespace orv {

const char kCorruptInstallerText[] =
    "This installation program is corrupt.  This is usually caused by a faulty download, but it can also be "
    "caused by a virus on your computer.  The installation cannot proceed.\r\n\r\nDelete the corrupted installer "
    "(to prevent caching), then re-download it.  If the problem persists, check your system for viruses.\r\n\r\n"
    "Error code: %d";

namespace {
CorruptMessageSource g_source = nullptr;

// Fills "%d" with the code and "%%" with "%"; every other "%" is copied, so a
// product's message text can never make the formatter read arguments that
// were not passed.
std::string FillCode(std::string_view format, int code) {
  std::string out;
  size_t copied = 0;  // format[0, copied) is in out
  for (size_t i = 0; i + 1 < format.size(); ++i) {
    if (format[i] != '%') continue;
    char next = format[i + 1];
    if (next != 'd' && next != '%') continue;
    out.append(format.data() + copied, i - copied);
    if (next == 'd') out.append(std::to_string(code));
    else out.push_back('%');
    copied = i + 2;
    ++i;
  }
  out.append(format.data() + copied, format.size() - copied);
  return out;
}
}  // namespace

void SetCorruptMessageSource(CorruptMessageSource source) { g_source = source; }

std::string FormatCorruptMessage(int code) {
  if (g_source) {
    String text = g_source();
    if (!text.empty()) return FillCode(text.view(), code);
  }
  return FillCode(kCorruptInstallerText, code);
}

void CorruptInstaller(int code) { FatalErrorText(FormatCorruptMessage(code)); }

}  // namespace orv
