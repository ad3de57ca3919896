#include "ui/background_window.h"

#include <windows.h>

#include <algorithm>
#include <map>
#include <vector>

#include "archive/install_state.h"
#include "archive/settings.h"
#include "support/file.h"
#include "support/win_text.h"
#include "ui/dpi.h"
#include "ui/dpi_win.h"
#include "ui/message_box.h"
#include "ui/ui_state.h"

namespace orv {

namespace {

constexpr wchar_t kClassName[] = L"RAZ Window Class";
// 67,108,864 bytes, which also fits the 32-bit length that ReadFile takes.
constexpr size_t kMaxPictureFile = 64u << 20;

BackgroundLook g_look;
wstring16 g_fallback_title;  // message 0 when the look has no title
// Its offsets count from the start of g_look.picture, so TakeLook replaces both together.
PackedDib g_dib;             // the look's picture, checked

// --- pictures ------------------------------------------------------------------

const BITMAPINFO* DibInfo(const std::string& bytes) { return reinterpret_cast<const BITMAPINFO*>(bytes.data()); }
const void* DibPixels(const std::string& bytes, const PackedDib& dib) { return bytes.data() + dib.pixel_offset; }

// The header and colour table with the table's entries replaced.
std::vector<uint8_t> RecolouredHeader(const std::string& bytes, const PackedDib& dib, int index, bool mask) {
  std::vector<uint8_t> head(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(dib.pixel_offset));
  int entry = dib.header_bytes == 12 ? 3 : 4;
  // The table is the last thing before the pixels, so its start is counted back from them. With
  // 256 entries of 4 bytes after a 40-byte header, pixel_offset is 1,064 and the table starts at
  // 1,064 - 1,024 = 40.
  size_t table = dib.pixel_offset - static_cast<size_t>(dib.colours) * entry;
  for (int i = 0; i < dib.colours; ++i) {
    uint8_t* e = head.data() + table + static_cast<size_t>(i) * entry;
    uint8_t value;
    // The mask turns the transparent entry white and the others black. The picture form blackens
    // just the transparent entry and keeps the other colours.
    if (mask) value = i == index ? 0xFF : 0x00;
    else if (i == index) value = 0x00;
    else continue;
    // The fourth byte of a 4-byte entry stays as it was; the entries of a core header have just
    // these three.
    e[0] = e[1] = e[2] = value;
  }
  return head;
}

// The picture stretched into r with the smooth (halftone) mode, whose
// pattern starts at the window's corner. A picture with a transparent
// colour is stretched pixel by pixel instead: its mask and its picture are
// combined bit by bit, which only exact pixels survive (smoothed edges of
// the two would combine into colours of neither).
void StretchPicture(HDC dc, const ScreenRect& r) {
  const std::string& bytes = g_look.picture;
  int w = r.right - r.left, h = r.bottom - r.top;
  if (TransparentIndexApplies(g_dib, g_look.transparent_index)) {
    SetStretchBltMode(dc, COLORONCOLOR);
    std::vector<uint8_t> mask = RecolouredHeader(bytes, g_dib, g_look.transparent_index, true);
    std::vector<uint8_t> picture = RecolouredHeader(bytes, g_dib, g_look.transparent_index, false);
    // AND with the mask: white keeps the background under transparent pixels, black clears the
    // place of the others to 0.
    StretchDIBits(dc, r.left, r.top, w, h, 0, 0, g_dib.width, g_dib.height, DibPixels(bytes, g_dib),
                  reinterpret_cast<const BITMAPINFO*>(mask.data()), DIB_RGB_COLORS, SRCAND);
    // OR with the picture: its transparent pixels are black and add nothing, the others land on
    // the zeros left by the mask. In the reverse order the mask would wipe out the picture.
    StretchDIBits(dc, r.left, r.top, w, h, 0, 0, g_dib.width, g_dib.height, DibPixels(bytes, g_dib),
                  reinterpret_cast<const BITMAPINFO*>(picture.data()), DIB_RGB_COLORS, SRCPAINT);
    return;
  }
  SetStretchBltMode(dc, HALFTONE);
  // Windows asks for the brush origin to be set again after the halftone mode is chosen, or the
  // pattern may be misaligned.
  SetBrushOrgEx(dc, 0, 0, nullptr);
  StretchDIBits(dc, r.left, r.top, w, h, 0, 0, g_dib.width, g_dib.height, DibPixels(bytes, g_dib), DibInfo(bytes),
                DIB_RGB_COLORS, SRCCOPY);
}

// Tiles keep the picture's own size at 96 DPI and grow with the DPI.
void DrawPicture(HDC dc, int cw, int ch, int dpi) {
  // A size of 0 or less turns the picture off in the tiled mode too, although tiles don't use the
  // size otherwise.
  if (!g_dib.ok || g_look.bitmap_size <= 0) return;
  if (g_look.stretch_mode == 3) {
    // The lower bound of 1 keeps the loop steps above 0; a step of 0 would never reach the edge.
    int tile_w = std::max(1, ScaleForDpi(g_dib.width, dpi)), tile_h = std::max(1, ScaleForDpi(g_dib.height, dpi));
    // The last row and column may reach past the client area, where the device context clips them.
    for (int y = 0; y < ch; y += tile_h) {
      for (int x = 0; x < cw; x += tile_w) StretchPicture(dc, {x, y, x + tile_w, y + tile_h});
    }
    return;
  }
  StretchPicture(dc, PictureArea(cw, ch, g_dib.width, g_dib.height, g_look.bitmap_size, g_look.stretch_mode));
}

// --- the gradient ------------------------------------------------------------------

using GradientFillFn = BOOL(WINAPI*)(HDC, PTRIVERTEX, ULONG, PVOID, ULONG, ULONG);

// Looks the function up on the first call and keeps the answer. Null means that the library or the
// function is missing, and the caller then draws the bands by hand.
GradientFillFn GradientFunction() {
  static GradientFillFn fn = [] {
    HMODULE module = LoadLibraryW(L"msimg32.dll");
    return module ? reinterpret_cast<GradientFillFn>(reinterpret_cast<void*>(GetProcAddress(module, "GradientFill")))
                  : nullptr;
  }();
  return fn;
}

// FillRect leaves out the right and bottom edges, so bands where one's bottom is the next one's
// top neither overlap nor leave a gap.
void FillSolid(HDC dc, const RECT& r, COLORREF color) {
  HBRUSH brush = CreateSolidBrush(color);
  FillRect(dc, &r, brush);
  DeleteObject(brush);
}

void EraseBackground(HWND window, HDC dc) {
  RECT client;
  GetClientRect(window, &client);
  if (g_look.mono_color) {
    // The top byte of a COLORREF selects palette forms of a colour, so it is cleared to get a
    // plain RGB value.
    FillSolid(dc, client, g_look.top_color & 0xFFFFFF);
  } else {
    bool drawn = false;
    if (GradientFillFn fill = GradientFunction()) {
      auto vertex = [](LONG x, LONG y, uint32_t c) {
        // Vertex channels have 16 bits, so the 8-bit values move to the high byte: 0x80 becomes
        // 0x8000. Red is the lowest byte of the colour.
        TRIVERTEX v = {x, y, static_cast<COLOR16>((c & 0xFF) << 8), static_cast<COLOR16>(((c >> 8) & 0xFF) << 8),
                       static_cast<COLOR16>(((c >> 16) & 0xFF) << 8), 0};
        return v;
      };
      TRIVERTEX v[2] = {vertex(client.left, client.top, g_look.top_color),
                        vertex(client.right, client.bottom, g_look.bottom_color)};
      // The indexes of the upper-left and lower-right corners in v.
      GRADIENT_RECT rect = {0, 1};
      drawn = fill(dc, v, 2, &rect, 1, GRADIENT_FILL_RECT_V) != FALSE;
    }
    // Reached when the function is missing and also when its call fails.
    if (!drawn) {
      for (const GradientBand& band : GradientBands(client.bottom, g_look.top_color, g_look.bottom_color)) {
        FillSolid(dc, {0, band.top, client.right, band.bottom}, band.color & 0xFFFFFF);
      }
    }
  }
  // Drawn last, so that the picture lies on top of the colours.
  DrawPicture(dc, client.right, client.bottom, WindowDpi(window));
}

// --- the texts ------------------------------------------------------------------------

int CALLBACK CountFont(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  // One match is enough, and 0 stops the enumeration. Without a match this function isn't called
  // and the flag stays false.
  return 0;
}

// The first installed face of a list; the answers are kept for the run.
wstring16 InstalledFace(const std::string& list, HDC dc) {
  static std::map<std::string, bool> installed;
  for (const std::string& name : FontFaceNames(list)) {
    auto known = installed.find(name);
    if (known == installed.end()) {
      LOGFONTW lf = {};
      // With this character set the enumeration matches the face name in any character set.
      lf.lfCharSet = DEFAULT_CHARSET;
      wstring16 face = ToWide(name);
      // Copies at most 31 characters and the ending zero, the room that lfFaceName has.
      lstrcpynW(lf.lfFaceName, WinText(face), LF_FACESIZE);
      bool found = false;
      EnumFontFamiliesExW(dc, &lf, CountFont, reinterpret_cast<LPARAM>(&found), 0);
      known = installed.emplace(name, found).first;
    }
    if (known->second) return ToWide(name);
  }
  // Also the answer for a list that holds no names.
  return u"Arial";
}

// A positive height asks for the height of the whole character cell: 26 points at 96 DPI give 26 *
// 96 / 72 = 34 pixels, rounded down. The caller has to delete the font.
HFONT MakeFont(const wstring16& face, int points, int dpi) {
  return CreateFontW(points * dpi / 72, 0, 0, 0, 900, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_TT_PRECIS,
                     CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH, WinText(face));
}

// The title and the copyright line in device pixels: the font is sized for
// the window's DPI, and so is the shadow's offset (given for 96 DPI).
void DrawBackgroundText(HDC dc, int dpi, int cw, int ch, const wstring16& text, const std::string& fonts,
                        double size, uint32_t color, int position, int shadow_at_96) {
  if (text.empty() || position == 0) return;
  std::vector<wstring16> lines = SplitTextLines(text);
  wstring16 face = InstalledFace(fonts, dc);
  int shadow = ScaleForDpi(shadow_at_96, dpi);
  int points = static_cast<int>(size);
  int m_x = cw / 200;
  // Measures with the font selected in the context at that moment, so a new font must be selected
  // before each call.
  auto widest = [&](HDC d) {
    int w = 0;
    for (const wstring16& line : lines) {
      SIZE extent = {};
      GetTextExtentPoint32W(d, WinText(line), static_cast<int>(line.size()), &extent);
      if (extent.cx > w) w = extent.cx;
    }
    return w;
  };
  HFONT font = MakeFont(face, points, dpi);
  HGDIOBJ old = SelectObject(dc, font);
  // Shrinks the font point by point until the widest line, the margin and the shadow fit the
  // window. It stops at 6 points even if the text is still too wide.
  while (points > 6 && widest(dc) + m_x + shadow >= cw) {
    // A font can't be deleted while it is selected, so the old one goes back into the context
    // first.
    SelectObject(dc, old);
    DeleteObject(font);
    font = MakeFont(face, --points, dpi);
    old = SelectObject(dc, font);
  }
  TEXTMETRICW metrics = {};
  GetTextMetricsW(dc, &metrics);
  int cell = metrics.tmHeight;
  // The font size must be final here, since the height of the whole block decides where texts at
  // the bottom start. Two lines of 20 pixels in a window 800 high start at 758, which leaves a
  // margin of 2.
  TextPlacement place = PlaceBackgroundText(cw, ch, cell * static_cast<int>(lines.size()), position, shadow);
  SetBkMode(dc, TRANSPARENT);
  int top = place.top;
  for (const wstring16& line : lines) {
    SIZE extent = {};
    GetTextExtentPoint32W(dc, WinText(line), static_cast<int>(line.size()), &extent);
    int left = BackgroundLineLeft(place, extent.cx, position);
    // The shadow comes first so that the text covers it where they overlap.
    if (shadow != 0) {
      SetTextColor(dc, RGB(0, 0, 0));
      TextOutW(dc, left + shadow, top + shadow, WinText(line), static_cast<int>(line.size()));
    }
    SetTextColor(dc, color & 0xFFFFFF);
    TextOutW(dc, left, top, WinText(line), static_cast<int>(line.size()));
    top += cell;
  }
  SelectObject(dc, old);
  DeleteObject(font);
}

void PaintTexts(HWND window) {
  PAINTSTRUCT ps;
  // BeginPaint sends the erase message when the invalid area is marked for erasing, so the
  // background is there before the texts.
  HDC dc = BeginPaint(window, &ps);
  RECT client;
  GetClientRect(window, &client);
  const wstring16& title = g_look.title.empty() ? g_fallback_title : g_look.title;
  int dpi = WindowDpi(window);
  DrawBackgroundText(dc, dpi, client.right, client.bottom, title, g_look.title_font, g_look.title_size * 26,
                     g_look.title_color, g_look.title_position, g_look.title_shadow);
  DrawBackgroundText(dc, dpi, client.right, client.bottom, g_look.copyright, g_look.copyright_font,
                     g_look.copyright_size * 16, g_look.copyright_color, g_look.copyright_pos, 0);
  EndPaint(window, &ps);
}

LRESULT CALLBACK BackgroundProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_ERASEBKGND:
      EraseBackground(window, reinterpret_cast<HDC>(wparam));
      // A value other than 0 tells Windows that the background is done.
      return 1;
    case WM_PAINT:
      PaintTexts(window);
      return 0;
    case WM_DPICHANGED:
      // Moved to a screen of another scale: a window over the work area
      // takes the rectangle the system suggests; the texts and the picture
      // are drawn again for the new DPI.
      if (!IsZoomed(window)) {
        const auto* r = reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(window, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
      }
      InvalidateRect(window, nullptr, TRUE);
      return 0;
    case WM_DESTROY:
      // The registered window may be another one by now, so it is forgotten only if it is this
      // one.
      if (BackgroundWindow() == window) SetBackgroundWindow(nullptr);
      return 0;
    default:
      // Both the wide and the narrow class use this procedure, and the default handling has to
      // match the form of the window.
      return IsWindowUnicode(window) ? DefWindowProcW(window, message, wparam, lparam)
                                     : DefWindowProcA(window, message, wparam, lparam);
  }
}

HWND CreateWide(HINSTANCE instance, const std::string& caption, const RECT& r) {
  WNDCLASSW wc = {};
  // A change of size repaints the whole window, because the gradient, the picture and the text
  // places depend on the full width and height.
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = BackgroundProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.lpszClassName = kClassName;
  static bool registered = false;
  // A second registration of the same name would fail, so success is remembered. After a failure
  // the next call tries again.
  if (!registered && !RegisterClassW(&wc)) return nullptr;
  registered = true;
  String wide;
  wide.AssignNarrowToWide(caption, 1252);
  return CreateWindowExW(0, kClassName, WinText(wide.wstr()), WS_POPUP, r.left, r.top, r.right - r.left,
                         r.bottom - r.top, nullptr, nullptr, instance, nullptr);
}

// Used when the wide form fails. It remembers its own registration and passes the caption bytes on
// unconverted.
HWND CreateNarrow(HINSTANCE instance, const std::string& caption, const RECT& r) {
  WNDCLASSA wc = {};
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = BackgroundProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  wc.lpszClassName = "RAZ Window Class";
  static bool registered = false;
  if (!registered && !RegisterClassA(&wc)) return nullptr;
  registered = true;
  return CreateWindowExA(0, "RAZ Window Class", caption.c_str(), WS_POPUP, r.left, r.top, r.right - r.left,
                         r.bottom - r.top, nullptr, nullptr, instance, nullptr);
}

void TakeLook(const BackgroundLook& look) {
  g_look = look;
  // The view points into the string being assigned, so its bytes are copied to a new string first.
  // The file header has to go before the check, whose offsets count from the bitmap header.
  g_look.picture = std::string(WithoutFileHeader(g_look.picture));
  g_dib = CheckPackedDib(reinterpret_cast<const uint8_t*>(g_look.picture.data()), g_look.picture.size());
}

}  // namespace

