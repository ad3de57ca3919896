// SETUPBAT.BAT under Wine: the batches really run through the system's
// command interpreter, and the tests look at what the batch saw and did.
//
// Wine's interpreter reads batch lines in the OEM code page whatever the
// chcp line says (Windows switches to UTF-8 after "@chcp 65001"), so a
// non-ASCII value reaches a batch under Wine as its UTF-8 bytes read in
// that code page. The tests accept exactly that reading or the value
// itself: either way every byte arrived unchanged, nothing became "?".
#include "engine/batch.h"

#include <gtest/gtest.h>

#include "archive/install_state.h"
#include "engine/batch_wintest_util.h"
#include "report/run_log.h"
#include "ui/box_watcher_testutil.h"
#include "ui/win32_ui.h"

namespace orv {
namespace {

using namespace batch_test;
using ui_test::SeenBox;
using ui_test::WatchBox;

// The name the interpreter gives a non-ASCII text written in UTF-8: the
// text itself where chcp 65001 is honoured, its UTF-8 bytes in the OEM code
// page under Wine.
bool ArrivedLiterally(const std::wstring& seen, const wstring16& sent) {
  if (seen == Wide(sent)) return true;
  std::string utf8 = Utf16ToUtf8(sent);
  wchar_t read[512] = {};
  int n = MultiByteToWideChar(GetOEMCP(), 0, utf8.data(), static_cast<int>(utf8.size()), read, 511);
  return n > 0 && seen == std::wstring(read, n);
}

// The names of the sub-folders of a folder.
std::vector<std::wstring> SubFolders(const wstring16& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(WinText(JoinPath(folder, u"*")), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    std::wstring name = data.cFileName;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return names;
}

// The run around a batch: the test's values, the script's automatic mode,
// and the installer's own boxes.
BatchContext Context() {
  static Win32UserInterface ui;
  return BatchContext{Values(), State().settings.automatic, &ui};
}

class BatchRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetStateForTesting();
    ResetRunLogForTesting();
    Values() = InstallVariables();
    ASSERT_TRUE(OpenRunLog());
  }
  void TearDown() override {
    SetCommandInterpreterForTesting(u"");
    SetBatchCaptureNameForTesting(u"");
    SetPrivateBatchParentForTesting(u"");
    ResetRunLogForTesting();
    ResetStateForTesting();
  }

