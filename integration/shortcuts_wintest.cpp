// The shortcut step under Wine: links of every kind read back through the
// shell's link object, the uninstall file list they leave (only folders the
// run created), the page copies, the background picture and the taskbar
// pin, which Wine lacks and which must fail quietly.
#include <windows.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "archive/install_state.h"
#include "archive/message_ids.h"
#include "engine/install_run.h"
#include "integration/shortcuts.h"
#include "report/run_log.h"
#include "support/file.h"
#include "support/path.h"
#include "support/shell_link.h"

namespace orv {
namespace {

// Records the status texts; answers nothing.
class StatusUi : public SilentUserInterface {
 public:
  int ShowMessage(wstring16_view, wstring16_view, uint32_t) override {
    // Both overrides count into one number, which the tests expect to be 0: the step must not open
    // a box, not even when the pin fails.
    ++boxes;
    return IDOK;
  }
  void ShowError(wstring16_view) override { ++boxes; }
  int boxes = 0;
};

// The "ö" lies outside ASCII, so links, list entries and log lines are all checked with a path
// that needs correct conversion.
const wstring16 kInstallDir = u"C:\\Users\\J\u00F6rg\\Orv Links";
const wstring16 kDataDir = kInstallDir + u"\\uninst";
constexpr char16_t kGroup[] = u"Orv Links Group";
const wstring16 kSharedTools = u"C:\\orv_shared_tools";  // there before the installation
// Must not exist when a test starts, or the step would not count it as its own; Clean removes it.
const wstring16 kNewTools = u"C:\\orv_new_tools";

wstring16 Folder(Variable v) { return VariableValueW(v); }
// Without an argument this is the group folder itself, as Clean needs it.
wstring16 Group(wstring16_view rest = {}) { return JoinPath(JoinPath(Folder(Variable::kSMProgramsDir), kGroup), rest); }

ShortcutItem Item(const char* target, std::u16string_view name) {
  ShortcutItem s;
  s.target = target;
  s.name = String::FromWide(name);
  return s;
}

// As a set, the lines compare without regard to the order in which the step added them.
std::set<std::string> FileListLines(const UninstallRecord& record) {
  std::set<std::string> out;
  for (const String& line : UninstallFileLines(record)) out.insert(line.str());
  return out;
}
// Folder entries carry the marker "~" in the list's lines, file entries none.
std::string Entry(const wstring16& path, const char* marker = "") { return marker + WideToNarrow(path).str(); }

// A log line as the run log holds it: the texts in the library's narrow form.
// The run log holds UTF-8: the folder with its "ö" reads as itself.
std::string LogLine(const char* head, const wstring16& path, const char* tail = "\r\n") {
  return head + Utf16ToUtf8(path) + tail;
}

// The show command as the link file stores it (the header's DWORD at 0x3C).
// Wine's link object does not read it back, nor does lnkinfo 20181227.
int StoredShowCommand(const wstring16& link) {
  File file;
  // A link that cannot be opened gives -1, which matches none of the expected show values.
  if (file.Open(link, kOpenExisting | kOpenNoWrite | kOpenLoad) != 0) return -1;
  return static_cast<int>(file.contents().ReadU32(0x3C));
}

class ShortcutsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetStateForTesting();
    ResetRunLogForTesting();
    OpenRunLog();
    // Clean comes before the folders are created, since it deletes the same ones. It also clears
    // what an interrupted earlier run may have left behind.
    Clean();
    ASSERT_TRUE(CreateDirectories(kDataDir));
    // Made before the step runs, so that it counts as the user's folder and must stay off the
    // uninstall list.
    ASSERT_TRUE(CreateDirectories(kSharedTools));
    MessageTable& t = State().messages;
    // The table needs its size before single texts can be set in it.
    t.Resize(1, kEngineMessageCount);
    *t.MutableText(kMsgDefaultShortcutName, 0) = String::FromWide(u"Run %s");
    *t.MutableText(kMsgUninstallShortcutName, 0) = String::FromWide(u"Uninstall <product>");
    *t.MutableText(kMsgLogShortcutName, 0) = String::FromWide(u"Installation log");
    *t.MutableText(kMsgCouldNotWrite, 0) = String::FromWide(u"Could not write");
    ScriptSettings& s = State().settings;
    // The "%" in the name shows that the engine's own links are not expanded: the name must reach
    // the uninstaller's link and its command unchanged.
    s.product_name = "Fish & Chips 100%";
    s.product_name_w = String::FromWide(u"Fish & Chips 100%");
    s.uninstall_key_name = s.product_name;
    s.uninstall_subdir = "uninst";
    s.uninstaller_file_name = "unins.exe";
  }
  void TearDown() override {
    Clean();
    CloseAndDeleteRunLog();
    ResetRunLogForTesting();
    ResetStateForTesting();
  }
  static void Clean() {
    // Deletes the folder above the installation folder, and with it the uninstall data.
    DeleteTree(wstring16_view(u"C:\\Users\\J\u00F6rg"));
    DeleteTree(wstring16_view(kSharedTools));
    DeleteTree(wstring16_view(kNewTools));
    DeleteTree(wstring16_view(Group()));
    // The desktop and the Startup folder belong to the system, so only the links with these names
    // are deleted there, not the folders.
    for (Variable v : {Variable::kDesktopDir, Variable::kStartupDir})
      for (const char16_t* name : {u"App.LNK", u"Fish & Chips 100%.LNK"}) DeleteFileW(reinterpret_cast<const wchar_t*>(JoinPath(Folder(v), name).c_str()));
    DeleteTree(wstring16_view(JoinPath(Folder(Variable::kDesktopDir), u"Orv Desk Folder")));
  }
  // Adds the bit to those already set, so several calls build up a combination.
  static void Flag(Pf bit) { State().settings.product_flags |= Mask(bit); }
  // Fills the UTF-16 and the narrow form of each path with the same text, as the engine may read
  // either.
  static InstallRun& Prepare(InstallRun& run) {
    run.wizard.install_dir_w = kInstallDir;
    run.wizard.install_dir = WideToNarrow(kInstallDir);
    run.wizard.start_menu_w = kGroup;
    run.wizard.start_menu = WideToNarrow(kGroup);
    run.target.uninstall_dir_w = String::FromWide(kDataDir);
    run.target.uninstall_dir = WideToNarrow(kDataDir);
    return run;
  }
  static ShellLinkContents Link(const wstring16& path) {
    ShellLinkContents c;
    // A missing link is reported with its path and gives empty contents, so the remaining links
    // are still checked.
    EXPECT_TRUE(ReadShellLink(path, c)) << WideToNarrow(path).str();
    return c;
  }
};

