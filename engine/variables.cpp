// The variable table, the replacement rules and the value rules that need
// no system; the system's folders come from the platform layer.
#include "engine/variables.h"

#include "archive/install_state.h"
#include "archive/settings.h"
#include "support/path.h"

namespace orv {

namespace {

// The order matters: ReplaceVariables goes through the rows from top to bottom and finishes one
// name before the next. A product name containing "%Version%" therefore still gets the version
// filled in, because that row comes later, while a name from an earlier row is not looked for
// again. The closing percent sign keeps "%OldVersion%" from matching the start of
// "%OldVersionMajor%". The last field demands the exact case; only the two version parts set it.
const VariableName kTable[kVariableCount] = {
    {Variable::kAppDataAllDir, u"%AppDataAllDir%", false},
    {Variable::kAppDataDir, u"%AppDataDir%", false},
    {Variable::kBits, u"%Bits%", false},
    {Variable::kBootDrive, u"%BootDrive%", false},
    {Variable::kCommonDir, u"%CommonDir%", false},
    {Variable::kDesktopAllDir, u"%DesktopAllDir%", false},
    {Variable::kDesktopDir, u"%DesktopDir%", false},
    {Variable::kDeviceDir, u"%DeviceDir%", false},
    {Variable::kDocumentAllDir, u"%DocumentAllDir%", false},
    {Variable::kDocumentDir, u"%DocumentDir%", false},
    {Variable::kFavoritesAllDir, u"%FavoritesAllDir%", false},
    {Variable::kFavoritesDir, u"%FavoritesDir%", false},
    {Variable::kFontDir, u"%FontDir%", false},
    {Variable::kInetpub, u"%Inetpub%", false},
    {Variable::kInstallDir, u"%InstallDir%", false},
    {Variable::kInstallDrive, u"%InstallDrive%", false},
    {Variable::kInstallerDir, u"%InstallerDir%", false},
    {Variable::kInstallerDrive, u"%InstallerDrive%", false},
    {Variable::kInstallerFilename, u"%InstallerFilename%", false},
    {Variable::kInstallerFilepath, u"%InstallerFilepath%", false},
    {Variable::kMediaDir, u"%MediaDir%", false},
    {Variable::kOldVersion, u"%OldVersion%", false},
    {Variable::kOldVersionMajor, u"%OldVersionMajor%", true},
    {Variable::kOldVersionMinor, u"%OldVersionMinor%", true},
    {Variable::kProductName, u"%ProductName%", false},
    {Variable::kProgramsDir, u"%ProgramsDir%", false},
    {Variable::kSharedDir, u"%SharedDir%", false},
    {Variable::kSMProgramsAllDir, u"%SMProgramsAllDir%", false},
    {Variable::kSMProgramsDir, u"%SMProgramsDir%", false},
    {Variable::kStartMenuAllDir, u"%StartMenuAllDir%", false},
    {Variable::kStartMenuChosen, u"%StartMenuChosen%", false},
    {Variable::kStartMenuDir, u"%StartMenuDir%", false},
    {Variable::kStartupAllDir, u"%StartupAllDir%", false},
    {Variable::kStartupDir, u"%StartupDir%", false},
    {Variable::kSystemDir, u"%SystemDir%", false},
    {Variable::kTemp, u"%Temp%", false},
    {Variable::kUninstallDir, u"%UninstallDir%", false},
    {Variable::kVersion, u"%Version%", false},
    {Variable::kWinDir, u"%WinDir%", false},
};


// ASCII letters only, which is all a drive letter can be; Upper folds the same range.
bool IsLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }
char16_t Upper(char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c; }

// Position of `name` in `text` at or after `from`, ASCII case folded unless
// `exact`; npos when absent.
size_t FindName(const wstring16& text, wstring16_view name, size_t from, bool exact) {
  if (exact) return text.find(name, from);
  // The empty name must be turned away here, since name[0] is read just below.
  if (name.empty() || text.size() < name.size()) return wstring16::npos;
  // The names start with "%" or "<", which have no case: only the places
  // holding that character can match.
  const bool jump = !IsLetter(name[0]);
  // The npos test has to come before the length test: npos + 4 wraps round to 3 and would pass as
  // a position inside the text. The length test keeps text[i + k] in range.
  for (size_t i = jump ? text.find(name[0], from) : from; i != wstring16::npos && i + name.size() <= text.size();
       i = jump ? text.find(name[0], i + 1) : i + 1) {
    size_t k = 0;
    while (k < name.size() && AsciiLowerW(text[i + k]) == AsciiLowerW(name[k])) ++k;
    if (k == name.size()) return i;
  }
  return wstring16::npos;
}

// Takes the backslash of a drive root as well, so "C:\" becomes "C:"; StripTrailingBackslash is
// the one that spares a root.
void StripOneTrailingBackslash(wstring16& path) {
  if (!path.empty() && path.back() == u'\\') path.pop_back();
}

}  // namespace

