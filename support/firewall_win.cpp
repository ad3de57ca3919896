#include "support/firewall_win.h"

#include <windows.h>
#include <netfw.h>
#include <oleauto.h>

#include "support/br_core.h"
#include "support/win_text.h"

namespace orv {

namespace {

// The manager and its policy live until the process ends.
INetFwMgr* g_manager = nullptr;
INetFwPolicy* g_policy = nullptr;

class Bstr {
 public:
  explicit Bstr(const wstring16& text) : value_(SysAllocString(WinText(text))) {}
  ~Bstr() { SysFreeString(value_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR get() const { return value_; }

 private:
  BSTR value_;
};

template <class T>
void ReleaseInterface(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

INetFwProfile* Profile(void* p) { return static_cast<INetFwProfile*>(p); }

wstring16 AnsiToWide(std::string_view text) {
  String wide;
  wide.AssignNarrowToWide(text, kCodePageAnsi);
  return wide.wstr();
}

// The listed entry for a path: 0 and the entry (null when not listed), or
// an error code.
int FindApplication(INetFwProfile* profile, const Bstr& path, INetFwAuthorizedApplication** found) {
  *found = nullptr;
  INetFwAuthorizedApplications* list = nullptr;
  if (FAILED(profile->get_AuthorizedApplications(&list)) || !list) return kFirewallNoApplications;
  list->Item(path.get(), found);
  list->Release();
  return 0;
}

}  // namespace

int FirewallExceptions::Connect() {
  if (profile_) return 0;
  if (!g_manager && FAILED(CoCreateInstance(__uuidof(NetFwMgr), nullptr, CLSCTX_INPROC_SERVER, __uuidof(INetFwMgr),
                                            reinterpret_cast<void**>(&g_manager)))) {
    g_manager = nullptr;
    return kFirewallNoManager;
  }
  if (!g_policy && FAILED(g_manager->get_LocalPolicy(&g_policy))) {
    g_policy = nullptr;
    return kFirewallNoPolicy;
  }
  INetFwProfile* profile = nullptr;
  if (FAILED(g_policy->get_CurrentProfile(&profile)) || !profile) return kFirewallNoProfile;
  profile_ = profile;
  return 0;
}

void FirewallExceptions::Release() {
  INetFwProfile* p = Profile(profile_);
  ReleaseInterface(p);
  profile_ = nullptr;
}

int FirewallExceptions::AddApplication(std::string_view path, std::string_view name) {
  if (!profile_) return kFirewallNotConnected;
  if (path.empty() || name.empty()) return kFirewallMissingArgument;
  Bstr image(ToWide(path));
  INetFwAuthorizedApplication* existing = nullptr;
  if (int error = FindApplication(Profile(profile_), image, &existing)) return error;
  if (existing) {
    VARIANT_BOOL enabled = VARIANT_FALSE;
    HRESULT hr = existing->get_Enabled(&enabled);
    existing->Release();
    if (FAILED(hr)) return kFirewallNoEnabledState;
    if (enabled != VARIANT_FALSE) return 0;
  }
  INetFwAuthorizedApplication* entry = nullptr;
  if (FAILED(CoCreateInstance(__uuidof(NetFwAuthorizedApplication), nullptr, CLSCTX_INPROC_SERVER,
                              __uuidof(INetFwAuthorizedApplication), reinterpret_cast<void**>(&entry)))) {
    return kFirewallNoApplicationObject;
  }
  int result = 0;
  Bstr display(AnsiToWide(name));
  INetFwAuthorizedApplications* list = nullptr;
  if (FAILED(entry->put_ProcessImageFileName(image.get()))) {
    result = kFirewallImageNameFailed;
  } else if (FAILED(entry->put_Name(display.get()))) {
    result = kFirewallNameFailed;
  } else if (FAILED(Profile(profile_)->get_AuthorizedApplications(&list)) || !list) {
    result = kFirewallNoApplications;
  } else if (FAILED(list->Add(entry))) {
    result = kFirewallAddFailed;
  }
  ReleaseInterface(list);
  entry->Release();
  return result;
}

int FirewallExceptions::RemoveApplication(std::string_view path) {
  if (!profile_) return kFirewallNotConnected;
  if (path.empty()) return kFirewallMissingArgument;
  Bstr image(ToWide(path));
  INetFwAuthorizedApplication* existing = nullptr;
  if (int error = FindApplication(Profile(profile_), image, &existing)) return error;
  if (!existing) return 0;
  VARIANT_BOOL enabled = VARIANT_FALSE;
  HRESULT hr = existing->get_Enabled(&enabled);
  existing->Release();
  if (FAILED(hr)) return kFirewallNoEnabledState;
  if (enabled == VARIANT_FALSE) return 0;
  INetFwAuthorizedApplications* list = nullptr;
  if (FAILED(Profile(profile_)->get_AuthorizedApplications(&list)) || !list) return kFirewallNoApplications;
  int result = FAILED(list->Remove(image.get())) ? kFirewallRemoveFailed : 0;
  list->Release();
  return result;
}

}  // namespace orv
