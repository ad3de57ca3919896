#include "report/install_log.h"

#include <gtest/gtest.h>

#include "report/run_log.h"

namespace orv {
namespace {

LogReportFacts SampleFacts() {
  LogReportFacts f;
  f.product_name = "Sample App";
  f.install_date = "5-Mar-2009 3:04:09p";
  f.install_location = "C:\\Program Files\\Sample App";
  f.system_name = "Windows 7 Ultimate x64 Service Pack 1";
  return f;
}

TEST(InstallLogReport, SuccessWithoutOptionalLines) {
  String report = FormatLogReport(SampleFacts(), false, "Copying a...OK\r\n", "", "Setup completed.");
  EXPECT_EQ(report.str(),
            "Installation log for: Sample App\r\n"
            "Install date: 5-Mar-2009 3:04:09p\r\n"
            "Install location: C:\\Program Files\\Sample App\r\n"
            "Installer version: 29.0.8\r\n"
            "Operating system: Windows 7 Ultimate x64 Service Pack 1\r\n"
            "\r\n"
            "Copying a...OK\r\n"
            "\r\n"
            "Setup completed.\r\n");
}

TEST(InstallLogReport, SecondReportFailureWithEveryLine) {
  LogReportFacts f = SampleFacts();
  f.with_install_type = true;
  f.reinstall = true;
  f.product_version = "2.0";
  f.overwriting_version = "1.9";
  String report = FormatLogReport(f, true, "", "Failed to copy a.\r\n\r\n", "never shown");
  EXPECT_EQ(report.str(),
            "\r\n\r\n**********************************************\r\n"
            "Installation log for: Sample App\r\n"
            "Install date: 5-Mar-2009 3:04:09p\r\n"
            "Install type: Reinstall\r\n"
            "Install location: C:\\Program Files\\Sample App\r\n"
            "Installer version: 29.0.8\r\n"
            "Product version: 2.0\r\n"
            "Overwriting version: 1.9\r\n"
            "Operating system: Windows 7 Ultimate x64 Service Pack 1\r\n"
            "\r\n"
            "\r\n"
            "*** FAILURE SUMMARY ***\r\n"
            "Failed to copy a.\r\n\r\n");
  f.reinstall = false;
  EXPECT_NE(FormatLogReport(f, false, "", "", "").Find("Install type: New\r\n"), -1);
}

TEST(RunLog, WritesArriveInOrderAndReopenStartsEmpty) {
  ResetRunLogForTesting();
  LogText("before open is dropped");
  ASSERT_TRUE(OpenRunLog());
  LogText("Step one...");
  LogText("OK\r\n");
  LogTexts("Step ", "two", "...", nullptr);
  LogFormat("FAILED code %d: %s\r\n\r\n", 5, "Access is denied.");
  EXPECT_EQ(ReadRunLog().str(), "Step one...OK\r\nStep two...FAILED code 5: Access is denied.\r\n\r\n");
  ASSERT_TRUE(OpenRunLog());
  EXPECT_TRUE(ReadRunLog().empty());
  CloseAndDeleteRunLog();
  EXPECT_FALSE(IsRunLogOpen());
  LogText("after close is dropped");
  EXPECT_TRUE(ReadRunLog().empty());

  EXPECT_TRUE(FailureText().empty());
  AppendFailure("Failed to copy a.\r\n\r\n");
  AppendFailureFormat("Failed %s %d.\r\n\r\n", "b", 2);
  EXPECT_EQ(FailureText().str(), "Failed to copy a.\r\n\r\nFailed b 2.\r\n\r\n");
  ResetRunLogForTesting();
  EXPECT_TRUE(FailureText().empty());
}

}  // namespace
}  // namespace orv
