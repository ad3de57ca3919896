#include "support/scoped_win.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>

namespace orv {
namespace {

// --- owners --------------------------------------------------------------------------

// Counts the frees of each value; freeing disturbs the last-error code, as
// a failing CloseHandle would.
std::map<int, int> g_frees;

struct CountingTraits {
  using Value = int;
  static Value Empty() { return 0; }
  static bool Valid(Value v) { return v != 0; }
  static void Free(Value v) {
    ++g_frees[v];
    SetLastError(ERROR_INVALID_HANDLE);
  }
};
using Counted = ScopedResource<CountingTraits>;

TEST(ScopedResource, FreesEachResourceExactlyOnceAndNeverAfterTake) {
  g_frees.clear();
  {
    Counted a(1);
    Counted b(std::move(a));  // b owns 1 now
    EXPECT_FALSE(a.IsValid());
    Counted c(2);
    c = std::move(b);  // frees 2, c owns 1
    EXPECT_EQ(g_frees[2], 1);
    Counted& same = c;
    c = std::move(same);  // a self-move keeps it
    c.Reset(1);        // the same value is kept, not freed
    EXPECT_EQ(g_frees[1], 0);
    Counted d(3);
    EXPECT_EQ(d.Take(), 3);
    EXPECT_FALSE(d);
    Counted e(4);
    *e.Receive() = 5;  // frees 4 first
    EXPECT_EQ(g_frees[4], 1);
    EXPECT_EQ(e.Get(), 5);
    Counted none;
  }
  EXPECT_EQ(g_frees, (std::map<int, int>{{1, 1}, {2, 1}, {4, 1}, {5, 1}}));
}

TEST(ScopedResource, FreeingKeepsTheLastError) {
  g_frees.clear();
  {
    Counted a(1);
    a.Reset(2);
    SetLastError(ERROR_FILE_NOT_FOUND);
  }
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(g_frees.size(), 2u);
}

std::wstring TempPath(const wchar_t* name) {
  wchar_t folder[MAX_PATH + 1] = {};
  GetTempPathW(MAX_PATH, folder);
  return std::wstring(folder) + name + std::to_wstring(GetCurrentProcessId());
}

// The real owners: each sentinel is empty, and each resource is really
// given back to the system at the end of the scope.
TEST(ScopedResource, SystemOwnersGiveTheirResourceBack) {
  EXPECT_FALSE(ScopedHandle(nullptr));
  EXPECT_FALSE(ScopedFileHandle(INVALID_HANDLE_VALUE));
  EXPECT_FALSE(ScopedFileHandle(nullptr));

  // A named event is gone once its only handle is closed.
  std::wstring event = L"orv-scoped-event-" + std::to_wstring(GetCurrentProcessId());
  {
    ScopedHandle owner(CreateEventW(nullptr, TRUE, FALSE, event.c_str()));
    ASSERT_TRUE(owner);
    ScopedHandle other(OpenEventW(SYNCHRONIZE, FALSE, event.c_str()));
    EXPECT_TRUE(other);
  }
  EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, event.c_str()), nullptr);

  // A file opened without delete sharing can be deleted once it is closed.
  std::wstring path = TempPath(L"orv-scoped-file-");
  {
    ScopedFileHandle file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file);
    EXPECT_FALSE(DeleteFileW(path.c_str()));
  }
  EXPECT_TRUE(DeleteFileW(path.c_str()));

  // A library nothing else loads is unloaded again.
  const wchar_t* library = L"cabinet.dll";
  if (GetModuleHandleW(library)) GTEST_SKIP() << "cabinet.dll is loaded by the process already";
  {
    ScopedModule module(LoadLibraryW(library));
    ASSERT_TRUE(module);
    EXPECT_EQ(GetModuleHandleW(library), module.Get());
  }
  EXPECT_EQ(GetModuleHandleW(library), nullptr);
}

// --- ScopedPrivilege -----------------------------------------------------------------

enum class Privilege { kNotHeld, kDisabled, kEnabled };

// The state of a privilege in the process token now.
Privilege PrivilegeState(const wchar_t* name) {
  ScopedHandle token;
  LUID luid;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Receive()) ||
      !LookupPrivilegeValueW(nullptr, name, &luid))
    return Privilege::kNotHeld;
  DWORD size = 0;
  GetTokenInformation(token.Get(), TokenPrivileges, nullptr, 0, &size);
  std::string buffer(size, '\0');
  if (!GetTokenInformation(token.Get(), TokenPrivileges, buffer.data(), size, &size)) return Privilege::kNotHeld;
  const auto* list = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
  for (DWORD i = 0; i < list->PrivilegeCount; ++i) {
    const LUID& l = list->Privileges[i].Luid;
    if (l.LowPart == luid.LowPart && l.HighPart == luid.HighPart)
      return (list->Privileges[i].Attributes & SE_PRIVILEGE_ENABLED) ? Privilege::kEnabled : Privilege::kDisabled;
  }
  return Privilege::kNotHeld;
}