void* CreateBackgroundWindow(const BackgroundLook& look, bool minimized) {
  TakeLook(look);
  HINSTANCE instance = GetModuleHandleW(nullptr);
  bool maximized = look.maximized;
  // A token size for the maximized form, which gets its real size when it is shown.
  RECT area = {0, 0, 2, 2};
  // Without a known work area the window covers the whole screen instead.
  if (!maximized && !SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0)) {
    maximized = true;
    area = {0, 0, 2, 2};
  }
  HWND window = CreateWide(instance, look.taskbar_text, area);
  if (!window) window = CreateNarrow(instance, look.taskbar_text, area);
  if (!window) {
    // Read at once, before a later call can replace the code.
    DWORD code = GetLastError();
    String reason = LastErrorText();
    FatalError("Failed to create the installer's window.  Please reboot your machine and try again.\r\n\r\n"
               "Error code %d: %s",
               static_cast<int>(code), reason.c_str());
  }
  SetBackgroundWindow(window);
  // Windows may replace the command of a program's first ShowWindow call with the one its starter
  // gave. If this is that first call, hiding absorbs the replacement and the next command is
  // carried out as written.
  ShowWindow(window, SW_HIDE);
  ShowWindow(window, maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
  // Minimizing after the normal or maximized show lets a restore bring that state back.
  if (minimized) ShowWindow(window, SW_MINIMIZE);
  SetForegroundWindow(window);
  SetActiveWindow(window);
  InvalidateRect(window, nullptr, TRUE);
  ApplyInstallerIcons(window);
  return window;
}

