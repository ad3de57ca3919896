// What the flow asks of the user interface: the pages, the questions and
// error boxes, and the progress display.
//
// The flow decides what to show and when (automatic mode, the product's
// settings); the interface only shows it and reports the answer. The real
// implementation (ui/) draws the installer's windows; SilentUserInterface
// shows nothing and answers every question with its default, for unit tests
// and for callers without windows.
//
// Cancellation: the progress window's Cancel button asks for confirmation
// where it is clicked; a confirmed cancel is only recorded, and the engine
// sees it at its next KeepAlive or Cancelled call, so that it can finish what
// it has in hand (join its threads, write what it changed) before the run
// ends.
#pragma once

#include <cstdint>

#include "support/br_core.h"

namespace orv {

struct InstallRun;

// How a page or question was left.
enum class PageAnswer {
  kNext,    // go on
  kCancel,  // the user cancelled
  kAbsent,  // the interface has no such page; the flow goes on without it
};

class UserInterface {
 public:
  virtual ~UserInterface() = default;

  // --- boxes ---------------------------------------------------------------
  // A message box with the system's style bits (MB_...); answers the
  // system's button number (IDOK, IDYES, ...). An empty caption means the
  // program's title.
  virtual int ShowMessage(wstring16_view text, wstring16_view caption, uint32_t style) = 0;
  virtual bool AskYesNo(wstring16_view text, wstring16_view caption) = 0;
  virtual bool AskOkCancel(wstring16_view text, wstring16_view caption) = 0;
  // An error box (captioned with message 21); nothing for a blank text, and
  // nothing in automatic mode unless the product asks for errors there.
  virtual void ShowError(wstring16_view text) = 0;
  // The notice of a cancelled run (message 98, or 101 when uninstalling),
  // unless in automatic mode.
  virtual void ShowCancelNotice() = 0;
  // The run left or entered automatic mode (boxes and progress follow it).
  virtual void SetAutomatic(bool automatic) = 0;

  // --- pages ---------------------------------------------------------------
  virtual PageAnswer ShowLanguagePage(InstallRun& run) = 0;
  virtual PageAnswer ShowGreeting(InstallRun& run) = 0;
  virtual PageAnswer ShowPasswordPage(InstallRun& run) = 0;
  // A licence or read-me text (a leading byte-order mark: UTF-16).
  virtual PageAnswer ShowTextPage(InstallRun& run, const String& text, bool licence) = 0;
  // Edits run.wizard.install_dir_w.
  virtual PageAnswer ShowFolderPage(InstallRun& run) = 0;
  // Edits run.wizard.start_menu.
  virtual PageAnswer ShowStartMenuPage(InstallRun& run) = 0;
  // Writes the summary choices into run.wizard.
  virtual PageAnswer ShowSummaryPage(InstallRun& run) = 0;
  // The "MustUninstall" dialog: kNext for its Uninstall button.
  virtual PageAnswer ShowMustUninstall(InstallRun& run) = 0;

  // --- the windows behind the pages -------------------------------------------
  // The language has been chosen: texts already shown follow it.
  virtual void LanguageChosen() = 0;
  // After other programs were closed: the installer's windows come to the
  // front again.
  virtual void BringToFront() = 0;

  // --- progress --------------------------------------------------------------
  // Opens the progress window when the product asks for one.
  virtual void OpenProgress() = 0;
  virtual void CloseProgress() = 0;
  // Whether a progress window shows the status texts.
  virtual bool HasProgress() = 0;
  // Message n in the status line, recording the time of the change.
  virtual void SetStatus(int message_number) = 0;
  // A text in the status line.
  virtual void SetStatusText(wstring16_view text) = 0;
  virtual void SetPercent(int percent) = 0;
  // Holds each delayed stage on screen for the product's step delay.
  virtual void WaitStepDelay() = 0;
  // Keeps the windows alive (dispatches what is waiting); true once the
  // user has confirmed a cancel.
  virtual bool KeepAlive() = 0;
  // Whether the user has confirmed a cancel (nothing is dispatched).
  virtual bool Cancelled() = 0;
};

// Shows nothing: questions get their default answer (Yes, OK), pages are
// absent, and a cancel is never requested.
class SilentUserInterface : public UserInterface {
 public:
  int ShowMessage(wstring16_view text, wstring16_view caption, uint32_t style) override;
  bool AskYesNo(wstring16_view, wstring16_view) override { return true; }
  bool AskOkCancel(wstring16_view, wstring16_view) override { return true; }
  void ShowError(wstring16_view) override {}
  void ShowCancelNotice() override {}
  void SetAutomatic(bool) override {}
  PageAnswer ShowLanguagePage(InstallRun&) override { return PageAnswer::kAbsent; }
  PageAnswer ShowGreeting(InstallRun&) override { return PageAnswer::kAbsent; }
  PageAnswer ShowPasswordPage(InstallRun&) override { return PageAnswer::kAbsent; }
  PageAnswer ShowTextPage(InstallRun&, const String&, bool) override { return PageAnswer::kAbsent; }
  PageAnswer ShowFolderPage(InstallRun&) override { return PageAnswer::kAbsent; }
  PageAnswer ShowStartMenuPage(InstallRun&) override { return PageAnswer::kAbsent; }
  PageAnswer ShowSummaryPage(InstallRun&) override { return PageAnswer::kAbsent; }
  PageAnswer ShowMustUninstall(InstallRun&) override { return PageAnswer::kAbsent; }
  void LanguageChosen() override {}
  void BringToFront() override {}
  void OpenProgress() override {}
  void CloseProgress() override {}
  bool HasProgress() override { return false; }
  void SetStatus(int) override {}
  void SetStatusText(wstring16_view) override {}
  void SetPercent(int) override {}
  void WaitStepDelay() override {}
  bool KeepAlive() override { return false; }
  bool Cancelled() override { return false; }
};

}  // namespace orv
