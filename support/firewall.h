// The firewall of the current profile as the library's callers see it: the
// result codes, the protocol numbers and the narrow interface that the
// system's firewall (FirewallExceptions, support/firewall_win.h) and the
// unit tests' fakes implement.
//
// Every operation answers a code: kFirewallOk also when an entry to add is
// already there and enabled, or an entry to remove is absent or disabled.
#pragma once

#include <cstdint>
#include <string_view>

namespace orv {

enum FirewallCode : int {
  kFirewallOk = 0,
  kFirewallNotConnected = 1,  // no profile held: Connect was not called or failed
  kFirewallNoManager = 2,
  kFirewallNoPolicy = 3,
  kFirewallNoProfile = 4,  // the current profile could not be obtained
  kFirewallMissingArgument = 7,
  kFirewallNoApplications = 8,
  kFirewallApplicationState = 9,
  kFirewallNoApplicationObject = 10,
  kFirewallSetImage = 11,
  kFirewallSetName = 12,
  kFirewallAddFailed = 13,
  kFirewallRemoveFailed = 14,
  kFirewallNoPorts = 15,
  kFirewallPortState = 16,
  kFirewallNoPortObject = 18,
  kFirewallSetPort = 19,
  kFirewallSetProtocol = 20,
  kFirewallException = 27,
};

constexpr int kIpProtocolTcp = 6;
constexpr int kIpProtocolUdp = 17;

// An object holds one reference, to the current profile, between Connect
// and Release. `existed` tells an add that found the entry present and
// enabled (and changed nothing) from one that added it. Paths follow the
// library's narrow rule (a leading "|" marks UTF-8); names are ANSI text.
class FirewallAccess {
 public:
  virtual ~FirewallAccess() = default;
  virtual int Connect() = 0;
  virtual void Release() = 0;
  virtual int AddApplication(std::string_view path, std::string_view name, bool& existed) = 0;
  virtual int RemoveApplication(std::string_view path) = 0;
  virtual int AddPort(uint32_t port, int protocol, std::string_view name, bool& existed) = 0;
  virtual int RemovePort(uint32_t port, int protocol) = 0;
};

}  // namespace orv
