// The installation flow, top to bottom.
#include "engine/install_flow.h"

#include <initializer_list>

#include "engine/batch.h"
#include "engine/component_registration.h"
#include "engine/target_prep.h"
#include "report/crash_handler.h"

namespace orv {

namespace {

using AnyStep = std::function<StepResult(InstallRun&, UserInterface&)>;

// Runs the steps in order and answers the first result that is not
// kContinue. A null step is not done. Between two steps the windows are kept
// alive, and a cancel the user confirmed meanwhile ends the sequence.
StepResult RunInOrder(InstallRun& run, UserInterface& ui, std::initializer_list<AnyStep> steps) {
  for (const AnyStep& step : steps) {
    if (!step) continue;
    if (StepResult result = step(run, ui); result != StepResult::kContinue) return result;
    if (ui.KeepAlive()) return StepResult::kCancel;
  }
  return StepResult::kContinue;
}

// A run that ends before its end: what it changed is written down so that it
// can be removed, a restore point it began is ended, and a cancel is
// confirmed to the user.
int EndEarly(InstallRun& run, UserInterface& ui, const SubsystemSteps& steps, StepResult result) {
  if (run.target_changed && steps.write_uninstall_record) steps.write_uninstall_record(run, ui);
  CommitRestorePoint(run.target);
  if (result == StepResult::kCancel) ui.ShowCancelNotice();
  return kExitFailure;
}

}  // namespace

int RunInstallation(InstallRun& run, UserInterface& ui, const SubsystemSteps& steps) {
  // A crash during the run still leaves its report in Install.LOG.
  struct CrashLogScope {
    explicit CrashLogScope(InstallRun& run) { SetCrashLogWriter(&WriteLogReportAfterCrash, &run); }
    ~CrashLogScope() { SetCrashLogWriter(nullptr, nullptr); }
  } crash_log(run);
  StepResult result = RunInOrder(run, ui,
                                 {
                                     // The wizard: its checks, then the pages.
                                     ChooseLanguage,
                                     CheckBitness,
                                     CheckExcludedSystems,
                                     CheckAdministratorRights,
                                     CheckMasterProduct,
                                     CheckSingleInstance,
                                     CheckPreviousInstallation,
                                     ShowGreeting,
                                     AskPassword,
                                     ShowLicencePages,
                                     ShowReadmePages,
                                     CloseProgramsBeforeInstalling,
                                     SettleInstallFolder,
                                     SettleStartMenuFolder,
                                     OpenProgress,
                                     // The install engine.
                                     PrepareTarget,
                                     [&](InstallRun& r, UserInterface& u) { return InstallFiles(r, u, steps.files); },
                                     RegisterComponents,
                                     steps.create_shortcuts,
                                     steps.write_registry,
                                     steps.register_associations,
                                     steps.add_firewall_exceptions,
                                     steps.update_system_path,
                                     steps.register_uninstaller,
                                     // The end of the installation.
                                     RunPostInstallationBatch,
                                 });
  if (result != StepResult::kContinue) return EndEarly(run, ui, steps, result);
  return FinishInstallation(run, ui);
}

}  // namespace orv
