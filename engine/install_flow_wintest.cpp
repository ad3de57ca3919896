// The installation flow under Wine with a user interface of the test's: a
// refusal and a cancel travel back to the flow, which answers exit code 1,
// shows the cancel notice only for a cancel, and does nothing more for a
// run that never changed the target. A small product packed in memory goes
// through the whole flow, once to its end and once cancelled while its files
// are written over an earlier version of them, which the rollback puts
// back.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/install_state.h"
#include "archive/message_ids.h"
#include "archive/pe_image_testutil.h"
#include "engine/batch_wintest_util.h"
#include "engine/file_install.h"
#include "engine/install_flow.h"
#include "packer/archive_writer.h"
#include "report/run_log.h"
#include "packer/script_writer.h"
#include "support/file.h"
#include "support/path.h"
#include "uninstall/registration_win.h"
#include "uninstall/uninstall_data_file.h"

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

int g_registrations = 0;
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
    steps_.register_uninstaller = &CountRegistration;
    g_registrations = 0;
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
  EXPECT_EQ(g_registrations, 0);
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
  // Nothing was changed yet: nothing to undo.
  EXPECT_EQ(g_registrations, 0);
}

// --- a packed product through the whole flow -------------------------------------

constexpr char16_t kTarget[] = u"C:\\orv_flow_product";

// A product of `files` small files, packed in memory and opened as the
// installer opens its own file; State() then holds its script.
class PackedProduct {
 public:
  // big: every file that many bytes (each then spans several blocks);
  // damaged: the record whose stored checksum is wrong (-1: none).
  explicit PackedProduct(int files, size_t big = 0, int damaged = -1) : big_(big) {
    ResetStateForTesting();
    ResetRunLogForTesting();
    ResetArchiveForTesting();
    ScriptSettings settings;
    settings.product_flags = Mask(Pf::kCompressedBlocks) | Mask(Pf::kUninstallSupport) | Mask(Pf::kLogAfterSuccess) |
                             Mask(Pf::kNoClosingMessage) | Mask(Pf::kNoGreetingPage);
    settings.automatic_byte = kAutomaticOn;
    settings.product_name = "Orv Flow Product";
    settings.product_version = "1.0";
    settings.default_install_dir = String(ToNarrow(kTarget));
    MessageTable messages;
    messages.Resize(1, kEngineMessageCount);
    messages.languages[0] = String("English");
    ScriptLists lists;
    std::string script;
    ScriptWriteError error;
    EXPECT_TRUE(WriteScript(settings, lists, messages, script, error)) << error.text;
    ArchiveSettings archive;
    archive.block_size = 4096;
    ArchiveWriter writer(archive);
    writer.SetScript(script);
    for (int i = 0; i < files; ++i) {
      FileRecord record;
      record.name = String("data\\file" + std::to_string(i) + ".txt");
      std::string contents = Contents(i);
      std::string bytes;
      EXPECT_TRUE(WriteFileRecord(record, {reinterpret_cast<const uint8_t*>(contents.data()), contents.size()}, bytes,
                                  error))
          << error.text;
      if (i == damaged) bytes[bytes.size() - 1] ^= 0x10;  // the checksum after the contents
      writer.AddRecord(bytes, static_cast<int32_t>(contents.size()));
    }
    ArchiveParts parts;
    std::string build_error;
    EXPECT_TRUE(writer.Finish(parts, build_error)) << build_error;
    EXPECT_TRUE(BuildInstaller(testing_pe::MakeExecutable(), parts, file_, build_error)) << build_error;
    EXPECT_TRUE(MapImageLikeLoader(file_, mapped_));
    image_ = std::make_unique<MemoryImageFile>(file_);
    OpenArchive(*image_, mapped_);
    LoadScript();
  }
  ~PackedProduct() {
    ResetArchiveForTesting();
    ResetStateForTesting();
    DeleteTree(wstring16_view(wstring16(kTarget)));
  }
  std::string Contents(int i) const {
    std::string text = "file " + std::to_string(i) + " ";
    if (!big_) return text + std::string(i % 97, 'x');
    uint32_t x = 2654435761u * static_cast<uint32_t>(i + 1);
    while (text.size() < big_) text += static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    return text;
  }
  static wstring16 Installed(int i) {
    return JoinPath(wstring16(kTarget), u"data\\file" + ToWide(std::to_string(i)) + u".txt");
  }

 private:
  size_t big_ = 0;
  std::vector<uint8_t> file_, mapped_;
  std::unique_ptr<MemoryImageFile> image_;
};

