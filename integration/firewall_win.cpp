// Firewall exceptions: the system's firewall management interface.
#include <windows.h>
#include <netfw.h>
#include <oleauto.h>

#include "integration/firewall.h"

#include "archive/option_bits.h"
#include "engine/install_flow.h"
#include "engine/install_run.h"
#include "support/file.h"
#include "support/path.h"
#include "support/win_text.h"

namespace orv {

namespace {

const CLSID kNetFwMgr = {0x304CE942, 0x6E39, 0x40D8, {0x94, 0x3A, 0xB9, 0x13, 0xC4, 0x0C, 0x9C, 0xD4}};
const CLSID kNetFwAuthorizedApplication = {0xEC9846B3, 0x2762, 0x4A6B, {0xA2, 0x14, 0x6A, 0xCB, 0x60, 0x34, 0x62, 0xD2}};
const CLSID kNetFwOpenPort = {0x0CA545C6, 0x37AD, 0x4A6C, {0xBF, 0x92, 0x9F, 0x76, 0x10, 0x06, 0x7E, 0xF5}};
const IID kINetFwMgr = {0xF7898AF5, 0xCAC4, 0x4632, {0xA2, 0xEC, 0xDA, 0x06, 0xE5, 0x11, 0x1A, 0xF2}};
const IID kINetFwAuthorizedApplication = {0xB5E64FFA, 0xC2C5, 0x444E, {0xA3, 0x01, 0xFB, 0x5E, 0x00, 0x01, 0x80, 0x50}};
const IID kINetFwOpenPort = {0xE0483BA0, 0x47FF, 0x4D9C, {0xA6, 0xD6, 0x77, 0x41, 0xD0, 0xB1, 0x95, 0xF7}};

// An interface pointer released at the end of its scope.
template <class T>
class Com {
 public:
  Com() = default;
  ~Com() { Reset(); }
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  T* operator->() const { return p_; }
  T* get() const { return p_; }
  T** out() { Reset(); return &p_; }
  void** out_void() { return reinterpret_cast<void**>(out()); }
  explicit operator bool() const { return p_ != nullptr; }
  void Reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }

