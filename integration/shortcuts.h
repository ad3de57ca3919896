// Shortcuts, the taskbar pin and the read-me and licence copies.
//
// After file installation the engine creates the product's links: on the
// desktop (or in a desktop folder of the product's), in the Start-menu group,
// in the Startup folder and in any other folder a record names; the
// uninstaller's links; a link in the root of a USB drive the product is
// installed onto; and a taskbar pin. It then writes the read-me and licence
// texts into the installation folder, and the background picture for the
// uninstaller. Everything it creates goes on the uninstall file list, unless
// a record keeps its links. A folder goes on the list only when this run
// created it, so an uninstallation never removes a folder the user had.
//
// Links are written through the shell's UTF-16 interfaces from the decoded
// texts (support/shell_link.h).
//
// The text rules are pure (shortcuts.cpp); the step is in shortcuts_win.cpp.
#pragma once

#include <string_view>

#include "engine/install_flow.h"
#include "support/br_core.h"

namespace orv {

// Arguments that begin with a tilde and a double quote carry the target:
// the first double-quoted part (trimmed, without its quotes) becomes the
// target and leaves the arguments, which are trimmed. Answers whether the
// arguments had that form (the target is unchanged otherwise).
bool TakeTargetFromArguments(wstring16& arguments, wstring16& target);

// A taskbar pin command: the program is its first double-quoted part, the
// arguments the rest (trimmed); without quotes the whole trimmed text is
// the program.
void SplitPinCommand(wstring16_view command, wstring16& program, wstring16& arguments);

// The file name of the `count`-th page copy (from 1) written: "<base>.txt"
// when it is the only page with text, else "<base><count>.txt".
wstring16 PageCopyName(wstring16_view base, int count, bool only_page);

// Whether an entry of the uninstall file list is the taskbar's copy of a
// pinned link (its path contains "\User Pinned\").
bool IsTaskbarPinEntry(std::string_view path);

// --- the step (Windows) -----------------------------------------------------------

StepResult CreateShortcuts(InstallRun& run, UserInterface& ui);

// For the uninstaller's file removal, before an entry is deleted: a taskbar
// pin entry is unpinned (the shell's "taskbarunpin" verb, quietly; a system
// without the verb leaves only the file to delete). Answers whether the
// entry was a pin entry.
bool UnpinTaskbarEntry(std::string_view path);

}  // namespace orv
