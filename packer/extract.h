// The files of an installer written into a folder under the layout they are
// installed in, for vendors and support staff who need to see what an
// installer holds.
//
// Each file goes where the engine would put it (the same destination rules:
// a destination without "\" renames the file, one ending in "\" is a folder,
// the uninstall-data flag, the kind's folder), with the installer's folders
// as the top folders:
//
//   InstallDir/      the installation folder (kinds normal, startup, versioned,
//                    driver, package, applet, and relative destinations)
//   SharedDir/       the shared folder (kind shared)
//   FontDir/         the fonts folder (kind font)
//   SystemDir/       the system folder (kinds system, com, typelib)
//   UninstallDir/    the uninstall-data folder (files marked uninstall_folder)
//   <Name>/          a destination beginning with another variable, such as
//                    %AppDataDir%\ or an environment variable
//   Drive-C/         a destination on a drive (C:\...)
//   Network/         a destination on a network share (\\server\share\...)
//
// %ProductName% and %Version% take the script's values; other variables
// inside a destination stay as written. A name with a ".." that the engine
// would not take back to its folder is refused: nothing may land outside
// the extraction folder.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "archive/items.h"
#include "archive/settings.h"

namespace orv {

// The path of the record below the extraction folder (UTF-8, "/" between
// the parts). False with the reason when the record's name or destination
// would leave the folder.
bool ExtractedPathOf(const FileRecord& record, const ScriptSettings& settings, std::string& path,
                     std::string& problem);

// Writes contents as path (as above) below the open folder `folder_fd`,
// creating the folders on the way and stamping the date (UTC; no date: the
// time of writing). A symbolic link on the way is never followed, and an
// existing file is replaced, not written through. False with a message.
bool WriteExtractedFile(int folder_fd, const std::string& path, std::span<const uint8_t> contents,
                        const DateTime& date, std::string& error);

// The date as "2024-05-01 12:00:00", "2024-05-01" without a time, "-" without a date.
std::string ExtractedDateText(const DateTime& date);

}  // namespace orv
