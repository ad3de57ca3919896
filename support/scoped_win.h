// Owners of Windows resources and guards of per-scope system states.
//
// An owner frees its resource exactly once: when it goes out of scope, is
// reset, or is assigned another owner's resource; never after the resource
// was taken out of it. Owners are move-only: a move hands the resource on
// and leaves the source empty. Freeing keeps the thread's last-error code,
// so that an owner ending between a failed call and its caller's
// GetLastError() does not change the answer.
//
//   ScopedHandle       HANDLE that is null when there is none (events,
//                      processes, threads, tokens); CloseHandle
//   ScopedFileHandle   HANDLE that is INVALID_HANDLE_VALUE when there is none
//                      (CreateFileW and its kind); CloseHandle
//   ScopedModule       HMODULE of LoadLibrary; FreeLibrary
//   ScopedSid          PSID of AllocateAndInitializeSid; FreeSid
//   ScopedLocalMemory  memory the system allocated with LocalAlloc for the
//                      caller (FormatMessageW, security descriptors); LocalFree
//
// The guards put a state back at the end of their scope; they stay where
// they were made (neither copied nor moved):
//
//   ScopedPrivilege         a privilege of the process token enabled
//   ScopedFsRedirectionOff  the calling thread's file-system redirection off
//   ScopedFsRedirectionOn   ... and back on for a scope (system libraries)
//
// Windows only.
#pragma once

#include <windows.h>

#include <utility>

namespace orv {

// Traits: using Value = ...; static Value Empty(); static bool Valid(Value);
// static void Free(Value).
template <class Traits>
class ScopedResource {
 public:
  using Value = typename Traits::Value;

  ScopedResource() = default;
  explicit ScopedResource(Value value) : value_(value) {}
  ~ScopedResource() { FreeKeepingLastError(value_); }
  ScopedResource(ScopedResource&& other) noexcept : value_(other.Take()) {}
  ScopedResource& operator=(ScopedResource&& other) noexcept {
    if (this != &other) Reset(other.Take());
    return *this;
  }
  ScopedResource(const ScopedResource&) = delete;
  ScopedResource& operator=(const ScopedResource&) = delete;

  Value Get() const { return value_; }
  bool IsValid() const { return Traits::Valid(value_); }
  explicit operator bool() const { return IsValid(); }

  // Hands the resource to the caller, who frees it from now on; the owner
  // is empty then.
  [[nodiscard]] Value Take() { return std::exchange(value_, Traits::Empty()); }
  // Frees the resource held (unless it is value itself) and holds value.
  void Reset(Value value = Traits::Empty()) {
    Value old = std::exchange(value_, value);
    if (old != value) FreeKeepingLastError(old);
  }
  // For calls that hand out a resource through a pointer
  // (OpenProcessToken(..., token.Receive())): frees what is held and
  // answers the place for the new one.
  Value* Receive() {
    Reset();
    return &value_;
  }

 private:
  static void FreeKeepingLastError(Value value) {
    if (!Traits::Valid(value)) return;
    DWORD error = GetLastError();
    Traits::Free(value);
    SetLastError(error);
  }

  Value value_ = Traits::Empty();
};

struct HandleTraits {
  using Value = HANDLE;
  static Value Empty() { return nullptr; }
  static bool Valid(Value v) { return v != nullptr; }
  static void Free(Value v) { CloseHandle(v); }
};

// A null handle is not closed either (it is nobody's file).
struct FileHandleTraits {
  using Value = HANDLE;
  static Value Empty() { return INVALID_HANDLE_VALUE; }
  static bool Valid(Value v) { return v != INVALID_HANDLE_VALUE && v != nullptr; }
  static void Free(Value v) { CloseHandle(v); }
};

struct ModuleTraits {
  using Value = HMODULE;
  static Value Empty() { return nullptr; }
  static bool Valid(Value v) { return v != nullptr; }
  static void Free(Value v) { FreeLibrary(v); }
};

struct SidTraits {
  using Value = PSID;
  static Value Empty() { return nullptr; }
  static bool Valid(Value v) { return v != nullptr; }
  static void Free(Value v) { FreeSid(v); }
};

struct LocalMemoryTraits {
  using Value = HLOCAL;
  static Value Empty() { return nullptr; }
  static bool Valid(Value v) { return v != nullptr; }
  static void Free(Value v) { LocalFree(v); }
};

using ScopedHandle = ScopedResource<HandleTraits>;
using ScopedFileHandle = ScopedResource<FileHandleTraits>;
using ScopedModule = ScopedResource<ModuleTraits>;
using ScopedSid = ScopedResource<SidTraits>;
using ScopedLocalMemory = ScopedResource<LocalMemoryTraits>;

// Enables one privilege ("SeTakeOwnershipPrivilege", ...) in the process
// token and, at the end of the scope, gives it back the state it had: a
// privilege that was enabled already stays enabled. The end of the scope
// keeps the last-error code.
class ScopedPrivilege {
 public:
  explicit ScopedPrivilege(const wchar_t* name);
  ~ScopedPrivilege();
  ScopedPrivilege(const ScopedPrivilege&) = delete;
  ScopedPrivilege& operator=(const ScopedPrivilege&) = delete;

  // Whether the privilege is enabled now. False when the account does not
  // hold it (GetLastError() is then ERROR_NOT_ALL_ASSIGNED), the name is
  // unknown or the token cannot be adjusted.
  bool enabled() const { return enabled_; }
  // Leaves the privilege enabled after the scope (for the rest of the run).
  void Keep() { restore_ = false; }

 private:
  ScopedHandle token_;
  TOKEN_PRIVILEGES previous_ = {};
  bool enabled_ = false;
  bool restore_ = false;
};

// Turns the calling thread's file-system redirection off for the scope when
// wanted (a 64-bit product on a 64-bit system reaches the real system
// folder then), and back on at its end. Redirection is a state of each
// thread: the guard must end on the thread that made it. On a system
// without WOW64 (and when not wanted) it does nothing at all. The functions
// are taken from kernel32 at run time. The end of the scope keeps the
// last-error code.
class ScopedFsRedirectionOff {
 public:
  explicit ScopedFsRedirectionOff(bool wanted = true);
  ~ScopedFsRedirectionOff();
  ScopedFsRedirectionOff(const ScopedFsRedirectionOff&) = delete;
  ScopedFsRedirectionOff& operator=(const ScopedFsRedirectionOff&) = delete;

  // Whether this guard turned redirection off (false also when the system
  // refused; GetLastError() tells why).
  bool active() const { return active_; }
  // Leaves redirection off after the scope (for the rest of the thread).
  void Keep() { restore_ = false; }

 private:
  void* previous_ = nullptr;
  bool active_ = false;
  bool restore_ = false;
};

// Turns the calling thread's file-system redirection back on for the scope
// (where a guard above or the script loader turned it off) and restores the
// state it found at its end: the engine's own kind of system libraries are
// 32-bit ones and must be loaded from the redirected system folder. On a
// system without WOW64 it does nothing. Keeps the last-error code.
class ScopedFsRedirectionOn {
 public:
  ScopedFsRedirectionOn();
  ~ScopedFsRedirectionOn();
  ScopedFsRedirectionOn(const ScopedFsRedirectionOn&) = delete;
  ScopedFsRedirectionOn& operator=(const ScopedFsRedirectionOn&) = delete;

 private:
  void* previous_ = nullptr;
  bool restore_ = false;
};

}  // namespace orv
