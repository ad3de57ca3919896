// Firewall exceptions: programs and ports opened in the system firewall for
// the installed product, and closed again at uninstallation. Everything is
// reported to the run log only: a firewall problem never makes the
// installation count as failed.
//
// The firewall text's syntax is in archive/firewall_text.h; the script
// loader has refused a malformed text before anything changed.
//
// What is recorded for removal ([Firewall] lines of the uninstall record)
// is exactly what this run added: an entry that was already present and
// enabled (an administrator's, another product's, an earlier installation's
// of this one) is not recorded, and a port line is recorded with the
// protocols this run added in its protocols field. A line whose keep field
// holds a "1" is never recorded.
#pragma once

#include <functional>
#include <string_view>

#include "engine/variables.h"
#include "support/br_core.h"
#include "support/firewall.h"

namespace orv {

struct InstallRun;
class UserInterface;
enum class StepResult;

// The program path of a line's target: variables expanded, made absolute
// against the installation folder (narrow, library rule).
using FirewallProgramPath = std::function<String(std::string_view target)>;
using FirewallFileExists = std::function<bool(const String& path)>;

// The install step's work over a firewall text: log lines to the run log,
// recorded lines (without their line break) appended to `recorded`.
void AddFirewallExceptions(std::string_view text, FirewallAccess& firewall, const FirewallProgramPath& program_path,
                           const FirewallFileExists& exists, StringArray& recorded);
// The uninstaller's pass over the [Firewall] lines; silent. Lines without
// four fields are skipped.
void RemoveFirewallExceptions(const StringArray& lines, FirewallAccess& firewall,
                              const FirewallProgramPath& program_path);

// --- Windows --------------------------------------------------------------------------

// The system's firewall (FirewallExceptions of support/firewall_win.h), one
// object for the process; the calling thread has COM initialised.
FirewallAccess& SystemFirewall();

// The flow's step: the script's firewall text, skipped on a removable or
// CD-ROM target of a product without uninstaller, into run.uninstall.firewall.
StepResult AddFirewallExceptionsStep(InstallRun& run, UserInterface& ui);

// The uninstaller's pass with the system's firewall: the [Firewall] lines,
// the installation folder (narrow) and the variables' values.
void RemoveFirewallExceptions(const StringArray& lines, std::string_view install_dir, const InstallVariables& values);

}  // namespace orv
