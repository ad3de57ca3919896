// The self-removal batch as Wine's command interpreter runs it.
#include <windows.h>

#include <gtest/gtest.h>

#include "engine/batch.h"
#include "engine/batch_wintest_util.h"
#include "support/process_win.h"
#include "uninstall/self_removal.h"

namespace orv {
namespace {

using batch_test::ScratchFolder;

// Writes the batch for a program in <scratch>\App\Uninstall\Data and runs
// it to its end.
struct Removal {
  // Builds a real program file with its folders. The batch lies beside App and not in it, so it
  // cannot keep the installation folder from being emptied, and no parent folders are planned, so
  // the scratch folder stays.
  explicit Removal(const ScratchFolder& scratch) {
    plan.install_dir = scratch / u"App";
    plan.uninstall_subdir = u"Uninstall\\Data";
    plan.program = JoinPath(JoinPath(plan.install_dir, plan.uninstall_subdir), u"unins.exe");
    plan.batch_path = scratch / u"delunins.bat";
    // Two tries keep the locked case short: one wait between the deletions.
    plan.tries = 2;
    CreateDirectories(wstring16_view(DirectoryPart(wstring16_view(plan.program))));
    WriteWholeFile(wstring16_view(plan.program), "MZ");
  }
  uint32_t Run() const {
    // The encoding flag has to agree with plan.utf8_capable, false by default, since that one
    // decided which characters the text may hold.
    String bytes = EncodeBatchFile(SelfRemovalBatchText(plan, [](wstring16_view p) { return ShortPath(p); }), false);
    EXPECT_EQ(WriteWholeFile(wstring16_view(plan.batch_path), bytes.view()), kFileOk);
    // After /c the interpreter strips the outer pair of quotes; the inner pair keeps a path with
    // spaces together.
    wstring16 command = u"\"" + CommandInterpreter() + u"\" /c \"\"" + plan.batch_path + u"\"\"";
    // Waits for the end, so the tests see the final state. The working folder is the batch's own,
    // because a folder that is some process's current one cannot be removed.
    return RunProcess(wstring16_view(command), kRunWait | kRunHidden, wstring16_view(DirectoryPart(wstring16_view(plan.batch_path))));
  }
  SelfRemovalPlan plan;
};

TEST(SelfRemovalBatch, RemovesTheUninstallerItsFoldersAndItself) {
  ScratchFolder scratch(u"orv-selfremoval-1");
  Removal removal(scratch);
  // A file the product left behind keeps the installation folder.
  WriteWholeFile(wstring16_view(removal.plan.install_dir + u"\\user.txt"), "mine");
  ASSERT_NE(removal.Run(), kRunCreateFailed);
  EXPECT_FALSE(FileExists(wstring16_view(removal.plan.program)));
  // rd takes only empty folders, so this being gone shows that Data went first.
  EXPECT_FALSE(DirectoryExists(wstring16_view(removal.plan.install_dir + u"\\Uninstall")));
  EXPECT_TRUE(FileExists(wstring16_view(removal.plan.install_dir + u"\\user.txt")));
  EXPECT_FALSE(FileExists(wstring16_view(removal.plan.batch_path)));
}

TEST(SelfRemovalBatch, AFileThatCannotGoEndsTheLoopAfterItsTries) {
  ScratchFolder scratch(u"orv-selfremoval-2");
  Removal removal(scratch);
  // Share mode 0 refuses every other opening, deletion included, for as long as the handle is
  // open.
  HANDLE held = CreateFileW(WinText(removal.plan.program), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  ASSERT_NE(removal.Run(), kRunCreateFailed);  // returns: the loop is bounded
  CloseHandle(held);
  EXPECT_TRUE(FileExists(wstring16_view(removal.plan.program)));
  // Giving up leads to the same label as success, so the batch still removes itself.
  EXPECT_FALSE(FileExists(wstring16_view(removal.plan.batch_path)));
}

}  // namespace
}  // namespace orv