  // Runs a batch that fails and checks its error box: "<what> batch file
  // "<folder>\SETUPBAT.BAT".", an empty line and the system's reason.
  static void ExpectFailureBox(const std::wstring& what, const wstring16& folder) {
    bool result = true;
    SeenBox box = WatchBox([&] { result = RunBatch("echo x", false, nullptr, Context()); }, IDOK);
    EXPECT_FALSE(result);
    ASSERT_TRUE(box.appeared);
    EXPECT_EQ(box.caption, L"Error");
    std::wstring prefix = what + L" batch file \"" + Wide(folder) + L"\\";
    EXPECT_EQ(box.text.substr(0, prefix.size()), prefix);
    size_t end = box.text.find(L"\\SETUPBAT.BAT\".\r\n\r\n");
    ASSERT_NE(end, std::wstring::npos) << "the box names no SETUPBAT.BAT";
    EXPECT_GT(box.text.size(), end + 19) << "the system's reason is missing";
  }
};

// The private batch folders under the temporary folder ("ov" and 32 hex
// digits).
std::vector<std::wstring> PrivateFolders() {
  std::vector<std::wstring> found;
  for (const std::wstring& name : SubFolders(TemporaryFolderW()))
    if (name.size() == 34 && name.compare(0, 2, L"ov") == 0) found.push_back(name);
  return found;
}

TEST_F(BatchRunTest, SetValuesReachTheBatchLiterally) {
  ScratchFolder folder(u"orv batch R&D ^ 100%");
  Values().install_dir = folder.path();
  Values().product_name = u"A&B|C<D>E^F \"q&q|\" 100% %PATH% !x!";
  Values().version = u"J\u00f6rg \u03a9\u20ac";  // o-umlaut, Omega, Euro sign
  Values().old_version = u"5.2.1";
  Values().shared_dir = u"C:\\Shared & Co";

  ASSERT_TRUE(RunBatch("set > vars.txt\r\nmkdir \"%Version%\"\r\n", false, nullptr, Context()));

  std::string vars = ReadBytes(folder / u"vars.txt");
  ASSERT_FALSE(vars.empty()) << "the batch did not run in the installation folder";
  EXPECT_EQ(SetOutputValue(vars, "InstallDir"), ToNarrow(folder.path()));
  EXPECT_EQ(SetOutputValue(vars, "ProductName"), "A&B|C<D>E^F \"q&q|\" 100% %PATH% !x!");
  EXPECT_EQ(SetOutputValue(vars, "SharedDir"), "C:\\Shared & Co");
  EXPECT_EQ(SetOutputValue(vars, "OldVersion"), "5.2.1");
  EXPECT_EQ(SetOutputValue(vars, "OldVersionMajor"), "5");
  EXPECT_EQ(SetOutputValue(vars, "OldVersionMinor"), "2");
  EXPECT_EQ(SetOutputValue(vars, "Bits"), "32");
  EXPECT_EQ(SetOutputValue(vars, "UninstallDir"), ToNarrow(folder.path()));
  // The installer's drive as letter and colon.
  wchar_t module[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, module, MAX_PATH);
  const std::string drive = {static_cast<char>(towupper(module[0])), ':'};
  EXPECT_EQ(SetOutputValue(vars, "InstallerDrive"), drive);

  std::vector<std::wstring> made = SubFolders(folder.path());
  ASSERT_EQ(made.size(), 1u);
  EXPECT_TRUE(ArrivedLiterally(made[0], Values().version)) << "the folder made from a non-ASCII value is misnamed";

  EXPECT_FALSE(FileExists(wstring16_view(folder / kBatchFileName)));
  EXPECT_FALSE(FileExists(wstring16_view(folder / kBatchCaptureFileName)));
}

// The batch is written create-new into a folder of its own: a SETUPBAT.BAT
// (or capture file) planted in the installation folder or the temporary
// folder is never run, read or changed, and the private folder is gone
// afterwards. While the batch runs, its file cannot be opened for writing.
TEST_F(BatchRunTest, PlantedBatchFilesAreNeverUsed) {
  ScratchFolder folder(u"orv batch planted");
  Values().install_dir = folder.path();
  const std::string planted = "@echo planted> \"" + ToNarrow(folder / u"planted.txt") + "\"\r\n";
  const wstring16 places[] = {folder / kBatchFileName, JoinPath(TemporaryFolderW(), kBatchFileName)};
  for (const wstring16& place : places) ASSERT_EQ(WriteWholeFile(wstring16_view(place), planted), kFileOk);
  ASSERT_EQ(WriteWholeFile(wstring16_view(folder / kBatchCaptureFileName), "old"), kFileOk);
  const size_t before = PrivateFolders().size();

  // %~f0 is the batch's own path: the batch tries to append to itself
  // while it runs, then copies itself.
  ASSERT_TRUE(RunBatch("echo %~f0> own.txt\r\necho appended>> \"%~f0\"\r\ncopy /y \"%~f0\" copy.txt >nul\r\n", true,
                       "Planted", Context()));
  EXPECT_TRUE(ReadBytes(folder / u"planted.txt").empty()) << "a planted batch ran";
  for (const wstring16& place : places) EXPECT_EQ(ReadBytes(place), planted);
  EXPECT_EQ(ReadBytes(folder / kBatchCaptureFileName), "old");
  std::string own = ReadBytes(folder / u"own.txt");
  ASSERT_FALSE(own.empty()) << "the batch did not run";
  EXPECT_EQ(own.find(ToNarrow(folder.path())), std::string::npos) << own;
  std::string copy = ReadBytes(folder / u"copy.txt");
  EXPECT_NE(copy.find("copy /y"), std::string::npos) << copy;
  EXPECT_EQ(copy.find("appended\r\n"), std::string::npos) << "the running batch could be changed";
  EXPECT_EQ(PrivateFolders().size(), before) << "the private folder was left behind";
  for (const wstring16& place : places) DeleteFile(wstring16_view(place));
}

TEST_F(BatchRunTest, CapturedOutputGoesToTheRunLogUnderItsLabel) {
  // A name that is its own short (8.3) form, so the interpreter's command
  // line carries the "&" (long names get a short form without it).
  ScratchFolder folder(u"R&D");
  Values().install_dir = folder.path();
  ASSERT_TRUE(RunBatch("echo first line\r\necho.\r\necho second line\r\necho.\r\n", false, "Test Batch", Context()));
  EXPECT_EQ(ReadRunLog().str(), "\r\nRunning Test Batch...\r\nfirst line\r\n\r\nsecond line\r\n\r\n");
  EXPECT_FALSE(FileExists(wstring16_view(folder / kBatchCaptureFileName)));
  EXPECT_FALSE(FileExists(wstring16_view(folder / kBatchFileName)));

  // Output of only blank lines writes nothing.
  ASSERT_TRUE(RunBatch("echo.\r\necho.\r\n", false, "Quiet Batch", Context()));
  EXPECT_EQ(ReadRunLog().str(), "\r\nRunning Test Batch...\r\nfirst line\r\n\r\nsecond line\r\n\r\n");
}

TEST_F(BatchRunTest, PauseLinesDoNotStopHiddenOrAutomaticBatches) {
  ScratchFolder folder(u"orv batch pause");
  Values().install_dir = folder.path();
  const char* text = "echo before\r\npause\r\n  @PAUSE >nul\r\necho mid& pause\r\necho after\r\n";
  struct Case {
    bool hidden, automatic;
  } const cases[] = {{true, false}, {false, true}};
  for (const Case& c : cases) {
    ResetRunLogForTesting();
    ASSERT_TRUE(OpenRunLog());
    State().settings.automatic = c.automatic;
    ASSERT_TRUE(RunBatch(text, c.hidden, "Pause Batch", Context()));
    EXPECT_EQ(ReadRunLog().str(), "\r\nRunning Pause Batch...\r\nbefore\r\nmid\r\nafter\r\n\r\n")
        << "hidden " << c.hidden << ", automatic " << c.automatic;
  }
}

// Outside automatic mode in a box; in automatic mode, where no box shows, in
// the failure text, so that the run ends as failed.
TEST_F(BatchRunTest, FailingInterpreterIsShownOrReportedAsAFailure) {
  ScratchFolder folder(u"orv batch no interpreter");
  Values().install_dir = folder.path();
  SetCommandInterpreterForTesting(u"C:\\orv-missing\\cmd.exe");
  const size_t before = PrivateFolders().size();

  ExpectFailureBox(L"Unable to launch", TemporaryFolderW());
  EXPECT_EQ(PrivateFolders().size(), before);

  State().settings.automatic = true;
  bool result = true;
  SeenBox box = WatchBox([&] { result = RunBatch("echo x", false, "Label", Context()); }, IDOK);
  EXPECT_FALSE(result);
  EXPECT_FALSE(box.appeared);
  EXPECT_EQ(PrivateFolders().size(), before);
  const std::string failure = FailureText().str();
  EXPECT_EQ(failure.rfind("Unable to launch batch file \"" + ToNarrow(TemporaryFolderW()) + "\\", 0), 0u) << failure;
  EXPECT_EQ(failure.substr(failure.size() - 4), "\r\n\r\n");
}

TEST_F(BatchRunTest, TheInterpreterIsTheSystemsWhateverComspecSays) {
  const wstring16 system_cmd = JoinPath(SystemFolderX86(), u"cmd.exe");
  ASSERT_TRUE(IsAbsolutePath(wstring16_view(system_cmd)));
  wchar_t saved[MAX_PATH] = {};
  const bool had = GetEnvironmentVariableW(L"COMSPEC", saved, MAX_PATH) > 0;
  for (const wchar_t* comspec : {L"cmd.exe", L"D:\\Tools\\tcc.exe", L"  "}) {
    SetEnvironmentVariableW(L"COMSPEC", comspec);
    EXPECT_EQ(CommandInterpreter(), system_cmd);
  }
  SetEnvironmentVariableW(L"COMSPEC", had ? saved : nullptr);
}

TEST_F(BatchRunTest, WithoutTheInstallationFolderTheBatchRunsInTheTemporaryFolder) {
  ScratchFolder folder(u"orv batch parent");
  Values().install_dir = folder / u"not yet made";
  const wstring16 marker = JoinPath(TemporaryFolderW(), u"orv_batch_where.txt");
  DeleteFile(wstring16_view(marker));
  ASSERT_TRUE(RunBatch("cd > orv_batch_where.txt", false, nullptr, Context()));
  EXPECT_TRUE(FileExists(wstring16_view(marker)));
  EXPECT_FALSE(DirectoryExists(wstring16_view(Values().install_dir)));
  EXPECT_FALSE(FileExists(wstring16_view(JoinPath(TemporaryFolderW(), kBatchFileName))));
  DeleteFile(wstring16_view(marker));
}

TEST_F(BatchRunTest, UnwritableBatchFileIsShown) {
  ScratchFolder folder(u"orv batch unwritable");
  Values().install_dir = folder.path();
  // A file where the private folders should be made.
  ASSERT_EQ(WriteWholeFile(wstring16_view(folder / u"file"), "x"), kFileOk);
  SetPrivateBatchParentForTesting(folder / u"file");
  ExpectFailureBox(L"Unable to create", folder / u"file");
}

TEST_F(BatchRunTest, CaptureFileFailureLosesOnlyTheOutput) {
  ScratchFolder folder(u"orv batch no capture");
  Values().install_dir = folder.path();
  SetBatchCaptureNameForTesting(u"nul");  // a device name: never made
  ASSERT_TRUE(RunBatch("echo ran> ran.txt", false, "Capture Batch", Context()));
  std::string log = ReadRunLog().str();
  const std::string prefix = "Failed to create batch output capture file.  ";
  EXPECT_EQ(log.substr(0, prefix.size()), prefix);
  EXPECT_EQ(log.find("Running Capture Batch"), std::string::npos);
  EXPECT_EQ(log.substr(log.size() - 2), "\r\n");
  EXPECT_EQ(ReadBytes(folder / u"ran.txt"), "ran\r\n");
}

TEST_F(BatchRunTest, BlankTextRunsNothingAndAnAdditionRunsAlone) {
  ScratchFolder folder(u"orv batch blank");
  Values().install_dir = folder.path();
  // Any attempt to write the file would fail.
  SetPrivateBatchParentForTesting(folder / u"missing");
  EXPECT_TRUE(RunBatch(" \r\n\t\r\n", false, "Blank", Context()));
  EXPECT_TRUE(ReadRunLog().empty());
  SetPrivateBatchParentForTesting(u"");

  // The command line's addition is in the library's form: non-ASCII text is
  // "|" and UTF-8. It must reach the batch as the text it stands for.
  const wstring16 name = u"added \u00f6\u03a9";
  BatchRequest request;
  request.addition = String(ToNarrow(u"mkdir \"" + name + u"\""));
  ASSERT_EQ(request.addition.At(0), '|');
  ASSERT_TRUE(RunBatch(request, Context()));
  std::vector<std::wstring> made = SubFolders(folder.path());
  ASSERT_EQ(made.size(), 1u) << "the addition did not run";
  EXPECT_TRUE(ArrivedLiterally(made[0], name));
}

TEST_F(BatchRunTest, DetachedBatchRunsOnItsOwn) {
  ScratchFolder folder(u"D&R");  // its own short form: the "&" reaches the command line
  const wstring16 batch = folder / u"detached.bat";
  ASSERT_EQ(WriteWholeFile(wstring16_view(batch), "@echo off\r\necho done> marker.txt\r\n"), kFileOk);
  ASSERT_TRUE(StartBatchDetached(batch));
  const wstring16 marker = folder / u"marker.txt";
  for (int i = 0; i < 300 && ReadBytes(marker).empty(); ++i) Sleep(50);
  EXPECT_EQ(ReadBytes(marker), "done\r\n");
}

}  // namespace
}  // namespace orv
