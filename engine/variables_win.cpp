// The variables' system values: special folders from the shell with the
// registry's Shell Folders as the second source and a fixed fallback as the
// third, folders the system reports, and the environment expansion.
#include <windows.h>

#include <algorithm>
#include <string>

#include "engine/variables.h"
#include "support/file.h"
#include "support/os_info.h"
#include "support/path.h"
#include "support/registry.h"
#include "support/scoped_win.h"
#include "support/win_text.h"
#include "support/process_win.h"

namespace orv {

namespace {

constexpr char kShellFolders[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr char kCurrentVersion[] = "Software\\Microsoft\\Windows\\CurrentVersion";

using SpecialFolderPathFn = BOOL(WINAPI*)(HWND, LPWSTR, int, BOOL);

// The shell's folder query, resolved by name at first use from shell32.dll
// in the system folder; null when the system has none.
SpecialFolderPathFn ShellFolderFunction() {
  static SpecialFolderPathFn fn = [] {
    wchar_t dir[MAX_PATH];
    UINT n = GetSystemDirectoryW(dir, MAX_PATH);
    if (n == 0 || n >= MAX_PATH - 12) return static_cast<SpecialFolderPathFn>(nullptr);
    wstring16 path = JoinPath(wstring16_view(reinterpret_cast<const char16_t*>(dir), n), u"shell32.dll");
    // Never freed: the function is used until the process ends. The
    // engine's own 32-bit library, also while a 64-bit product has the
    // redirection off.
    HMODULE shell;
    {
      ScopedFsRedirectionOn system_library;
      shell = LoadLibraryW(WinText(path));
    }
    if (!shell) return static_cast<SpecialFolderPathFn>(nullptr);
    return reinterpret_cast<SpecialFolderPathFn>(
        reinterpret_cast<void*>(GetProcAddress(shell, "SHGetSpecialFolderPathW")));
  }();
  return fn;
}

wstring16 FromBuffer(const wchar_t* buffer, size_t n) {
  return wstring16(reinterpret_cast<const char16_t*>(buffer), n);
}

wstring16 WindowsDir() {
  wchar_t buffer[MAX_PATH];
  UINT n = GetWindowsDirectoryW(buffer, MAX_PATH);
  return n && n < MAX_PATH ? FromBuffer(buffer, n) : wstring16();
}

wstring16 SystemDir() {
  wchar_t buffer[MAX_PATH];
  UINT n = GetSystemDirectoryW(buffer, MAX_PATH);
  // Every system this engine runs on is of the NT family.
  return n && n < MAX_PATH ? FromBuffer(buffer, n) : JoinPath(WindowsDir(), u"System32");
}

wstring16 InstallerPath() { return ModuleFilePath(); }

wstring16 EnvironmentValue(const wchar_t* name) {
  return QuerySystemText([name](wchar_t* b, DWORD n) { return GetEnvironmentVariableW(name, b, n); });
}

// A text value of the registry, or empty.
wstring16 RegistryText(RegistryRoot root, const char* key, const char* name) {
  RegistryKey k;
  if (!k.Open(root, key, kRegOpenOnly, kRegAccessRead)) return {};
  return k.ReadText(name, String(), kRegValueWide).wstr();
}

}  // namespace

// The three-step lookup: the shell (without creating the folder), then the
// named value under `key` (HKLM for the all-users folders, HKCU otherwise)
// with the registry folder rule, then the fallback.
wstring16 GetSpecialFolderW(int csidl, bool all_users, const char* key, const char* value_name,
                            const std::function<wstring16()>& fallback) {
  if (SpecialFolderPathFn fn = ShellFolderFunction()) {
    wchar_t buffer[MAX_PATH + 1] = {};
    if (fn(nullptr, buffer, csidl, FALSE) && buffer[0]) return FromBuffer(buffer, wcslen(buffer));
  }
  wstring16 value = RegistryFolder(
      RegistryText(all_users ? RegistryRoot::kLocalMachine : RegistryRoot::kCurrentUser, key, value_name));
  if (!value.empty()) return value;
  return fallback ? fallback() : wstring16();
}

wstring16 SystemVariableValueW(Variable id, const InstallVariables& v) {
  auto value = [&](Variable other) { return [&v, other] { return VariableValueW(other, v); }; };
  auto joined = [&](Variable other, const char16_t* part) {
    return [&v, other, part] { return JoinPath(VariableValueW(other, v), part); };
  };
  auto windows_joined = [](const char16_t* part) { return [part] { return JoinPath(WindowsDir(), part); }; };
  auto fixed = [](const char16_t* text) { return [text] { return wstring16(text); }; };
  switch (id) {
    case Variable::kAppDataAllDir:
      return GetSpecialFolderW(35, true, kShellFolders, "Common AppData", value(Variable::kCommonDir));
    case Variable::kAppDataDir:
      return GetSpecialFolderW(26, false, kShellFolders, "AppData", value(Variable::kCommonDir));
    case Variable::kBits: return Is64BitSystem() ? u"64" : u"32";
    case Variable::kBootDrive:
      return BootDriveFromValue(
          RegistryText(RegistryRoot::kLocalMachine, "Software\\Microsoft\\Windows\\CurrentVersion\\Setup", "BootDir"));
    case Variable::kCommonDir:
      return GetSpecialFolderW(43, true, kCurrentVersion, "CommonFilesDir",
                               joined(Variable::kProgramsDir, u"Common Files"));
    case Variable::kDesktopAllDir:
      return GetSpecialFolderW(25, true, kShellFolders, "Common Desktop", value(Variable::kDesktopDir));
    case Variable::kDesktopDir:
      return GetSpecialFolderW(16, false, kShellFolders, "Desktop", windows_joined(u"Desktop"));
    case Variable::kDeviceDir:
      return DeviceDirFromValue(RegistryText(RegistryRoot::kLocalMachine, kCurrentVersion, "DevicePath"),
                                EnvironmentValue(L"SystemRoot"), WindowsDir());
    case Variable::kDocumentAllDir:
      return GetSpecialFolderW(46, true, kShellFolders, "Common Documents", value(Variable::kDocumentDir));
    case Variable::kDocumentDir:
      return GetSpecialFolderW(5, false, kShellFolders, "Personal", fixed(u"c:\\My Documents"));
    case Variable::kFavoritesAllDir:
      return GetSpecialFolderW(31, true, kShellFolders, "Common Favorites", value(Variable::kFavoritesDir));
    case Variable::kFavoritesDir:
      return GetSpecialFolderW(6, false, kShellFolders, "Favorites", windows_joined(u"Favorites"));
    case Variable::kFontDir:
      return GetSpecialFolderW(20, false, kShellFolders, "Fonts", windows_joined(u"Fonts"));
    case Variable::kInetpub: {
      wstring16 root = RegistryText(RegistryRoot::kLocalMachine, "SOFTWARE\\Microsoft\\INetStp", "PathWWWRoot");
      if (!root.empty()) ExpandEnvironmentW(root);
      return InetpubFromRoot(root);
    }
    case Variable::kInstallerDir: return DirectoryPart(InstallerPath());
    case Variable::kInstallerDrive: return DriveLetterOnly(InstallerPath());
    case Variable::kInstallerFilename: return FilePart(InstallerPath());
    case Variable::kInstallerFilepath: return InstallerPath();
    case Variable::kMediaDir: {
      wstring16 media = RegistryFolder(RegistryText(RegistryRoot::kLocalMachine, kCurrentVersion, "MediaPath"));
      return media.empty() ? JoinPath(WindowsDir(), u"Media") : media;
    }
    case Variable::kProgramsDir:
      return GetSpecialFolderW(38, true, kCurrentVersion, "ProgramFilesDir", fixed(u"c:\\Program Files"));
    case Variable::kSMProgramsAllDir: {
      wstring16 all = GetSpecialFolderW(23, true, kShellFolders, "Common Programs", nullptr);
      if (all.empty()) all = StartupParent(RegistryText(RegistryRoot::kLocalMachine, kShellFolders, "Common Startup"), 1);
      return all.empty() ? VariableValueW(Variable::kSMProgramsDir, v) : all;
    }
    case Variable::kSMProgramsDir:
      return GetSpecialFolderW(2, false, kShellFolders, "Programs", joined(Variable::kStartMenuDir, u"Programs"));
    case Variable::kStartMenuAllDir: {
      wstring16 all = GetSpecialFolderW(22, true, kShellFolders, "Common Start Menu", nullptr);
      if (all.empty()) all = StartupParent(RegistryText(RegistryRoot::kLocalMachine, kShellFolders, "Common Startup"), 2);
      return all.empty() ? VariableValueW(Variable::kStartMenuDir, v) : all;
    }
    case Variable::kStartMenuDir:
      return GetSpecialFolderW(11, false, kShellFolders, "Start Menu", windows_joined(u"Start Menu"));
    case Variable::kStartupAllDir:
      return GetSpecialFolderW(24, true, kShellFolders, "Common Startup", value(Variable::kStartupDir));
    case Variable::kStartupDir:
      return GetSpecialFolderW(7, false, kShellFolders, "Startup", joined(Variable::kSMProgramsDir, u"StartUp"));
    case Variable::kSystemDir: return SystemDir();
    case Variable::kTemp: {
      return TempFolderFromSystem(TemporaryFolderW());
    }
    case Variable::kWinDir: return WindowsDir();
    default: return {};
  }
}

bool ExpandEnvironmentW(wstring16& text) {
  // The result may take at most 31,999 characters. Most texts grow little,
  // so a buffer near the text's size is tried first and the exact size the
  // system asks for second.
  constexpr DWORD kLimit = 31999;
  DWORD size = static_cast<DWORD>(std::min<size_t>(kLimit, text.size() * 2 + 260));
  std::wstring buffer;
  for (int attempt = 0; attempt < 3; ++attempt) {
    buffer.resize(size);
    DWORD n = ExpandEnvironmentStringsW(WinText(text), buffer.data(), size);
    if (n == 0 || n > kLimit) return false;
    if (n <= size) {
      text.assign(reinterpret_cast<const char16_t*>(buffer.data()), n - 1);
      return true;
    }
    size = n;  // the variables may change between the calls: ask again
  }
  return false;
}

}  // namespace orv
