// The installation flow under Wine with a user interface of the test's: a
// refusal and a cancel travel back to the flow, which answers exit code 1,
// shows the cancel notice only for a cancel, and writes no record for a run
// that never changed the target.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/install_state.h"
#include "archive/message_ids.h"
#include "engine/install_flow.h"

namespace orv {
namespace {

constexpr wchar_t kUninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Orv Flow Test";
constexpr wchar_t kEarlierFolder[] = L"C:\\orv_flow_earlier";

// Records what the flow shows; answers questions as the test says.
class RecordingUi : public SilentUserInterface {
 public:
  explicit RecordingUi(bool answer) : answer_(answer) {}
  bool AskYesNo(wstring16_view text, wstring16_view) override {
    questions.emplace_back(text);
    return answer_;
  }
  void ShowError(wstring16_view text) override { errors.emplace_back(text); }
  void ShowCancelNotice() override { ++cancel_notices; }
  void OpenProgress() override { progress_opened = true; }

  std::vector<wstring16> questions, errors;
  int cancel_notices = 0;
  bool progress_opened = false;

 private:
  bool answer_;
};

int g_records_written = 0;
int g_registrations = 0;
StepResult CountRecord(InstallRun&, UserInterface&) {
  ++g_records_written;
  return StepResult::kContinue;
}
StepResult CountRegistration(InstallRun&, UserInterface&) {
  ++g_registrations;
  return StepResult::kContinue;
}

class InstallFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetStateForTesting();
    MessageTable& t = State().messages;
    t.Resize(1, kEngineMessageCount);
    for (int n = 0; n < kEngineMessageCount; ++n)
      *t.MutableText(n, 0) = String::FromWide(u"m" + wstring16(ToWide(std::to_string(n))));
    *t.MutableText(kMsgMasterProductMissing, 0) = String::FromWide(u"Needs %s first.");
    ScriptSettings& s = State().settings;
    s.product_name = "Orv Flow Test";
    s.product_name_w = String::FromWide(u"Orv Flow Test");
    s.uninstall_key_name = "Orv Flow Test";
    steps_.write_uninstall_record = &CountRecord;
    steps_.register_uninstaller = &CountRegistration;
    g_records_written = g_registrations = 0;
  }
  void TearDown() override {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kUninstallKey);
    RemoveDirectoryW(kEarlierFolder);
    ResetStateForTesting();
  }
  static void Flag(Pf bit) { State().settings.product_flags |= Mask(bit); }
  static void WriteEarlierInstallation() {
    ASSERT_TRUE(CreateDirectoryW(kEarlierFolder, nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kUninstallKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    auto set = [&](const wchar_t* name, const std::wstring& value) {
      RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    };
    set(L"InstallLocation", kEarlierFolder);
    set(L"DisplayVersion", L"1.0");
    RegCloseKey(key);
  }
  int Run(RecordingUi& ui) {
    InstallRun run(State(), 0);
    return RunInstallation(run, ui, steps_);
  }

  SubsystemSteps steps_;
};

TEST_F(InstallFlowTest, ARefusalEndsTheRunWithItsReasonAndWithoutTheCancelNotice) {
  Flag(Pf::kNeedsMasterProduct);
  State().settings.master_key_name = "Orv Flow Master That Is Not There";
  State().settings.master_display_name = "Master";
  RecordingUi ui(true);
  EXPECT_EQ(Run(ui), kExitFailure);
  ASSERT_EQ(ui.errors.size(), 1u);
  EXPECT_EQ(ui.errors[0], u"Needs Master first.");
  EXPECT_EQ(ui.cancel_notices, 0);
  EXPECT_FALSE(ui.progress_opened) << "the steps after the refusal ran";
  EXPECT_EQ(g_records_written + g_registrations, 0);
}

TEST_F(InstallFlowTest, ACancelledQuestionEndsTheRunWithTheNoticeOnce) {
  Flag(Pf::kUninstallSupport);
  WriteEarlierInstallation();
  RecordingUi ui(false);  // No to installing over the earlier installation
  EXPECT_EQ(Run(ui), kExitFailure);
  ASSERT_EQ(ui.questions.size(), 1u);
  EXPECT_NE(ui.questions[0].find(u"C:\\orv_flow_earlier"), wstring16::npos);
  EXPECT_EQ(ui.cancel_notices, 1);
  EXPECT_FALSE(ui.progress_opened);
  // Nothing was changed yet: nothing to write down.
  EXPECT_EQ(g_records_written + g_registrations, 0);
}

}  // namespace
}  // namespace orv
