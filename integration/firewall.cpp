/*
 * Walks a firewall text line by line, adds each port or program through a FirewallAccess, and
 * collects the lines that would undo those additions; the removal pass later reads the collected
 * lines with the same parser. Both passes connect before they touch an entry and release after
 * their loop. The path and existence lookups are passed in as functions, so the same loops run
 * against the system's firewall or a fake one.
 */
#include "integration/firewall.h"

#include "archive/firewall_text.h"
#include "report/run_log.h"

namespace orv {

namespace {

// Takes every CR and LF off the end: "8080;Web;3;0\r\n" is recorded as "8080;Web;3;0".
String WithoutLineBreak(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return String(line);
}

// A port line: TCP for bit 0, UDP for bit 1. Answers the protocol bits this
// run added.
int AddPortLine(const FirewallLine& line, FirewallAccess& firewall) {
  // A mask in the same form as line.protocols, so the caller can compare the two. With protocols 3
  // and TCP already open, it ends as 2.
  int added = 0;
  const struct {
    int bit;
    int protocol;
    const char* label;
  } protocols[] = {{kFirewallTcp, kIpProtocolTcp, "TCP"}, {kFirewallUdp, kIpProtocolUdp, "UDP"}};
  for (const auto& p : protocols) {
    if (!(line.protocols & p.bit)) continue;
    bool existed = false;
    int code = firewall.AddPort(line.port, p.protocol, line.name, existed);
    // A refused protocol does not end the loop: the other one is still tried.
    if (code != kFirewallOk) {
      LogFormat("Failed to open firewall port %d, code %d\r\n", static_cast<int>(line.port), code);
    } else if (existed) {
      LogFormat("Firewall exception already present: %s port %d\r\n", p.label, static_cast<int>(line.port));
    } else {
      LogFormat("Added firewall exception: %s port %d\r\n", p.label, static_cast<int>(line.port));
      added |= p.bit;
    }
  }
  return added;
}

}  // namespace

void AddFirewallExceptions(std::string_view text, FirewallAccess& firewall, const FirewallProgramPath& program_path,
                           const FirewallFileExists& exists, StringArray& recorded) {
  if (text.empty()) return;
  try {
    // Any code but zero ends the step here, with one log line and nothing recorded.
    if (int code = firewall.Connect()) {
      LogFormat("Failed to connect to the firewall service: code %d\r\n", code);
      return;
    }
    for (std::string_view raw : FirewallTextLines(text)) {
      FirewallLine line;
      if (!SplitFirewallLine(raw, line)) continue;  // refused when the script loaded
      if (line.is_port) {
        int added = AddPortLine(line, firewall);
        // The raw line is kept when every requested protocol was added. Otherwise it is rewritten
        // with the added bits, so the removal leaves alone a port that was open before.
        if (added && !line.keep)
          recorded.Add(WithoutLineBreak(
              (added == line.protocols ? String(raw) : FirewallLineWithProtocols(line, added)).view()));
        continue;
      }
      String path = program_path(line.target);
      if (!exists(path)) {
        LogFormat("Failed to add firewall exception for \"%s\": file does not exist\r\n", path.c_str());
        continue;
      }
      bool existed = false;
      int code = firewall.AddApplication(path.view(), line.name, existed);
      if (code != kFirewallOk) {
        LogFormat("Failed to add firewall exception for \"%s\", code %d\r\n", path.c_str(), code);
      } else if (existed) {
        LogFormat("Firewall exception already present: %s\r\n", path.c_str());
      } else {
        LogFormat("Added firewall exception: %s\r\n", path.c_str());
        // Recorded with the target as written, not the resolved path; the removal resolves it
        // again through its own program_path.
        if (!line.keep) recorded.Add(WithoutLineBreak(raw));
      }
    }
    firewall.Release();
  } catch (...) {
    // A fault inside the step ends it without a message.
  }
}

void RemoveFirewallExceptions(const StringArray& lines, FirewallAccess& firewall,
                              const FirewallProgramPath& program_path) {
  if (lines.empty()) return;
  try {
    if (firewall.Connect() != kFirewallOk) return;
    for (const String& text : lines) {
      FirewallLine line;
      if (!SplitFirewallLine(text.view(), line)) continue;
      if (line.is_port) {
        // The protocols field was narrowed when the line was recorded, so a 2 here closes UDP and
        // leaves TCP open.
        if (line.protocols & kFirewallTcp) firewall.RemovePort(line.port, kIpProtocolTcp);
        if (line.protocols & kFirewallUdp) firewall.RemovePort(line.port, kIpProtocolUdp);
      } else {
        firewall.RemoveApplication(program_path(line.target).view());
      }
    }
    firewall.Release();
  } catch (...) {
  }
}

}  // namespace orv
