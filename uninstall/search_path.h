// The installation folder in the system's search path (the "Path" value of
// HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment), added
// at installation and removed after a complete uninstallation when the
// product asks for it (ProductFlags bit 12).
//
// The value is edited as text of any length, its "%variables%" left
// unexpanded, and written back as REG_EXPAND_SZ; the change is announced to
// the running programs (WM_SETTINGCHANGE "Environment") so that programs
// started afterwards see it.
#pragma once

#include "engine/install_flow.h"
#include "support/br_core.h"

namespace orv {

// The edited path, or false when nothing changes (empty path, the folder
// already there when adding, absent when removing). Folders compare without
// regard to case.
bool EditPathText(wstring16_view path, wstring16_view folder, bool add, wstring16& edited);

// --- Windows (search_path_win.cpp) --------------------------------------------

// Adds or removes the folder; answers whether the path changed.
bool EditSearchPath(wstring16_view folder, bool add);

// The installation flow's step after the firewall exceptions: adds the
// installation folder when the product asks for it (ProductFlags bit 12).
StepResult AddInstallFolderToPath(InstallRun& run, UserInterface& ui);

}  // namespace orv
