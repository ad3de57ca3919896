// Writes the decoded setup script and the file records: the packaging
// tool's side of archive/settings_layout.h and archive/items.h. It walks the
// same row description as the engine's reader, and refuses (with the check's
// own error code and a text) every value the engine would refuse, so an
// installer it writes never ends as corrupt on its own script.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "archive/items.h"
#include "archive/messages.h"
#include "archive/settings.h"

namespace orv {

struct ScriptWriteError {
  int code = 0;       // the engine's error code for the refused value (0: none)
  std::string text;   // what is wrong, for the user
};

struct ScriptWriteOptions {
  // Off only for tests that need the damaged scripts the engine must refuse:
  // every value is then written as given (counts included).
  bool check = true;
};

// The decoded script of rows 1 to 76. Derived fields of the settings are not
// written; the stored values are (the product name of row 11 included).
bool WriteScript(const ScriptSettings& settings, const ScriptLists& lists, const MessageTable& messages,
                 std::string& out, ScriptWriteError& error, const ScriptWriteOptions& options = {});

// One file record as the data area carries it (without the record's length
// prefix): fields 1 to 11, the contents and their checksum. The contents'
// size belongs in the header's size table at the record's index.
bool WriteFileRecord(const FileRecord& fields, std::span<const uint8_t> contents, std::string& out,
                     ScriptWriteError& error, const ScriptWriteOptions& options = {});

// The text of an error code of the script and the file records.
const char* ScriptErrorText(int code);

}  // namespace orv