// The index is not checked; it must lie in 0..kVariableCount-1.
const VariableName& VariableAt(int index) { return kTable[index]; }

// Replaces each table name in place. Text brought in by one value is still open to the names
// further down the table.
void ReplaceVariables(wstring16& text, const std::function<wstring16(Variable)>& lookup) {
  for (const VariableName& entry : kTable) {
    wstring16_view name(entry.name);
    size_t pos = FindName(text, name, 0, entry.exact_case);
    if (pos == wstring16::npos) continue;
    // Looked up once per name, and only when the name occurs, so a text without it costs no query
    // to the system.
    const wstring16 value = lookup(entry.id);
    while (pos != wstring16::npos) {
      // Because the search resumes behind the value, a value that contains its own name cannot
      // keep the loop running forever.
      text.replace(pos, name.size(), value);
      // Continue after the inserted text: it is not searched for this name.
      pos = FindName(text, name, pos + value.size(), entry.exact_case);
    }
  }
}

// --- value rules ------------------------------------------------------------------

wstring16 DriveWithColon(wstring16_view path) {
  // Gives "D:" for "d:\apps" and an empty text for anything that does not start with a letter and
  // a colon, such as a "\\server\share" path.
  if (path.size() < 2 || path[1] != u':' || !IsLetter(path[0])) return {};
  return wstring16{Upper(path[0]), u':'};
}

wstring16 DriveLetterOnly(wstring16_view path) {
  wstring16 drive = DriveWithColon(path);
  return drive.empty() ? drive : drive.substr(0, 1);
}

// Fields are counted from 0 and parted by dots. For "2.10.3" and index 1, start moves to 2 and end
// is 4, which gives "10". A field the version does not have comes back empty, as index 1 does for
// "7".
wstring16 VersionField(wstring16_view version, int index) {
  if (version.empty()) return {};
  size_t start = 0;
  for (int i = 0; i < index; ++i) {
    size_t dot = version.find(u'.', start);
    if (dot == wstring16_view::npos) return {};
    start = dot + 1;
  }
  size_t end = version.find(u'.', start);
  return wstring16(version.substr(start, end == wstring16_view::npos ? wstring16_view::npos : end - start));
}

// Falls back to "C:" when the value has no drive in front, so the result is never empty.
wstring16 BootDriveFromValue(wstring16_view boot_dir) {
  char16_t letter = (boot_dir.size() >= 2 && boot_dir[1] == u':' && IsLetter(boot_dir[0])) ? Upper(boot_dir[0]) : u'C';
  return wstring16{letter, u':'};
}

wstring16 InetpubFromRoot(wstring16_view www_root) {
  wstring16 path = www_root.empty() ? wstring16(u"c:\\Inetpub\\wwwroot") : wstring16(www_root);
  // Stripped first so that the last component is the folder name and not the empty piece behind a
  // final backslash; the second strip removes a separator left at the end.
  StripOneTrailingBackslash(path);
  RemoveLastComponent(path);
  StripOneTrailingBackslash(path);
  return path;
}

