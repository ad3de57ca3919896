// uiprobe_hook: the part of uiprobe that runs inside the program under test
// (see uiprobe_hook.h). It answers one question about a top-level window:
// where every control lies, which font it uses and whether its text fits;
// on request it first tells the window that its screen's DPI changed.
//
// The answer, one JSON object:
//   hwnd, class, dpi (the window's), client [w, h], window [l, t, r, b] on
//   the screen, dialog_unit [x, y] (the base units of a dialog: 4 and 8
//   dialog units in pixels), and controls, each with
//     hwnd, id, class, text, style, visible,
//     rect [l, t, r, b]   in the top-level window's client coordinates,
//     client [w, h],
//     font {face, height, cell}   the LOGFONT's face and height and the
//                                  text metrics' cell height,
//     extent [w, h]       the text as the control lays it out (one line, or
//                         broken into lines at the control's width when the
//                         control wraps; w then exceeds the width only when a
//                         word does not fit),
//     room [w, h]         the space the control gives its text: the client
//                         area less the button picture (push buttons) or the
//                         check mark (check boxes), the formatting rectangle
//                         of edits; a list box's room is per entry,
//     picture [w, h]      a push button's picture, when it has one,
//     cells [[r, g, b]...] for the sampled controls: the median colour (per
//                         channel) of each of grid x grid cells of the
//                         client area, row by row.
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "probe_json.h"
#include "uiprobe_hook.h"

namespace orv {
namespace {

std::wstring ClassOf(HWND hwnd) {
  wchar_t name[256] = L"";
  GetClassNameW(hwnd, name, 256);
  return name;
}

bool IsClass(HWND hwnd, const wchar_t* name) { return _wcsicmp(ClassOf(hwnd).c_str(), name) == 0; }

std::wstring TextOf(HWND hwnd) {
  int n = GetWindowTextLengthW(hwnd);
  std::wstring text(static_cast<size_t>(n > 0 ? n : 0) + 1, L'\0');
  int got = GetWindowTextW(hwnd, text.data(), n + 1);
  text.resize(static_cast<size_t>(got > 0 ? got : 0));
  return text;
}

UINT WindowDpi(HWND hwnd) {
  using Fn = UINT(WINAPI*)(HWND);
  static Fn fn = reinterpret_cast<Fn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (fn) return fn(hwnd);
  HDC dc = GetDC(nullptr);
  UINT dpi = static_cast<UINT>(GetDeviceCaps(dc, LOGPIXELSX));
  ReleaseDC(nullptr, dc);
  return dpi;
}

std::string Pair(long long a, long long b) { return "[" + std::to_string(a) + "," + std::to_string(b) + "]"; }

std::string Rect(const RECT& r) {
  return "[" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom) + "]";
}

// A DC of the control with the control's font selected.
class FontDc {
 public:
  explicit FontDc(HWND control) : control_(control), dc_(GetDC(control)) {
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
    if (!font) font = static_cast<HFONT>(GetStockObject(SYSTEM_FONT));
    GetObjectW(font, sizeof logfont_, &logfont_);
    old_ = SelectObject(dc_, font);
    GetTextMetricsW(dc_, &metrics_);
  }
  ~FontDc() {
    SelectObject(dc_, old_);
    ReleaseDC(control_, dc_);
  }
  HDC dc() const { return dc_; }
  const LOGFONTW& logfont() const { return logfont_; }
  const TEXTMETRICW& metrics() const { return metrics_; }

  // The text's size when drawn with these DrawText flags, at most width
  // wide when the flags break lines.
  SIZE Extent(const std::wstring& text, UINT flags, int width) {
    RECT r = {0, 0, width, 0};
    if (text.empty()) return SIZE{0, 0};
    DrawTextW(dc_, text.c_str(), static_cast<int>(text.size()), &r, flags | DT_CALCRECT);
    return SIZE{r.right - r.left, r.bottom - r.top};
  }