void SetPrivilege(const wchar_t* name, bool on) {
  ScopedHandle token;
  TOKEN_PRIVILEGES tp = {};
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.Receive()));
  ASSERT_TRUE(LookupPrivilegeValueW(nullptr, name, &tp.Privileges[0].Luid));
  tp.PrivilegeCount = 1;
  tp.Privileges[0].Attributes = on ? SE_PRIVILEGE_ENABLED : 0;
  ASSERT_TRUE(AdjustTokenPrivileges(token.Get(), FALSE, &tp, 0, nullptr, nullptr));
}

TEST(ScopedPrivilege, EnablesForTheScopeAndPutsBackThePreviousState) {
  // Held, disabled by default, by elevated and limited tokens alike; no
  // other test enables it.
  const wchar_t* name = L"SeShutdownPrivilege";
  if (PrivilegeState(name) == Privilege::kNotHeld) GTEST_SKIP() << "the token does not hold the privilege";
  SetPrivilege(name, false);
  {
    ScopedPrivilege outer(name);
    ASSERT_TRUE(outer.enabled());
    EXPECT_EQ(PrivilegeState(name), Privilege::kEnabled);
    {
      ScopedPrivilege inner(name);  // enabled already: stays so after the inner scope
      EXPECT_TRUE(inner.enabled());
    }
    EXPECT_EQ(PrivilegeState(name), Privilege::kEnabled);
    SetLastError(ERROR_FILE_NOT_FOUND);
  }
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(PrivilegeState(name), Privilege::kDisabled);

  {
    ScopedPrivilege kept(name);
    kept.Keep();
  }
  EXPECT_EQ(PrivilegeState(name), Privilege::kEnabled);
  SetPrivilege(name, false);

  ScopedPrivilege unknown(L"SeNoSuchPrivilege");
  EXPECT_FALSE(unknown.enabled());
}

// --- ScopedFsRedirectionOff ----------------------------------------------------------

// The machine of the system folder's kernel32.dll as this thread sees it:
// the 64-bit one when redirection is off on a 64-bit system.
WORD SystemKernelMachine() {
  wchar_t folder[MAX_PATH + 1] = {};
  GetSystemDirectoryW(folder, MAX_PATH);
  std::wstring path = std::wstring(folder) + L"\\kernel32.dll";
  ScopedFileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file) return 0;
  char head[4096];
  DWORD got = 0;
  if (!ReadFile(file.Get(), head, sizeof head, &got, nullptr) || got < 64) return 0;
  LONG pe = *reinterpret_cast<const LONG*>(head + 0x3C);
  if (pe < 0 || static_cast<DWORD>(pe) + 6 > got) return 0;
  return *reinterpret_cast<const WORD*>(head + pe + 4);
}

bool Wow64() {
  BOOL wow64 = FALSE;
  return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

// Run in the 32-bit and in the 64-bit system.
TEST(FsRedirectionGuard, TurnsRedirectionOffForTheScopeOnThisThreadOnly) {
  const WORD redirected = SystemKernelMachine();
  ASSERT_EQ(redirected, IMAGE_FILE_MACHINE_I386);
  {
    ScopedFsRedirectionOff not_wanted(false);
    EXPECT_FALSE(not_wanted.active());
    EXPECT_EQ(SystemKernelMachine(), redirected);
  }
  if (!Wow64()) {
    ScopedFsRedirectionOff off;
    EXPECT_FALSE(off.active());  // nothing to turn off
    EXPECT_EQ(SystemKernelMachine(), redirected);
    ScopedFsRedirectionOn on;  // nothing to turn on
    EXPECT_EQ(SystemKernelMachine(), redirected);
    return;
  }
  {
    ScopedFsRedirectionOff off;
    ASSERT_TRUE(off.active());
    EXPECT_EQ(SystemKernelMachine(), IMAGE_FILE_MACHINE_AMD64);
    {
      ScopedFsRedirectionOff again;
    }
    EXPECT_EQ(SystemKernelMachine(), IMAGE_FILE_MACHINE_AMD64);  // the inner end restores "off"
    {
      ScopedFsRedirectionOn system_library;  // back on for a 32-bit library
      EXPECT_EQ(SystemKernelMachine(), redirected);
    }
    EXPECT_EQ(SystemKernelMachine(), IMAGE_FILE_MACHINE_AMD64);
    WORD other_thread = 0;
    std::thread([&] { other_thread = SystemKernelMachine(); }).join();
    EXPECT_EQ(other_thread, redirected);
    SetLastError(ERROR_FILE_NOT_FOUND);
  }
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(SystemKernelMachine(), redirected);

  // Kept: off for the rest of that thread.
  WORD after_keep = 0;
  std::thread([&] {
    {
      ScopedFsRedirectionOff off;
      off.Keep();
    }
    after_keep = SystemKernelMachine();
  }).join();
  EXPECT_EQ(after_keep, IMAGE_FILE_MACHINE_AMD64);
}

}  // namespace
}  // namespace orv
