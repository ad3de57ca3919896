// Registry entries: the install step and the uninstall pass.
#include <windows.h>

#include "archive/message_ids.h"
#include "integration/registry_entries.h"
#include "report/run_log.h"
#include "support/file.h"
#include "support/registry.h"

namespace orv {

namespace {

// The trailing backslash counts towards the length of 9 that RemoveProductRegistryKey uses as the
// floor for its walk upwards.
constexpr char kSoftware[] = "Software\\";
// At most this many enclosing keys are tried above the product key.
constexpr int kMaxEnclosingKeys = 20;

// Trailing backslashes are stripped, so "A\B\" gives "Software\A\B". The removal walk cuts at the
// last backslash; a trailing one would make its first cut yield the product key again instead of
// the key above it.
String ProductKeyPath(std::string_view name) {
  String path(kSoftware);
  path.Append(name);
  while (path.StripLastChar('\\')) {
  }
  return path;
}

// Only REG_SZ data is expanded, and that has to happen before RegistryValueBytes, which does no
// expansion itself. The length passed on is the string's own count, so zero bytes inside binary,
// number or list data are written too.
void WriteValueRecord(const RegistryRecord& r, const InstallRun& run, uint32_t access) {
  String data = r.data;
  if (r.type == kRegSz) run.Expand(data);
  String bytes = RegistryValueBytes(r.type, data.view());
  if (r.all_users) {
    WriteValueForAllUsers(r.key, r.name, r.type, bytes.c_str(), static_cast<uint32_t>(bytes.length()), access);
    return;
  }
  RegistryKey key;
  // Flags of 0 let the open create a missing key, so a value record needs no key record before it.
  if (!key.OpenPath(r.key, 0, access)) {
    AppendFailureFormat("Failed to create registry key: %s\r\n", r.key.c_str());
    return;
  }
  if (!key.WriteRaw(r.name, r.type, bytes.c_str(), static_cast<uint32_t>(bytes.length()))) {
    AppendFailureFormat("Failed to create registry value \"%s\": %s\r\n", r.name.c_str(), LastErrorText().c_str());
  }
}

}  // namespace

// Always returns kContinue: a failed key or an illegal line is at most noted in the failure text,
// and the remaining records are still processed.
StepResult WriteRegistryEntries(InstallRun& run, UserInterface& ui) {
  ui.SetStatus(kMsgProgressCaption);
  ui.WaitStepDelay();
  ui.SetPercent(98);
  ui.SetStatusText(u"");
  // Tested after the progress display is updated, so a skipped step still moves the bar to 98.
  if (run.target.removable && !run.uninstall_support) return StepResult::kContinue;

  const ScriptSettings& s = run.settings;
  uint32_t access = ProductRegistryAccess(s.bitness == kBitness64);
  if (!s.product_key_name.empty()) {
    String path = ProductKeyPath(s.product_key_name.view());
    CreateKeyForAllUsers(path, access);
    RegistryKey key;
    if (!key.Open(RegistryRoot::kLocalMachine, path, 0, access)) {
      // The error code is fetched before any other call can replace it. A failure that left no
      // code is not reported.
      DWORD error = GetLastError();
      if (error != 0) {
        AppendFailureFormat("Error creating registry keys at \\Software\\%s\r\nCode %d: %s\r\n\r\n",
                            s.product_key_name.c_str(), static_cast<int>(error), SystemErrorText(error).c_str());
      }
    }
  }

  for (const String& line : RegistryTextLines(s.registry_text.view())) {
    // Records run in text order, the opposite of UndoRegistryText. An all-users record carries its
    // key without the "\HKAU\" prefix, as the all-users functions are given it.
    RegistryRecord r = ParseRegistryRecord(line.view());
    switch (r.kind) {
      case RegistryRecordKind::kEmpty:
        break;
      case RegistryRecordKind::kKey:
        if (r.all_users) {
          CreateKeyForAllUsers(r.key, access);
        } else {
          RegistryKey key;
          // Opening is the whole job here: it creates the key, and nothing is written to it.
          key.OpenPath(r.key, 0, access);
        }
        break;
      case RegistryRecordKind::kValue:
        if (!r.skip_at_install) WriteValueRecord(r, run, access);
        break;
      case RegistryRecordKind::kIllegal:
        // The raw line is shown because an illegal record comes back with its key and data empty.
        AppendFailureFormat("Illegal registry entry: %s\r\n", line.c_str());
        break;
    }
  }
  return StepResult::kContinue;
}

void RemoveProductRegistryKey(std::string_view product_key_name, bool product_64bit) {
  String name(product_key_name);
  name.Trim();
  if (name.empty()) return;
  // The delete calls take only the view bits, not the full access mask. The view must match the
  // one used at installation, or the walk looks at other keys.
  uint32_t view = ProductRegistryAccess(product_64bit) & kRegViewBits;
  RegistryHandle machine = RootHandle(RegistryRoot::kLocalMachine);
  const String path = ProductKeyPath(name.view());
  constexpr int kSoftwareLength = sizeof(kSoftware) - 1;

  DeleteKeyUnder(machine, path, 0, view);
  String up = path;
  for (int step = 0; step < kMaxEnclosingKeys; ++step) {
    int cut = up.FindLast('\\');
    // For "Software\A\B" the first cut is at 10 and leaves "Software\A"; the next is at 8, below
    // 9, and ends the walk.
    if (cut < kSoftwareLength) break;  // Software itself is never removed
    up.Truncate(cut);
    // A level that is not empty ends the walk, since the keys above it hold at least that one.
    if (DeleteKeyUnder(machine, up, kRegValueOnlyIfEmpty, view) != kRegDeleted) break;
  }

  DeleteKeyForAllUsers(path, 0, view);
  up = path;
  // No early stop on a key that stays, unlike the machine walk: a level may be in use in one
  // profile and empty in another. Each turn shortens the path, so the loop ends.
  for (;;) {
    int cut = up.FindLast('\\');
    if (cut < 0) break;
    up.Truncate(cut);
    if (up.length() <= kSoftwareLength) break;  // every level above Software is tried
    DeleteKeyForAllUsers(up, kRegValueOnlyIfEmpty, view);
  }
}

// The skip-at-install mark plays no part here: such a value is deleted too unless its keep mark is
// set. A kept value also keeps its key, because keys are deleted only when empty.
void UndoRegistryText(std::string_view registry_text, bool product_64bit) {
  uint32_t access = ProductRegistryAccess(product_64bit);
  uint32_t view = access & kRegViewBits;
  StringArray lines = RegistryTextLines(registry_text);
  for (int i = lines.count() - 1; i >= 0; --i) {
    RegistryRecord r = ParseRegistryRecord(lines[i].view());
    if (r.kind == RegistryRecordKind::kKey) {
      String line = lines[i];
      line.Trim();
      int backslashes = 0;
      // Counted on the whole line, since an all-users key has already lost its prefix. "\HKLM" has
      // one backslash and is passed over; "\HKLM\Software" has two and is tried.
      for (char c : line.view()) backslashes += c == '\\';
      if (backslashes < 2) continue;
      if (r.all_users) {
        DeleteKeyForAllUsers(r.key, kRegValueOnlyIfEmpty, view);
      } else {
        DeleteKeyByPath(line, kRegValueOnlyIfEmpty, view);
      }
    } else if (r.kind == RegistryRecordKind::kValue && !r.keep_at_uninstall) {
      if (r.all_users) {
        DeleteValueForAllUsers(r.key, r.name, 0, view);
        continue;
      }
      // Opened only: a key that is gone (the product key removed a moment
      // ago) holds nothing to delete, and must not come back empty.
      RegistryKey key;
      if (key.OpenPath(r.key, kRegOpenOnly, access)) key.DeleteValue(r.name);
    }
  }
}

// The product key goes first, so text records below it find no key and are passed over. The
// ProductRegistry value is deleted through the handle the caller holds open. The registry text is
// undone even when no product key was recorded.
void UninstallRegistryEntries(RegistryKey& uninstall_key, const UninstallRecord& record, bool product_64bit) {
  String product_key = uninstall_key.ReadText("ProductRegistry", String());
  if (!product_key.empty()) {
    RemoveProductRegistryKey(product_key.view(), product_64bit);
    uninstall_key.DeleteValue("ProductRegistry");
  }
  if (!record.script_registry.empty()) UndoRegistryText(record.script_registry.view(), product_64bit);
}

}  // namespace orv
