// The background window (window class "RAZ Window Class"): created once
// behind everything the run shows, owner of the pages and boxes, destroyed
// by ExitInstaller. Windows only.
#pragma once

#include "support/br_core.h"
#include "ui/background.h"

namespace orv {

struct ScriptSettings;

// Registers the class, creates and shows the window with the look (the
// whole screen or the work area; minimized with /min), registers it as the
// boxes' owner and gives it the installer's icons. A failure of both the
// wide and the narrow forms is fatal.
void* CreateBackgroundWindow(const BackgroundLook& look, bool minimized);
// The installer's form: the look from the script (the hook of the script
// loader, called while the script is read).
void CreateInstallerBackground(const ScriptSettings& settings, bool minimized);

// Replaces the look and repaints.
void SetBackgroundLook(const BackgroundLook& look);
// Takes message 0 of the current language again as the title shown when
// the look has none, and repaints.
void RefreshBackgroundTitle();
// Repaints the window (erasing the background first).
void RepaintBackground();

// Reads a background picture file (a packed bitmap, or a bitmap file with
// its 14-byte file header), at most 64 MiB; empty when the file is missing,
// too large or fails the bitmap check, so that a damaged or hostile file is
// never drawn.
std::string ReadBackgroundPictureFile(const wstring16& path);

}  // namespace orv
