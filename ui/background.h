// The background window behind the pages: a vertical colour gradient, an
// optional picture, the title in large letters and a copyright line. Its
// look is one record, filled from the setup script by the installer and
// from the uninstall registration by the uninstaller, so both runs show the
// same window.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/br_core.h"
#include "ui/dib.h"
#include "ui/progress.h"

namespace orv {

struct ScriptSettings;

// Colours are 0x00BBGGRR. Positions: 0 hidden; 1 top left, 2 top centre,
// 3 top right, 4 bottom left, 5 bottom centre, 6 bottom right.
struct BackgroundLook {
  wstring16 title;                       // "DisplayTitle"; empty: message 0
  uint32_t title_color = 0x00FFFEF7;     // "TitleColor"
  double title_size = 1.0;               // "TitleSize": 26 points times this
  int title_shadow = 1;                  // "TitleShadow" in pixels
  int title_position = 0;                // "TitlePosition"
  std::string title_font = "Cambria Bold Italic, Times New Roman Bold Italic";  // "TitleFont"
  std::string taskbar_text;              // "TaskbarText", code page 1252
  uint32_t top_color = 0xFFFFFFFF;       // "TopColor"
  uint32_t bottom_color = 0xFFFFFFFF;    // "BottomColor"
  bool mono_color = false;               // "MonoColor": "TopColor" alone
  wstring16 copyright;                   // "CopyrightText"
  uint32_t copyright_color = 0x00FEFCEC; // "CopyrightColor"
  double copyright_size = 1.0;           // "CopyrightSize": 16 points times this
  int copyright_pos = 0;                 // "CopyrightPos"
  std::string copyright_font = "Calibri Bold Italic, Verdana Bold Italic, Arial Bold Italic";  // "CopyrightFont"
  int bitmap_size = 0;                   // "BitmapSize", percent; 0: no picture
  int stretch_mode = 2;                  // "StretchMode"
  int transparent_index = -1;            // "BitmapTPI"; -1: none
  std::string picture;                   // a packed bitmap, checked before use
  bool maximized = true;                 // the whole screen, not the work area
};

// The installer's look, from the script's settings.
BackgroundLook BackgroundLookFromScript(const ScriptSettings& settings);

// --- geometry (pixels) --------------------------------------------------------

// Where the picture goes in a client area of width x height: "BitmapSize"
// percent of it about its centre, then by "StretchMode" (1 the largest
// rectangle of the picture's shape, centred; 2 the picture enlarged by the
// largest whole factor that fits, centred, or mode 1 when none fits; other
// modes the whole area). Mode 3 tiles and does not use this.
ScreenRect PictureArea(int client_width, int client_height, int picture_width, int picture_height, int bitmap_size,
                       int stretch_mode);

// The hand-drawn gradient: bands of 1 to 3 pixels (height / 224), the last
// one cut at the bottom edge, each a solid colour stepped evenly from the
// top colour to the bottom colour.
struct GradientBand {
  int top = 0, bottom = 0;  // pixel rows, bottom exclusive
  uint32_t color = 0;
};
std::vector<GradientBand> GradientBands(int height, uint32_t top_color, uint32_t bottom_color);

// A text line's place: margins m_x = width / 200 and m_y = height / 400;
// the box between the margins and the shadow; alignment by position.
struct TextPlacement {
  int margin_x = 0, margin_y = 0;
  int box_width = 0;
  int top = 0;  // of the first line
};
TextPlacement PlaceBackgroundText(int client_width, int client_height, int text_height, int position, int shadow);
// The left edge of one line of the given width inside the box.
int BackgroundLineLeft(const TextPlacement& placement, int line_width, int position);

// The lines of a text, split at CR, LF, CR LF or LF CR.
std::vector<wstring16> SplitTextLines(wstring16_view text);

// The face names of a comma-separated font list, trimmed, each at most 31
// characters, empty names left out.
std::vector<std::string> FontFaceNames(std::string_view list);

}  // namespace orv
