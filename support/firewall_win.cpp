/*
 * Adds and removes program and port entries of the Windows Firewall through the COM interfaces of
 * netfw.h, turning the step that failed into its own result code. Connect obtains the current
 * profile, and the add and remove operations refuse to run without it. Both kinds of operation
 * look the entry up first: an add leaves an enabled entry alone and otherwise fills in a new
 * object for the collection, while a removal takes out an enabled entry and leaves a disabled one.
 * Interface pointers and strings belong to scoped holders, so the early returns need no cleanup of
 * their own.
 */
#include "support/firewall_win.h"

#include <windows.h>
#include <netfw.h>
#include <oleauto.h>

#include "support/br_core.h"
#include "support/ole_win.h"
#include "support/win_text.h"

namespace orv {

namespace {

// The CLSIDs say which object CoCreateInstance makes, the IIDs which interface it hands back. The
// result travels through an untyped void**, so an IID must match the type of the pointer that
// receives it; the compiler cannot check this.
const CLSID kNetFwMgr = {0x304CE942, 0x6E39, 0x40D8, {0x94, 0x3A, 0xB9, 0x13, 0xC4, 0x0C, 0x9C, 0xD4}};
const CLSID kNetFwAuthorizedApplication = {0xEC9846B3, 0x2762, 0x4A6B, {0xA2, 0x14, 0x6A, 0xCB, 0x60, 0x34, 0x62, 0xD2}};
const CLSID kNetFwOpenPort = {0x0CA545C6, 0x37AD, 0x4A6C, {0xBF, 0x92, 0x9F, 0x76, 0x10, 0x06, 0x7E, 0xF5}};
const IID kINetFwMgr = {0xF7898AF5, 0xCAC4, 0x4632, {0xA2, 0xEC, 0xDA, 0x06, 0xE5, 0x11, 0x1A, 0xF2}};
const IID kINetFwAuthorizedApplication = {0xB5E64FFA, 0xC2C5, 0x444E, {0xA3, 0x01, 0xFB, 0x5E, 0x00, 0x01, 0x80, 0x50}};
const IID kINetFwOpenPort = {0xE0483BA0, 0x47FF, 0x4D9C, {0xA6, 0xD6, 0x77, 0x41, 0xD0, 0xB1, 0x95, 0xF7}};

// The manager and its policy live until the process ends, past the point
// where COM could release them in order.
INetFwMgr* g_manager = nullptr;
INetFwPolicy* g_policy = nullptr;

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
  // Drops the reference held so far before lending the slot, so a holder can be filled twice
  // without leaking the first object.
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

// Owns a BSTR for the length of a call; the COM methods it is passed to borrow it. The length is
// given explicitly, so the copy does not depend on a terminator in the text, and SysFreeString
// accepts the null left by a failed allocation.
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

// Names are always read as ANSI here, unlike paths, which go through ToWide and its leading "|"
// rule.
wstring16 NameText(std::string_view name) {
  String wide;
  wide.AssignNarrowToWide(name, kCodePageAnsi);
  return wstring16(wide.wview());
}

// The header keeps the profile as void* and so needs no netfw.h; this cast restores the type set
// in Connect.
INetFwProfile* Profile(void* p) { return static_cast<INetFwProfile*>(p); }

}  // namespace

int FirewallExceptions::Connect() {
  // A second Connect keeps the reference already held instead of taking another, so one Release is
  // enough.
  if (profile_) return kFirewallOk;
  UseOle();
  try {
    if (!g_manager && FAILED(CoCreateInstance(kNetFwMgr, nullptr, CLSCTX_INPROC_SERVER, kINetFwMgr,
                                              reinterpret_cast<void**>(&g_manager)))) {
      // Left null after a failure, so that a later Connect tries again. If the manager was created
      // but the policy failed, the next call resumes at the policy.
      g_manager = nullptr;
      return kFirewallNoManager;
    }
    if (!g_policy && FAILED(g_manager->get_LocalPolicy(&g_policy))) {
      g_policy = nullptr;
      return kFirewallNoPolicy;
    }
    INetFwProfile* profile = nullptr;
    if (FAILED(g_policy->get_CurrentProfile(&profile)) || !profile) return kFirewallNoProfile;
    // The reference returned by get_CurrentProfile passes to the object here; Release gives it
    // back.
    profile_ = profile;
    return kFirewallOk;
  } catch (...) {
    return kFirewallException;
  }
}

// Clearing the pointer makes repeated calls harmless, which matters because the destructor calls
// this too.
void FirewallExceptions::Release() {
  if (profile_) Profile(profile_)->Release();
  profile_ = nullptr;
}

int FirewallExceptions::AddApplication(std::string_view path, std::string_view name, bool& existed) {
  // Reset before the first return, so a failed add never leaves a stale true with the caller.
  existed = false;
  if (!profile_) return kFirewallNotConnected;
  if (path.empty() || name.empty()) return kFirewallMissingArgument;
  try {
    Com<INetFwAuthorizedApplications> apps;
    if (FAILED(Profile(profile_)->get_AuthorizedApplications(apps.out())) || !apps) return kFirewallNoApplications;
    Bstr image(ToWide(path));
    Com<INetFwAuthorizedApplication> listed;
    // A failed lookup is not reported: it is taken to mean that the program is not listed, and the
    // add goes on.
    if (SUCCEEDED(apps->Item(image.get(), listed.out())) && listed) {
      VARIANT_BOOL enabled = VARIANT_FALSE;
      if (FAILED(listed->get_Enabled(&enabled))) return kFirewallApplicationState;
      // A listed but disabled entry falls through and is added anew, with existed still false.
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

int FirewallExceptions::RemoveApplication(std::string_view path) {
  if (!profile_) return kFirewallNotConnected;
  if (path.empty()) return kFirewallMissingArgument;
  try {
    Com<INetFwAuthorizedApplications> apps;
    if (FAILED(Profile(profile_)->get_AuthorizedApplications(apps.out())) || !apps) return kFirewallNoApplications;
    Bstr image(ToWide(path));
    Com<INetFwAuthorizedApplication> listed;
    // Nothing listed under this path means there is nothing to undo, which counts as success.
    if (FAILED(apps->Item(image.get(), listed.out())) || !listed) return kFirewallOk;
    VARIANT_BOOL enabled = VARIANT_FALSE;
    if (FAILED(listed->get_Enabled(&enabled))) return kFirewallApplicationState;
    if (enabled == VARIANT_FALSE) return kFirewallOk;  // the user's choice since
    return FAILED(apps->Remove(image.get())) ? kFirewallRemoveFailed : kFirewallOk;
  } catch (...) {
    return kFirewallException;
  }
}

int FirewallExceptions::AddPort(uint32_t port, int protocol, std::string_view name, bool& existed) {
  existed = false;
  if (!profile_) return kFirewallNotConnected;
  if (name.empty()) return kFirewallMissingArgument;
  try {
    Com<INetFwOpenPorts> ports;
    if (FAILED(Profile(profile_)->get_GloballyOpenPorts(ports.out())) || !ports) return kFirewallNoPorts;
    // The protocol numbers of the interface equal those of NET_FW_IP_PROTOCOL, 6 for TCP and 17
    // for UDP, so a cast is enough.
    auto ip = static_cast<NET_FW_IP_PROTOCOL>(protocol);
    Com<INetFwOpenPort> listed;
    // An entry is found by port and protocol together: TCP 80 being open does not count as UDP 80
    // being open.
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
    // The collection takes its own reference to what it keeps; the one held by open ends with this
    // scope.
    if (FAILED(ports->Add(open.get()))) return kFirewallAddFailed;
    return kFirewallOk;
  } catch (...) {
    return kFirewallException;
  }
}

int FirewallExceptions::RemovePort(uint32_t port, int protocol) {
  if (!profile_) return kFirewallNotConnected;
  try {
    Com<INetFwOpenPorts> ports;
    if (FAILED(Profile(profile_)->get_GloballyOpenPorts(ports.out())) || !ports) return kFirewallNoPorts;
    auto ip = static_cast<NET_FW_IP_PROTOCOL>(protocol);
    Com<INetFwOpenPort> listed;
    if (FAILED(ports->Item(static_cast<LONG>(port), ip, listed.out())) || !listed) return kFirewallOk;
    VARIANT_BOOL enabled = VARIANT_FALSE;
    // An entry whose state cannot be read is left in place and reported, rather than removed on a
    // guess.
    if (FAILED(listed->get_Enabled(&enabled))) return kFirewallPortState;
    if (enabled == VARIANT_FALSE) return kFirewallOk;
    return FAILED(ports->Remove(static_cast<LONG>(port), ip)) ? kFirewallRemoveFailed : kFirewallOk;
  } catch (...) {
    return kFirewallException;
  }
}

}  // namespace orv