// The value may list several folders parted by semicolons; only the first counts. With the root
// "C:\Windows", "%SystemRoot%\inf;D:\drv" gives "C:\Windows\inf". The marker is matched in any
// case.
wstring16 DeviceDirFromValue(wstring16_view device_path, wstring16_view system_root, wstring16_view windows_dir) {
  if (device_path.empty()) return JoinPath(windows_dir, u"INF");
  // Without a semicolon find returns npos, and substr then takes the whole value.
  wstring16 first(device_path.substr(0, device_path.find(u';')));
  const wstring16_view marker = u"%SystemRoot%";
  for (size_t pos = FindName(first, marker, 0, false); pos != wstring16::npos;
       pos = FindName(first, marker, pos + system_root.size(), false)) {
    first.replace(pos, marker.size(), system_root);
  }
  return RegistryFolder(first);
}

wstring16 RegistryFolder(wstring16_view value) {
  wstring16 folder(value);
  StripTrailingBackslash(folder);
  return folder;
}

// Climbs `levels` folders up; with 0 only the trailing backslash is dropped. Stripping after each
// step lets the next one remove a whole component.
wstring16 StartupParent(wstring16_view common_startup, int levels) {
  wstring16 path = RegistryFolder(common_startup);
  for (int i = 0; i < levels; ++i) {
    RemoveLastComponent(path);
    StripTrailingBackslash(path);
  }
  return path;
}

wstring16 TempFolderFromSystem(wstring16_view temp) {
  wstring16 folder = temp.empty() ? wstring16(u"c:\\temp") : wstring16(temp);
  // A bare drive root keeps its backslash: "C:" alone would name the
  // current folder of drive C instead.
  StripTrailingBackslash(folder);
  return folder;
}

// --- values ---------------------------------------------------------------------

wstring16 VariableValueW(Variable id, const InstallVariables& v) {
  // Values known from the installation are answered here; every other name goes to the platform
  // layer through the default case.
  switch (id) {
    case Variable::kInstallDir: return v.install_dir;
    case Variable::kInstallDrive: return DriveWithColon(v.install_dir);
    case Variable::kOldVersion: return v.old_version;
    case Variable::kOldVersionMajor: return VersionField(v.old_version, 0);
    case Variable::kOldVersionMinor: return VersionField(v.old_version, 1);
    case Variable::kProductName: return v.product_name;
    case Variable::kSharedDir: return v.shared_dir;
    case Variable::kUninstallDir:
      return v.uninstall_subdir.empty() ? v.install_dir : JoinPath(v.install_dir, v.uninstall_subdir);
    case Variable::kVersion: return v.version;
    case Variable::kStartMenuChosen:
      // Calls itself once for the programs folder, which has no case here and so comes from the
      // system, then appends the chosen folder.
      return JoinPath(
          VariableValueW(v.all_users ? Variable::kSMProgramsAllDir : Variable::kSMProgramsDir, v),
          v.start_menu_folder);
    default: return SystemVariableValueW(id, v);
  }
}

// Sets just these four fields and leaves the rest of `out` as it was, so it can be laid over
// values already filled in.
void FillInstallVariablesFromSettings(const ScriptSettings& settings, InstallVariables& out) {
  out.product_name = settings.product_name_w.wstr();
  out.version = settings.product_version_w.wstr();
  out.uninstall_subdir = ToWide(settings.uninstall_subdir.view());
  out.all_users = settings.shortcut_mode == 1;
}

// Folders, the old version and the start menu folder are not filled in here; a caller that needs
// them must pass its own InstallVariables.
InstallVariables CurrentInstallVariables() {
  InstallVariables values;
  FillInstallVariablesFromSettings(State().settings, values);
  return values;
}

