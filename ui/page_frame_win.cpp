/*
 * Runs the pages as modal dialogs and dresses them with captions, pictures and shared message
 * handling. A picture starts as a resource, is loaded once for the run, and is then either
 * stretched over a picture control by a replaced window procedure or resampled into a bitmap for a
 * button. Window properties on the controls carry the state between calls: they keep a repeated
 * layout from hooking a control twice and tell a DPI change which buttons to redo. Outside the
 * pages the same pictures are reached through the two functions that InstallPagePictures
 * registers.
 */
#include "ui/page_frame.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "archive/install_state.h"
#include "support/win_text.h"
#include "ui/dpi_win.h"
#include "ui/message_box.h"
#include "ui/progress.h"
#include "ui/resources/resource_ids.h"
#include "ui/stored_picture.h"

namespace orv {

namespace {

// A picture in the stored form of the engine's resources, as a DIB section.
HBITMAP StoredPicture(HMODULE module, int resource) {
  // Answers null when the resource is missing, cannot be unpacked or gets no bitmap.
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(resource), RT_RCDATA);
  HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
  const void* bytes = loaded ? LockResource(loaded) : nullptr;
  if (!bytes) return nullptr;
  String dib;
  PackedDib d = UnpackPicture(static_cast<const uint8_t*>(bytes), SizeofResource(module, found), dib);
  if (!d.ok) return nullptr;
  void* bits = nullptr;
  HBITMAP picture =
      CreateDIBSection(nullptr, reinterpret_cast<const BITMAPINFO*>(dib.bytes()), DIB_RGB_COLORS, &bits, nullptr, 0);
  // CreateDIBSection takes only the format from the unpacked bytes and allocates its own pixel
  // memory, so the pixels have to be copied over.
  if (picture) std::memcpy(bits, dib.bytes() + d.pixel_offset, d.pixel_bytes);
  return picture;
}

// Pictures live for the whole run: loaded on first use, never released. A
// bitmap resource of the picture's number comes first.
HBITMAP LoadedPicture(int resource) {
  static std::map<int, HBITMAP> loaded;
  auto found = loaded.find(resource);
  if (found != loaded.end()) return found->second;
  HMODULE module = GetModuleHandleW(nullptr);
  // LR_CREATEDIBSECTION keeps the pixels readable in memory; ScaledButtonPicture needs that and
  // turns down a bitmap without it.
  HBITMAP picture = FindResourceW(module, MAKEINTRESOURCEW(resource), RT_BITMAP)
                        ? static_cast<HBITMAP>(LoadImageW(module, MAKEINTRESOURCEW(resource), IMAGE_BITMAP, 0, 0,
                                                          LR_CREATEDIBSECTION))
                        : StoredPicture(module, resource);
  // A failed load is stored as null too, so it is not tried again.
  loaded[resource] = picture;
  return picture;
}

// A button picture resampled to w x h: every target pixel is the average of
// its source area, weighted by the picture's alpha, over the button colour.
HBITMAP ScaledButtonPicture(int resource, int w, int h) {
  // One size is kept per picture, the last one made; another size, as after a DPI change, is
  // resampled and takes its place. Callers share the handle and must not delete it.
  static std::map<int, std::pair<SIZE, HBITMAP>> cache;
  auto found = cache.find(resource);
  if (found != cache.end() && found->second.first.cx == w && found->second.first.cy == h) return found->second.second;
  HBITMAP source = LoadedPicture(resource);
  if (!source || w <= 0 || h <= 0) return nullptr;
  DIBSECTION dib = {};
  // GetObjectW fills a whole DIBSECTION only for a DIB section. The 32 bits are needed because the
  // fourth byte of each pixel is read as its alpha.
  if (GetObjectW(source, sizeof dib, &dib) != sizeof dib || dib.dsBm.bmBitsPixel != 32 || !dib.dsBm.bmBits) {
    return nullptr;
  }
  int sw = dib.dsBm.bmWidth, sh = dib.dsBm.bmHeight;
  const uint8_t* src = static_cast<const uint8_t*>(dib.dsBm.bmBits);
  bool bottom_up = dib.dsBmih.biHeight > 0;
  COLORREF face = GetSysColor(COLOR_BTNFACE);
  int fr = GetRValue(face), fg = GetGValue(face), fb = GetBValue(face);

  BITMAPINFO info = {};
  // The negative height makes the target top-down, so row y starts at y * row_bytes.
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP scaled = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!scaled) return nullptr;
  // DIB rows are padded to a multiple of four bytes: a width of 10 needs 30 bytes and takes 32.
  int row_bytes = (w * 3 + 3) & ~3;
  uint8_t* out = static_cast<uint8_t*>(bits);
  for (int y = 0; y < h; ++y) {
    // Target row y averages the source rows from y0 up to, but not including, y1; columns work
    // alike. Shrinking 16 to 10, target 3 takes sources 4 and 5. Enlarging 16 to 20, target 1
    // would get the empty range 0 to 0, so max widens it to source 0; this also keeps n above zero
    // for the divisions below.
    int y0 = y * sh / h, y1 = std::max(y0 + 1, (y + 1) * sh / h);
    for (int x = 0; x < w; ++x) {
      int x0 = x * sw / w, x1 = std::max(x0 + 1, (x + 1) * sw / w);
      uint64_t r = 0, g = 0, b = 0, a = 0, n = 0;
      for (int sy = y0; sy < y1; ++sy) {
        const uint8_t* row = src + static_cast<size_t>(bottom_up ? sh - 1 - sy : sy) * dib.dsBm.bmWidthBytes;
        for (int sx = x0; sx < x1; ++sx) {
          const uint8_t* p = row + sx * 4;
          b += p[0] * p[3];
          g += p[1] * p[3];
          r += p[2] * p[3];
          a += p[3];
          ++n;
        }
      }
      uint8_t* q = out + static_cast<size_t>(y) * row_bytes + x * 3;
      // Premultiplied sums over the area, then the button colour for the rest.
      uint64_t rest = 255 * n - a;
      // An opaque pixel of value 200 and a clear one over a button colour of 240 give n = 2, a =
      // 255 and rest = 255, so the result is (200 * 255 + 240 * 255) / 510 = 220.
      q[0] = static_cast<uint8_t>((b + fb * rest) / (255 * n));
      q[1] = static_cast<uint8_t>((g + fg * rest) / (255 * n));
      q[2] = static_cast<uint8_t>((r + fr * rest) / (255 * n));
    }
  }
  cache[resource] = {SIZE{w, h}, scaled};
  return scaled;
}

