// The web notification against a loopback server: the request the server
// sees through the system's Internet library and through the fallback, the
// firewall entry, and no clear text for a secure address.
#include "report/web_notification.h"

#include <gtest/gtest.h>

#include <objbase.h>

#include <string>

#include "support/exit_actions.h"
#include "support/http_testutil.h"

namespace orv {
namespace {

using testing::Answer;
using testing::LoopbackHttpServer;

class WebNotificationTest : public ::testing::Test {
 protected:
  void SetUp() override { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
  void TearDown() override {
    SetInternetLibraryDisabledForTesting(false);
    ResetWebNotificationForTesting();
    CoUninitialize();
  }
};

TEST_F(WebNotificationTest, EmptyAddressStartsNothing) {
  StartWebNotification("", "1.0");
  EXPECT_FALSE(NotificationFirewallEntryAdded());
  WaitWebNotification();  // nothing to wait for
}

TEST_F(WebNotificationTest, ThroughTheInternetLibrary) {
  LoopbackHttpServer server({Answer(200, "ignored")});
  StartWebNotification(server.Url("/n?p=App&v=%version%"), "1.2 beta");
  // The program's own firewall entry exists while the request runs ...
  EXPECT_TRUE(NotificationFirewallEntryAdded());
  WaitWebNotification();
  // ... and is withdrawn at the end.
  EXPECT_FALSE(NotificationFirewallEntryAdded());
  ASSERT_EQ(server.Requests().size(), 1u);
  const std::string request = server.Requests()[0];
  EXPECT_TRUE(request.starts_with("GET /n?p=App&v=1.2%20beta HTTP/1.1\r\n")) << request;
  EXPECT_NE(request.find("\r\nUser-Agent: Orvanta Setup\r\n"), std::string::npos) << request;
  EXPECT_NE(request.find("\r\nAccept: */*\r\n"), std::string::npos) << request;
  EXPECT_EQ(request.find("Cookie:"), std::string::npos) << request;
}

TEST_F(WebNotificationTest, EndOfProcessWaitsAndWithdrawsTheEntry) {
  // The exit actions run at the orderly end and on the fatal path alike.
  LoopbackHttpServer server({{testing::Pause(300), testing::Send("HTTP/1.1 204 X\r\n\r\n")}});
  StartWebNotification(server.Url("/n"), "1");
  ASSERT_TRUE(NotificationFirewallEntryAdded());
  RunExitActions();
  EXPECT_FALSE(NotificationFirewallEntryAdded());
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(WebNotificationTest, FallbackClientForPlainAddressesOnly) {
  SetInternetLibraryDisabledForTesting(true);
  {
    LoopbackHttpServer server({Answer(204, "")});
    StartWebNotification(server.Url("/n?v=%version%"), "a/b&c");
    WaitWebNotification();
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0], "GET /n?v=a%2Fb%26c HTTP/1.1\r\nHost: " + server.HostPort() +
                                        "\r\nUser-Agent: Brindle 13.2\r\n\r\n");
  }
  ResetWebNotificationForTesting();
  {
    // A secure address never goes out in clear text; without the system's
    // library it does not go out at all.
    LoopbackHttpServer server({Answer(204, "")});
    StartWebNotification("https://127.0.0.1:" + std::to_string(server.port()) + "/n", "1");
    WaitWebNotification();
    EXPECT_TRUE(server.Requests().empty());
  }
}

TEST_F(WebNotificationTest, SecureAddressIsNotSentInClearText) {
  LoopbackHttpServer server({{testing::Send("")}});
  StartWebNotification("https://127.0.0.1:" + std::to_string(server.port()) + "/n", "1");
  WaitWebNotification();
  for (const std::string& request : server.Requests()) EXPECT_FALSE(request.starts_with("GET")) << request;
}

}  // namespace
}  // namespace orv
