#include "support/scoped_win.h"

namespace orv {

// --- ScopedPrivilege ----------------------------------------------------------------

ScopedPrivilege::ScopedPrivilege(const wchar_t* name) {
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token_.Receive())) return;
  TOKEN_PRIVILEGES wanted = {};
  if (!LookupPrivilegeValueW(nullptr, name, &wanted.Privileges[0].Luid)) return;
  wanted.PrivilegeCount = 1;
  wanted.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  DWORD size = sizeof previous_;
  if (!AdjustTokenPrivileges(token_.Get(), FALSE, &wanted, sizeof previous_, &previous_, &size)) return;
  // A privilege the account does not hold is answered with success and
  // ERROR_NOT_ALL_ASSIGNED, and nothing changed.
  enabled_ = GetLastError() == ERROR_SUCCESS;
  // The previous state lists the privilege only when the call changed it.
  restore_ = enabled_ && previous_.PrivilegeCount != 0;
}

ScopedPrivilege::~ScopedPrivilege() {
  if (!restore_) return;
  DWORD error = GetLastError();
  AdjustTokenPrivileges(token_.Get(), FALSE, &previous_, 0, nullptr, nullptr);
  SetLastError(error);
}

// --- ScopedFsRedirectionOff --------------------------------------------------------

namespace {

struct RedirectionCalls {
  BOOL(WINAPI* disable)(PVOID*) = nullptr;
  BOOL(WINAPI* revert)(PVOID) = nullptr;
  BOOLEAN(WINAPI* enable)(BOOLEAN) = nullptr;
};

// Only a 32-bit process on a 64-bit system is redirected; elsewhere the
// calls are left alone (a 32-bit system has them, but answers failure).
const RedirectionCalls& Redirection() {
  static const RedirectionCalls calls = [] {
    RedirectionCalls c;
    BOOL wow64 = FALSE;
    if (!IsWow64Process(GetCurrentProcess(), &wow64) || !wow64) return c;
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (!kernel) return c;
    c.disable = reinterpret_cast<decltype(c.disable)>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "Wow64DisableWow64FsRedirection")));
    c.revert = reinterpret_cast<decltype(c.revert)>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "Wow64RevertWow64FsRedirection")));
    c.enable = reinterpret_cast<decltype(c.enable)>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "Wow64EnableWow64FsRedirection")));
    if (!c.disable || !c.revert || !c.enable) c = RedirectionCalls();
    return c;
  }();
  return calls;
}

}  // namespace

ScopedFsRedirectionOff::ScopedFsRedirectionOff(bool wanted) {
  if (!wanted) return;
  const RedirectionCalls& calls = Redirection();
  if (!calls.disable) return;
  active_ = calls.disable(&previous_) != FALSE;
  restore_ = active_;
}

ScopedFsRedirectionOff::~ScopedFsRedirectionOff() {
  if (!restore_) return;
  DWORD error = GetLastError();
  Redirection().revert(previous_);
  SetLastError(error);
}

ScopedFsRedirectionOn::ScopedFsRedirectionOn() {
  const RedirectionCalls& calls = Redirection();
  if (!calls.disable) return;
  DWORD error = GetLastError();
  // Disabling answers the state in force, which the end of the scope puts
  // back; then on.
  if (calls.disable(&previous_)) {
    restore_ = true;
    calls.enable(TRUE);
  }
  SetLastError(error);
}

ScopedFsRedirectionOn::~ScopedFsRedirectionOn() {
  if (!restore_) return;
  DWORD error = GetLastError();
  Redirection().revert(previous_);
  SetLastError(error);
}

}  // namespace orv