 private:
  HWND control_;
  HDC dc_;
  HGDIOBJ old_ = nullptr;
  LOGFONTW logfont_ = {};
  TEXTMETRICW metrics_ = {};
};

// The DrawText flags with which a static control draws its text, or 0 for a
// static without text (pictures, frames, lines).
UINT StaticFlags(DWORD style) {
  UINT flags;
  switch (style & SS_TYPEMASK) {
    case SS_LEFT: flags = DT_LEFT | DT_EXPANDTABS | DT_WORDBREAK; break;
    case SS_CENTER: flags = DT_CENTER | DT_EXPANDTABS | DT_WORDBREAK; break;
    case SS_RIGHT: flags = DT_RIGHT | DT_EXPANDTABS | DT_WORDBREAK; break;
    case SS_SIMPLE: flags = DT_LEFT | DT_SINGLELINE; break;
    case SS_LEFTNOWORDWRAP: flags = DT_LEFT | DT_EXPANDTABS; break;
    default: return 0;
  }
  if (style & SS_NOPREFIX) flags |= DT_NOPREFIX;
  if ((style & SS_TYPEMASK) != SS_SIMPLE && (style & SS_CENTERIMAGE)) {
    flags = (flags & ~DT_WORDBREAK) | DT_SINGLELINE | DT_VCENTER;
  }
  return flags;
}

struct Measured {
  SIZE extent = {0, 0};
  SIZE room = {0, 0};
  SIZE picture = {0, 0};  // a push button's picture
  bool measured = false;
};

Measured MeasureText(HWND control, FontDc& font, const std::wstring& text, const RECT& client) {
  Measured m;
  DWORD style = static_cast<DWORD>(GetWindowLongW(control, GWL_STYLE));
  int w = client.right, h = client.bottom;
  if (IsClass(control, L"Static")) {
    UINT flags = StaticFlags(style);
    if (!flags) return m;
    m.extent = font.Extent(text, flags, w);
    m.room = SIZE{w, h};
  } else if (IsClass(control, L"Button")) {
    DWORD kind = style & BS_TYPEMASK;
    UINT flags = DT_CENTER | (style & BS_MULTILINE ? DT_WORDBREAK : DT_SINGLELINE);
    if (kind == BS_GROUPBOX || kind == BS_OWNERDRAW) return m;
    m.extent = font.Extent(text, flags, w);
    if (kind == BS_PUSHBUTTON || kind == BS_DEFPUSHBUTTON) {
      // The frame takes two edges on each side; a picture stands before the text.
      int edge = 2 * GetSystemMetrics(SM_CXEDGE);
      if (HBITMAP image = reinterpret_cast<HBITMAP>(SendMessageW(control, BM_GETIMAGE, IMAGE_BITMAP, 0))) {
        BITMAP bm = {};
        if (GetObjectW(image, sizeof bm, &bm)) m.picture = SIZE{bm.bmWidth, bm.bmHeight};
      }
      m.room = SIZE{w - 2 * edge - m.picture.cx, h - 2 * GetSystemMetrics(SM_CYEDGE)};
    } else {
      // Check boxes and radio buttons: the ideal size holds the mark, the
      // gap and the text; what is left of the width beside the mark is the
      // text's.
      SIZE ideal = {0, 0};
      int mark = 0;
      if (SendMessageW(control, BCM_GETIDEALSIZE, 0, reinterpret_cast<LPARAM>(&ideal)) && ideal.cx > m.extent.cx) {
        mark = ideal.cx - m.extent.cx;
      } else {
        mark = GetSystemMetrics(SM_CXMENUCHECK) + GetSystemMetrics(SM_CXEDGE);
      }
      m.room = SIZE{w - mark, h};
    }
  } else if (IsClass(control, L"Edit")) {
    RECT format = {};
    SendMessageW(control, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&format));
    bool multiline = style & ES_MULTILINE;
    // A single line scrolls sideways: only its height can be cut. A
    // multi-line text wraps and scrolls: each line must be tall enough.
    std::wstring sample = multiline || text.empty() ? std::wstring(L"Xg") : text;
    m.extent = font.Extent(sample, DT_SINGLELINE | DT_NOPREFIX, 0);
    if (!multiline && !(style & ES_AUTOHSCROLL)) m.extent = font.Extent(text, DT_SINGLELINE | DT_NOPREFIX, 0);
    m.room = SIZE{format.right - format.left, format.bottom - format.top};
    if ((style & ES_AUTOHSCROLL) || multiline) m.extent.cx = std::min(m.extent.cx, m.room.cx);
  } else if (IsClass(control, L"ListBox")) {
    // The widest entry (at the default tab stops, wider than the list's
    // own) and the entry height.
    int count = static_cast<int>(SendMessageW(control, LB_GETCOUNT, 0, 0));
    int widest = 0;
    for (int i = 0; i < count; ++i) {
      int n = static_cast<int>(SendMessageW(control, LB_GETTEXTLEN, i, 0));
      if (n <= 0) continue;
      std::wstring entry(static_cast<size_t>(n) + 1, L'\0');
      SendMessageW(control, LB_GETTEXT, i, reinterpret_cast<LPARAM>(entry.data()));
      entry.resize(static_cast<size_t>(n));
      DWORD size = GetTabbedTextExtentW(font.dc(), entry.c_str(), n, 0, nullptr);
      widest = std::max(widest, static_cast<int>(LOWORD(size)));
    }
    int item = static_cast<int>(SendMessageW(control, LB_GETITEMHEIGHT, 0, 0));
    m.extent = SIZE{widest, font.metrics().tmHeight};
    m.room = SIZE{w, item};
  } else {
    return m;
  }
  m.measured = true;
  return m;
}

