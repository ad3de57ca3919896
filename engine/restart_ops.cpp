// Replacement and deletion at restart: the portable text rules.
#include "engine/restart_ops.h"

namespace orv {

bool AddWininitRename(String& ini_text, std::string_view target, std::string_view source) {
  if (target.empty() || source.empty()) return false;
  String line;
  line.Append("\r\n");
  line.Append(target);
  line.AppendChar('=');
  line.Append(source);
  constexpr std::string_view kSection = "[rename]";
  int at = ini_text.Find(kSection, kFindCaseless);
  if (at >= 0) {
    // Directly after the section name: the newest entry comes first.
    ini_text.Insert(at + static_cast<int>(kSection.size()), line.view());
    return true;
  }
  char last = ini_text.At(ini_text.length() - 1);
  if (!ini_text.empty() && last != '\n' && last != '\r') ini_text.Append("\r\n");
  ini_text.Append(kSection);
  ini_text.Append(line);
  return true;
}

}  // namespace orv