TEST_F(ShortcutsTest, LinksOfEveryKindAndWhatTheUninstallListGetsOfThem) {
  ScriptSettings& s = State().settings;
  for (Pf bit : {Pf::kUninstallSupport, Pf::kUninstallerStartMenuShortcut, Pf::kUninstallerShortcutInDataFolder,
                 Pf::kLogShortcut, Pf::kDetailedLog})
    Flag(bit);
  s.uninstall_icon = "icon bytes";
  Array<ShortcutItem>& items = State().lists.shortcuts;
  {
    ShortcutItem& app = items.Add(Item("%InstallDir%\\app.exe", u"App"));
    // One record with three places set must give three separate links.
    app.desktop = app.start_menu = app.startup = 1;
    // The text begins with a quote but has no tilde, so it stays an argument and only its variable
    // is expanded.
    app.arguments = "\"%InstallDir%\\doc.txt\"";
    app.working_folder = "%InstallDir%\\";
    app.icon = "app.ico";  // relative to the uninstall-data folder
    app.window_state = 2;
  }
  {
    ShortcutItem& tool = items.Add(Item("ignored", u"Sub\\Tool"));
    tool.start_menu = 1;
    // The quoted part must replace the target "ignored" and leave just "-x" as the arguments.
    tool.arguments = "~\"C:\\Tools\\tool.exe\" -x";
    tool.working_folder = "C:\\no such folder";
  }
  {
    // A UNC path has no colon and so goes through the rule for relative targets, which must leave
    // it as it is.
    ShortcutItem& unc = items.Add(Item("\\\\server\\share\\x.exe", u"Network"));
    unc.other_folder = String(WideToNarrow(kSharedTools));
  }
  {
    // An empty name takes the default text with the target's file name: "Run tool.exe".
    ShortcutItem& unnamed = items.Add(Item("C:\\P\\tool.exe", u""));
    // Neither folder of this path exists, so the step has to create both levels.
    unnamed.other_folder = String(WideToNarrow(kNewTools + u"\\links"));
    unnamed.window_state = 1;
  }
  {
    // The target is relative and must end up in the installation folder. The link itself is made,
    // but neither it nor its new folder "Kept" may be listed.
    ShortcutItem& kept = items.Add(Item("kept.exe", u"Kept\\Stays"));
    kept.start_menu = 1;
    kept.keep = 1;
  }
  InstallRun run(State(), 0);
  Prepare(run);
  StatusUi ui;
  ASSERT_EQ(CreateShortcuts(run, ui), StepResult::kContinue);
  EXPECT_EQ(FailureText().str(), "");

  const wstring16 app = kInstallDir + u"\\app.exe";
  struct Expected {
    wstring16 link;
    wstring16 target, arguments, working_folder, icon;
    int show;
  };
  const wstring16 uninstaller = kDataDir + u"\\unins.exe";
  const wstring16 command = u"/u:\"Fish & Chips 100%\"";
  // The last number is the stored show command: 1 normal, 3 maximized, 7 minimized. The log checks
  // below pick rows by index, so a new row belongs at the end.
  const Expected links[] = {
      {JoinPath(Folder(Variable::kDesktopDir), u"App.LNK"), app, u"\"" + kInstallDir + u"\\doc.txt\"", kInstallDir,
       kDataDir + u"\\app.ico", 3},
      {Group(u"App.LNK"), app, u"\"" + kInstallDir + u"\\doc.txt\"", kInstallDir, kDataDir + u"\\app.ico", 3},
      {JoinPath(Folder(Variable::kStartupDir), u"App.LNK"), app, u"\"" + kInstallDir + u"\\doc.txt\"", kInstallDir,
       kDataDir + u"\\app.ico", 3},
      // An empty icon stays the target's own; a missing start-in folder is
      // the installation folder.
      {Group(u"Sub\\Tool.LNK"), u"C:\\Tools\\tool.exe", u"-x", kInstallDir, u"C:\\Tools\\tool.exe", 1},
      {kSharedTools + u"\\Network.LNK", u"\\\\server\\share\\x.exe", u"", kInstallDir, u"\\\\server\\share\\x.exe", 1},
      {kNewTools + u"\\links\\Run tool.exe.LNK", u"C:\\P\\tool.exe", u"", kInstallDir, u"C:\\P\\tool.exe", 7},
      {Group(u"Kept\\Stays.LNK"), kInstallDir + u"\\kept.exe", u"", kInstallDir, kInstallDir + u"\\kept.exe", 1},
      {Group(u"Installation log.LNK"), kDataDir + u"\\Install.LOG", u"", kInstallDir, kDataDir + u"\\Install.LOG", 1},
      {Group(u"Uninstall Fish & Chips 100%.LNK"), uninstaller, command, u"", kDataDir + u"\\uninstall.ico", 1},
      {kDataDir + u"\\Uninstall Fish & Chips 100%.LNK", uninstaller, command, u"", kDataDir + u"\\uninstall.ico", 1},
  };
  for (const Expected& e : links) {
    SCOPED_TRACE(WideToNarrow(e.link).str());
    ShellLinkContents c = Link(e.link);
    EXPECT_EQ(c.target, e.target);
    EXPECT_EQ(c.arguments, e.arguments);
    EXPECT_EQ(c.working_folder, e.working_folder);
    EXPECT_EQ(c.icon, e.icon);
    EXPECT_EQ(c.icon_index, 0);
    EXPECT_EQ(StoredShowCommand(e.link), e.show);
  }

  std::set<std::string> expected;
  // Every link except the kept one must be on the list as a file.
  for (const Expected& e : links)
    if (e.link.find(u"Kept") == wstring16::npos) expected.insert(Entry(e.link));
  // Folders the run created: the group's sub-folder, the new other folder;
  // never the shared tools folder that was there, nor a kept link's folder.
  expected.insert(Entry(Group(u"Sub"), "~"));
  expected.insert(Entry(kNewTools + u"\\links", "~"));
  EXPECT_EQ(FileListLines(run.uninstall), expected);

  String log = ReadRunLog();
  // The lines are searched for one by one, so their order and other text between them do not
  // matter. The uninstaller's lines carry no name in brackets, unlike the others.
  for (const std::string& line : {LogLine("Desktop Shortcut(App) >>> ", links[0].link),
                                  LogLine("Startup Shortcut(App) >>> ", links[2].link),
                                  LogLine("Start Menu Shortcut(Sub\\Tool) >>> ", links[3].link),
                                  LogLine("Shortcut(Network) >>> ", links[4].link),
                                  LogLine("Start Menu Shortcut(Installation log) >>> ", links[7].link),
                                  LogLine("Uninstaller Shortcut >>> ", links[8].link),
                                  LogLine("Uninstaller Shortcut >>> ", links[9].link)})
    EXPECT_NE(log.Find(line), -1) << line << "\nin\n" << log.str();
  EXPECT_EQ(ui.boxes, 0);
}

