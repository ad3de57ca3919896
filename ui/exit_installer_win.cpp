#include "ui/exit_installer.h"

#include <windows.h>
#include <ole2.h>

#include "archive/install_state.h"
#include "support/br_core.h"

namespace orv {

void ExitInstaller(int exit_code) {
  OleUninitialize();
  ExitProcess(static_cast<UINT>(exit_code));
}

void ShowFatalMessage(const char* message) {
  wstring16 text = ToWide(message);
  MessageBoxW(nullptr, reinterpret_cast<const wchar_t*>(text.c_str()), State().title_w.WStr(),
              MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TASKMODAL);
  ExitInstaller(1);
}

}  // namespace orv
