#include <windows.h>

#include "archive/settings.h"

namespace orv {

namespace {

// A 64-bit product's files and registry paths must not be redirected into
// the 32-bit views, so the engine turns redirection off for the whole run.
// Resolved at run time: the call does not exist on systems without WOW64,
// where it fails in the same way as an answer of false.
bool DisableRedirection() {
  using Disable = BOOL(WINAPI*)(PVOID*);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  auto disable = kernel ? reinterpret_cast<Disable>(reinterpret_cast<void*>(
                              GetProcAddress(kernel, "Wow64DisableWow64FsRedirection")))
                        : nullptr;
  if (!disable) return false;
  PVOID previous = nullptr;
  return disable(&previous) != FALSE;
}

}  // namespace

ScriptLoadHooks DefaultScriptLoadHooks() {
  ScriptLoadHooks hooks;
  hooks.disable_redirection = DisableRedirection;
  return hooks;
}

}  // namespace orv
