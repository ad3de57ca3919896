// A window that moves to a screen of another scale is laid out again: the
// system's WM_DPICHANGED is sent by hand here (Wine has one scale for all
// screens and never sends it).
#include <windows.h>

#include <gtest/gtest.h>

#include "ui/dpi_win.h"

namespace orv {
namespace {

RECT ChildRect(HWND window, HWND child) {
  RECT r;
  GetWindowRect(child, &r);
  MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

LONG FontHeight(HWND control) {
  LOGFONTW lf = {};
  GetObjectW(reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)), sizeof lf, &lf);
  return lf.lfHeight;
}

TEST(RescaleForDpi, ChildrenFontAndFrameFollowTheNewScale) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  HWND window = CreateWindowExW(0, L"Static", L"", WS_POPUP, 0, 0, 300, 200, nullptr, nullptr, instance, nullptr);
  ASSERT_NE(window, nullptr);
  HFONT font = CreateFontW(-13, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, L"Tahoma");
  SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  HWND label = CreateWindowExW(0, L"Static", L"Label", WS_CHILD | WS_VISIBLE, 10, 20, 100, 16, window, nullptr,
                               instance, nullptr);
  HWND button = CreateWindowExW(0, L"Button", L"OK", WS_CHILD | WS_VISIBLE, 110, 20, 75, 23, window, nullptr,
                                instance, nullptr);
  SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);

  int dpi = WindowDpi(window);
  ASSERT_EQ(dpi, 96);  // the test prefix's scale
  RECT suggested = {40, 30, 640, 430};
  RescaleForDpi(window, MAKEWPARAM(2 * dpi, 2 * dpi), reinterpret_cast<LPARAM>(&suggested));
  RECT frame;
  GetWindowRect(window, &frame);
  EXPECT_EQ(frame.left, 40);
  EXPECT_EQ(frame.right - frame.left, 600);
  EXPECT_EQ(frame.bottom - frame.top, 400);
  RECT l = ChildRect(window, label), b = ChildRect(window, button);
  EXPECT_EQ(l.left, 20);
  EXPECT_EQ(l.top, 40);
  EXPECT_EQ(l.right, 220);  // and the label still ends where the button starts
  EXPECT_EQ(b.left, 220);
  EXPECT_EQ(b.bottom - b.top, 46);
  EXPECT_EQ(FontHeight(label), -26);
  EXPECT_EQ(FontHeight(button), -26);
  EXPECT_EQ(FontHeight(window), -13);  // the window's own font is left as made

  // Back on the first screen: the layout it was made with, from the font it
  // was made with.
  RescaleForDpi(window, MAKEWPARAM(dpi, dpi), 0);
  l = ChildRect(window, label);
  EXPECT_EQ(l.left, 10);
  EXPECT_EQ(l.right, 110);
  EXPECT_EQ(FontHeight(label), -13);
  DestroyWindow(window);
  DeleteObject(font);
}

}  // namespace
}  // namespace orv