 private:
  T* p_ = nullptr;
};

class Bstr {
 public:
  explicit Bstr(const wstring16& text) : b_(SysAllocStringLen(WinText(text), static_cast<UINT>(text.size()))) {}
  ~Bstr() { SysFreeString(b_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR get() const { return b_; }

 private:
  BSTR b_;
};

wstring16 NameText(std::string_view name) {
  String wide;
  wide.AssignNarrowToWide(name);  // the ANSI code page
  return wstring16(wide.wview());
}

class SystemFirewallAccess : public FirewallAccess {
 public:
  int Connect() override {
    if (profile_) return kFirewallOk;
    try {
      if (!manager_ && FAILED(CoCreateInstance(kNetFwMgr, nullptr, CLSCTX_INPROC_SERVER, kINetFwMgr, manager_.out_void())))
        return kFirewallNoManager;
      if (!policy_ && FAILED(manager_->get_LocalPolicy(policy_.out()))) return kFirewallNoPolicy;
      if (FAILED(policy_->get_CurrentProfile(profile_.out()))) return kFirewallNoCurrentProfile;
      return kFirewallOk;
    } catch (...) {
      return kFirewallException;
    }
  }

  void Release() override { profile_.Reset(); }

  int AddApplication(std::string_view path, std::string_view name, bool& existed) override {
    existed = false;
    if (!profile_) return kFirewallNoProfile;
    if (path.empty() || name.empty()) return kFirewallMissingArgument;
    try {
      Com<INetFwAuthorizedApplications> apps;
      if (FAILED(profile_->get_AuthorizedApplications(apps.out())) || !apps) return kFirewallNoApplications;
      Bstr image(ToWide(path));
      Com<INetFwAuthorizedApplication> listed;
      if (SUCCEEDED(apps->Item(image.get(), listed.out())) && listed) {
        VARIANT_BOOL enabled = VARIANT_FALSE;
        if (FAILED(listed->get_Enabled(&enabled))) return kFirewallApplicationState;
        if (enabled != VARIANT_FALSE) {
          existed = true;
          return kFirewallOk;
        }
      }
      Com<INetFwAuthorizedApplication> app;
      if (FAILED(CoCreateInstance(kNetFwAuthorizedApplication, nullptr, CLSCTX_INPROC_SERVER,
                                  kINetFwAuthorizedApplication, app.out_void())))
        return kFirewallNoApplicationObject;
      if (FAILED(app->put_ProcessImageFileName(image.get()))) return kFirewallSetImage;
      Bstr title(NameText(name));
      if (FAILED(app->put_Name(title.get()))) return kFirewallSetName;
      if (FAILED(apps->Add(app.get()))) return kFirewallAddFailed;
      return kFirewallOk;
    } catch (...) {
      return kFirewallException;
    }
  }

  int RemoveApplication(std::string_view path) override {
    if (!profile_) return kFirewallNoProfile;
    if (path.empty()) return kFirewallMissingArgument;
    try {
      Com<INetFwAuthorizedApplications> apps;
      if (FAILED(profile_->get_AuthorizedApplications(apps.out())) || !apps) return kFirewallNoApplications;
      Bstr image(ToWide(path));
      Com<INetFwAuthorizedApplication> listed;
      if (FAILED(apps->Item(image.get(), listed.out())) || !listed) return kFirewallOk;
      VARIANT_BOOL enabled = VARIANT_FALSE;
      if (FAILED(listed->get_Enabled(&enabled))) return kFirewallApplicationState;
      if (enabled == VARIANT_FALSE) return kFirewallOk;  // the user's choice since
      return FAILED(apps->Remove(image.get())) ? kFirewallRemoveFailed : kFirewallOk;
    } catch (...) {
      return kFirewallException;
    }
  }

  int AddPort(uint32_t port, int protocol, std::string_view name, bool& existed) override {
    existed = false;
    if (!profile_) return kFirewallNoProfile;
    if (name.empty()) return kFirewallMissingArgument;
    try {
      Com<INetFwOpenPorts> ports;
      if (FAILED(profile_->get_GloballyOpenPorts(ports.out())) || !ports) return kFirewallNoPorts;
      auto ip = static_cast<NET_FW_IP_PROTOCOL>(protocol);
      Com<INetFwOpenPort> listed;
      if (SUCCEEDED(ports->Item(static_cast<LONG>(port), ip, listed.out())) && listed) {
        VARIANT_BOOL enabled = VARIANT_FALSE;
        if (FAILED(listed->get_Enabled(&enabled))) return kFirewallPortState;
        if (enabled != VARIANT_FALSE) {
          existed = true;
          return kFirewallOk;
        }
      }
      Com<INetFwOpenPort> open;
      if (FAILED(CoCreateInstance(kNetFwOpenPort, nullptr, CLSCTX_INPROC_SERVER, kINetFwOpenPort, open.out_void())))
        return kFirewallNoPortObject;
      if (FAILED(open->put_Port(static_cast<LONG>(port)))) return kFirewallSetPort;
      if (FAILED(open->put_Protocol(ip))) return kFirewallSetProtocol;
      Bstr title(NameText(name));
      if (FAILED(open->put_Name(title.get()))) return kFirewallSetName;
      if (FAILED(ports->Add(open.get()))) return kFirewallAddFailed;
      return kFirewallOk;
    } catch (...) {
      return kFirewallException;
    }
  }

  int RemovePort(uint32_t port, int protocol) override {
    if (!profile_) return kFirewallNoProfile;
    try {
      Com<INetFwOpenPorts> ports;
      if (FAILED(profile_->get_GloballyOpenPorts(ports.out())) || !ports) return kFirewallNoPorts;
      auto ip = static_cast<NET_FW_IP_PROTOCOL>(protocol);
      Com<INetFwOpenPort> listed;
      if (FAILED(ports->Item(static_cast<LONG>(port), ip, listed.out())) || !listed) return kFirewallOk;
      VARIANT_BOOL enabled = VARIANT_FALSE;
      if (FAILED(listed->get_Enabled(&enabled))) return kFirewallPortState;
      if (enabled == VARIANT_FALSE) return kFirewallOk;
      return FAILED(ports->Remove(static_cast<LONG>(port), ip)) ? kFirewallRemoveFailed : kFirewallOk;
    } catch (...) {
      return kFirewallException;
    }
  }

 private:
  // Made once, kept until the process ends.
  Com<INetFwMgr> manager_;
  Com<INetFwPolicy> policy_;
  Com<INetFwProfile> profile_;
};

FirewallProgramPath ProgramPathIn(std::string_view install_dir, const InstallVariables& values) {
  String dir(install_dir);
  return [dir, values](std::string_view target) {
    String path(target);
    ExpandVariables(path, values);
    MakeAbsolute(path, dir.view());
    return path;
  };
}

}  // namespace

FirewallAccess& SystemFirewall() {
  // Never destroyed: the manager lives until the process ends, past the
  // point where COM could release it in order.
  static SystemFirewallAccess* firewall = new SystemFirewallAccess();
  return *firewall;
}

StepResult AddFirewallExceptionsStep(InstallRun& run, UserInterface& ui) {
  if (run.target.removable && !run.flag(Pf::kUninstallSupport)) return StepResult::kContinue;
  if (run.settings.firewall_text.empty()) return StepResult::kContinue;
  InstallVariables values = run.Variables();
  String install_dir = run.wizard.install_dir.empty() ? WideToNarrow(run.wizard.install_dir_w) : run.wizard.install_dir;
  AddFirewallExceptions(run.settings.firewall_text.view(), SystemFirewall(), ProgramPathIn(install_dir.view(), values),
                        [](const String& path) { return FileExists(path.view()); }, run.uninstall.firewall);
  return StepResult::kContinue;
}

void RemoveFirewallExceptions(const StringArray& lines, std::string_view install_dir, const InstallVariables& values) {
  RemoveFirewallExceptions(lines, SystemFirewall(), ProgramPathIn(install_dir, values));
}

}  // namespace orv
