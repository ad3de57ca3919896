/*
 * Checks the finished notification address against a table of address, version and expected text,
 * covering repeated placeholders, an empty version and the limits of the encoded byte range.
 */
#include "report/web_notification.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

TEST(WebNotificationAddress, VersionIsEncodedIntoEveryPlaceholder) {
  // At those limits 0x01 and 0x80 are encoded while 0x7F stays raw, as do "-", "_" and ".".
  struct Case {
    const char* address;
    const char* version;
    const char* expected;
  } cases[] = {
      {"http://x/n?v=%version%", "1.2 beta", "http://x/n?v=1.2%20beta"},  // the blank, not the dots
      {"http://x/%version%/%version%", "a/b&c", "http://x/a%2Fb%26c/a%2Fb%26c"},
      {"http://x/?v=%VERSION%", "1", "http://x/?v=%VERSION%"},  // exact case only
      {"http://x/?v=%version%", "", "http://x/?v="},
      {"http://x/?v=%version%", "\x01\x7f\x80\xff-_.", "http://x/?v=%01\x7f%80%FF-_."},
      {"http://x/?v=%version%", "%()[];:@=+\\|~^'*!\"#<>?", "http://x/?v=%25%28%29%5B%5D%3B%3A%40%3D%2B%5C%7C%7E%5E%27"
                                                           "%2A%21%22%23%3C%3E%3F"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NotificationAddress(c.address, c.version).view(), c.expected) << c.version;
  }
}

}  // namespace
}  // namespace orv
