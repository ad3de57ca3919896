// A COM server of the tests' own: its registration entry points write and
// remove the keys of one class, as a real in-process server's would. A copy
// whose file name contains "fail" refuses to register (SELFREG_E_CLASS), so
// that the installer's handling of a failed registration can be seen.
#include <windows.h>

#include <string>

namespace {

constexpr wchar_t kClassKey[] = L"CLSID\\{6F1A0C2E-3B7D-4E59-9A21-0C5D7E8B4F13}";
constexpr HRESULT kClassFailure = 0x80040201;  // SELFREG_E_CLASS

HMODULE g_module = nullptr;

std::wstring ModulePath() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(g_module, path, MAX_PATH);
  return path;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) g_module = instance;
  return TRUE;
}

extern "C" __declspec(dllexport) HRESULT WINAPI DllRegisterServer() {
  std::wstring path = ModulePath();
  std::wstring lower = path;
  for (wchar_t& c : lower) c = static_cast<wchar_t>(towlower(c));
  if (lower.find(L"fail") != std::wstring::npos) return kClassFailure;
  HKEY key = nullptr;
  std::wstring server = std::wstring(kClassKey) + L"\\InprocServer32";
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, server.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return kClassFailure;
  RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                 static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return S_OK;
}

extern "C" __declspec(dllexport) HRESULT WINAPI DllUnregisterServer() {
  LONG r = RegDeleteTreeW(HKEY_CLASSES_ROOT, kClassKey);
  return r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND ? S_OK : kClassFailure;
}