void* ButtonPicture(int resource, int width, int height) { return ScaledButtonPicture(resource, width, height); }

constexpr wchar_t kPictureProperty[] = L"OrvantaPicture";
// Holds the control's former window procedure and doubles as the mark that the control is already
// hooked.
constexpr wchar_t kOriginalProcProperty[] = L"OrvantaPictureProc";

// The picture controls paint their picture stretched to the whole control.
LRESULT CALLBACK PictureControlProc(HWND control, UINT message, WPARAM wparam, LPARAM lparam) {
  // Read before the switch, because WM_NCDESTROY removes the property and the message must still
  // be passed on.
  auto original = reinterpret_cast<WNDPROC>(GetPropW(control, kOriginalProcProperty));
  switch (message) {
    case WM_ERASEBKGND:
      // Reports the background as erased so that it does not flash up before the picture is drawn
      // over it.
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(control, &ps);
      auto picture = static_cast<HBITMAP>(GetPropW(control, kPictureProperty));
      BITMAP bm = {};
      RECT r;
      GetClientRect(control, &r);
      if (picture && GetObjectW(picture, sizeof bm, &bm)) {
        HDC memory = CreateCompatibleDC(dc);
        HGDIOBJ old = SelectObject(memory, picture);
        SetStretchBltMode(dc, HALFTONE);
        // Windows requires the brush origin to be set again after a switch to HALFTONE, or the
        // brush may be misaligned.
        SetBrushOrgEx(dc, 0, 0, nullptr);
        StretchBlt(dc, 0, 0, r.right, r.bottom, memory, 0, 0, bm.bmWidth, bm.bmHeight, SRCCOPY);
        // The bitmap is shared and outlives this paint, so it is selected out again before the
        // memory DC is deleted.
        SelectObject(memory, old);
        DeleteDC(memory);
      }
      EndPaint(control, &ps);
      return 0;
    }
    case WM_NCDESTROY:
      // Properties have to be removed before their window is gone, and this is the last message
      // the control gets.
      RemovePropW(control, kPictureProperty);
      RemovePropW(control, kOriginalProcProperty);
      SetWindowLongPtrW(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original));
      break;
  }
  return CallWindowProcW(original, control, message, wparam, lparam);
}

