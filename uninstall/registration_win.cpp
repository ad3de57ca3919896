// The uninstall registration: the uninstaller copy, the Uninstall key and
// Uninstall.DAT with its digest.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
// The system headers turn GetMessage into GetMessageW; the message table's
// GetMessage is meant here.
#undef GetMessage

#include "uninstall/registration_win.h"

#include "archive/archive.h"
#include "archive/messages.h"
#include "engine/component_registration.h"
#include "engine/file_install.h"
#include "engine/restart_ops.h"
#include "engine/rollback.h"
#include "engine/target_prep.h"
#include "report/run_log.h"
#include "support/file.h"
#include "support/path.h"
#include "support/registry.h"
#include "uninstall/registration.h"
#include "uninstall/uninstall_data_file.h"
#include "uninstall/uninstaller_icon.h"
#include "support/process_win.h"

namespace orv {

namespace {

wstring16 ModulePath() { return ModuleFilePath(); }

// Only administrators and the system may change what the elevated
// uninstaller will act on: full control for them, read and execute for
// users, nothing inherited from above.
void ProtectUninstallDataFolder(const wstring16& folder) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // "P" protects the list from inherited entries, and "OICI" passes each entry on to files and
  // subfolders, so what is created in the folder later gets the same rights.
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)",
                                                            SDDL_REVISION_1, &descriptor, nullptr)) {
    return;
  }
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  // `dacl` points into `descriptor`, which therefore may be freed only after the list has been
  // applied.
  if (GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) && present) {
    // The call takes a non-const name, hence the writable copy.
    std::wstring path(reinterpret_cast<const wchar_t*>(folder.c_str()));
    DWORD error = SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT,
                                        DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                        nullptr, dacl, nullptr);
    // A failure is only logged; the installation goes on with the folder's rights as they were.
    if (error != ERROR_SUCCESS) {
      LogFormat("Failed to protect uninstall data folder \"%s\": %s\r\n", WideToNarrow(folder).c_str(),
                SystemErrorText(error).c_str());
    }
  }
  LocalFree(descriptor);
}

// Writes the uninstaller: the engine image without its payload
// (ProductFlags2 bit 5) or the whole running file, with the in-use
// handling of installed files.
void WriteUninstallerFile(InstallRun& run, const wstring16& path) {
  // Declared out here because `bytes` may point to it until the end of the function. Whether
  // `bytes` is `&whole` also tells later which of the two sources was written.
  String whole;
  const String* bytes = &EngineImage();
  // An empty engine image falls back to the whole running file, even when the flag asks for the
  // short form.
  if (!run.flag2(Pf2::kUninstallerWithoutSection) || bytes->empty()) {
    File own;
    if (own.Open(ModulePath(), kOpenExisting | kOpenNoWrite | kOpenShareRead | kOpenLoad) != kFileOk) {
      AppendFailureFormat("%s %s\r\n%s\r\n\r\n", GetMessageNarrow(kMsgCouldNotWrite).c_str(),
                          WideToNarrow(path).c_str(), LastErrorText().c_str());
      return;
    }
    whole = own.contents();
    bytes = &whole;
  }
  WriteOptions options;
  // Has to be asked before the write, after which the file would exist in any case.
  options.existed_before = FileExists(path);
  options.replace_new_files = true;
  options.keep_replaced = true;
  bool at_restart = false;
  WriteTrace trace;
  bool written = WriteInstalledFile(path, bytes->bytes(), bytes->length(), options, &at_restart, &trace);
  // The change record gets the path together with the kept copy of the replaced file, so this
  // comes only after a successful write, when the trace has been filled.
  if (written) run.changes.FileWritten(wstring16_view(path), wstring16_view(trace.kept));
  // The new file takes its place only at the restart: the pending replacement is recorded with its
  // temporary file, and the run has to ask for the restart.
  if (at_restart) {
    run.changes.RestartReplacement(wstring16_view(path), wstring16_view(trace.restart_temporary));
    run.restart_needed = true;
  }
  // The engine image without the payload carries the product's uninstall
  // icon; a whole copy of the installer keeps its own.
  if (written && bytes != &whole && !run.settings.uninstall_icon.empty()) {
    ReplaceUninstallerIcon(path, run.settings.uninstall_icon.view());
  }
}

// Writes an icon file into the uninstall-data folder and lists it.
bool WriteListedFile(InstallRun& run, const String& folder, const char* name, const String& bytes, String& path) {
  // `path` is set before the write is tried, so a caller may use it only when the answer is true.
  // The change record is told before the write, while an earlier file is still there, and the
  // uninstall entry is added only after it, so that the list never names an icon this call failed
  // to write.
  path = JoinPath(folder.view(), name);
  NoteFileBeforeWriting(run.changes, ToWide(path.view()));
  if (WriteWholeFile(path.view(), bytes.view()) != kFileOk) return false;
  AddUninstallEntry(run.uninstall, path.view(), UninstallEntryKind::kFile);
  return true;
}

