// The engine executable's entry point.
#include <windows.h>

#include <cstdlib>

#include "app/entry.h"

// What std::terminate does by default: the runtime's handler prints the
// exception's demangled type to standard error, which a GUI program does not
// have, and aborts. Only the abort is kept; defining the handler here keeps
// the runtime's demangler (a tenth of the program) out of the engine.
namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR arguments, int) {
  // The engine runs elevated from a download folder: no library may be
  // loaded from the current folder (planted DLLs), so this comes first.
  SetDllDirectoryW(L"");
  orv::RunEngine(instance, reinterpret_cast<const orv::wchar16*>(arguments ? arguments : L""));
}