void CreateInstallerBackground(const ScriptSettings& settings, bool minimized) {
  CreateBackgroundWindow(BackgroundLookFromScript(settings), minimized);
}

void SetBackgroundLook(const BackgroundLook& look) {
  TakeLook(look);
  RepaintBackground();
}

void RefreshBackgroundTitle() {
  g_fallback_title = Message(kMsgBackgroundTitle);
  RepaintBackground();
}

// Does nothing while no window is registered, so the look and the title can be set before it
// exists.
void RepaintBackground() {
  if (HWND window = static_cast<HWND>(BackgroundWindow())) InvalidateRect(window, nullptr, TRUE);
}

std::string ReadBackgroundPictureFile(const wstring16& path) {
  HANDLE file = CreateFileW(WinText(path), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  LARGE_INTEGER size = {};
  std::string bytes;
  // The size is checked before memory is taken for it. An empty or too large file leaves bytes
  // empty, which the check below refuses.
  if (GetFileSizeEx(file, &size) && size.QuadPart > 0 && static_cast<uint64_t>(size.QuadPart) <= kMaxPictureFile) {
    bytes.resize(static_cast<size_t>(size.QuadPart));
    DWORD got = 0;
    // A short read counts as a failure, so a partly filled buffer is not used.
    if (!ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) || got != bytes.size()) {
      bytes.clear();
    }
  }
  CloseHandle(file);
  bytes = std::string(WithoutFileHeader(bytes));
  if (!CheckPackedDib(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()).ok) return {};
  return bytes;
}

}  // namespace orv
