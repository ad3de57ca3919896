// File associations: the registry side.
#include <windows.h>
#include <shlobj.h>
#include <shlwapi.h>

#include "integration/associations.h"

#include "engine/install_flow.h"
#include "engine/install_run.h"
#include "report/run_log.h"
#include "support/registry.h"

namespace orv {

namespace {

constexpr uint32_t kAssociationAccess = kRegAccessReadWrite;  // 0x2000F, no view bits
const String kDefault;                                        // the default value's name

bool IsOpenVerb(std::string_view verb) { return String(verb).EqualsCaseless("open"); }

// The key's default value as text (empty when missing or not text).
String DefaultText(RegistryKey& key) {
  RegistryValue value;
  // Both the kind and the stored type are checked, so a default value of another type counts as no
  // text and callers treat it like a missing one.
  if (!key.Read(kDefault, value) || value.kind != RegistryValue::kText) return String();
  if (value.type != kRegSz && value.type != kRegExpandSz) return String();
  return value.text;
}

// Writes text as the current key's default value (REG_SZ), saving a
// different earlier text in the backup value first, with its own type.
bool WriteWithBackup(RegistryKey& key, const String& backup_name, const String& text) {
  RegistryValue current;
  // Example: with "txtfile" as default and "Foo.Doc" as new text, "txtfile" goes into the backup.
  // On a second run the default already equals "Foo.Doc", so the backup keeps "txtfile". The
  // comparison ignores case, so a mere change of case is written without a backup.
  if (key.Read(kDefault, current) && current.kind == RegistryValue::kText &&
      (current.type == kRegSz || current.type == kRegExpandSz) && !current.text.empty() &&
      !current.text.EqualsCaseless(text.view()))
    key.WriteText(backup_name, current.text, current.type == kRegExpandSz ? kRegValueExpand : 0);
  return key.WriteText(kDefault, text);
}

// Puts the backup of the current key back as its default value and deletes
// the backup. Answers whether a non-empty backup was restored.
bool RestoreBackup(RegistryKey& key, const String& backup_name) {
  RegistryValue backup;
  if (!key.Read(backup_name, backup) || backup.kind != RegistryValue::kText) return false;
  bool restored = false;
  // An empty backup is deleted but not written back, and the answer stays false, so callers treat
  // the key as having had no earlier value.
  if (!backup.text.empty())
    restored = key.WriteText(kDefault, backup.text, backup.type == kRegExpandSz ? kRegValueExpand : 0);
  key.DeleteValue(backup_name);
  return restored;
}

// Whether the current key has no sub-keys and no values except the
// default value and the given one.
bool HoldsOnlyDefaultAnd(RegistryKey& key, const String& other_name) {
  // Any failed query answers false. The answer decides whether a whole key is deleted, so doubt
  // has to keep the key.
  HKEY h = static_cast<HKEY>(key.handle());
  DWORD sub_keys = 0, values = 0;
  if (RegQueryInfoKeyW(h, nullptr, nullptr, nullptr, &sub_keys, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                       nullptr) != ERROR_SUCCESS)
    return false;
  if (sub_keys != 0) return false;
  wstring16 other = ToWide(other_name.view());
  for (DWORD i = 0; i < values; ++i) {
    // Registry value names have at most 16,383 characters, so the buffer takes any name with its
    // terminator.
    wchar_t name[16384];
    DWORD length = 16384;
    if (RegEnumValueW(h, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) return false;
    wstring16 n(reinterpret_cast<const char16_t*>(name), length);
    // The default value is enumerated under an empty name.
    if (n.empty()) continue;
    // Registry names ignore case, hence the ordinal comparison with case ignored. Any further name
    // belongs to someone else and ends the search.
    if (CompareStringOrdinal(name, static_cast<int>(length), reinterpret_cast<const wchar_t*>(other.c_str()),
                             static_cast<int>(other.size()), TRUE) == CSTR_EQUAL)
      continue;
    return false;
  }
  return true;
}

// SHDeleteKeyW also removes everything below the key, so callers must first make sure with
// HoldsOnlyDefaultAnd that nothing foreign is left in it.
void DeleteClassesKey(const String& name) {
  wstring16 wide = ToWide(name.view());
  SHDeleteKeyW(HKEY_CLASSES_ROOT, reinterpret_cast<const wchar_t*>(wide.c_str()));
}

// One record; answers false when it left no line (the extension key was
// inaccessible or named no type).
bool InstallOne(const FileAssociation& a, const String& backup_name, const InstallVariables& values,
                Array<UninstallAssociation>& lines) {
  String extension = a.extension;
  String type_name = a.type_name;
  // The test for empty must come first, as it guards the access to the first character. The
  // extension needs no such test because InstallAssociations skips records without one.
  const bool take_existing = type_name.empty() || type_name.view()[0] == '!';
  if (extension.view()[0] != '.') extension.Insert(0, ".");
  // True while the record's own type name is used; only then are the extension's pointer and the
  // type's description written.
  bool plain = !take_existing;
  bool extension_written = false;

  RegistryKey key(true);
  // A record without a type name can only borrow the extension's type, so its key is opened with
  // kRegOpenOnly.
  int opened = key.Open(RegistryRoot::kClassesRoot, extension, type_name.empty() ? kRegOpenOnly : 0, kAssociationAccess);
  if (opened == kRegOpenFailed && take_existing) {
    AppendFailureFormat("Association failed/key inaccessible:  \"%s\".\r\n\r\n", extension.c_str());
    return false;
  }
  if (opened != kRegOpenFailed) {
    // Example: "!Foo.Doc" on an extension that names "foofile" continues with "foofile". If the
    // extension names nothing, the "!" is cut off and "Foo.Doc" is handled like a plain name.
    if (take_existing) {
      String current = DefaultText(key);
      if (!current.empty()) {
        type_name = current;
        extension_written = true;  // it points at the type already
      } else if (!type_name.empty()) {
        type_name = String(type_name.view().substr(1));
        plain = true;
      } else {
        AppendFailureFormat("Association failed/no label:  \"%s\".\r\n\r\n", extension.c_str());
        return false;
      }
    }
    if (plain) extension_written = WriteWithBackup(key, backup_name, type_name);
    if (!type_name.empty() && IsOpenVerb(a.verb.view()) &&
        key.OpenSubKey(String("OpenWithProgids"), 0, kAssociationAccess) != kRegOpenFailed) {
      // The type is listed as a value name with empty data; RemoveOne deletes the value by that
      // same name.
      key.WriteText(type_name, String());
      key.Close();
    }
    key.Close();
  }

  // Becomes true only if the command, the innermost key, was written; a failure at any level above
  // leaves it false.
  bool done = false;
  if (!type_name.empty() && key.Open(RegistryRoot::kClassesRoot, type_name, 0, kAssociationAccess) != kRegOpenFailed) {
    if (plain && !a.description.empty()) WriteWithBackup(key, backup_name, a.description);
    // OpenSubKey moves the key object one level down and Close brings it back up, so each branch
    // has to return to the type key before the next sub-key is opened.
    if (!a.icon.empty() && key.OpenSubKey(String("DefaultIcon"), 0, kAssociationAccess) != kRegOpenFailed) {
      String icon = a.icon;
      ExpandVariables(icon, values);
      WriteWithBackup(key, backup_name, icon);
      key.Close();
    }
    if (key.OpenSubKey(String("shell"), 0, kAssociationAccess) != kRegOpenFailed) {
      // Bit 0 of the flags makes this verb the default value of "shell".
      if (a.flags & 1u) WriteWithBackup(key, backup_name, a.verb);
      if (key.OpenSubKey(a.verb, 0, kAssociationAccess) != kRegOpenFailed) {
        key.WriteText(kDefault, a.verb_caption);
        if (key.OpenSubKey(String("command"), 0, kAssociationAccess) != kRegOpenFailed) {
          String command = a.command;
          ExpandVariables(command, values);
          done = WriteWithBackup(key, backup_name, command);
        }
      }
    }
    // The object may stand as deep as shell, verb, command here, so all levels are closed at once.
    key.CloseAll();
  }
  // The line is added even when a step failed, so that removal can undo whatever was written. It
  // holds the final type name, not the "!" form.
  UninstallAssociation& line = lines.Add();
  line.extension = extension;
  line.type_name = type_name;
  line.verb = a.verb;
  // The extension must point at the type for the association to work.
  if (!done || !extension_written)
    AppendFailureFormat("Failed to associate file type:  \"%s\".\r\n\r\n", extension.c_str());
  return true;
}

void RemoveOne(const UninstallAssociation& a, const String& backup_name) {
  // These two outlive the block because they decide at the very end whether the extension key may
  // go.
  bool extension_restored = false;
  bool extension_ours = false;
  RegistryKey key(true);
  if (key.Open(RegistryRoot::kClassesRoot, a.extension, kRegOpenOnly, kAssociationAccess) != kRegOpenFailed) {
    // Only while the extension still points at this product's type: a
    // program installed since may have taken it over.
    extension_ours = DefaultText(key).EqualsCaseless(a.type_name.view());
    if (extension_ours)
      extension_restored = RestoreBackup(key, backup_name);
    else
      key.DeleteValue(backup_name);
    if (IsOpenVerb(a.verb.view()) &&
        key.OpenSubKey(String("OpenWithProgids"), kRegOpenOnly, kRegAccessDeleteUnder) != kRegOpenFailed) {
      key.DeleteValue(a.type_name);
      // Other programs list their types here too, so the sub-key goes only when no entry remains.
      bool empty = key.IsEmpty();
      key.Close();
      if (empty) key.DeleteSubKey(String("OpenWithProgids"), kRegValueOnlyIfEmpty);
    }
    key.Close();
  }

  // Without the type key there is nothing further to undo, and the extension key stays as it is.
  if (key.Open(RegistryRoot::kClassesRoot, a.type_name, kRegOpenOnly, kAssociationAccess) == kRegOpenFailed) return;
  bool type_restored = RestoreBackup(key, backup_name);
  if (key.OpenSubKey(String("DefaultIcon"), kRegOpenOnly, kAssociationAccess) != kRegOpenFailed) {
    bool restored = RestoreBackup(key, backup_name);
    key.Close();
    // An icon without a backup is this product's: it goes with the type.
    if (!restored) key.DeleteSubKey(String("DefaultIcon"));
  }
  if (key.OpenSubKey(String("shell"), kRegOpenOnly, kAssociationAccess) != kRegOpenFailed) {
    RestoreBackup(key, backup_name);
    bool command_restored = false;
    if (key.OpenSubKey(a.verb, kRegOpenOnly, kAssociationAccess) != kRegOpenFailed) {
      if (key.OpenSubKey(String("command"), kRegOpenOnly, kAssociationAccess) != kRegOpenFailed) {
        command_restored = RestoreBackup(key, backup_name);
        key.Close();
      }
      key.Close();
      // A restored command means the verb existed before the installation, so its key is kept.
      if (!command_restored) key.DeleteSubKey(a.verb);
    }
    // Asked after the verb was dealt with and before Close, while the object still stands on
    // "shell". Verbs of other programs keep the key.
    bool shell_empty = !key.HasSubKeys();
    key.Close();
    if (shell_empty) key.DeleteSubKey(String("shell"));
  }
  // Runs after the backup, icon and verb are gone, so whatever is still found beside the default
  // value is foreign. A restored default means the type was there earlier.
  bool type_ours = !type_restored && HoldsOnlyDefaultAnd(key, backup_name);
  key.CloseAll();
  if (!type_ours) return;
  DeleteClassesKey(a.type_name);
  if (!extension_ours || extension_restored) return;
  // The object was used for the type key in between, so the extension is opened again. Sub-keys or
  // other values added to it by anyone keep it alive.
  if (key.Open(RegistryRoot::kClassesRoot, a.extension, kRegOpenOnly, kAssociationAccess) == kRegOpenFailed) return;
  bool extension_only_ours = HoldsOnlyDefaultAnd(key, backup_name);
  key.CloseAll();
  if (extension_only_ours) DeleteClassesKey(a.extension);
}

}  // namespace

void InstallAssociations(const Array<FileAssociation>& list, std::string_view product_name,
                         std::string_view language, const InstallVariables& values,
                         Array<UninstallAssociation>& lines) {
  if (list.empty()) return;
  String backup_name = AssociationBackupName(product_name);
  // An exception ends the whole list, but the lines added so far stay with the caller for removal.
  try {
    for (const FileAssociation& a : list) {
      if (a.extension.empty()) continue;
      if (!a.language.empty() && a.language.view() != language) continue;
      InstallOne(a, backup_name, values, lines);
    }
  } catch (...) {
    AppendFailure("Crashed while installing associations.\r\n");
    return;
  }
  SHChangeNotify(SHCNE_ASSOCCHANGED, 0, nullptr, nullptr);
}

StepResult RegisterAssociations(InstallRun& run, UserInterface& ui) {
  const MessageTable& messages = run.messages;
  String language;
  // With an index out of range the language stays empty, and only records without a language
  // apply.
  if (messages.current_language >= 0 && messages.current_language < messages.language_count())
    language = messages.languages[messages.current_language];
  InstallAssociations(run.lists.associations, run.settings.product_name.view(), language.view(), run.Variables(),
                      run.uninstall.associations);
  // Failed associations do not stop the installation; they show up only in the failure text.
  return StepResult::kContinue;
}

void RemoveAssociations(const Array<UninstallAssociation>& entries, std::string_view product_name) {
  if (entries.empty()) return;
  String backup_name = AssociationBackupName(product_name);
  for (const UninstallAssociation& a : entries) {
    // An empty sub-key name means the parent key itself in registry calls, so incomplete entries
    // must not reach the deleting code.
    if (a.extension.empty() || a.type_name.empty() || a.verb.empty()) continue;
    // Caught per entry, unlike in the installation, so one failing entry does not keep the others
    // from being removed.
    try {
      RemoveOne(a, backup_name);
    } catch (...) {
    }
  }
  SHChangeNotify(SHCNE_ASSOCCHANGED, 0, nullptr, nullptr);
}

}  // namespace orv
