// The installer's command-line language.
//
// The argument text (the command line without the program path) is consumed
// atom by atom, at most 19 atoms. An atom is a run of non-blank characters in
// which double-quoted sections may contain blanks; the quotes stay in the
// atom, and a doubled quote inside a section stands for one quote.
//
//   /a               automatic mode
//   /d:"dir"         installation folder
//   /n:"name"        product name override
//   /u, /u:"name"    uninstall mode (and the product to uninstall)
//   /r:"program"     program to run after a successful installation
//   /b1: /b2: /b3:"commands"  additions to the Pre-Installation,
//                    Post-Installation and Installation-Exit batches
//   /min             minimized start (accepted, not listed in the usage)
//
// "-" may replace "/". A later switch of the same kind replaces the earlier.
// The text is parsed as UTF-16, so names outside the ANSI code page survive;
// narrow forms follow the library rule ("|" + UTF-8 for non-ASCII text).
#pragma once

#include <string>
#include <vector>

#include "archive/install_state.h"
#include "support/br_core.h"

namespace orv {

constexpr int kMaxCommandLineAtoms = 19;

// Cuts the next atom off the front of text; an empty result ends the parsing.
wstring16 TakeCommandLineAtom(wstring16& text);
// All atoms the parser examines (the first 19 at most).
std::vector<wstring16> SplitCommandLineAtoms(wstring16 text);

struct CommandLineResult {
  bool ok = true;
  // When !ok: the message the usage text starts with, e.g.
  // "Illegal command line atom:\nab".
  wstring16 usage_message;
};

// Parses the argument text into options. Stops at the first bad atom.
CommandLineResult ParseCommandLine(wstring16_view arguments, CommandLineOptions& options);

// The usage text: the message, then the program's file name in the synopsis.
wstring16 FormatUsageText(wstring16_view message, wstring16_view program_file_name);

// The part after the last path separator.
wstring16 FileNamePart(wstring16_view path);

}  // namespace orv
