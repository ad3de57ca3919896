// Shell links through IShellLinkW and IPersistFile; shell verbs through
// ShellExecuteExW.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include "support/file.h"
#include "support/ole_win.h"
#include "support/path.h"
#include "support/shell_link.h"
#include "support/win_text.h"

namespace orv {

namespace {

template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() {
    if (p_) p_->Release();
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  T* operator->() const { return p_; }
  T** Out() { return &p_; }
  void** OutVoid() { return reinterpret_cast<void**>(&p_); }

 private:
  T* p_ = nullptr;
};

// A failed COM call as the system's last error: its Win32 code when it
// carries one, else the HRESULT itself.
bool FailWith(HRESULT hr) {
  DWORD error = HRESULT_FACILITY(hr) == FACILITY_WIN32 ? HRESULT_CODE(hr) : static_cast<DWORD>(hr);
  SetLastError(error ? error : ERROR_GEN_FAILURE);
  return false;
}

}  // namespace

bool CreateShellLink(wstring16_view link_path, wstring16_view target, wstring16_view arguments,
                     wstring16_view working_folder, wstring16_view icon, uint32_t options) {
  wstring16 t(target), a(arguments), i(icon);
  wstring16 work = LinkWorkingFolder(working_folder);
  if (!LinkTextTooLong(t, a, work, i).empty()) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  UseOle();
  ComPtr<IShellLinkW> link;
  HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.OutVoid());
  if (FAILED(hr)) return FailWith(hr);
  if (FAILED(hr = link->SetPath(WinText(t)))) return FailWith(hr);
  // An empty icon leaves the icon to the target, which the shell shows anyway.
  if (FAILED(hr = link->SetIconLocation(WinText(i.empty() ? t : i), 0))) return FailWith(hr);
  if (!a.empty() && FAILED(hr = link->SetArguments(WinText(a)))) return FailWith(hr);
  if (FAILED(hr = link->SetShowCmd(LinkShowCommand(options)))) return FailWith(hr);
  if (!work.empty() && FAILED(hr = link->SetWorkingDirectory(WinText(work)))) return FailWith(hr);

  wstring16 file = LinkFilePath(link_path);
  wstring16 parent = DirectoryPart(file);
  if (!parent.empty() && !CreateDirectories(parent)) return false;
  ComPtr<IPersistFile> persist;
  if (FAILED(hr = link->QueryInterface(IID_IPersistFile, persist.OutVoid()))) return FailWith(hr);
  if (FAILED(hr = persist->Save(WinText(ExtendedPath(file)), TRUE))) return FailWith(hr);
  SetLastError(0);
  return true;
}

bool ReadShellLink(wstring16_view link_path, ShellLinkContents& out) {
  UseOle();
  ComPtr<IShellLinkW> link;
  HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.OutVoid());
  if (FAILED(hr)) return FailWith(hr);
  ComPtr<IPersistFile> persist;
  if (FAILED(hr = link->QueryInterface(IID_IPersistFile, persist.OutVoid()))) return FailWith(hr);
  wstring16 file(link_path);
  if (FAILED(hr = persist->Load(WinText(file), STGM_READ))) return FailWith(hr);
  wchar_t buffer[32768];
  auto text = [&](HRESULT got) {
    return SUCCEEDED(got) ? wstring16(reinterpret_cast<const char16_t*>(buffer)) : wstring16();
  };
  buffer[0] = 0;
  out.target = text(link->GetPath(buffer, 32768, nullptr, SLGP_RAWPATH));
  buffer[0] = 0;
  out.arguments = text(link->GetArguments(buffer, 32768));
  buffer[0] = 0;
  out.working_folder = text(link->GetWorkingDirectory(buffer, 32768));
  buffer[0] = 0;
  int index = 0;
  out.icon = text(link->GetIconLocation(buffer, 32768, &index));
  out.icon_index = index;
  int show = 0;
  link->GetShowCmd(&show);
  out.show_command = show;
  return true;
}

bool ExecuteShellVerb(wstring16_view file, wstring16_view verb) {
  wstring16 f(file), v(verb);
  // The verb may be carried out by a shell extension, a COM object.
  UseOle();
  auto run = [&](const wstring16& which) {
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof(info);
    // No box of the shell's own: a verb the system lacks must not stop a
    // silent run; the caller logs the failure.
    info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    info.lpVerb = WinText(which);
    info.lpFile = WinText(f);
    info.nShow = SW_SHOWNORMAL;
    BOOL ok = ShellExecuteExW(&info);
    if (ok && reinterpret_cast<INT_PTR>(info.hInstApp) > 32) return true;
    if (ok || GetLastError() == 0) SetLastError(ERROR_NO_ASSOCIATION);
    return false;
  };
  if (run(v)) return true;
  if (v == u"open" && GetLastError() == ERROR_ACCESS_DENIED) return run(u"runas");
  return false;
}

}  // namespace orv
