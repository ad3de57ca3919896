/*
 * Runs both firewall passes against an in-memory firewall, so no system firewall is needed. Each
 * test seeds the fake with entries that are present or refused, feeds it a firewall text, and
 * compares the recorded lines, the run log or the sequence of calls. The fixture supplies the path
 * and existence functions and opens a run log for each test.
 */
#include "integration/firewall.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "report/run_log.h"

namespace orv {
namespace {

// A firewall that knows some entries already and can refuse some adds.
class FakeFirewall : public FirewallAccess {
 public:
  // What Connect answers; the zero here lets a pass go on to its lines.
  int connect_code = 0;
  std::set<std::string> present;  // "app:<path>" or "port:<n>/<protocol>"
  // Keys in the form used by `present`; adding one of them fails.
  std::set<std::string> refused;
  // Calls in the order they came, so a test can also show that a call was not made.
  std::vector<std::string> calls;

  int Connect() override {
    calls.push_back("connect");
    return connect_code;
  }
  void Release() override { calls.push_back("release"); }
  int AddApplication(std::string_view path, std::string_view, bool& existed) override {
    return Add("app:" + std::string(path), existed);
  }
  int RemoveApplication(std::string_view path) override { return Remove("app:" + std::string(path)); }
  int AddPort(uint32_t port, int protocol, std::string_view, bool& existed) override {
    return Add(PortKey(port, protocol), existed);
  }
  int RemovePort(uint32_t port, int protocol) override { return Remove(PortKey(port, protocol)); }

 private:
  // The key ends in the IP protocol number, 6 for TCP and 17 for UDP, so one port number can be
  // present for one protocol and absent for the other.
  static std::string PortKey(uint32_t port, int protocol) {
    return "port:" + std::to_string(port) + "/" + std::to_string(protocol);
  }
  // An added key joins `present`, so adding it again reports it as existing. `existed` is looked
  // up before the insertion; afterwards it would be true for new keys as well.
  int Add(const std::string& key, bool& existed) {
    calls.push_back("add " + key);
    existed = present.count(key) != 0;
    if (refused.count(key)) return kFirewallAddFailed;
    present.insert(key);
    return kFirewallOk;
  }
  // Removing an absent key also succeeds, so only `calls` shows what a removal pass asked for.
  int Remove(const std::string& key) {
    calls.push_back("remove " + key);
    present.erase(key);
    return kFirewallOk;
  }
};

// The tests' program path: a fixed folder put in front, with no variables expanded. "app.exe"
// becomes "C:\App\app.exe", the one file the fixture says exists.
String InApp(std::string_view target) { return String("C:\\App\\" + std::string(target)); }

// The firewall member lives through the whole test, so a second Add sees the entries of the first
// unless the test replaces the fake.
class FirewallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetRunLogForTesting();
    // One test compares the whole log text, so each test has to begin without lines from an
    // earlier one.
    ASSERT_TRUE(OpenRunLog());
  }
  void TearDown() override { CloseAndDeleteRunLog(); }

  StringArray Add(std::string_view text) {
    StringArray recorded;
    AddFirewallExceptions(
        text, firewall, InApp,
        [this](const String& path) { return existing_files.count(path.str()) != 0; }, recorded);
    return recorded;
  }
  static std::vector<std::string> Lines(const StringArray& a) {
    std::vector<std::string> out;
    for (const String& s : a) out.push_back(s.str());
    return out;
  }

  FakeFirewall firewall;
  std::set<std::string> existing_files{"C:\\App\\app.exe"};
};