TEST_F(ShortcutsTest, TheTaskbarPinFailsQuietlyWhereTheSystemHasNoPinVerb) {
  // No other link is configured, so the pin's entry is the only one the uninstall list can hold.
  State().settings.taskbar_pin_command = String::FromWide(u"\"%InstallDir%\\app.exe\" /pinned");
  InstallRun run(State(), 0);
  Prepare(run);
  StatusUi ui;
  CreateShortcuts(run, ui);
  String log = ReadRunLog();
  // Wine has no "taskbarpin" verb; a Windows that pins says OK.
  bool ok = log.Find(LogLine("Pin to taskbar(", kInstallDir + u"\\app.exe", "): OK\r\n")) != -1;
  bool failed = log.Find(LogLine("Pin to taskbar(", kInstallDir + u"\\app.exe", "): FAIL\r\n")) != -1;
  // Either outcome passes, but one of the two lines must be in the log with the expanded program
  // path.
  EXPECT_TRUE(ok || failed) << log.str();
  EXPECT_EQ(ui.boxes, 0);
  // A refused pin is a matter for the run log alone and must not count as a failure of the
  // installation.
  EXPECT_EQ(FailureText().str(), "");
  EXPECT_FALSE(FileExists(JoinPath(TemporaryFolderW(), u"Fish & Chips 100%.lnk"))) << "the temporary link stayed";
  std::set<std::string> got = FileListLines(run.uninstall);
  // Stops the test on an empty list, because the next line reads its first entry.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(IsTaskbarPinEntry(*got.begin()));
  // The uninstaller's unpinning of it is just as quiet.
  EXPECT_TRUE(UnpinTaskbarEntry(*got.begin()));
  // A path outside the pinned folder is refused, so the uninstaller treats it as an ordinary file.
  EXPECT_FALSE(UnpinTaskbarEntry(WideToNarrow(kInstallDir + u"\\app.exe").view()));
}

