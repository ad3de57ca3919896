// The engine executable's entry point.
#include <windows.h>

#include "app/entry.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR arguments, int) {
  // The engine runs elevated from a download folder: no library may be
  // loaded from the current folder (planted DLLs), so this comes first.
  SetDllDirectoryW(L"");
  orv::RunEngine(instance, reinterpret_cast<const orv::wchar16*>(arguments ? arguments : L""));
}