wstring16 VariableValueW(Variable id) { return VariableValueW(id, CurrentInstallVariables()); }


void ExpandVariables(wstring16& text, const InstallVariables& values) {
  // The installer's own names go first, so "%Temp%" gets the value from the table and not the
  // environment variable of the same name.
  ReplaceVariables(text, [&](Variable id) { return VariableValueW(id, values); });
  // Without a percent sign there is nothing for the system to expand.
  if (text.find(u'%') != wstring16::npos) ExpandEnvironmentW(text);
}

// The test comes first so that texts without a variable do not cost a copy of the settings.
void ExpandVariables(wstring16& text) {
  if (text.find(u'%') == wstring16::npos) return;
  ExpandVariables(text, CurrentInstallVariables());
}

void ExpandVariablesW(String& text_w) {
  if (text_w.wview().find(u'%') == wstring16_view::npos) return;
  wstring16 text = text_w.wstr();
  ExpandVariables(text, CurrentInstallVariables());
  text_w.AssignW(text);
}

void ExpandVariables(String& text, const InstallVariables& values) {
  // Nothing to replace: the text stays in the form it came in.
  if (text.view().find('%') == std::string_view::npos) return;
  wstring16 wide = ToWide(text.view());
  ExpandVariables(wide, values);
  // The text is written back through WideToNarrow even if no name matched, so a lone percent sign,
  // as in "100%", is enough to send it through both conversions.
  text = WideToNarrow(wide);
}

void ExpandVariables(String& text) {
  if (text.view().find('%') == std::string_view::npos) return;
  ExpandVariables(text, CurrentInstallVariables());
}

// Turns the script's default folder into the one to offer. An empty one becomes the bare product
// name and skips all the steps below, including MakeAbsolute.
void PrepareDefaultInstallDir(const ScriptSettings& settings, String& dir) {
  if (dir.empty()) {
    dir = settings.product_name;
    return;
  }
  // The script is being loaded: its own settings are the ones to use.
  InstallVariables values = CurrentInstallVariables();
  // Overwrites the product fields just taken from State() with those of the script passed in.
  FillInstallVariablesFromSettings(settings, values);
  wstring16 text = ToWide(dir.view());
  const wstring16 windows_dir = VariableValueW(Variable::kWinDir, values);
  for (size_t pos = FindName(text, u"<os>", 0, false); pos != wstring16::npos;
       pos = FindName(text, u"<os>", pos + windows_dir.size(), false)) {
    // 4 is the length of "<os>"; the search matches it in any case.
    text.replace(pos, 4, windows_dir);
  }
  ExpandVariables(text, values);
  // True only if "<master>", 8 characters in any case, is the whole text.
  bool master = text.size() == 8 && FindName(text, u"<master>", 0, false) == 0;
  // rfind with position 0 tests the beginning only; the key names must be in capitals.
  bool registry_reference = text.rfind(u"HKLM\\", 0) == 0 || text.rfind(u"HKCU\\", 0) == 0;
  // These two forms are not folder paths, so they must not be joined to the programs folder.
  if (!master && !registry_reference) {
    wstring16 programs = VariableValueW(Variable::kProgramsDir, values);
    // A 64-bit product belongs in the native program-files folder, which the
    // 32-bit engine is shown with " (x86)" appended.
    const wstring16_view x86 = u" (x86)";
    // The size test keeps the subtraction from wrapping on a short path. "C:\Program Files (x86)"
    // has 22 characters; cutting the 6 of the suffix leaves "C:\Program Files".
    if (settings.bitness == kBitness64 && programs.size() >= x86.size() &&
        programs.compare(programs.size() - x86.size(), x86.size(), x86) == 0) {
      programs.resize(programs.size() - x86.size());
    }
    MakeAbsolute(text, programs);
  }
  dir = WideToNarrow(text);
}

}  // namespace orv