TEST_F(ShortcutsTest, TheDesktopFolderIsListedOnlyWhenTheRunMadeIt) {
  for (bool existed : {false, true}) {
    SCOPED_TRACE(existed ? "folder there before" : "new folder");
    // Both rounds share one fixture, so the log and the shortcut list of the first must be emptied
    // before the second.
    ResetRunLogForTesting();
    State().lists.shortcuts.Clear();
    ScriptSettings& s = State().settings;
    s.desktop_folder_name = "Orv Desk Folder";
    s.desktop_folder_icon = "ICONDATA";
    ShortcutItem& item = State().lists.shortcuts.Add(Item("C:\\P\\a.exe", u"A"));
    item.desktop = 1;
    const wstring16 folder = JoinPath(Folder(Variable::kDesktopDir), u"Orv Desk Folder");
    // Each round starts without the folder; only the second then creates it ahead of the step.
    DeleteTree(wstring16_view(folder));
    if (existed) {
      ASSERT_TRUE(CreateDirectories(folder));
    }

    InstallRun run(State(), 0);
    Prepare(run);
    StatusUi ui;
    CreateShortcuts(run, ui);
    EXPECT_EQ(FailureText().str(), "");
    EXPECT_EQ(Link(folder + u"\\A.LNK").target, u"C:\\P\\a.exe");
    const wstring16 icon = kDataDir + u"\\Desktop Icon.ico";
    const wstring16 ini = folder + u"\\Desktop.ini";
    wchar_t value[MAX_PATH] = {};
    // The default is empty, so a missing file or key fails the comparison below.
    GetPrivateProfileStringW(L".ShellClassInfo", L"IconFile", L"", value, MAX_PATH,
                             reinterpret_cast<const wchar_t*>(ini.c_str()));
    EXPECT_EQ(wstring16(reinterpret_cast<const char16_t*>(value)), icon);
    EXPECT_TRUE(GetFileAttributesW(reinterpret_cast<const wchar_t*>(folder.c_str())) & FILE_ATTRIBUTE_SYSTEM);

    // The link, the icon and Desktop.ini are listed in both rounds; the folder itself only in the
    // one where the step made it.
    std::set<std::string> expected = {Entry(folder + u"\\A.LNK"), Entry(icon), Entry(ini)};
    if (!existed) expected.insert(Entry(folder, "~"));
    EXPECT_EQ(FileListLines(run.uninstall), expected);
    SetFileAttributesW(reinterpret_cast<const wchar_t*>(ini.c_str()), FILE_ATTRIBUTE_NORMAL);
    DeleteTree(wstring16_view(folder));
  }
}