// The result is a String that holds UTF-16 text, the form in which the values below are written
// with kRegValueWide and compared through wview().
String Wide(const String& narrow) { return NarrowToWide(narrow.view()); }

// Writes the script's own values. A name without a backslash goes into the Uninstall key;
// otherwise the part before the last backslash is the path of another key, so "A\B\C" sets value
// "C" in key "A\B". A failing item is reported and the next one is still tried.
void WriteExtraValues(InstallRun& run, RegistryKey& key) {
  for (const UninstallData& extra : run.lists.uninstall_data) {
    // Only this copy is expanded; the script's list keeps its text.
    String value = extra.value;
    run.Expand(value);
    String name = extra.name;
    RegistryKey other(true);
    RegistryKey* target = &key;
    int split = name.FindLast('\\');
    if (split >= 0) {
      String key_path(name.view().substr(0, static_cast<size_t>(split)));
      if (other.OpenPath(key_path, 0, kRegAccessReadWrite) == kRegOpenFailed) {
        AppendFailureFormat("Failed to save data in registry key \"%s\": %s\r\n", extra.name.c_str(),
                            LastErrorText().c_str());
        continue;
      }
      target = &other;
      name = String(extra.name.view().substr(static_cast<size_t>(split) + 1));
    }
    bool ok;
    // Type 4 is stored as an integer, type 2 as expandable text and the others as plain text. An
    // empty value deletes the entry in each case; the integer branch has to test for it itself,
    // since an empty text would otherwise go to the number parser.
    if (extra.type == 4) {
      ok = value.empty() ? target->DeleteValue(name) != kRegFailed
                         : target->WriteInteger(name, ParseRegistryInteger(value.view()));
    } else {
      ok = target->WriteText(name, value, kRegValueEmptyDeletes | (extra.type == 2 ? kRegValueExpand : 0));
    }
    if (!ok) {
      AppendFailureFormat("Failed to save data in registry key \"%s\": %s\r\n", extra.name.c_str(),
                          LastErrorText().c_str());
    }
  }
}

