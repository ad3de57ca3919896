#include <windows.h>

#include "support/os_info.h"

namespace orv {
namespace {

using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOEXW*);
using GetProductInfoFn = BOOL(WINAPI*)(DWORD, DWORD, DWORD, DWORD, DWORD*);
using GetNativeSystemInfoFn = void(WINAPI*)(SYSTEM_INFO*);

template <typename Fn> Fn Lookup(const wchar_t* module, const char* name) {
  // Both modules are loaded into every process; nothing is loaded here.
  HMODULE m = GetModuleHandleW(module);
  return m ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(m, name))) : nullptr;
}

// The extended version information. The ntdll call tells the truth; the
// kernel32 one reports Windows 8 to any program whose manifest does not list
// the newer systems, which would misname and misclassify them.
bool QueryVersion(OSVERSIONINFOEXW& v) {
  ZeroMemory(&v, sizeof v);
  v.dwOSVersionInfoSize = sizeof v;
  if (auto rtl = Lookup<RtlGetVersionFn>(L"ntdll.dll", "RtlGetVersion"); rtl && rtl(&v) == 0) return true;
  ZeroMemory(&v, sizeof v);
  v.dwOSVersionInfoSize = sizeof v;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  if (GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&v))) return true;
  // The basic query fills major, minor, build, platform and service pack.
  ZeroMemory(&v, sizeof v);
  v.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
  return GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&v)) != 0;
#pragma GCC diagnostic pop
}

}  // namespace

SystemFacts GatherSystemFacts() {
  SystemFacts f;
  OSVERSIONINFOEXW v;
  if (QueryVersion(v)) {
    f.major = v.dwMajorVersion;
    f.minor = v.dwMinorVersion;
    f.platform = v.dwPlatformId;
    // On the 9x platform the high word of the build holds the version.
    f.build = v.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS ? (v.dwBuildNumber & 0xFFFF) : v.dwBuildNumber;
    f.service_pack = ToNarrow(wstring16_view(reinterpret_cast<const char16_t*>(v.szCSDVersion)));
    if (v.dwOSVersionInfoSize == sizeof(OSVERSIONINFOEXW)) {
      f.service_pack_major = v.wServicePackMajor;
      f.service_pack_minor = v.wServicePackMinor;
      f.suite_mask = v.wSuiteMask;
      f.product_type = v.wProductType;
    }
  }
  if (f.is_nt() && f.major >= 6) {
    if (auto gpi = Lookup<GetProductInfoFn>(L"kernel32.dll", "GetProductInfo")) {
      DWORD type = 0;
      if (gpi(f.major, f.minor, f.service_pack_major, f.service_pack_minor, &type)) f.product_info = type;
    }
  }
  if (f.major >= 5) {
    if (auto gnsi = Lookup<GetNativeSystemInfoFn>(L"kernel32.dll", "GetNativeSystemInfo")) {
      SYSTEM_INFO si = {};
      gnsi(&si);
      f.is_64bit = si.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64 ||
                   si.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_IA64;
    }
  }
  f.media_center = GetSystemMetrics(SM_MEDIACENTER) != 0;
  f.starter = GetSystemMetrics(SM_STARTER) != 0;
  f.tablet_pc = GetSystemMetrics(SM_TABLETPC) != 0;
  f.server_r2 = GetSystemMetrics(SM_SERVERR2) != 0;
  return f;
}

}  // namespace orv