// The median colour of grid x grid cells of the control's client area.
std::string Cells(HWND control, const RECT& client, int grid) {
  int w = client.right, h = client.bottom;
  if (w <= 0 || h <= 0 || grid <= 0) return "[]";
  BITMAPINFO info = {};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HDC screen = GetDC(control);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP copy = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  std::vector<std::string> cells;
  if (copy) {
    HGDIOBJ old = SelectObject(memory, copy);
    BitBlt(memory, 0, 0, w, h, screen, 0, 0, SRCCOPY);
    GdiFlush();
    const auto* pixels = static_cast<const uint8_t*>(bits);
    for (int gy = 0; gy < grid; ++gy) {
      for (int gx = 0; gx < grid; ++gx) {
        int x0 = gx * w / grid, x1 = (gx + 1) * w / grid, y0 = gy * h / grid, y1 = (gy + 1) * h / grid;
        // The median of each channel: thin lines and texts drawn over a
        // picture do not move it.
        std::vector<uint8_t> channel[3];
        for (int y = y0; y < y1; ++y) {
          for (int x = x0; x < x1; ++x) {
            const uint8_t* p = pixels + (static_cast<size_t>(y) * w + x) * 4;
            for (int i = 0; i < 3; ++i) channel[i].push_back(p[2 - i]);
          }
        }
        std::string cell = "[";
        for (int i = 0; i < 3; ++i) {
          std::vector<uint8_t>& v = channel[i];
          int median = 0;
          if (!v.empty()) {
            std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
            median = v[v.size() / 2];
          }
          cell += (i ? "," : "") + std::to_string(median);
        }
        cells.push_back(cell + "]");
      }
    }
    SelectObject(memory, old);
    DeleteObject(copy);
  }
  DeleteDC(memory);
  ReleaseDC(control, screen);
  return JsonArray(cells);
}

BOOL CALLBACK CollectChild(HWND hwnd, LPARAM param) {
  reinterpret_cast<std::vector<HWND>*>(param)->push_back(hwnd);
  return TRUE;
}