void AttachPicture(HWND control, int resource) {
  // Hooking a control twice would store PictureControlProc as its own original, and
  // CallWindowProcW would then call it without end.
  if (!control || GetPropW(control, kOriginalProcProperty)) return;
  // A picture that cannot be loaded leaves its control unpainted.
  SetPropW(control, kPictureProperty, LoadedPicture(resource));
  SetPropW(control, kOriginalProcProperty,
           reinterpret_cast<HANDLE>(SetWindowLongPtrW(control, GWLP_WNDPROC,
                                                      reinterpret_cast<LONG_PTR>(PictureControlProc))));
  InvalidateRect(control, nullptr, TRUE);
}

// Setting 1 gives a sunken edge, 2 a thin border, and other values leave the control as the
// template made it.
void ApplySidePictureFrame(HWND control) {
  uint8_t frame = State().settings.side_picture_frame;
  if (frame == 1) {
    SetWindowLongPtrW(control, GWL_EXSTYLE, GetWindowLongPtrW(control, GWL_EXSTYLE) | WS_EX_CLIENTEDGE);
  } else if (frame == 2) {
    SetWindowLongPtrW(control, GWL_STYLE, GetWindowLongPtrW(control, GWL_STYLE) | WS_BORDER);
  } else {
    return;
  }
  // Windows keeps using the old frame until SWP_FRAMECHANGED makes it work the frame out anew; the
  // other flags leave position, size and order alone.
  SetWindowPos(control, nullptr, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void DecorateLayout(HWND window, int layout) {
  if (layout == 1) {
    HWND side = GetDlgItem(window, IDC_SIDE_PICTURE);
    // Has to be tested before AttachPicture sets the property, so that the frame is added only on
    // the first pass.
    if (side && !GetPropW(side, kOriginalProcProperty)) ApplySidePictureFrame(side);
    AttachPicture(side, IDB_SIDE_PICTURE);
  } else if (layout == 2) {
    AttachPicture(GetDlgItem(window, IDC_BAND_PICTURE), IDB_BAND_PICTURE);
  }
}

constexpr wchar_t kButtonPictureProperty[] = L"OrvantaButtonPicture";

void SetButtonPicture(HWND page, int id, int picture) {
  HWND button = GetDlgItem(page, id);
  if (!button) return;
  RECT ten = {0, 0, 10, 10};
  // The picture is ten dialog units square; after this call right and bottom hold its size in
  // pixels for this page.
  DialogUnitsToPixels(page, &ten);
  HBITMAP bitmap = ScaledButtonPicture(picture, ten.right, ten.bottom);
  if (!bitmap) return;  // the button keeps its text alone
  SendMessageW(button, BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap));
  // The picture's number is kept, not its bitmap, so that RefreshButtonPicture can make it again
  // at another size.
  SetPropW(button, kButtonPictureProperty, reinterpret_cast<HANDLE>(static_cast<INT_PTR>(picture)));
}

BOOL CALLBACK RefreshButtonPicture(HWND child, LPARAM page) {
  // A child without the property yields 0 and is passed over, so 0 cannot serve as a picture
  // number here. Answering TRUE keeps the enumeration going.
  if (int picture = static_cast<int>(reinterpret_cast<INT_PTR>(GetPropW(child, kButtonPictureProperty)))) {
    SetButtonPicture(reinterpret_cast<HWND>(page), GetDlgCtrlID(child), picture);
  }
  return TRUE;
}

// The progress window's decorations: its layout, or (-1) its Cancel picture.
void DecorateProgress(void* window, int layout) {
  HWND w = static_cast<HWND>(window);
  if (layout == -1) {
    SetButtonPicture(w, IDC_CANCEL_BUTTON, IDB_BUTTON_CANCEL);
    return;
  }
  DecorateLayout(w, layout);
}

}  // namespace

wstring16 PageTemplateName(const wchar16* page_name, int layout) {
  wstring16 name(page_name);
  if (layout == 0) name += u"2";
  else if (layout != 1) name += u"3";
  return name;
}

INT_PTR RunPageDialog(const wchar16* page_name, int layout, HWND owner, DLGPROC proc, LPARAM param) {
  wstring16 name = PageTemplateName(page_name, layout);
  HINSTANCE instance = GetModuleHandleW(nullptr);
  if (FindResourceW(instance, WinText(name), reinterpret_cast<LPCWSTR>(RT_DIALOG))) {
    INT_PTR result = DialogBoxParamW(instance, WinText(name), owner, proc, param);
    // A result of -1 counts as a failure to run, so a page must not end itself with -1: it would
    // be run a second time by the narrow call below.
    if (result != -1) return result;
  }
  std::string narrow = ToNarrow(name);
  return DialogBoxParamA(instance, narrow.c_str(), owner, proc, param);
}