// What is recorded is exactly what this run added: entries already there
// (an administrator's, another product's) stay when the product goes.
TEST_F(FirewallTest, RecordsOnlyWhatThisRunAdded) {
  // `present` and `refused` seed the fake; `recorded` is the full expected result, empty when
  // nothing is to be undone later. For "TCP there already", 3 asks for both bits, only UDP's 2 is
  // added, and the line comes back as "8080;Web;2;0".
  struct Case {
    const char* name;
    const char* line;
    std::set<std::string> present, refused;
    std::vector<std::string> recorded;
  } cases[] = {
      {"both protocols added", "8080;Web;3;0\r\n", {}, {}, {"8080;Web;3;0"}},
      {"kept", "8080;Web;3;1\r\n", {}, {}, {}},
      {"TCP there already", "8080;Web;3;0\r\n", {"port:8080/6"}, {}, {"8080;Web;2;0"}},
      {"both there already", "8080;Web;3;0\r\n", {"port:8080/6", "port:8080/17"}, {}, {}},
      {"TCP refused", "8080;Web;3;0\r\n", {}, {"port:8080/6"}, {"8080;Web;2;0"}},
      {"UDP refused", "8080;Web;3;0\r\n", {}, {"port:8080/17"}, {"8080;Web;1;0"}},
      {"program added", "app.exe;App;0;0\r\n", {}, {}, {"app.exe;App;0;0"}},
      {"program there already", "app.exe;App;0;0\r\n", {"app:C:\\App\\app.exe"}, {}, {}},
      {"program missing", "gone.exe;Gone;0;0\r\n", {}, {}, {}},
      {"program refused", "app.exe;App;0;0", {}, {"app:C:\\App\\app.exe"}, {}},
  };
  for (const Case& c : cases) {
    // Without a new fake, the entries added by one case would count as already present in the
    // next.
    firewall = FakeFirewall();
    firewall.present = c.present;
    firewall.refused = c.refused;
    EXPECT_EQ(Lines(Add(c.line)), c.recorded) << c.name;
  }
}

// One text passes through four outcomes: added, already present, refused, and file missing. The
// log follows the order of the text, with TCP before UDP within a port line.
TEST_F(FirewallTest, LogLinesAndTheConnectFailure) {
  firewall.present = {"port:53/17"};
  firewall.refused = {"app:C:\\App\\app.exe"};
  Add("53;DNS;3;0\r\napp.exe;App;0;0\r\ngone.exe;Gone;0;0\r\n");
  EXPECT_EQ(ReadRunLog().str(),
            "Added firewall exception: TCP port 53\r\n"
            "Firewall exception already present: UDP port 53\r\n"
            "Failed to add firewall exception for \"C:\\App\\app.exe\", code 13\r\n"
            "Failed to add firewall exception for \"C:\\App\\gone.exe\": file does not exist\r\n");
  // Failed lines do not keep the pass from reaching its release.
  EXPECT_EQ(firewall.calls.back(), "release");

  firewall = FakeFirewall();
  firewall.connect_code = kFirewallNoManager;
  EXPECT_TRUE(Add("53;DNS;3;0\r\n").empty());
  // The log still holds the lines of the first half, so the message is searched for rather than
  // compared with the whole text.
  EXPECT_NE(ReadRunLog().view().find("Failed to connect to the firewall service: code 2\r\n"), std::string_view::npos);
  // After a failed connect there is neither an add nor a release.
  EXPECT_EQ(firewall.calls, std::vector<std::string>{"connect"});
}

// The recorded lines undo exactly what was added; a damaged line is
// skipped.
TEST_F(FirewallTest, RemovalUndoesTheRecordedLines) {
  // TCP is open beforehand, so the recorded port line carries 2 and the removal closes UDP alone.
  firewall.present = {"port:8080/6"};
  StringArray recorded = Add("8080;Web;3;0\r\napp.exe;App;0;0\r\n");
  // Three fields instead of four: the parser refuses the line and no call comes of it.
  recorded.Add(String("9090;Broken;3"));
  // Drops the calls of the adding pass but keeps `present`, which the removal works on.
  firewall.calls.clear();
  RemoveFirewallExceptions(recorded, firewall, InApp);
  EXPECT_EQ(firewall.calls, (std::vector<std::string>{"connect", "remove port:8080/17", "remove app:C:\\App\\app.exe",
                                                      "release"}));
  EXPECT_EQ(firewall.present, std::set<std::string>{"port:8080/6"});  // the one that was there before
}

}  // namespace
}  // namespace orv
