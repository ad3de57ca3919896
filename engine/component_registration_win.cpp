// Component registration and its undoing: the system's side.
#include <windows.h>
#include <oleauto.h>

#include "engine/component_registration.h"

#include "archive/settings.h"
#include "engine/batch.h"
#include "engine/install_flow.h"
#include "engine/install_run.h"
#include "engine/user_interface.h"
#include "report/run_log.h"
#include "support/file.h"
#include "support/ole_win.h"
#include "support/path.h"
#include "support/process_win.h"
#include "support/registry.h"
#include "support/scoped_win.h"
#include "support/win_text.h"

namespace orv {

namespace {

// Registers applets, installer packages, COM servers, type libraries, drivers and shared file
// counts with the system, and takes them back at uninstallation. The Windows functions for
// packages, type libraries and drivers come from tables of pointers that are filled on first use
// and can hold null, so callers test a pointer before calling it. Installing leaves traces in the
// run's uninstall data: applet values, package lines, driver paths and the list of counted files,
// entered only after the system has accepted the change. The removal functions work from such
// records. RegisterComponents is the step that does shared counts, COM servers, type libraries and
// drivers, in that order.
constexpr char kSharedDllsKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";
constexpr char kAppletKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Control Panel\\Cpls";
// This and the next code are answered in place of a result from the package installer. Callers put
// them through PackageSucceeded and ErrorText like any other result.
constexpr uint32_t kCallNotImplemented = 120;  // ERROR_CALL_NOT_IMPLEMENTED
constexpr uint32_t kInstallFailure = 1064;     // an exception inside the package installer

// A null module gives a null function, so callers have one pointer to test whether the library or
// only the function is absent. The cast goes through void* because FARPROC and F are unrelated
// function pointer types.
template <class F>
F Resolve(HMODULE module, const char* name) {
  return module ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

// A system library from the system folder by its full path, never by the
// search order (the installer often runs elevated from a download folder,
// where a planted copy would be found first). Loaded once, kept until the
// process ends. The libraries (Windows Installer, type libraries, drivers)
// call COM objects: OLE comes up with them.
HMODULE SystemLibrary(const char16_t* name) {
  UseOle();
  wstring16 path = JoinPath(SystemFolderX86(), wstring16_view(name));
  // With a full path this flag makes the loader look for the library's own dependencies in the
  // library's folder first, instead of the folder of the running program.
  return LoadLibraryExW(WinText(path), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

// The functions taken from a system library at run time. Each table below
// names its library (kName) and takes its functions from the module, which
// is null when the library could not be loaded; a missing function is null.
// The table is made on first use, and the library kept until the process
// ends.
template <class Library>
const Library& SystemFunctions() {
  // Each Library type has a static of its own, initialised once even when threads meet here. A
  // failed load is kept too, as a table of null functions, and is not tried again on later calls.
  static const Library library(SystemLibrary(Library::kName));
  return library;
}

using MsiInstallProductWFn = UINT(WINAPI*)(LPCWSTR, LPCWSTR);
using MsiSetInternalUIFn = int(WINAPI*)(int, HWND*);

// Without install, RunPackageInstaller gives up with kCallNotImplemented. Without set_ui it goes
// on, and the interface level is left as it is.
struct MsiLibrary {
  static constexpr const char16_t* kName = u"msi.dll";
  explicit MsiLibrary(HMODULE module)
      : install(Resolve<MsiInstallProductWFn>(module, "MsiInstallProductW")),
        set_ui(Resolve<MsiSetInternalUIFn>(module, "MsiSetInternalUI")) {}
  MsiInstallProductWFn install;
  MsiSetInternalUIFn set_ui;
};

using LoadTypeLibExFn = HRESULT(WINAPI*)(LPCOLESTR, REGKIND, ITypeLib**);
using RegisterTypeLibFn = HRESULT(WINAPI*)(ITypeLib*, LPCOLESTR, LPCOLESTR);
using UnRegisterTypeLibFn = HRESULT(WINAPI*)(REFGUID, WORD, WORD, LCID, SYSKIND);

// Registering and unregistering both need load first, because each works from a loaded library.
// The other two pointers are tested only where they are called.
struct OleAutLibrary {
  static constexpr const char16_t* kName = u"oleaut32.dll";
  explicit OleAutLibrary(HMODULE module)
      : load(Resolve<LoadTypeLibExFn>(module, "LoadTypeLibEx")),
        register_library(Resolve<RegisterTypeLibFn>(module, "RegisterTypeLib")),
        unregister_library(Resolve<UnRegisterTypeLibFn>(module, "UnRegisterTypeLib")) {}
  LoadTypeLibExFn load;
  RegisterTypeLibFn register_library;
  UnRegisterTypeLibFn unregister_library;
};

using SetupCopyOEMInfWFn = BOOL(WINAPI*)(PCWSTR, PCWSTR, DWORD, DWORD, PWSTR, DWORD, PDWORD, PWSTR*);
using SetupUninstallOEMInfWFn = BOOL(WINAPI*)(PCWSTR, DWORD, PVOID);
constexpr DWORD kSourcePathTypePath = 1;  // SPOST_PATH
constexpr DWORD kCopyNoOverwrite = 0x8;   // SP_COPY_NOOVERWRITE
constexpr DWORD kUninstallForce = 1;      // SUOI_FORCEDELETE

// The loaded flag lets InstallDrivers log a library that did not open apart from one that lacks
// the copy function. RemoveDrivers needs only uninstall_inf and does nothing when it is null.
struct SetupApiLibrary {
  static constexpr const char16_t* kName = u"setupapi.dll";
  explicit SetupApiLibrary(HMODULE module)
      : loaded(module != nullptr),
        copy_inf(Resolve<SetupCopyOEMInfWFn>(module, "SetupCopyOEMInfW")),
        uninstall_inf(Resolve<SetupUninstallOEMInfWFn>(module, "SetupUninstallOEMInfW")) {}
  bool loaded;
  SetupCopyOEMInfWFn copy_inf;
  SetupUninstallOEMInfWFn uninstall_inf;
};

// --- helpers ------------------------------------------------------------------------------

wstring16 SystemFolder() {
  wchar_t buffer[MAX_PATH + 1] = {};
  UINT n = GetSystemDirectoryW(buffer, MAX_PATH);
  // On success n is the length without the terminator. 0 means failure, and a value above the
  // given size is the size needed, with no usable path in the buffer. Both cases answer an empty
  // string.
  return n && n < MAX_PATH ? wstring16(reinterpret_cast<const char16_t*>(buffer), n) : wstring16();
}

// regsvr32.exe of the system folder in a process of its own, hidden, with
// the system folder as working folder; with redirection off, so that a
// 64-bit system starts its own 64-bit regsvr32. Answers the exit code.
uint32_t RunRegsvr32(std::string_view switches, std::string_view path) {
  // Redirection must stay off until RunProcess has started the program, so the guard covers the
  // whole function and restores it on return.
  ScopedFsRedirectionOff off;
  wstring16 system = SystemFolder();
  wstring16 command;
  // Both paths are quoted, since either can hold spaces. Switches "/s" and path C:\My App\a.dll
  // give "C:\Windows\system32\regsvr32.exe" /s "C:\My App\a.dll".
  command += u'"';
  command += JoinPath(system, u"regsvr32.exe");
  command += u"\" ";
  command += ToWide(switches);
  command += u" \"";
  command += ToWide(path);
  command += u'"';
  return RunProcess(wstring16_view(command), kRunWait | kRunPump | kRunHidden, wstring16_view(system));
}

String ErrorText(uint32_t code) { return SystemErrorText(code); }


}  // namespace

// --- applets -------------------------------------------------------------------------------

void RegisterControlPanelApplet(InstallRun& run, const FileApplet& applet) {
  // The name becomes the registry value's name, and the applet's path its data. An applet at
  // ...\tool.cpl without a name of its own is entered as tool.cpl.
  String name = AppletName(applet.path.view(), applet.name.view());
  LogFormat("Registering control panel applet \"%s\"...", name.c_str());
  RegistryKey key(true);
  bool ok = key.Open(RegistryRoot::kLocalMachine, String(kAppletKey)) != kRegOpenFailed &&
            key.WriteText(name, applet.path);
  // A failure is logged and the function returns before the uninstall line is made, so the
  // uninstaller is not told to remove a value this run did not write.
  if (!ok) {
    LogFormat("FAILED!\r\n%s\r\n\r\n", LastErrorText().c_str());
    return;
  }
  LogText("OK\r\n");
  // The uninstall line is the key path, a backslash and the value name, such as
  // kAppletKeyPath\tool.cpl. The name is converted to UTF-8 for it, while the registry call above
  // takes it as it stands.
  String line(kAppletKeyPath);
  line.AppendChar('\\');
  line.Append(Utf16ToUtf8(ToWide(name.view())));
  run.uninstall.registry.Add(std::move(line));
}

// --- packages -------------------------------------------------------------------------------

uint32_t RunPackageInstaller(std::string_view path, int32_t ui_level, std::string_view command_line,
                             bool product_64bit) {
  const MsiLibrary& msi = SystemFunctions<MsiLibrary>();
  // Both installing and removing packages come through here, so a system without the function
  // yields an ordinary failure code in either direction.
  if (!msi.install) return kCallNotImplemented;
  if (msi.set_ui) {
    HWND window = GetActiveWindow();
    // The level holds for the process and not for one call, so it is set again before each
    // package. The active window is handed over as the parent of the installer's own windows.
    msi.set_ui(static_cast<int>(ui_level), &window);
  }
  wstring16 wide_path = ToWide(path), wide_command = ToWide(command_line);
  try {
    // The guard is built inside the try block, so redirection is restored on a normal return and
    // also when an exception leaves the call.
    ScopedFsRedirectionOff off(product_64bit);
    return msi.install(WinText(wide_path), WinText(wide_command));
  } catch (...) {
    return kInstallFailure;
  }
}

// The message is gathered in one string, so that a failure appears in the failure list with its
// opening line and not just the code. A failed package returns early and is neither recorded for
// removal nor able to set the restart flag.
void InstallPackage(InstallRun& run, const FilePackage& package) {
  String text = FormatNarrow("Installing MSI package \"%s\"...", package.path.c_str());
  uint32_t result = RunPackageInstaller(package.path.view(), package.ui_level, "REBOOT=R",
                                        run.settings.bitness == kBitness64);
  if (!PackageSucceeded(result)) {
    String failed = FormatNarrow("FAILED code %u: %s\r\n", static_cast<unsigned>(result), ErrorText(result).c_str());
    AppendNarrow(text, failed.view());
    AppendFailure(text.view());
    LogText(text.view());
    return;
  }
  text.Append("OK\r\n");
  // Installed; the package's changes take full effect after a restart.
  if (result != 0) {
    text.AppendFormat("The package needs a restart (code %u).\r\n", static_cast<unsigned>(result));
    run.restart_needed = true;
  }
  LogText(text.view());
  // The interface level is stored with the path, as in "C:\App\setup.msi",2, because
  // UninstallPackages runs the removal at the same level.
  if (package.record_removal) run.uninstall.msi.Add(PackageLine(package.path.view(), package.ui_level));
}

// --- shared files ---------------------------------------------------------------------------

void CountSharedFiles(const StringArray& entries, String& counted_list) {
  RegistryKey key(true);
  // If the key cannot be opened, counted_list keeps what it held on entry, so the files counted by
  // the earlier installation stay listed.
  if (key.Open(RegistryRoot::kLocalMachine, String(kSharedDllsKey)) == kRegOpenFailed) {
    AppendFailure("Registry error: unable to increment shared file reference counts.\r\n\r\n");
    return;
  }
  for (const String& entry : entries) {
    String quoted;
    quoted.AppendChar('"');
    quoted.Append(entry);
    quoted.AppendChar('"');
    // The quotes take part in the search, so that an entry does not match inside a longer one.
    // Entries are added as the loop goes on, hence a duplicate within this run is also counted
    // once. Case is ignored, as Windows does for paths.
    if (counted_list.Find(quoted.view(), kFindCaseless) >= 0) continue;
    Array<SharedFile> parsed = ParseSharedFileList(quoted.view());
    if (parsed.empty()) continue;
    const String& path = parsed[0].path;
    // A file nobody has counted yet reads as 0 and is written as 1. A file that another product
    // counts at 2 becomes 3.
    int32_t count = key.ReadInteger(path, 0);
    if (!key.WriteInteger(path, count + 1)) {
      LogFormat("Failed to increment reference count of shared file \"%s\" : %s\r\n", path.c_str(),
                LastErrorText().c_str());
      // Not listed: the uninstaller would lower a count this run never raised.
      continue;
    }
    AddToCountedList(counted_list, entry.view());
  }
}

// --- COM servers and type libraries ---------------------------------------------------------

void RegisterComServer(std::string_view path, bool product_64bit) {
  LogFormat("Registering COM File \"%s\"...", String(path).c_str());
  try {
    // A 32-bit process cannot load a 64-bit DLL, so a 64-bit server is registered by regsvr32 in a
    // process of its own. Only an exit code comes back then, with no HRESULT to explain.
    if (product_64bit) {
      uint32_t code = RunRegsvr32("/s", path);
      if (code == 0)
        LogText("OK\r\n");
      else
        LogFormat("FAILED, code %d\r\n", static_cast<int>(code));
      return;
    }
    wstring16 wide = ToWide(path);
    UseOle();  // a server's registration may use COM itself
    // The altered search path lets the server find DLLs that lie beside it. The module has to stay
    // loaded while its entry point runs, and ScopedModule frees it on each way out.
    ScopedModule module(LoadLibraryExW(WinText(wide), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    if (!module) {
      LogText("LoadLibrary() Failed\r\n");
      return;
    }
    using Entry = HRESULT(STDAPICALLTYPE*)();
    auto entry = Resolve<Entry>(module.Get(), "DllRegisterServer");
    if (!entry) {
      LogText("GetProcAddress(\"DllRegisterServer\") Failed\r\n");
      return;
    }
    HRESULT hr = entry();
    // FAILED tests only the sign bit, so success codes other than S_OK, such as S_FALSE, are
    // logged as OK. Ordinary failures go to the log alone, whereas an exception also enters the
    // failure list.
    if (FAILED(hr))
      LogFormat("FAILED code 0x%08X: %s\r\n", static_cast<unsigned>(hr), ErrorText(static_cast<uint32_t>(hr)).c_str());
    else
      LogText("OK\r\n");
  } catch (...) {
    LogText("CRASHED!\r\n");
    AppendFailureFormat("Crashed while registering COM file %s\r\n", String(FilePart(path)).c_str());
  }
}

namespace {

// The path as the type-library functions take it: they keep at most
// MAX_PATH characters (the registered path included), so a longer one is
// given in its short form, and refused (never cut) when even that is longer.
bool TypeLibraryPath(std::string_view path, wstring16& wide, HRESULT& hr) {
  wide = ToWide(path);
  // MAX_PATH is 260 and includes the terminator, so 259 characters pass unchanged and 260 already
  // call for the short form. On refusal hr becomes 0x800700CE and wide still holds the overlong
  // text.
  if (wide.size() >= MAX_PATH) wide = ShortPath(wstring16_view(wide));
  if (wide.size() < MAX_PATH) return true;
  hr = HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  return false;
}

// The type library at path, loaded without registering it; null with hr.
ITypeLib* LoadTypeLibrary(std::string_view path, bool product_64bit, HRESULT& hr) {
  const OleAutLibrary& ole = SystemFunctions<OleAutLibrary>();
  if (!ole.load) {
    hr = HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  wstring16 wide;
  if (!TypeLibraryPath(path, wide, hr)) return nullptr;
  ITypeLib* library = nullptr;
  ScopedFsRedirectionOff off(product_64bit);
  // REGKIND_NONE keeps loading free of registry changes, which matters because
  // UnregisterTypeLibrary loads through here as well. The caller owns the returned reference and
  // must release it.
  hr = ole.load(WinText(wide), REGKIND_NONE, &library);
  return SUCCEEDED(hr) ? library : nullptr;
}

}  // namespace

// One hr passes through loading, the path check and registration, so the message at the end
// reports whichever of them failed. Registration is not attempted when the library did not load.
void RegisterTypeLibrary(std::string_view path, bool product_64bit) {
  LogFormat("Registering Type Library \"%s\"...", String(path).c_str());
  try {
    HRESULT hr = S_OK;
    ITypeLib* library = LoadTypeLibrary(path, product_64bit, hr);
    if (library) {
      const OleAutLibrary& ole = SystemFunctions<OleAutLibrary>();
      wstring16 wide;
      // The path is shortened again by the same rule as for loading, so the registry receives the
      // form the library was loaded from. The null argument means that no help folder is
      // registered.
      if (TypeLibraryPath(path, wide, hr)) {
        hr = ole.register_library ? ole.register_library(library, WinText(wide), nullptr)
                                  : HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
      }
      // The reference from LoadTypeLibrary is given back whether the path was refused, the
      // registration failed or it succeeded.
      library->Release();
    }
    if (SUCCEEDED(hr))
      LogText("OK\r\n");
    else
      LogFormat("FAILED\r\n%s\r\n", ErrorText(static_cast<uint32_t>(hr)).c_str());
  } catch (...) {
    LogText("CRASHED!\r\n");
    AppendFailureFormat("Crashed while registering TLB file %s\r\n", String(FilePart(path)).c_str());
  }
}

// --- drivers -------------------------------------------------------------------------------

void InstallDrivers(const StringArray& drivers, bool product_64bit, StringArray& inf_lines) {
  // Returning early for an empty list avoids loading the library, and keeps its absence out of the
  // log of a product without drivers.
  if (drivers.empty()) return;
  const SetupApiLibrary& setupapi = SystemFunctions<SetupApiLibrary>();
  if (!setupapi.loaded) {
    LogText("Cannot install INF files...unable to open Setupapi.dll\r\n");
    return;
  }
  if (!setupapi.copy_inf) {
    LogText("Cannot install INF files...unable to link to SetupCopyOEMInf()\r\n");
    return;
  }
  LogText("\r\n");
  for (const String& path : drivers) {
    LogFormat("Installing driver \"%s\"...", path.c_str());
    // Each driver has its own try block, so an exception from one is logged and the loop goes on
    // to the next.
    try {
      wstring16 wide = ToWide(path.view());
      // The zeroed buffer makes a call that writes no destination read back as an empty string,
      // which the branches below can test.
      wchar_t destination[MAX_PATH] = {};
      DWORD needed = 0;
      BOOL ok;
      DWORD error;
      {
        ScopedFsRedirectionOff off(product_64bit);
        // No overwrite: a package already in the store is someone's, and
        // must not be removed with this product.
        ok = setupapi.copy_inf(WinText(wide), nullptr, kSourcePathTypePath, kCopyNoOverwrite, destination, MAX_PATH,
                               &needed, nullptr);
        // The error is read before the block closes, because restoring redirection calls into the
        // system and could replace it.
        error = GetLastError();
      }
      String final_path = WideToNarrow(wstring16_view(reinterpret_cast<const char16_t*>(destination)));
      // A refusal with ERROR_FILE_EXISTS is reported as OK, but the path stays out of inf_lines.
      // Only the last branch adds to them: the copy succeeded and its place in the store is known,
      // which RemoveDrivers needs.
      if (!ok && error == ERROR_FILE_EXISTS) {
        LogFormat("OK, already in the driver store: %s\r\n", final_path.c_str());
      } else if (!ok) {
        LogFormat("FAILED!  Code %u: %s\r\n", static_cast<unsigned>(error), ErrorText(error).c_str());
      } else if (final_path.empty()) {
        LogText("OK, but resulting filepath is unknown\r\n");
      } else {
        LogFormat("OK\r\nFinal driver location: %s\r\n", final_path.c_str());
        inf_lines.Add(final_path);
      }
    } catch (...) {
      LogText("CRASHED!\r\n");
    }
  }
}

// --- the step -------------------------------------------------------------------------------

StepResult RegisterComponents(InstallRun& run, UserInterface& ui) {
  const bool is64 = run.settings.bitness == kBitness64;
  FileInstallResults& files = run.files;
  ui.SetPercent(92);
  // Counting starts from the list of the earlier installation, so a reinstallation does not raise
  // those counts again. Without uninstall support no count is raised and the earlier list is
  // carried over unchanged.
  files.shared_file_list = run.wizard.previous.shared_files;
  if (run.uninstall_support && !files.shared_files.empty()) CountSharedFiles(files.shared_files, files.shared_file_list);
  ui.SetPercent(93);
  for (const String& path : files.com_servers) RegisterComServer(path.view(), is64);
  for (const String& path : files.type_libraries) RegisterTypeLibrary(path.view(), is64);
  InstallDrivers(files.drivers, is64, run.uninstall.drivers);
  ui.SetStatus(kMsgCreatingShortcutsStatus);
  ui.SetPercent(95);
  // Registration failures do not stop the installation. They are left in the log, some in the
  // failure list too, and the next step follows.
  return StepResult::kContinue;
}

// --- uninstallation ---------------------------------------------------------------------------

bool UnregisterComServer(std::string_view path, bool product_64bit) {
  if (product_64bit) return RunRegsvr32("/s /u", path) == 0;
  try {
    wstring16 wide = ToWide(path);
    UseOle();
    ScopedModule module(LoadLibraryExW(WinText(wide), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    using Entry = HRESULT(STDAPICALLTYPE*)();
    auto entry = Resolve<Entry>(module.Get(), "DllUnregisterServer");
    // A server that did not load gives a null entry through Resolve, so a missing file, a missing
    // function and a failed call all answer false.
    return entry && SUCCEEDED(entry());
  } catch (...) {
    return false;
  }
}

// A registration is identified by GUID, version, language and system kind, not by path. These are
// read from the library itself, so the file must still exist when this is called.
bool UnregisterTypeLibrary(std::string_view path, bool product_64bit) {
  HRESULT hr = S_OK;
  ITypeLib* library = LoadTypeLibrary(path, product_64bit, hr);
  if (!library) return false;
  TLIBATTR* attributes = nullptr;
  bool ok = false;
  const OleAutLibrary& ole = SystemFunctions<OleAutLibrary>();
  if (SUCCEEDED(library->GetLibAttr(&attributes)) && attributes) {
    ok = ole.unregister_library &&
         SUCCEEDED(ole.unregister_library(attributes->guid, attributes->wMajorVerNum, attributes->wMinorVerNum,
                                          attributes->lcid, attributes->syskind));
    // The attributes belong to the library and have to be handed back before its reference is
    // released.
    library->ReleaseTLibAttr(attributes);
  }
  library->Release();
  return ok;
}

void ReleaseSharedFiles(std::string_view shared_files, const ComponentRemoval& options,
                        const UninstallRecord& record, UserInterface& ui) {
  if (shared_files.empty()) return;
  RegistryKey key(true);
  // kRegOpenOnly keeps the removal from creating the key when it does not exist.
  if (key.Open(RegistryRoot::kLocalMachine, String(kSharedDllsKey), kRegOpenOnly) == kRegOpenFailed) {
    AppendFailure("REGISTRY ERROR:  Unable to adjust shared file reference counts.\r\n\r\n");
    return;
  }
  for (const SharedFile& file : ParseSharedFileList(shared_files)) {
    // A file without a value is passed over entirely: it is neither unregistered nor deleted,
    // since no count says that this product was its last user.
    if (!key.ValueExists(file.path)) continue;
    int32_t count = key.ReadInteger(file.path, 0);
    // A count of 2 is written back as 1 and the file is left alone. A count of 1 falls to 0 and
    // goes on to removal, as does a stored 0, which is not lowered below zero.
    if (count > 0) --count;
    if (count > 0) {
      key.WriteInteger(file.path, count);
      continue;
    }
    key.DeleteValue(file.path);
    // A kept file loses its count value but stays on disk. Other kinds go on, and servers and type
    // libraries are unregistered before deletion because that needs their file.
    if (file.kind == SharedFileKind::kKept) continue;
    if (file.kind == SharedFileKind::kComServer) UnregisterComServer(file.path.view(), options.product_64bit);
    if (file.kind == SharedFileKind::kTypeLibrary) UnregisterTypeLibrary(file.path.view(), options.product_64bit);
    if (!FileExists(file.path.view())) continue;
    // An automatic run deletes without a question, even when ask_before_deleting is set.
    if (!options.automatic && options.ask_before_deleting &&
        !ui.AskYesNo(UninstallMessage(record, kMsgRemoveSharedFileQuestion, ToWide(file.path.view())),
                     UninstallMessage(record, kMsgSharedFileCaption)))
      continue;
    DeleteFile(file.path.view());
  }
}

// The packages that remain are gathered in kept and replace the record's list only after the loop,
// which is still reading that list. Lines that cannot be split and packages that fail to uninstall
// both remain, so the record still names them.
void UninstallPackages(UninstallRecord& record, bool product_64bit, bool* restart_needed) {
  StringArray kept;
  for (const String& line : record.msi) {
    String path;
    int32_t level = 0;
    if (!SplitPackageLine(line.view(), path, level)) {
      kept.Add(line);
      continue;
    }
    uint32_t result = RunPackageInstaller(path.view(), level, "REBOOT=R REMOVE=ALL", product_64bit);
    if (PackageSucceeded(result)) {
      // The caller's flag is only ever raised, so one package that asks for a restart is not
      // forgotten after later ones that do not. A null pointer means the caller does not want to
      // know.
      if (result != 0 && restart_needed) *restart_needed = true;
      continue;
    }
    AppendFailureFormat("Failed to uninstall %s, code %u: %s\r\n", String(FilePart(path.view())).c_str(),
                        static_cast<unsigned>(result), ErrorText(result).c_str());
    kept.Add(line);
  }
  record.msi = std::move(kept);
}

void RemoveDrivers(const UninstallRecord& record, bool product_64bit) {
  if (record.drivers.empty()) return;
  auto uninstall = SystemFunctions<SetupApiLibrary>().uninstall_inf;
  if (!uninstall) return;
  ScopedFsRedirectionOff off(product_64bit);
  for (const String& path : record.drivers) {
    wstring16 wide = ToWide(path.view());
    DWORD attributes = GetFileAttributesW(WinText(ExtendedPath(wide)));
    // INVALID_FILE_ATTRIBUTES has all bits set, the read-only bit included, so it must be ruled
    // out before that bit is tested. Otherwise a missing file would look read-only.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
      SetFileAttributesW(WinText(ExtendedPath(wide)), attributes & ~FILE_ATTRIBUTE_READONLY);
    // The uninstall function takes the bare name of an INF in the system's INF folder, so
    // C:\Windows\INF\oem5.inf is passed as oem5.inf. The attribute calls above need the full path.
    wstring16 name = FilePart(wstring16_view(wide));
    uninstall(WinText(name), kUninstallForce, nullptr);
  }
}

}  // namespace orv
