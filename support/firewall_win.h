// FirewallExceptions: the library's access to the Windows Firewall of the
// current profile (the firewall management interface, INetFwMgr). The
// manager and its local policy are created once per process and kept until
// the process ends; an object holds one reference, to the current profile,
// between Connect and Release. The calling thread has COM initialised.
// An exception raised inside an operation answers kFirewallException.
//
// Windows only.
#pragma once

#include "support/firewall.h"

namespace orv {

class FirewallExceptions final : public FirewallAccess {
 public:
  FirewallExceptions() = default;
  ~FirewallExceptions() override { Release(); }
  FirewallExceptions(const FirewallExceptions&) = delete;
  FirewallExceptions& operator=(const FirewallExceptions&) = delete;

  int Connect() override;
  void Release() override;
  int AddApplication(std::string_view path, std::string_view name, bool& existed) override;
  int RemoveApplication(std::string_view path) override;
  int AddPort(uint32_t port, int protocol, std::string_view name, bool& existed) override;
  int RemovePort(uint32_t port, int protocol) override;

 private:
  void* profile_ = nullptr;  // INetFwProfile
};

}  // namespace orv
