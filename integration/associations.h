// File associations: an extension pointed at a type (a programmatic
// identifier under HKEY_CLASSES_ROOT) with a description, an icon and one
// verb with its command line, and their removal.
//
// Every default value the installation replaces is first saved beside it,
// in the same key, as the value "<product name> Backup" (the product name
// without backslashes, CR, LF and tabs), with the value's own type
// (REG_EXPAND_SZ stays REG_EXPAND_SZ). A value that already holds the new
// text is not saved again, so a repeated installation keeps the backup of
// the first. Each association that reached the type key is recorded as an
// [Associations] line of the uninstall record: extension (with its dot),
// the type name as finally used, the verb.
//
// Type names: "X" points the extension at X; "!X" uses the type the
// extension already names, else X; "" only the type the extension names.
// A type taken from the extension keeps its description.
//
// Removal undoes what the installation wrote and nothing else: a backup is
// put back into the extension only while the extension still points at
// this product's type (another program may have taken it over since); the
// verb goes unless its command had a backup; "DefaultIcon" and "shell" go
// when they are left without a backup or a verb; the type key goes only
// when it then holds nothing but its default value and this product's
// backup; the extension key only when it holds nothing but its pointer at
// the type and this product's backup, and no earlier value was restored.
#pragma once

#include <string_view>

#include "archive/items.h"
#include "engine/uninstall_data.h"
#include "engine/variables.h"
#include "support/br_core.h"

namespace orv {

struct InstallRun;
class UserInterface;
enum class StepResult;

// "<product name> Backup" without backslashes, CR, LF and tabs.
String AssociationBackupName(std::string_view product_name);

// Writes the associations of the list that apply in the language (a
// record with a language applies only in the language of exactly that
// name). Failures go to the failure text; the lines to `lines`. Tells the
// shell once at the end, unless the step crashed.
void InstallAssociations(const Array<FileAssociation>& list, std::string_view product_name,
                         std::string_view language, const InstallVariables& values,
                         Array<UninstallAssociation>& lines);
// The flow's step: the script's list into run.uninstall.associations.
StepResult RegisterAssociations(InstallRun& run, UserInterface& ui);

// The uninstaller's pass over the [Associations] entries, in order; silent.
// Tells the shell once at the end.
void RemoveAssociations(const Array<UninstallAssociation>& entries, std::string_view product_name);

}  // namespace orv