// A progress display that confirms a cancel once the progress has reached
// a percentage (0: never), and keeps what it was shown.
class CancellingUi : public SilentUserInterface {
 public:
  explicit CancellingUi(int at_percent) : at_percent_(at_percent) {}
  bool HasProgress() override { return true; }
  void SetStatusText(wstring16_view text) override {
    last_status = wstring16(text);
    ++status_texts;
  }
  void SetPercent(int percent) override { highest_percent = std::max(highest_percent, percent); }
  bool KeepAlive() override { return Cancelled(); }
  bool Cancelled() override { return at_percent_ > 0 && highest_percent >= at_percent_; }
  void ShowCancelNotice() override { ++cancel_notices; }
  int cancel_notices = 0;
  wstring16 last_status;
  int status_texts = 0;
  int highest_percent = 0;

 private:
  int at_percent_;
};

SubsystemSteps UninstallRegistration() {
  SubsystemSteps steps;
  steps.register_uninstaller = &WriteUninstallDataWithDigest;
  return steps;
}

TEST(InstallFlowPacked, AProductInstallsWithItsRecordAndLog) {
  constexpr int kFiles = 40;
  PackedProduct product(kFiles);
  InstallRun run(State(), ProductFlags2());
  CancellingUi ui(0);
  ASSERT_EQ(RunInstallation(run, ui, UninstallRegistration()), kExitSuccess);
  for (int i = 0; i < kFiles; ++i) EXPECT_EQ(batch_test::ReadBytes(PackedProduct::Installed(i)), product.Contents(i)) << i;
  // The status line skips files that follow each other quickly, but it
  // ends on the last one, and the progress goes past the file stage.
  EXPECT_EQ(ui.last_status, PackedProduct::Installed(kFiles - 1));
  EXPECT_GT(ui.highest_percent, FileInstallPercent(kFiles, kFiles));
  std::string record = batch_test::ReadBytes(JoinPath(wstring16(kTarget), u"Uninstall.DAT"));
  EXPECT_NE(record.find(ToNarrow(PackedProduct::Installed(kFiles - 1))), std::string::npos) << record;
  EXPECT_NE(batch_test::ReadBytes(JoinPath(wstring16(kTarget), u"Install.LOG")).find("Installation log for: Orv Flow Product"),
            std::string::npos);
  EXPECT_EQ(ui.cancel_notices, 0);
}

TEST(InstallFlowPacked, ACancelWhileFilesAreWrittenPutsEveryFileBack) {
  constexpr int kFiles = 3000;
  PackedProduct product(kFiles);
  // An earlier version of every other file; the rest are new.
  ASSERT_TRUE(CreateDirectories(wstring16_view(JoinPath(wstring16(kTarget), u"data"))));
  for (int i = 0; i < kFiles; i += 2)
    ASSERT_EQ(WriteWholeFile(wstring16_view(PackedProduct::Installed(i)), "old"), kFileOk) << i;
  InstallRun run(State(), ProductFlags2());
  CancellingUi ui(FileInstallPercent(600, kFiles));
  ASSERT_EQ(RunInstallation(run, ui, UninstallRegistration()), kExitFailure);
  EXPECT_GE(run.files.files_written, 200);
  EXPECT_LT(run.files.files_written, kFiles) << "the cancel was only seen after the last file";
  for (int i = 0; i < kFiles; ++i) {
    if (i % 2 == 0) EXPECT_EQ(batch_test::ReadBytes(PackedProduct::Installed(i)), "old") << i;
    else EXPECT_FALSE(FileExists(wstring16_view(PackedProduct::Installed(i)))) << i;
  }
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(WinText(JoinPath(wstring16(kTarget), u"data\\~ov*")), &found);
  EXPECT_EQ(find, INVALID_HANDLE_VALUE) << "a temporary file or kept copy was left behind";
  if (find != INVALID_HANDLE_VALUE) FindClose(find);
  EXPECT_EQ(ui.cancel_notices, 1);
  EXPECT_FALSE(FileExists(wstring16_view(JoinPath(wstring16(kTarget), u"Uninstall.DAT")))) << "the run left a record";
  // The rollback is in the log, one line per file.
  std::string log = batch_test::ReadBytes(JoinPath(wstring16(kTarget), u"Install.LOG"));
  EXPECT_NE(log.find("Rolling back the installation:\r\n"), std::string::npos) << log.substr(0, 2000);
  EXPECT_NE(log.find("Restoring file " + ToNarrow(PackedProduct::Installed(0)) + "...OK\r\n"), std::string::npos);
  EXPECT_NE(log.find("Removing file " + ToNarrow(PackedProduct::Installed(1)) + "...OK\r\n"), std::string::npos);
  EXPECT_NE(log.find(", 0 could not be undone.\r\n"), std::string::npos);
  EXPECT_NE(log.find("The installation was cancelled."), std::string::npos);
}

