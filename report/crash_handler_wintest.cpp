// Sending the crash report form to a loopback server.
#include "report/crash_handler.h"

#include <gtest/gtest.h>

#include <string>

#include "support/http_testutil.h"

namespace orv {
namespace {

using testing::Answer;
using testing::LoopbackHttpServer;

// No e-mail or comments are given, so the headers field holds only the default header line. The
// form address stays unset because each test passes its own to SendCrashReport.
Array<std::pair<String, String>> Form() {
  CrashReportSettings settings;
  settings.sender_address = "crash@example.com";
  return CrashReportForm(String("Exception: Illegal memory access.\r\n"), CrashSubmission{}, settings, "setup.exe");
}

TEST(SendCrashReport, PostsTheFormAndTellsWhetherItArrived) {
  {
    LoopbackHttpServer server({Answer(200, "thanks")});
    EXPECT_TRUE(SendCrashReport(server.Url("/report"), Form()));
    ASSERT_EQ(server.Requests().size(), 1u);
    const std::string request = server.Requests()[0];
    EXPECT_TRUE(request.starts_with("POST /report HTTP/1.1\r\n")) << request;
    EXPECT_NE(request.find("Content-Type: multipart/form-data; boundary=AaB03x\r\n"), std::string::npos);
    // The body part ends in two line breaks: the first belongs to the report, the second comes
    // before the next boundary. The last part also pins the closing boundary.
    for (const char* part : {"name=\"from\"\r\n\r\ncrash@example.com\r\n",
                             "name=\"body\"\r\n\r\nException: Illegal memory access.\r\n\r\n",
                             "name=\"subject\"\r\n\r\nException - Installer 29.0.8: setup.exe\r\n",
                             "name=\"headers\"\r\n\r\nX-Tramwell-Internal: 2\r\n\r\n--AaB03x--\r\n"}) {
      EXPECT_NE(request.find(part), std::string::npos) << part;
    }
  }
  {  // an error answer is a failed send
    LoopbackHttpServer server({Answer(503, "")});
    EXPECT_FALSE(SendCrashReport(server.Url("/report"), Form()));
  }
  {  // a secure form goes only through the system's library: no clear text
    LoopbackHttpServer server({{testing::Send("")}});
    // The loopback server speaks no TLS, so the handshake cannot complete and the send must fail.
    // The limit of 20 seconds replaces the default of two minutes.
    EXPECT_FALSE(SendCrashReport("https://127.0.0.1:" + std::to_string(server.port()) + "/report", Form(), 20000));
    // Handshake bytes may be recorded as a request, so the check is not that nothing arrived, but
    // that nothing begins with a readable POST.
    for (const std::string& request : server.Requests()) EXPECT_FALSE(request.starts_with("POST")) << request;
  }
}

}  // namespace
}  // namespace orv