// The values of the Uninstall key, in their order. Answers false, with the
// system's error text, when UninstallString could not be written.
bool WriteUninstallValues(InstallRun& run, RegistryKey& key, const String& uninstaller, String& error_text) {
  const ScriptSettings& s = run.settings;
  // For optional settings: an empty one deletes the value, so that nothing stays behind from an
  // earlier installation under the same key name.
  constexpr uint32_t kEmpty = kRegValueEmptyDeletes;
  bool ok = key.WriteText("UninstallString", UninstallString(uninstaller.view(), s.uninstall_key_name.view()));
  // Read at once, because the writes that follow may replace the last error. Only this value
  // decides the answer; the results of the other writes are not looked at.
  if (!ok) error_text = LastErrorText();
  key.WriteText("QuietUninstallString", QuietUninstallString(uninstaller.view(), s.uninstall_key_name.view()));
  key.WriteText("DisplayName", s.product_name);
  key.WriteText("InstallSource", WideToNarrow(ModulePath()));
  key.WriteText("DisplayVersion", s.product_version, kEmpty);
  key.WriteText("Publisher", s.publisher, kEmpty);
  key.WriteInteger("Bitness", s.bitness);
  String icon_path;
  // DisplayIcon is written only when the icon file itself was, so it does not point to a file that
  // failed. The same call lists product.ico for removal.
  if (!s.product_icon.empty() && WriteListedFile(run, run.target.uninstall_dir, "product.ico", s.product_icon, icon_path)) {
    key.WriteText("DisplayIcon", Wide(icon_path), kRegValueWide);
  }
  int32_t major = 0, minor = 0;
  // A version without a dot writes neither number.
  if (SplitVersion(s.product_version.view(), major, minor)) {
    key.WriteInteger("VersionMajor", major);
    key.WriteInteger("VersionMinor", minor);
  }
  key.WriteText("ProductRegistry", s.product_key_name, kEmpty);
  key.WriteText("ProductStartMenu", run.wizard.start_menu, kEmpty);
  key.WriteText("SharedPath", run.target.shared_dir, kEmpty);
  key.WriteText("ProductFonts", String::FromWide(StoredListText(run.files.font_list.view())), kEmpty | kRegValueWide);
  String number;
  number.AssignFormat("%lld", static_cast<long long>(s.product_flags));
  key.WriteText("ProductFlags", number);
  number.AssignFormat("%u", run.header_flags2);
  key.WriteText("ProductFlags2", number);
  key.WriteText("UninstallBatch1", s.uninstall_batch1, kEmpty);
  key.WriteText("UninstallBatch2", s.uninstall_batch2, kEmpty);
  key.WriteText("SharedFiles", String::FromWide(StoredListText(run.files.shared_file_list.view())),
                kEmpty | kRegValueWide);
  key.WriteText("UninstallSubdir", s.uninstall_subdir, kEmpty);
  key.WriteInteger("ShortcutMode", s.shortcut_mode, kEmpty);
  key.WriteText("NotifyURL", s.notify_uninstall_url, kEmpty);
  uint32_t size_kib = EstimatedSizeKib(run.target.required_space);
  // 0 stands for a size that is too small or does not fit into 32 bits; the value is then removed,
  // not stored as 0.
  if (size_kib) {
    key.WriteRaw("EstimatedSize", kRegDword, &size_kib, sizeof size_kib);
  } else {
    key.DeleteValue("EstimatedSize");
  }
  key.WriteText("DisplayTitle", s.display_title, kRegValueWide);
  key.WriteInteger("TitleColor", static_cast<int32_t>(s.title_color));
  key.WriteReal("TitleSize", s.title_size);
  key.WriteInteger("TopColor", static_cast<int32_t>(s.top_color));
  // With a single colour the bottom colour has no use, and one left by an earlier installation is
  // removed.
  if (s.mono_color) {
    key.DeleteValue("BottomColor");
  } else {
    key.WriteInteger("BottomColor", static_cast<int32_t>(s.bottom_color));
  }
  key.WriteInteger("MonoColor", s.mono_color ? 1 : 0);
  key.WriteInteger("TitleShadow", s.title_shadow);
  key.WriteInteger("TitlePosition", s.title_position);
  key.WriteText("TitleFont", s.title_font);
  key.WriteText("TaskbarText", s.taskbar_text);
  key.WriteText("CopyrightText", s.copyright_text, kRegValueWide);
  key.WriteText("CopyrightFont", s.copyright_font);
  key.WriteReal("CopyrightSize", s.copyright_size);
  key.WriteText("CopyrightColor", CopyrightColorText(s.copyright_color));
  key.WriteInteger("CopyrightPos", s.copyright_pos);
  // The three bitmap values describe the background picture and are deleted when there is none.
  // BitmapSize also needs the flag that keeps the picture for the uninstaller, and a BitmapTPI of
  // -1 counts as not set.
  bool bitmap = !s.background_picture.empty();
  if (bitmap && s.flag(Pf::kKeepBackgroundForUninstaller)) {
    key.WriteInteger("BitmapSize", s.bitmap_size);
  } else {
    key.DeleteValue("BitmapSize");
  }
  if (bitmap && s.bitmap_tpi != -1) {
    key.WriteInteger("BitmapTPI", s.bitmap_tpi);
  } else {
    key.DeleteValue("BitmapTPI");
  }
  if (bitmap) {
    key.WriteInteger("StretchMode", s.stretch_mode);
  } else {
    key.DeleteValue("StretchMode");
  }
  // The place in the order matters: a script value named like one written above replaces it, while
  // InstallLocation and InstallDate are written afterwards and win over the script's.
  WriteExtraValues(run, key);
  // The wide folder is preferred, since the narrow one may not hold every character; it is
  // converted only when there is no wide one.
  key.WriteText("InstallLocation", run.wizard.install_dir_w.empty() ? Wide(run.wizard.install_dir)
                                                                    : String::FromWide(run.wizard.install_dir_w),
                kRegValueWide);
  key.WriteText("InstallDate", InstallDateText(LocalNow()));
  return ok;
}

}  // namespace

// A name of blanks only counts as empty and gives the default name.
String UninstallerFileName(const ScriptSettings& settings) {
  String name = settings.uninstaller_file_name;
  name.Trim();
  return name.empty() ? String(kDefaultUninstallerName) : name;
}