void CentreWindow(HWND window) {
  RECT r;
  GetWindowRect(window, &r);
  int screen_w = GetSystemMetrics(SM_CXSCREEN), screen_h = GetSystemMetrics(SM_CYSCREEN);
  // A window larger than the screen is cut to the screen's size: 1200 wide on 1024 becomes 1024 at
  // x = 0, while 600 wide stays 600 at x = 212.
  int w = std::min<int>(r.right - r.left, screen_w), h = std::min<int>(r.bottom - r.top, screen_h);
  int x = std::max(0, (screen_w - w) / 2), y = std::max(0, (screen_h - h) / 2);
  MoveWindow(window, x, y, w, h, TRUE);
}

void PreparePage(HWND page, bool keep_close) {
  if (!keep_close) EnableMenuItem(GetSystemMenu(page, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
  if (ProductFlag(Pf::kInstallerIcons)) ApplyInstallerIcons(page);
  CentreWindow(page);
}

void ApplyLayout(HWND page, int layout, const wstring16& page_caption, const wstring16& setup_caption,
                 const wstring16& header_title) {
  // An empty page caption leaves the window's caption as it is, even in layout 2, where the setup
  // caption would be shown.
  if (!page_caption.empty()) SetWindowTextW(page, WinText(layout == 2 ? setup_caption : page_caption));
  DecorateLayout(page, layout);
  if (layout == 2) {
    SetDlgItemTextW(page, IDC_BAND_LINE1, WinText(header_title));
    SetDlgItemTextW(page, IDC_BAND_LINE2, WinText(page_caption));
  }
  InvalidateRect(page, nullptr, TRUE);
}

void SetItemMessage(HWND page, int id, int message_number) {
  SetDlgItemTextW(page, id, WinText(Message(message_number)));
}

void SetButton(HWND page, int id, const wstring16& text, int picture) {
  HWND button = GetDlgItem(page, id);
  if (!button) return;
  if (ProductFlag2(Pf2::kButtonPictures)) {
    SetWindowTextW(button, WinText(u" " + text));
    SetButtonPicture(page, id, picture);
  } else {
    SetWindowTextW(button, WinText(text));
  }
}

void SetButtonMessage(HWND page, int id, int message_number, int picture) {
  SetButton(page, id, Message(message_number), picture);
}

wstring16 ItemText(HWND page, int id) {
  HWND item = GetDlgItem(page, id);
  int n = item ? GetWindowTextLengthW(item) : 0;
  wstring16 text(static_cast<size_t>(n > 0 ? n : 0), u'\0');
  if (n > 0) {
    // The count n + 1 includes the terminating null. The length asked for beforehand may be larger
    // than the real one, so the text is cut to what was copied.
    int got = GetWindowTextW(item, WinTextMut(text), n + 1);
    text.resize(static_cast<size_t>(got > 0 ? got : 0));
  }
  return text;
}

INT_PTR AnswerDpiChange(HWND page, WPARAM wparam, LPARAM lparam) {
  // The page is rescaled first, so that the button pictures are then sized for the new layout.
  RescaleForDpi(page, wparam, lparam);
  EnumChildWindows(page, RefreshButtonPicture, reinterpret_cast<LPARAM>(page));
  // A dialog procedure gives its real answer through DWLP_MSGRESULT; TRUE only says that the
  // message was handled.
  SetWindowLongPtrW(page, DWLP_MSGRESULT, 0);
  return TRUE;
}

INT_PTR CommonPageMessage(HWND page, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_DPICHANGED:
      return AnswerDpiChange(page, wparam, lparam);
    case WM_COMMAND:
      if (LOWORD(wparam) == IDC_NEXT || LOWORD(wparam) == IDC_CANCEL_BUTTON) {
        EndDialog(page, LOWORD(wparam));
        return TRUE;
      }
      return FALSE;
    case WM_CTLCOLORSTATIC: {
      int id = GetDlgCtrlID(reinterpret_cast<HWND>(lparam));
      if (id != IDC_BAND_LINE1 && id != IDC_BAND_LINE2) return FALSE;
      HDC dc = reinterpret_cast<HDC>(wparam);
      SetTextColor(dc, RGB(0, 0, 0));
      SetBkMode(dc, TRANSPARENT);
      // For this message the brush itself is the return value, without DWLP_MSGRESULT. The null
      // brush paints no background, so the band picture stays visible behind the text.
      return reinterpret_cast<INT_PTR>(GetStockObject(NULL_BRUSH));
    }
    default:
      return FALSE;
  }
}

void InstallPagePictures() {
  SetLayoutDecorator(&DecorateProgress);
  SetButtonPictureProvider(&ButtonPicture);
}

}  // namespace orv
