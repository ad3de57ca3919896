// FirewallExceptions: the library's access to the Windows Firewall of the
// current profile (the firewall management interface, INetFwMgr). The
// manager and its local policy are created once per process and kept; an
// object holds one reference, to the current profile, between Connect and
// Release. The calling thread has COM initialised.
//
// Every operation answers a code: 0 success (also when an entry to add is
// already there and enabled, or an entry to remove is absent or disabled),
// else one of the codes below.
//
// Windows only.
#pragma once

#include <string_view>

namespace orv {

enum FirewallResult : int {
  kFirewallOk = 0,
  kFirewallNotConnected = 1,
  kFirewallNoManager = 2,
  kFirewallNoPolicy = 3,
  kFirewallNoProfile = 4,
  kFirewallMissingArgument = 7,
  kFirewallNoApplications = 8,
  kFirewallNoEnabledState = 9,
  kFirewallNoApplicationObject = 10,
  kFirewallImageNameFailed = 11,
  kFirewallNameFailed = 12,
  kFirewallAddFailed = 13,
  kFirewallRemoveFailed = 14,
};

class FirewallExceptions {
 public:
  FirewallExceptions() = default;
  ~FirewallExceptions() { Release(); }
  FirewallExceptions(const FirewallExceptions&) = delete;
  FirewallExceptions& operator=(const FirewallExceptions&) = delete;

  int Connect();
  void Release();
  // Paths follow the library's narrow rule (a leading "|" marks UTF-8);
  // names are ANSI text.
  int AddApplication(std::string_view path, std::string_view name);
  int RemoveApplication(std::string_view path);

 private:
  void* profile_ = nullptr;  // INetFwProfile
};

}  // namespace orv