// Computes the digest with the system's bcrypt.dll, loaded at run time. When the library or one of
// its functions is missing the answer is false instead of a failed program start; `digest` counts
// only when the answer is true.
bool Sha256(std::string_view bytes, uint8_t digest[32]) {
  wchar_t system[MAX_PATH];
  UINT n = GetSystemDirectoryW(system, MAX_PATH);
  // 12 is the length of "\bcrypt.dll" (11) and the terminator. For a buffer that is too small the
  // call returns the size it needs, which this check catches as well.
  if (n == 0 || n >= MAX_PATH - 12) return false;
  std::wstring library(system, n);
  library += L"\\bcrypt.dll";
  // The full path keeps the loader from searching other folders for a library of this name.
  HMODULE module = LoadLibraryW(library.c_str());
  if (!module) return false;
  using Open = LONG(WINAPI*)(void**, const wchar_t*, const wchar_t*, ULONG);
  using Create = LONG(WINAPI*)(void*, void**, UCHAR*, ULONG, UCHAR*, ULONG, ULONG);
  using Data = LONG(WINAPI*)(void*, UCHAR*, ULONG, ULONG);
  using Finish = LONG(WINAPI*)(void*, UCHAR*, ULONG, ULONG);
  using Destroy = LONG(WINAPI*)(void*);
  using Close = LONG(WINAPI*)(void*, ULONG);
  auto open = reinterpret_cast<Open>(reinterpret_cast<void*>(GetProcAddress(module, "BCryptOpenAlgorithmProvider")));
  auto create = reinterpret_cast<Create>(reinterpret_cast<void*>(GetProcAddress(module, "BCryptCreateHash")));
  auto data = reinterpret_cast<Data>(reinterpret_cast<void*>(GetProcAddress(module, "BCryptHashData")));
  auto finish = reinterpret_cast<Finish>(reinterpret_cast<void*>(GetProcAddress(module, "BCryptFinishHash")));
  auto destroy = reinterpret_cast<Destroy>(reinterpret_cast<void*>(GetProcAddress(module, "BCryptDestroyHash")));
  auto close = reinterpret_cast<Close>(reinterpret_cast<void*>(GetProcAddress(module, "BCryptCloseAlgorithmProvider")));
  bool ok = false;
  void* algorithm = nullptr;
  // The functions return an NTSTATUS, where a negative value is a failure. The pointers are all
  // tested before the first call, so a partly resolved library is not used.
  if (open && create && data && finish && destroy && close && open(&algorithm, L"SHA256", nullptr, 0) >= 0) {
    void* hash = nullptr;
    // Without a buffer the library allocates the hash object itself, and without a secret the
    // result is the plain digest, not a keyed one.
    if (create(algorithm, &hash, nullptr, 0, nullptr, 0, 0) >= 0) {
      ok = true;
      const auto* p = reinterpret_cast<UCHAR*>(const_cast<char*>(bytes.data()));
      size_t left = bytes.size();
      while (ok && left > 0) {
        // The length parameter has only 32 bits, so long input goes in pieces of 256 MiB: 600 MiB
        // are hashed as 256, 256 and 88. Empty input skips the loop and gets the digest of no
        // data.
        ULONG piece = left > 0x10000000 ? 0x10000000 : static_cast<ULONG>(left);
        ok = data(hash, const_cast<UCHAR*>(p), piece, 0) >= 0;
        p += piece;
        left -= piece;
      }
      ok = ok && finish(hash, digest, 32, 0) >= 0;
      // Released in reverse order, also after a failure: the hash, then its algorithm, and the
      // library last, because the function pointers lead into it.
      destroy(hash);
    }
    close(algorithm, 0);
  }
  FreeLibrary(module);
  return ok;
}

// An empty text means that no digest could be computed; WriteRecordAndDigest tests for it.
String UninstallDataDigest(std::string_view bytes) {
  uint8_t digest[32];
  return Sha256(bytes, digest) ? HexText(digest, sizeof digest) : String();
}

// Writes the record first and then the digest of the same text held in memory, so the two belong
// together. When the file cannot be written the stored digest is not touched. kFileOk speaks for
// the file alone: a key that cannot be opened does not change the answer.
int WriteRecordAndDigest(std::string_view key_name, std::string_view path, const UninstallRecord& record) {
  String text = BuildUninstallText(record);
  int code = WriteWholeFile(path, text.view());
  if (code != kFileOk) return code;
  // The registry and hash calls below change the last error; it is put back so that the caller
  // sees the state the file write left.
  DWORD saved = GetLastError();
  RegistryKey key(true);
  if (key.Open(RegistryRoot::kLocalMachine, UninstallKeyPath(String(key_name)), kRegOpenOnly, kRegAccessReadWrite) !=
      kRegOpenFailed) {
    String digest = UninstallDataDigest(text.view());
    // Without a digest the value goes: a stale one would make the
    // uninstaller distrust the file.
    if (digest.empty()) {
      key.DeleteValue(kUninstallDigestValue);
    } else {
      key.WriteText(kUninstallDigestValue, digest);
    }
  }
  SetLastError(saved);
  return kFileOk;
}

