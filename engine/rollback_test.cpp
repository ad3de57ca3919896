// The order and the log of a rollback, over a fake of its actions.
#include "engine/rollback.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv {
namespace {

// Records every action as "<what> <path>" and fails the ones it is told to.
class FakeActions : public RollbackActions {
 public:
  std::vector<std::string> done;
  std::string log;
  // Matched as a prefix of the recorded path, so one text can fail several undos; empty means that
  // nothing fails.
  std::string failing;  // a path whose undo fails

  uint32_t DeleteCreatedFile(const wstring16& path) override { return Act("delete", path); }
  uint32_t RestoreReplacedFile(const wstring16& path, const wstring16& kept) override {
    // Both paths go into one string, so a single expected line checks the target and the copy it
    // is restored from. A Windows file name cannot contain "<", so the two stay distinguishable.
    return Act("restore", path + u"<" + kept);
  }
  uint32_t RemoveCreatedFolder(const wstring16& path) override { return Act("rmdir", path); }
  uint32_t WithdrawRestartReplacement(const wstring16& target, const wstring16& temporary) override {
    return Act("withdraw", target + u"<" + temporary);
  }
  // Keys and stages bypass Act, so `failing` has no effect on them and they succeed in these
  // tests.
  uint32_t RestoreKey(const SavedRegistryKey& key) override {
    done.push_back((key.existed ? "key " : "delete-key ") + key.path.str());
    return 0;
  }
  uint32_t UndoStage(RunStage stage, size_t list_offset) override {
    done.push_back(std::string("stage ") + RunStageName(stage) + " @" + std::to_string(list_offset));
    return 0;
  }
  String ErrorText(uint32_t code) override { return String("error " + std::to_string(code)); }
  void Log(std::string_view text) override { log.append(text); }

