// Writing and starting the self-removal batch.
#include <windows.h>

#include "uninstall/self_removal.h"

#include "engine/batch.h"
#include "support/file.h"
#include "support/os_info.h"
#include "support/path.h"
#include "uninstall/uninstaller.h"
#include "support/process_win.h"

namespace orv {

namespace {

wstring16 RunningProgram() { return ModuleFilePath(); }

}  // namespace

void StartSelfRemoval(const wstring16& registered_uninstaller, const wstring16& install_dir,
                      const wstring16& uninstall_subdir) {
  SelfRemovalPlan plan;
  wstring16 running = LongPath(RunningProgram());
  wstring16 registered = registered_uninstaller.empty() ? wstring16() : LongPath(registered_uninstaller);
  wstring16 data_dir = uninstall_subdir.empty() ? install_dir : JoinPath(install_dir, uninstall_subdir);
  if (IsRegisteredUninstaller(running, registered, LongPath(data_dir))) {
    plan.program = running;
    // A read-only file would keep the loop from ever deleting it.
    const wstring16 system_path = ExtendedPath(running);
    const wchar_t* p = reinterpret_cast<const wchar_t*>(system_path.c_str());
    DWORD attributes = GetFileAttributesW(p);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
      SetFileAttributesW(p, attributes & ~FILE_ATTRIBUTE_READONLY);
    }
  } else if (!registered.empty()) {
    // Another copy removed the product (the downloaded installer, say): the
    // registered uninstaller is not running and goes now, so that its
    // folders can go too.
    DeleteFile(wstring16_view(registered));
  }
  plan.install_dir = install_dir;
  plan.uninstall_subdir = uninstall_subdir;
  wstring16 parent = install_dir;
  for (int level = 0; level < 8 && GoUpOneLevel(parent) && !RefusesTreeDeletion(parent, GuardedFolders()); ++level) {
    plan.parent_folders.push_back(parent);
  }
  // Where the interpreter can be given a batch: the temporary folder unless
  // it is too deep for it.
  wstring16 folder = BatchFolderParent();
  plan.batch_path = JoinPath(folder, kSelfRemovalBatchName);
  plan.utf8_capable = SystemReadsUtf8Batches(SystemDescription());
  wstring16 text = SelfRemovalBatchText(plan, [](wstring16_view path) { return ShortPath(path); });
  String bytes = EncodeBatchFile(text, plan.utf8_capable);
  if (WriteWholeFile(plan.batch_path, bytes.view()) != kFileOk) return;
  StartBatchDetached(plan.batch_path);
}

}  // namespace orv
