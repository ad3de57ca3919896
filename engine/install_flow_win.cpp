// The installation flow, top to bottom.
#include "engine/install_flow.h"

#include <initializer_list>

#include "engine/batch.h"
#include "engine/component_registration.h"
#include "engine/rollback.h"
#include "engine/target_prep.h"
#include "report/crash_handler.h"
#include "report/run_log.h"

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

// The step, with the beginning of its stage noted for the rollback: what
// it adds to the uninstall record from here on is its own.
AnyStep Staged(RunStage stage, Step step) {
  if (!step) return nullptr;
  return [stage, step](InstallRun& run, UserInterface& ui) {
    run.changes.StageBegun(stage, static_cast<size_t>(run.uninstall.file_list.length()));
    return step(run, ui);
  };
}

// A run that ends before its end: what it changed is undone and the report
// with the rollback written, a restore point it began is ended, and a
// cancel is confirmed to the user. After a refusal (a full drive) the user
// is offered the log.
int EndEarly(InstallRun& run, UserInterface& ui, const SubsystemSteps& steps, StepResult result) {
  if (run.target_changed) {
    if (result == StepResult::kCancel) AppendFailure("The installation was cancelled.\r\n\r\n");
    RollBackRun(run, ui, steps.undo_stage);
    WriteLogReportAfterRollback(run, ui, result == StepResult::kRefuse);
  }
  CommitRestorePoint(run.target);
  if (result == StepResult::kCancel) ui.ShowCancelNotice();
  return kExitFailure;
}

// A fatal error (a damaged block, a failed read of the installer) after the
// target began to change: the run is rolled back and its report written
// before the fatal message is shown.
class FatalRollbackScope {
 public:
  FatalRollbackScope(InstallRun& run, UserInterface& ui, const SubsystemSteps& steps)
      : run_(run), ui_(ui), steps_(steps) {
    AddCleanupHandler(&OnFatal, this);
  }
  ~FatalRollbackScope() { RemoveCleanupHandler(&OnFatal, this); }
  FatalRollbackScope(const FatalRollbackScope&) = delete;
  FatalRollbackScope& operator=(const FatalRollbackScope&) = delete;

 private:
  static void OnFatal(const char* message, void* self) {
    auto& scope = *static_cast<FatalRollbackScope*>(self);
    if (!scope.run_.target_changed) return;
    AppendFailureFormat("%s\r\n\r\n", message);
    RollBackRun(scope.run_, scope.ui_, scope.steps_.undo_stage);
    WriteLogReportAfterRollback(scope.run_, scope.ui_, false);
  }
  InstallRun& run_;
  UserInterface& ui_;
  const SubsystemSteps& steps_;
};

}  // namespace

int RunInstallation(InstallRun& run, UserInterface& ui, const SubsystemSteps& steps) {
  // A crash during the run still leaves its report in Install.LOG.
  struct CrashLogScope {
    explicit CrashLogScope(InstallRun& run) { SetCrashLogWriter(&WriteLogReportAfterCrash, &run); }
    ~CrashLogScope() { SetCrashLogWriter(nullptr, nullptr); }
  } crash_log(run);
  FatalRollbackScope fatal_rollback(run, ui, steps);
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
                                     Staged(RunStage::kComponents, RegisterComponents),
                                     Staged(RunStage::kShortcuts, steps.create_shortcuts),
                                     Staged(RunStage::kRegistry, steps.write_registry),
                                     Staged(RunStage::kAssociations, steps.register_associations),
                                     Staged(RunStage::kFirewall, steps.add_firewall_exceptions),
                                     Staged(RunStage::kSearchPath, steps.update_system_path),
                                     Staged(RunStage::kRegistration, steps.register_uninstaller),
                                     // The end of the installation.
                                     RunPostInstallationBatch,
                                 });
  if (result != StepResult::kContinue) return EndEarly(run, ui, steps, result);
  // The run has completed: what it replaced is not needed any more.
  DiscardKeptCopies(run);
  return FinishInstallation(run, ui);
}

}  // namespace orv
