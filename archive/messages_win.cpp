#include <windows.h>

#include "support/br_core.h"

namespace orv {

// The value of "<os>" in messages and script texts.
wstring16 QueryWindowsFolder() {
  wchar_t buffer[MAX_PATH + 1] = {};
  UINT n = GetWindowsDirectoryW(buffer, MAX_PATH);
  if (n == 0 || n > MAX_PATH) return wstring16();
  return wstring16(reinterpret_cast<const char16_t*>(buffer), n);
}

}  // namespace orv
