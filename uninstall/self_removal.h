// Self-removal: after a complete uninstallation the uninstaller's own file
// and its emptied folders are deleted by a small batch, "delunins.bat" in
// the temporary folder, started as the process ends.
//
// The batch, every line ended by CR LF (written by EncodeBatchFile, which
// puts the chcp line in front):
//
//   @echo off
//   SET "OrvTries=0"
//   :Repeat
//   del "<uninstaller>"                 the file stays locked until the
//   if not exist "<uninstaller>" goto Removed      process has ended
//   set /a OrvTries+=1
//   if %OrvTries% GEQ 30 goto Removed   a file that cannot go (locked by
//   ping -n 2 127.0.0.1 >nul            another program) ends the loop
//   goto Repeat
//   :Removed
//   ping -n 4 127.0.0.1 >nul            three seconds (there is no CHOICE
//   rd "<folder>\<sub\folder>"          command on every system)
//   rd "<folder>\<sub>"                 the uninstall sub-folder and its
//   rd "<folder>"                       parents; rd only removes empty ones
//   rd "<parent of the folder>"         the installation folder's parents
//   ...                                 below the first guarded folder
//   del "<the batch>"
//
// The deletion lines are written only when the running program is the
// registered uninstaller (the same file, or a file inside the
// uninstall-data folder): "setup.exe /u:" must not delete the user's
// installer. In every path written, "%" is doubled (the interpreter expands
// it even inside quotes); a path that the batch's code page cannot hold is
// written in its short form, and a path that even then cannot be written
// is left out, so that no "?" (a wildcard) reaches a del line.
#pragma once

#include <functional>
#include <vector>

#include "support/br_core.h"

namespace orv {

constexpr char16_t kSelfRemovalBatchName[] = u"delunins.bat";
// Tries of the deletion loop, one second apart.
constexpr int kSelfRemovalTries = 30;
// At most this many rd lines for the uninstall sub-folder.
constexpr int kSelfRemovalFolderLines = 50;

struct SelfRemovalPlan {
  wstring16 program;           // the running program; empty: no deletion lines
  wstring16 install_dir;
  wstring16 uninstall_subdir;  // relative to the installation folder, may be empty
  wstring16 batch_path;
  // The installation folder's parents to remove when empty, innermost
  // first (a vendor folder the installation made under Program Files).
  std::vector<wstring16> parent_folders;
  bool utf8_capable = false;   // SystemReadsUtf8Batches
  int tries = kSelfRemovalTries;
};

// The short form of an existing path (the path itself when it has none).
using ShortPathFunction = std::function<wstring16(wstring16_view path)>;

// A path as a batch line may hold it: "%" doubled, the short form when the
// long one has characters outside Windows-1252 (and the batch is not
// UTF-8) or is 260 characters or longer, the extended form when even the
// short one is that long (the interpreter's commands stop at 260
// characters otherwise); empty when none can be written.
wstring16 BatchPathText(wstring16_view path, bool utf8_capable, const ShortPathFunction& short_path);

// The batch's text (UTF-16, before encoding).
wstring16 SelfRemovalBatchText(const SelfRemovalPlan& plan, const ShortPathFunction& short_path);

// Whether the running program is the registered uninstaller: the same long
// path without regard to case, or a file inside the uninstall-data folder.
// The paths are long forms.
bool IsRegisteredUninstaller(wstring16_view running, wstring16_view registered, wstring16_view uninstall_dir);

// --- Windows (self_removal_win.cpp) ------------------------------------------

// Writes and starts the batch (nothing is reported; when the batch cannot
// be written the files stay). When the running program is not the
// registered uninstaller, that file is deleted at once instead. The process
// must end right after it.
void StartSelfRemoval(const wstring16& registered_uninstaller, const wstring16& install_dir,
                      const wstring16& uninstall_subdir);

}  // namespace orv
