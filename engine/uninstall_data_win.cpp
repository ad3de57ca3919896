// Windows side of the uninstall record: case folding by the system's rules.
#include <windows.h>

#include "engine/uninstall_data.h"

#include "support/win_text.h"

namespace orv {

wstring16 LowerCaseW(wstring16_view text) {
  wstring16 out(text);
  if (!out.empty()) CharLowerBuffW(WinTextMut(out), static_cast<DWORD>(out.size()));
  return out;
}

}  // namespace orv