TEST(InstallFlowPacked, ACompletedRunDeletesTheKeptCopies) {
  constexpr int kFiles = 10;
  PackedProduct product(kFiles);
  ASSERT_TRUE(CreateDirectories(wstring16_view(JoinPath(wstring16(kTarget), u"data"))));
  for (int i = 0; i < kFiles; ++i)
    ASSERT_EQ(WriteWholeFile(wstring16_view(PackedProduct::Installed(i)), "old"), kFileOk) << i;
  InstallRun run(State(), ProductFlags2());
  CancellingUi ui(0);
  ASSERT_EQ(RunInstallation(run, ui, UninstallRegistration()), kExitSuccess);
  for (int i = 0; i < kFiles; ++i) EXPECT_EQ(batch_test::ReadBytes(PackedProduct::Installed(i)), product.Contents(i));
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(WinText(JoinPath(wstring16(kTarget), u"data\\~ov*")), &found);
  EXPECT_EQ(find, INVALID_HANDLE_VALUE) << "a kept copy was left behind";
  if (find != INVALID_HANDLE_VALUE) FindClose(find);
  EXPECT_TRUE(run.changes.empty());
}

// Files that span blocks are written piece by piece as the blocks are
// decoded: new ones in place, existing ones through a temporary name.
TEST(InstallFlowPacked, FilesThatSpanBlocksAreWrittenWhole) {
  constexpr int kFiles = 12;
  PackedProduct product(kFiles, 20000);  // about five 4 KiB blocks each
  ASSERT_TRUE(CreateDirectories(wstring16_view(JoinPath(wstring16(kTarget), u"data"))));
  for (int i = 0; i < kFiles; i += 3)
    ASSERT_EQ(WriteWholeFile(wstring16_view(PackedProduct::Installed(i)), "old"), kFileOk) << i;
  InstallRun run(State(), ProductFlags2());
  CancellingUi ui(0);
  ASSERT_EQ(RunInstallation(run, ui, UninstallRegistration()), kExitSuccess);
  for (int i = 0; i < kFiles; ++i) EXPECT_EQ(batch_test::ReadBytes(PackedProduct::Installed(i)), product.Contents(i)) << i;
  EXPECT_EQ(run.files.files_written, kFiles);
}

// A record in pieces whose checksum turns out wrong after its last piece
// ends the run as damaged, and no file of that name is left, cut or whole:
// not the new file written in place, not the temporary file of one that
// replaces an older file, which stays as it was.
TEST(InstallFlowPacked, ADamagedFileThatSpansBlocksLeavesNothingUnderItsName) {
  struct FatalExit {};
  for (bool existed : {false, true}) {
    constexpr int kFiles = 6, kDamaged = 4;
    PackedProduct product(kFiles, 20000, kDamaged);
    ASSERT_TRUE(CreateDirectories(wstring16_view(JoinPath(wstring16(kTarget), u"data"))));
    if (existed) ASSERT_EQ(WriteWholeFile(wstring16_view(PackedProduct::Installed(kDamaged)), "old"), kFileOk);
    ResetFatalErrorForTesting();
    SetFatalMessageHandler([](const char*) {});
    SetFatalExitHookForTesting([](const char*) { throw FatalExit{}; });
    InstallRun run(State(), ProductFlags2());
    CancellingUi ui(0);
    bool fatal = false;
    try {
      RunInstallation(run, ui, UninstallRegistration());
    } catch (const FatalExit&) {
      fatal = true;
    }
    SetFatalExitHookForTesting(nullptr);
    SetFatalMessageHandler(nullptr);
    ResetFatalErrorForTesting();
    EXPECT_TRUE(fatal) << existed;
    if (existed) {
      EXPECT_EQ(batch_test::ReadBytes(PackedProduct::Installed(kDamaged)), "old");
    } else {
      EXPECT_FALSE(FileExists(wstring16_view(PackedProduct::Installed(kDamaged))));
    }
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(WinText(JoinPath(wstring16(kTarget), u"data\\~ov*")), &found);
    EXPECT_EQ(find, INVALID_HANDLE_VALUE) << "a temporary file was left behind";
    if (find != INVALID_HANDLE_VALUE) FindClose(find);
  }
}

}  // namespace
}  // namespace orv