std::string Describe(const LayoutBlock& request) {
  HWND window = request.window;
  RECT client = {}, frame = {};
  GetClientRect(window, &client);
  GetWindowRect(window, &frame);
  JsonObject answer;
  answer.AddBool("ok", true)
      .Add("hwnd", window)
      .Add("class", ClassOf(window))
      .Add("dpi", static_cast<DWORD>(WindowDpi(window)))
      .AddRaw("client", Pair(client.right, client.bottom))
      .AddRaw("window", Rect(frame));
  if (IsClass(window, L"#32770")) {
    RECT units = {0, 0, 4, 8};
    MapDialogRect(window, &units);
    answer.AddRaw("dialog_unit", Pair(units.right, units.bottom));
  }
  std::vector<HWND> children;
  EnumChildWindows(window, CollectChild, reinterpret_cast<LPARAM>(&children));
  std::vector<std::string> controls;
  for (HWND control : children) {
    RECT r = {}, c = {};
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&r), 2);
    GetClientRect(control, &c);
    std::wstring text = TextOf(control);
    int id = GetDlgCtrlID(control);
    JsonObject info;
    info.Add("hwnd", control)
        .Add("id", static_cast<long long>(id))
        .Add("class", ClassOf(control))
        .Add("text", text)
        .Add("style", static_cast<unsigned long long>(static_cast<DWORD>(GetWindowLongW(control, GWL_STYLE))))
        .AddBool("visible", IsWindowVisible(control))
        .AddRaw("rect", Rect(r))
        .AddRaw("client", Pair(c.right, c.bottom));
    {
      FontDc font(control);
      info.AddRaw("font", JsonObject()
                              .Add("face", std::wstring(font.logfont().lfFaceName))
                              .Add("height", static_cast<long long>(font.logfont().lfHeight))
                              .Add("cell", static_cast<long long>(font.metrics().tmHeight))
                              .Text());
      Measured m = MeasureText(control, font, text, c);
      if (m.measured) {
        info.AddRaw("extent", Pair(m.extent.cx, m.extent.cy)).AddRaw("room", Pair(m.room.cx, m.room.cy));
        if (m.picture.cx) info.AddRaw("picture", Pair(m.picture.cx, m.picture.cy));
      }
    }
    for (int i = 0; i < request.cell_count && i < kLayoutMaxCells; ++i) {
      if (request.cell_ids[i] == id) info.AddRaw("cells", Cells(control, c, request.grid));
    }
    controls.push_back(info.Text());
  }
  answer.AddRaw("controls", JsonArray(controls));
  return answer.Text();
}

// WM_DPICHANGED as the system sends it when the window reaches a screen of
// another scale. The window's present DPI is the one it has answered last
// (or its own).
void ChangeDpi(HWND window, int dpi) {
  static int last = 0;
  static HWND last_window = nullptr;
  int old_dpi = last_window == window && last > 0 ? last : static_cast<int>(WindowDpi(window));
  RECT r;
  GetWindowRect(window, &r);
  RECT suggested = {r.left, r.top, r.left + MulDiv(r.right - r.left, dpi, old_dpi),
                    r.top + MulDiv(r.bottom - r.top, dpi, old_dpi)};
  SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
  last = dpi;
  last_window = window;
}

void Answer(DWORD probe_pid) {
  std::wstring name = kLayoutBlockPrefix + std::to_wstring(probe_pid);
  HANDLE mapping = OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, name.c_str());
  if (!mapping) return;
  auto* block = static_cast<LayoutBlock*>(MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
  if (block) {
    if (block->dpi_change > 0) {
      ChangeDpi(block->window, block->dpi_change);
      // What the window invalidated is painted before it is measured.
      RedrawWindow(block->window, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    }
    std::string text = Describe(*block);
    if (text.size() > kLayoutAnswerRoom) text = "{\"ok\":false,\"error\":\"the layout answer is too large\"}";
    memcpy(block->answer, text.data(), text.size());
    block->answer_bytes = static_cast<DWORD>(text.size());
    InterlockedExchange(&block->answered, 1);
    UnmapViewOfFile(block);
  }
  CloseHandle(mapping);
}

}  // namespace
}  // namespace orv

// The hook procedure (WH_CALLWNDPROC): answers the layout message sent to
// the requested window, passes everything on.
extern "C" __declspec(dllexport) LRESULT CALLBACK OrvProbeCallWndProc(int code, WPARAM wparam, LPARAM lparam) {
  static UINT message = RegisterWindowMessageW(orv::kLayoutMessage);
  if (code == HC_ACTION) {
    const auto* call = reinterpret_cast<const CWPSTRUCT*>(lparam);
    if (call->message == message && message != 0) orv::Answer(static_cast<DWORD>(call->wParam));
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}
