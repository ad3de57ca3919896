// Uninstall.DAT on disk: where it lives, reading it into the uninstall
// record, and writing the record (uninstall_data_file_win.cpp).
#pragma once

#include <string_view>

#include "engine/install_flow.h"
#include "engine/uninstall_data.h"
#include "support/br_core.h"

namespace orv {

constexpr char kUninstallDataFileName[] = "Uninstall.DAT";

// The file in an installation: the installation folder joined with the
// uninstall sub-folder (which may be empty) joined with the file name.
String UninstallDataPath(std::string_view install_dir, std::string_view uninstall_subdir);

// Loads the whole file into the record. Answers a file error code (the
// record is unchanged unless the code is 0).
int ReadUninstallData(std::string_view path, UninstallRecord& record);
// Writes the record, replacing any earlier file. Answers a file error code;
// the system's last error is kept for the caller's message.
int WriteUninstallData(std::string_view path, const UninstallRecord& record);

// Completes the record for the installation's file: the uninstaller's
// messages in the current language, the header band text, the auto-close
// entries still to be acted on and the file deletions of the script, and
// the script's registry text.
void CompleteUninstallRecord(const InstallRun& run, UninstallRecord& record);


}  // namespace orv
