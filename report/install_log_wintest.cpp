// Install.LOG on disk: one encoding across reports, and the temporary
// folder when the log's own folder cannot take it.
#include "report/install_log.h"

#include <gtest/gtest.h>

#include <string>

#include "report/run_log.h"
#include "support/file.h"
#include "support/path.h"

namespace orv {
namespace {

class InstallLogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DeleteTree(folder_.view());
    ASSERT_TRUE(CreateDirectories(folder_.view()));
    ResetRunLogForTesting();
    ASSERT_TRUE(OpenRunLog());
  }
  void TearDown() override {
    ResetRunLogForTesting();
    DeleteTree(folder_.view());
  }
  static std::string Read(const String& path) {
    File f;
    if (f.Open(path.view(), kOpenExisting | kOpenNoWrite | kOpenLoad) != kFileOk) return "<missing>";
    return f.contents().str();
  }
  static LogReportFacts Facts(const char* location) {
    LogReportFacts f;
    f.product_name = "Log Test";
    f.install_date = "1-Jan-2026 1:00:00a";
    f.install_location = location;
    f.system_name = "Windows";
    return f;
  }
  String folder_ = JoinPath(TemporaryFolder().view(), "orv log test");
};

// An ASCII log from an earlier run, then a report with "Ärger": the file
// gets the mark in front and the earlier report stays as it was.
TEST_F(InstallLogFileTest, AnAsciiLogTurnsUtf8WithItsEarlierReport) {
  String path = JoinPath(folder_.view(), kInstallLogFileName);
  const std::string earlier = "Installation log for: Log Test\r\nOK\r\n";
  ASSERT_EQ(WriteWholeFile(path.view(), earlier), kFileOk);
  LogText("|C:\\\xC3\x84rger\\a.txt is up to date.\r\n");
  ASSERT_TRUE(AppendLogReport(path.view(), Facts("|C:\\\xC3\x84rger"), "", "Done"));
  const std::string log = Read(path);
  ASSERT_EQ(log.rfind(std::string(kUtf8ByteOrderMark) + earlier + kInstallLogSeparator, 0), 0u) << log;
  EXPECT_NE(log.find("Install location: C:\\\xC3\x84rger\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\r\nC:\\\xC3\x84rger\\a.txt is up to date.\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find('|'), std::string::npos) << log;

  // A launch failure after the report keeps to the same encoding.
  EXPECT_EQ(AppendToLogFile(path.view(), "|Failed to launch app: C:\\\xC3\x84rger\\x.exe\r\n").str(), path.str());
  EXPECT_TRUE(Read(path).ends_with("Failed to launch app: C:\\\xC3\x84rger\\x.exe\r\n"));
}

// The log's folder is a file: the report and a later line go to the
// temporary folder's Install.LOG, and the answer names it.
TEST_F(InstallLogFileTest, AFolderThatIsAFileSendsTheLogToTheTemporaryFolder) {
  String blocked = JoinPath(folder_.view(), "blocked");
  ASSERT_EQ(WriteWholeFile(blocked.view(), std::string_view("a file")), kFileOk);
  String path = JoinPath(blocked.view(), kInstallLogFileName);
  String temporary = JoinPath(TemporaryFolder().view(), kInstallLogFileName);
  DeleteFile(temporary.view());
  EXPECT_EQ(AppendLogReportWithFallback(path.view(), Facts("C:\\x"), "Failed.\r\n\r\n", "").str(), temporary.str());
  EXPECT_EQ(AppendToLogFile(path.view(), "Failed to launch app: x\r\n").str(), temporary.str());
  const std::string log = Read(temporary);
  EXPECT_EQ(log.rfind("Installation log for: Log Test\r\n", 0), 0u) << log;
  EXPECT_NE(log.find("*** FAILURE SUMMARY ***\r\nFailed.\r\n\r\nFailed to launch app: x\r\n"), std::string::npos)
      << log;
  DeleteFile(temporary.view());
}

}  // namespace
}  // namespace orv