// Has to run after the steps that add entries to the record, and after the Uninstall key has been
// written, because the digest goes into that key. A failed write is reported but does not stop the
// installation.
StepResult WriteUninstallDataWithDigest(InstallRun& run, UserInterface&) {
  if (!run.uninstall_support) return StepResult::kContinue;
  UninstallRecord& record = run.uninstall;
  CompleteUninstallRecord(run, record);
  String path = UninstallDataPath(run.wizard.install_dir.view(), run.settings.uninstall_subdir.view());
  NoteFileBeforeWriting(run.changes, ToWide(path.view()));
  if (WriteRecordAndDigest(run.settings.uninstall_key_name.view(), path.view(), record) != kFileOk) {
    AppendFailureFormat("%s %s\r\n%s\r\n\r\n", GetMessageNarrow(kMsgCouldNotWrite).c_str(), path.c_str(),
                        LastErrorText().c_str());
  }
  return StepResult::kContinue;
}

// Sets up the folder, the uninstaller copy, the icon and the key in turn, then the restart marker,
// and writes Uninstall.DAT last, when the record holds the entries added on the way. Failures are
// reported and the later parts still run.
StepResult RegisterUninstaller(InstallRun& run, UserInterface& ui) {
  const ScriptSettings& s = run.settings;
  ui.SetPercent(99);
  if (run.uninstall_support) {
    // Filled in here when still empty, because WriteUninstallValues takes the folder for
    // product.ico from it.
    if (run.target.uninstall_dir.empty()) {
      run.target.uninstall_dir = UninstallDataFolder(run.wizard.install_dir.view(), s.uninstall_subdir.view());
    }
    const String folder = run.target.uninstall_dir;
    // Done before the uninstaller and the icons are written, so that files newly created here
    // start with the folder's rights.
    if (!s.uninstall_subdir.empty()) ProtectUninstallDataFolder(ToWide(folder.view()));
    String uninstaller = JoinPath(folder.view(), UninstallerFileName(s).view());
    WriteUninstallerFile(run, ToWide(uninstaller.view()));
    String icon_path;
    if (!s.uninstall_icon.empty()) WriteListedFile(run, folder, "uninstall.ico", s.uninstall_icon, icon_path);

    String error_text;
    bool registered = false;
    // An earlier installation's registration comes back when the run is
    // rolled back.
    SaveKeyBeforeWriting(run.changes, UninstallKeyPath(s.uninstall_key_name).view());
    RegistryKey key(true);
    if (key.Open(RegistryRoot::kLocalMachine, UninstallKeyPath(s.uninstall_key_name), 0, kRegAccessReadWrite) ==
        kRegOpenFailed) {
      error_text = LastErrorText();
    } else {
      // Compared as UTF-16: a narrow read gives a folder outside ASCII in
      // the code page's form, not in the text's own.
      String expected = Wide(UninstallString(uninstaller.view(), s.uninstall_key_name.view()));
      // The value is read back only after a successful write. If it differs, `error_text` is still
      // empty and just the general message below appears.
      registered = WriteUninstallValues(run, key, uninstaller, error_text) &&
                   key.ReadText("UninstallString", String(), kRegValueWide).wview() == expected.wview();
      key.CloseAll();
      if (!s.previous_folder_value.empty()) {
        String path = s.previous_folder_value;
        // The path is given a leading backslash when it has none: "A\B" becomes "\A\B".
        if (!path.StartsWith("\\")) path.Insert(0, "\\");
        WriteTextByPath(path, Wide(run.wizard.install_dir), kRegValueWide);
      }
    }
    if (!registered) {
      if (!error_text.empty()) AppendFailureFormat("System error: %s\r\n\r\n", error_text.c_str());
      AppendFailure("Unable to save the uninstall information to the registry.  Uninstall will not work properly.\r\n\r\n");
    }
  }
  // Stands outside the block above, so the marker is made without uninstall support too.
  if (s.flag(Pf::kRestartMarkerFile)) {
    const wstring16 marker = ToWide(JoinPath(run.wizard.install_dir.view(), kRestartMarkerName).view());
    NoteFileBeforeWriting(run.changes, marker);
    // Its deletion at restart is withdrawn with it.
    if (CreateRestartMarker(run.wizard.install_dir.view())) run.changes.RestartReplacement(marker, {});
  }
  ui.WaitStepDelay();
  ui.SetStatus(kMsgCompleteStatus);
  ui.SetPercent(100);
  // Writes nothing when uninstallation is not supported; the step then simply continues.
  return WriteUninstallDataWithDigest(run, ui);
}

}  // namespace orv
