// Test helper of the Windows tests of the user interface: runs code that
// shows a message box on the calling thread while a watcher thread finds the
// box, reads it and presses a button.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace orv::ui_test {

struct SeenButton {
  bool exists = false;
  std::wstring caption;
  RECT rect = {};
  int text_width = 0;
};

struct SeenBox {
  bool appeared = false;
  std::wstring caption;
  std::wstring text;  // the box's message (control 0xFFFF)
  SeenButton buttons[8];  // by id (IDOK 1 ... IDNO 7)
  int client_width = 0;
};

inline SeenButton ReadButton(HWND box, int id) {
  SeenButton b;
  HWND button = GetDlgItem(box, id);
  if (!button) return b;
  b.exists = true;
  wchar_t text[256] = {};
  GetWindowTextW(button, text, 256);
  b.caption = text;
  GetWindowRect(button, &b.rect);
  MapWindowPoints(nullptr, box, reinterpret_cast<POINT*>(&b.rect), 2);
  HDC dc = GetDC(button);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(button, WM_GETFONT, 0, 0)));
  SIZE extent = {};
  GetTextExtentPoint32W(dc, text, lstrlenW(text), &extent);
  SelectObject(dc, old);
  ReleaseDC(button, dc);
  b.text_width = extent.cx;
  return b;
}

// Runs show() on this thread while a watcher waits (up to 5 s) for a box of
// this process, reads it and presses the button. seen.appeared is false when
// no box came.
inline SeenBox WatchBox(const std::function<void()>& show, int answer) {
  SeenBox seen;
  std::atomic<bool> done{false};
  DWORD pid = GetCurrentProcessId();
  std::thread watcher([&] {
    for (int i = 0; i < 100 && !done; ++i) {
      HWND box = nullptr;
      while ((box = FindWindowExW(nullptr, box, L"#32770", nullptr))) {
        DWORD owner = 0;
        GetWindowThreadProcessId(box, &owner);
        if (owner == pid && IsWindowVisible(box)) break;
      }
      if (box) {
        Sleep(100);  // let the box finish its set-up
        seen.appeared = true;
        wchar_t caption[256] = {};
        GetWindowTextW(box, caption, 256);
        seen.caption = caption;
        wchar_t text[2048] = {};
        GetDlgItemTextW(box, 0xFFFF, text, 2048);
        seen.text = text;
        for (int id = 1; id < 8; ++id) seen.buttons[id] = ReadButton(box, id);
        RECT client;
        GetClientRect(box, &client);
        seen.client_width = client.right;
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(answer, BN_CLICKED), 0);
        return;
      }
      Sleep(50);
    }
  });
  show();
  done = true;
  watcher.join();
  return seen;
}

}  // namespace orv::ui_test
