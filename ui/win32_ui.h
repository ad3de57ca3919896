// The installer's own windows behind the flow's user-interface interface:
// message boxes, the progress window, the background window and the pages.
#pragma once

#include "engine/user_interface.h"

namespace orv {

class Win32UserInterface : public UserInterface {
 public:
  // Gives the progress window and the boxes the pages' pictures, and the
  // background window the look of the whole script.
  Win32UserInterface();

  int ShowMessage(wstring16_view text, wstring16_view caption, uint32_t style) override;
  bool AskYesNo(wstring16_view text, wstring16_view caption) override;
  bool AskOkCancel(wstring16_view text, wstring16_view caption) override;
  void ShowError(wstring16_view text) override;
  void ShowCancelNotice() override;
  void SetAutomatic(bool automatic) override;

  PageAnswer ShowLanguagePage(InstallRun& run) override;
  PageAnswer ShowGreeting(InstallRun& run) override;
  PageAnswer ShowPasswordPage(InstallRun& run) override;
  PageAnswer ShowTextPage(InstallRun& run, const String& text, bool licence) override;
  PageAnswer ShowFolderPage(InstallRun& run) override;
  PageAnswer ShowStartMenuPage(InstallRun& run) override;
  PageAnswer ShowSummaryPage(InstallRun& run) override;
  PageAnswer ShowMustUninstall(InstallRun& run) override;

  void LanguageChosen() override;
  void BringToFront() override;

  void OpenProgress() override;
  void CloseProgress() override;
  bool HasProgress() override;
  void SetStatus(int message_number) override;
  void SetStatusText(wstring16_view text) override;
  void SetPercent(int percent) override;
  void WaitStepDelay() override;
  bool KeepAlive() override;
  bool Cancelled() override;
};

}  // namespace orv
