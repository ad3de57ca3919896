// Host tree: there are no shell folders to ask, so the system's variables
// are empty; environment variables come from the process's own environment.
#include <cstdlib>

#include "engine/variables.h"

namespace orv {

wstring16 SystemVariableValueW(Variable, const InstallVariables&) { return {}; }

bool ExpandEnvironmentW(wstring16& text) {
  wstring16 out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t open = text.find(u'%', pos);
    size_t close = open == wstring16::npos ? wstring16::npos : text.find(u'%', open + 1);
    if (close == wstring16::npos) break;
    out.append(text, pos, open - pos);
    std::string name = ToNarrow(wstring16_view(text).substr(open + 1, close - open - 1));
    const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
    // Like the system: an unknown name stays with both percent signs.
    if (value) out += Utf8ToUtf16(value);
    else out.append(text, open, close - open + 1);
    pos = close + 1;
  }
  out.append(text, pos, wstring16::npos);
  if (out.size() >= 31999) return false;
  text = out;
  return true;
}

}  // namespace orv
