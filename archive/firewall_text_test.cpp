#include "archive/firewall_text.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

TEST(FirewallText, LinesKeepTheirBreakAndOnlyFourFieldsPass) {
  std::vector<std::string_view> lines = FirewallTextLines("8080;Web;3;0\r\n%InstallDir%\\a.exe;App;0;1");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "8080;Web;3;0\r\n");
  EXPECT_EQ(lines[1], "%InstallDir%\\a.exe;App;0;1");

  struct Case {
    const char* text;
    bool well_formed;
  } cases[] = {
      {"", true},
      {"8080;Web;3;0\r\n", true},                  // a break at the end ends the last line
      {"8080;Web;3;0\r\n\r\n", false},             // an empty line is a line
      {"8080;Web;3\r\n", false},
      {"8080;Web;3;0;1\r\n", false},
      {";;;", true},                               // four empty fields
      {"a.exe;A;0;0\r\nb.exe;B;0\r\n", false},     // the second line
  };
  for (const Case& c : cases) EXPECT_EQ(FirewallTextIsWellFormed(c.text), c.well_formed) << c.text;
}

TEST(FirewallText, FieldsOfPortAndProgramLines) {
  FirewallLine line;
  ASSERT_TRUE(SplitFirewallLine("08080;Web port;3;10\r\n", line));
  EXPECT_TRUE(line.is_port);
  EXPECT_EQ(line.port, 8080u);
  EXPECT_EQ(line.protocols, 3);
  EXPECT_TRUE(line.keep);  // a "1" anywhere
  EXPECT_EQ(line.name, "Web port");
  EXPECT_EQ(FirewallLineWithProtocols(line, 2).view(), "08080;Web port;2;10\r\n");

  ASSERT_TRUE(SplitFirewallLine("80a;Name;3;0\r\n", line));
  EXPECT_FALSE(line.is_port);  // not only digits: a program
  EXPECT_FALSE(line.keep);
  ASSERT_TRUE(SplitFirewallLine(";Name;;", line));
  EXPECT_FALSE(line.is_port);
}

}  // namespace
}  // namespace orv
