// Shell links (.lnk files) and shell verbs.
//
// A link is written through the shell's link object (IShellLinkW with
// IPersistFile), UTF-16 throughout, so folders such as C:\Users\Jörg reach
// the link as they are. Narrow callers convert by the library's rule first.
//
// The text rules of a link are pure and portable (shell_link.cpp); writing
// and verbs are in shell_link_win.cpp.
#pragma once

#include <cstdint>

#include "support/br_core.h"

namespace orv {

// Show options of a link.
constexpr uint32_t kLinkAllUsers = 0x1;   // carried by the callers; no effect on the link itself
constexpr uint32_t kLinkMinimized = 0x2;  // show command 7: minimised, not activated
constexpr uint32_t kLinkMaximized = 0x4;  // show command 3 (kLinkMinimized wins)

// The show command a link is saved with: 7 for kLinkMinimized, else 3 for
// kLinkMaximized, else 1 (normal window).
int LinkShowCommand(uint32_t options);

// The working folder as it is set on a link: trimmed, one trailing "\"
// removed except after a bare drive letter and colon ("C:\" stays, "D:\Data\"
// becomes "D:\Data").
wstring16 LinkWorkingFolder(wstring16_view folder);

// The file a link is saved as: ".LNK" appended unless the path already ends
// with ".lnk" in any letter case (a folder named "x.lnk.d" in the middle of
// the path does not count).
wstring16 LinkFilePath(wstring16_view path);

// What a link holds at most: the target, the working folder and the icon
// file MAX_PATH characters less the zero, the arguments INFOTIPSIZE less the
// zero. The extended form of a path does not lift these, and a longer text
// would be cut (or refused) by the link object.
inline constexpr size_t kLinkPathLimit = 259;
inline constexpr size_t kLinkTextLimit = 1023;

// Which text of a link is too long for it, as a sentence such as "The
// shortcut's target is 612 characters long; a shortcut holds at most 259."
// (working folder as LinkWorkingFolder gives it); empty when all fit.
wstring16 LinkTextTooLong(wstring16_view target, wstring16_view arguments, wstring16_view working_folder,
                          wstring16_view icon);

// Creates the link: target, arguments (set when not empty), working folder
// (LinkWorkingFolder; set when not empty), icon (index 0; an empty icon
// leaves the icon to the target), show command. The parent folders of the
// file are created as needed. Answers whether the link was saved; on failure
// the system's last error is set (a failing COM call's code as the error;
// ERROR_FILENAME_EXCED_RANGE, before anything is made, when a text is too
// long for a link: LinkTextTooLong). A link file deeper than 260
// characters is saved in the extended form.
bool CreateShellLink(wstring16_view link_path, wstring16_view target, wstring16_view arguments,
                     wstring16_view working_folder, wstring16_view icon, uint32_t options);

// What a saved link holds, read back through the same interfaces.
struct ShellLinkContents {
  wstring16 target;
  wstring16 arguments;
  wstring16 working_folder;
  wstring16 icon;
  int icon_index = 0;
  int show_command = 0;
};
bool ReadShellLink(wstring16_view link_path, ShellLinkContents& out);

// Runs a shell verb on a file with a normal window and without any error
// box of the shell's own (a verb the system lacks fails quietly). "open"
// refused with access denied is tried once more as "runas". Answers whether
// the shell carried it out; the system's last error is set otherwise.
bool ExecuteShellVerb(wstring16_view file, wstring16_view verb);

}  // namespace orv
