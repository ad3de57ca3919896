// The installation state: one process-wide record that the command line, the
// setup script (settings, item lists, message table) and the wizard fill, and
// that every later step reads.
#pragma once

#include "archive/items.h"
#include "archive/messages.h"
#include "archive/settings.h"
#include "support/br_core.h"

namespace orv {

// Values given on the command line (all start empty or off).
struct CommandLineOptions {
  bool automatic = false;           // /a
  String install_dir;               // /d: narrow
  String install_dir_w;             // /d: wide (UTF-16)
  String product_name;              // /n: narrow
  String product_name_w;            // /n: wide
  bool uninstall = false;           // /u, /u:
  String uninstall_product;         // /u:"name"
  String run_after_install;         // /r:"program"
  String batch_additions[3];        // /b1: /b2: /b3: (Pre-Installation, Post-Installation, Installation-Exit)
  bool minimized = false;           // /min
};

struct InstallState {
  // Program title, kept in both forms; the default caption of message boxes.
  String title = "Orvanta Setup";
  String title_w = String::FromWide(u"Orvanta Setup");
  CommandLineOptions cmdline;
  // The setup script (archive/settings.h, items.h, messages.h): every
  // setting with its defaults applied, the item lists in stored order, and
  // the message table with the current language.
  ScriptSettings settings;
  ScriptLists lists;
  MessageTable messages;
  // Sections filled by later subsystems are added here, each a record of its
  // own header (settings of the setup script, item lists, message table,
  // values the wizard settles).
};

// The process-wide instance.
InstallState& State();
// Resets the state to its initial values (tests).
void ResetStateForTesting();

}  // namespace orv
