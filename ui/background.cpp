/*
 * Turns script settings into a background look and works out the numbers needed to paint it: the
 * picture's rectangle, the gradient's bands, the place of each text line and the font names to
 * try. Nothing here draws or keeps state; results depend on the arguments alone. For text,
 * PlaceBackgroundText comes first, because BackgroundLineLeft aligns a line inside the box it
 * returns.
 */
#include "ui/background.h"

#include <algorithm>
#include <cmath>

#include "archive/settings.h"

namespace orv {

BackgroundLook BackgroundLookFromScript(const ScriptSettings& s) {
  BackgroundLook look;
  look.title = s.display_title.wstr();
  look.title_color = s.title_color;
  look.title_size = s.title_size;
  look.title_shadow = s.title_shadow;
  look.title_position = s.title_position;
  look.title_font = std::string(s.title_font.view());
  look.taskbar_text = std::string(s.taskbar_text.view());
  look.top_color = s.top_color;
  look.bottom_color = s.bottom_color;
  look.mono_color = s.mono_color;
  look.copyright_pos = s.copyright_pos;
  if (s.copyright_pos != 0) {
    look.copyright = s.copyright_text.wstr();
    look.copyright_color = s.copyright_color;
    look.copyright_size = s.copyright_size;
    look.copyright_font = std::string(s.copyright_font.view());
  }
  look.bitmap_size = s.bitmap_size;
  look.stretch_mode = s.stretch_mode;
  look.picture = std::string(s.background_picture.view());
  look.transparent_index = look.picture.empty() ? -1 : s.bitmap_tpi;
  look.maximized = s.background_maximized;
  return look;
}

ScreenRect PictureArea(int cw, int ch, int pw, int ph, int bitmap_size, int stretch_mode) {
  int aw = static_cast<int>(std::lround(cw * bitmap_size / 100.0));
  int ah = static_cast<int>(std::lround(ch * bitmap_size / 100.0));
  ScreenRect area{(cw - aw) / 2, (ch - ah) / 2, 0, 0};
  area.right = area.left + aw;
  area.bottom = area.top + ah;
  // Both divisions by the picture's size below rely on this return.
  if (pw <= 0 || ph <= 0) return area;
  auto centre = [&](int w, int h) {
    ScreenRect r;
    r.left = area.left + (aw - w) / 2;
    r.top = area.top + (ah - h) / 2;
    r.right = r.left + w;
    r.bottom = r.top + h;
    return r;
  };
  auto fit = [&] {
    // The side that is relatively too long is shortened.
    if (int64_t(aw) * ph > int64_t(ah) * pw) return centre(static_cast<int>(int64_t(ah) * pw / ph), ah);
    return centre(aw, static_cast<int>(int64_t(aw) * ph / pw));
  };
  if (stretch_mode == 1) return fit();
  if (stretch_mode == 2) {
    // Integer division makes k 0 as soon as the picture exceeds the area in either direction; fit
    // then shrinks it.
    int k = std::min(aw / pw, ah / ph);
    if (k >= 1) return centre(pw * k, ph * k);
    return fit();
  }
  return area;
}

std::vector<GradientBand> GradientBands(int height, uint32_t top, uint32_t bottom) {
  std::vector<GradientBand> bands;
  if (height <= 0) return bands;
  int h = std::clamp(height / 224, 1, 3);
  // Rounds up so that the bands reach the bottom: height 1000 gives h = 3 and 334 bands, the last
  // cut from 999..1002 to 999..1000.
  int count = (height + h - 1) / h;
  auto channel = [](uint32_t c, int shift) { return static_cast<int>((c >> shift) & 0xFF); };
  for (int i = 0; i < count; ++i) {
    uint32_t color = 0;
    for (int shift : {0, 8, 16}) {
      int a = channel(top, shift), b = channel(bottom, shift);
      // Dividing by count - 1 makes the last band exactly the bottom colour; a single band takes
      // the top colour, which avoids dividing by zero.
      int v = count > 1 ? a + (b - a) * i / (count - 1) : a;
      color |= static_cast<uint32_t>(v) << shift;
    }
    bands.push_back({i * h, std::min(height, (i + 1) * h), color});
  }
  return bands;
}

TextPlacement PlaceBackgroundText(int cw, int ch, int text_height, int position, int shadow) {
  TextPlacement p;
  p.margin_x = cw / 200;
  p.margin_y = ch / 400;
  p.box_width = cw - 2 * (shadow + p.margin_x);
  p.top = position >= 4 ? ch - text_height - p.margin_y - shadow : p.margin_y;
  return p;
}

int BackgroundLineLeft(const TextPlacement& p, int line_width, int position) {
  if (position == 2 || position == 5) return p.margin_x + (p.box_width - line_width) / 2;
  if (position == 3 || position == 6) return p.margin_x + p.box_width - line_width;
  return p.margin_x;
}

std::vector<wstring16> SplitTextLines(wstring16_view text) {
  std::vector<wstring16> lines;
  wstring16 line;
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c == u'\r' || c == u'\n') {
      lines.push_back(line);
      line.clear();
      // A pair of different break characters is one break.
      if (i + 1 < text.size() && (text[i + 1] == u'\r' || text[i + 1] == u'\n') && text[i + 1] != c) ++i;
    } else {
      line.push_back(c);
    }
  }
  // A break at the end adds no empty line, but an empty text still yields one, so the result is
  // never empty.
  if (!line.empty() || lines.empty()) lines.push_back(line);
  return lines;
}

std::vector<std::string> FontFaceNames(std::string_view list) {
  std::vector<std::string> names;
  size_t start = 0;
  // start may equal the size, where substr is still valid; the last name sets it one past the
  // size, which ends the loop.
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string_view::npos) comma = list.size();
    std::string_view name = list.substr(start, comma - start);
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    if (name.size() > 31) name = name.substr(0, 31);
    if (!name.empty()) names.emplace_back(name);
    start = comma + 1;
  }
  return names;
}

}  // namespace orv