 private:
  // The action is recorded before the outcome is decided, so a failed undo still appears in
  // `done`. For a restore or a withdrawal the text begins with the target, so the target's path is
  // what `failing` is compared with. The check for an empty `failing` is needed because an empty
  // prefix matches every path.
  uint32_t Act(const char* what, const wstring16& path) {
    std::string p = ToNarrow(path);
    done.push_back(std::string(what) + " " + p);
    return p.rfind(failing, 0) == 0 && !failing.empty() ? 145 : 0;
  }
};

TEST(Rollback, UndoesNewestFirstWithOneLogLinePerChange) {
  RunChanges changes;
  changes.FolderCreated(u"C:\\App");
  changes.FolderCreated(u"C:\\App\\sub");
  changes.FileWritten(u"C:\\App\\new.txt", u"");
  changes.FileWritten(u"C:\\App\\sub\\old.txt", u"C:\\App\\sub\\~ov1_0.tmp");
  // Written twice by the run: first new, then over its own first version.
  changes.FileWritten(u"C:\\App\\twice.txt", u"");
  // The non-empty kept name turns this second write of the same path into a replacement. Undone
  // newest first, it must give a restore and then a delete; the other order would leave the run's
  // first version on the drive.
  changes.FileWritten(u"C:\\App\\twice.txt", u"C:\\App\\~ov1_1.tmp");
  changes.RestartReplacement(u"C:\\App\\busy.dll", u"C:\\App\\~ov1_2.tmp");
  changes.StageBegun(RunStage::kFiles, 0);
  // The offset has to reach UndoStage unchanged: 120 here comes out as "@120" in the expected
  // actions.
  changes.StageBegun(RunStage::kShortcuts, 120);
  SavedRegistryKey key;
  key.path = String("HKEY_LOCAL_MACHINE\\Software\\Uninstall\\App");
  key.existed = true;
  // The stage begins before its key is saved and its file is written, so both of those are undone
  // ahead of the stage itself.
  changes.StageBegun(RunStage::kRegistration, 300);
  changes.KeySaved(key);
  changes.FileWritten(u"C:\\App\\Uninstall.DAT", u"");

  FakeActions actions;
  RollbackTally tally = RollBackChanges(changes, actions);
  const std::vector<std::string> expected = {
      "delete C:\\App\\Uninstall.DAT",
      "key HKEY_LOCAL_MACHINE\\Software\\Uninstall\\App",
      "stage the uninstall registration @300",
      "stage the shortcuts @120",
      "stage the registrations of installed files @0",
      "withdraw C:\\App\\busy.dll<C:\\App\\~ov1_2.tmp",
      "restore C:\\App\\twice.txt<C:\\App\\~ov1_1.tmp",
      "delete C:\\App\\twice.txt",
      "restore C:\\App\\sub\\old.txt<C:\\App\\sub\\~ov1_0.tmp",
      "delete C:\\App\\new.txt",
      "rmdir C:\\App\\sub",
      "rmdir C:\\App",
  };
  // Comparing the whole vector checks the order and also that no action was repeated or added.
  EXPECT_EQ(actions.done, expected);
  EXPECT_EQ(tally.undone, 12);
  EXPECT_EQ(tally.failed, 0);
  // rfind with position 0 only matches at the very beginning, so this also proves that nothing is
  // logged before the heading.
  EXPECT_EQ(actions.log.rfind("\r\nRolling back the installation:\r\nRemoving file C:\\App\\Uninstall.DAT...OK\r\n"
                              "Restoring registry key HKEY_LOCAL_MACHINE\\Software\\Uninstall\\App...OK\r\n"
                              "Undoing the uninstall registration...OK\r\n",
                              0),
            0u)
      << actions.log;
  EXPECT_NE(actions.log.find("Withdrawing replacement at restart of C:\\App\\busy.dll...OK\r\n"), std::string::npos);
  // One joined text shows that the summary directly follows the last folder's line. Twelve is one
  // for each noted change: two folders, five file writes, one restart replacement, three stages
  // and one key.
  EXPECT_NE(actions.log.find("Restoring file C:\\App\\sub\\old.txt...OK\r\nRemoving file C:\\App\\new.txt...OK\r\n"
                             "Removing folder C:\\App\\sub...OK\r\nRemoving folder C:\\App...OK\r\n"
                             "Rollback: 12 changes undone, 0 could not be undone.\r\n"),
            std::string::npos)
      << actions.log;
}

TEST(Rollback, AFailedUndoIsLoggedWithItsReasonAndTheRestGoesOn) {
  RunChanges changes;
  changes.FolderCreated(u"C:\\App");
  changes.FileWritten(u"C:\\App\\locked.dll", u"");
  changes.FileWritten(u"C:\\App\\a.txt", u"");
  changes.RestartReplacement(u"C:\\App\\reboot.dat", u"");  // a deletion at restart
  FakeActions actions;
  // Only locked.dll begins with this text; a.txt, reboot.dat and the folder do not, which gives
  // three undone and one failed.
  actions.failing = "C:\\App\\locked";
  RollbackTally tally = RollBackChanges(changes, actions);
  // The failure comes third of four, so a count of four proves that the folder was still attempted
  // after it.
  EXPECT_EQ(actions.done.size(), 4u);
  EXPECT_EQ(tally.undone, 3);
  EXPECT_EQ(tally.failed, 1);
  EXPECT_NE(actions.log.find("Removing file C:\\App\\locked.dll...FAILED code 145: error 145\r\n"
                             "Removing folder C:\\App...OK\r\n"),
            std::string::npos)
      << actions.log;
  EXPECT_NE(actions.log.find("Withdrawing deletion at restart of C:\\App\\reboot.dat...OK\r\n"), std::string::npos);
  EXPECT_NE(actions.log.find("Rollback: 3 changes undone, 1 could not be undone.\r\n"), std::string::npos);
}

TEST(Rollback, TheJournalKnowsItsPathsWithoutRegardToCase) {
  RunChanges changes;
  EXPECT_TRUE(changes.empty());
  changes.FileWritten(u"C:\\App\\Setup.EXE", u"");
  changes.FolderCreated(u"C:\\App\\Data");
  // A stage has no path of its own; it is an entry in the journal without being something Knows
  // can be asked about.
  changes.StageBegun(RunStage::kRegistry, 7);
  EXPECT_TRUE(changes.Knows(u"c:\\app\\setup.exe"));
  EXPECT_TRUE(changes.Knows(u"C:\\APP\\DATA"));
  EXPECT_FALSE(changes.Knows(u"C:\\App\\other.exe"));
  changes.Clear();
  EXPECT_TRUE(changes.empty());
  // Clear has to forget the known paths along with the entries. Otherwise a later change to the
  // same file would be taken for one already noted.
  EXPECT_FALSE(changes.Knows(u"C:\\App\\Setup.exe"));
}

}  // namespace
}  // namespace orv