TEST_F(ShortcutsTest, PageCopiesAndTheBackgroundPictureGoIntoTheirFoldersAndOnTheList) {
  Flag(Pf::kCopyReadme);
  Flag(Pf::kCopyLicence);
  Flag(Pf::kKeepBackgroundForUninstaller);
  State().lists.readme_texts.Add(String("first"));
  // The empty page in the middle must be passed over without using up a number, so "second" goes
  // to readme2.txt and not to readme3.txt.
  State().lists.readme_texts.Add(String());
  State().lists.readme_texts.Add(String("second"));
  // As the only licence page it is written as eula.txt, without a number.
  State().lists.licence_texts.Add(String("licence"));
  State().settings.background_picture = String("BM picture");
  InstallRun run(State(), 0);
  Prepare(run);
  StatusUi ui;
  CreateShortcuts(run, ui);
  const struct {
    wstring16 path;
    const char* contents;
  } files[] = {
      {kInstallDir + u"\\readme1.txt", "first"},
      {kInstallDir + u"\\readme2.txt", "second"},
      {kInstallDir + u"\\eula.txt", "licence"},
      {kDataDir + u"\\Installer Background.BMP", "BM picture"},
  };
  std::set<std::string> expected;
  for (const auto& f : files) {
    File file;
    // The file must have been opened before its contents are compared, so a failure ends the test
    // here.
    ASSERT_EQ(file.Open(f.path, kOpenExisting | kOpenNoWrite | kOpenLoad), 0) << WideToNarrow(f.path).str();
    EXPECT_EQ(file.contents().str(), f.contents);
    expected.insert(Entry(f.path));
  }
  // The sets must match exactly, so an entry for a folder that was already there would fail the
  // test.
  EXPECT_EQ(FileListLines(run.uninstall), expected);
}

}  // namespace
}  // namespace orv
