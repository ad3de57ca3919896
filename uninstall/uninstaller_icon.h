// The uninstaller's icon: the product's uninstall icon (an icon file)
// replaces the engine's main icon in the uninstaller copy.
//
// Icon file: a 6-byte header of three 16-bit words (reserved, must be 0;
// type, 1 icon or 2 cursor; count, at most 1000), one 16-byte
// IconEntryHeader per image, then the images at their offsets. In the
// program file each image becomes an icon resource 1, 2, ... (language
// 1033), and group-icon resource 1 lists them: the same 6-byte header, then
// per image the entry with its 4-byte offset replaced by the 2-byte
// resource number (14 bytes). The engine's own icons are group 1 in
// language 1033, so the copy's main icon is replaced.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "support/br_core.h"

namespace orv {

struct IconEntryHeader {
  uint8_t width = 0;
  uint8_t height = 0;
  uint8_t color_count = 0;
  uint8_t reserved = 0;
  uint16_t planes = 0;
  uint16_t bit_count = 0;
  uint32_t bytes = 0;
  uint32_t offset = 0;
};

struct IconFileImage {
  IconEntryHeader header;
  std::string_view data;  // points into the icon file
};

constexpr int kMaxIconImages = 1000;

// The images of an icon file; false for a file that breaks the rules above
// or is cut short.
bool ReadIconFile(std::string_view file, uint16_t& type, std::vector<IconFileImage>& images);

// The group-icon resource for the images, numbered from 1.
String GroupIconResource(uint16_t type, const std::vector<IconFileImage>& images);

// --- Windows (uninstaller_icon_win.cpp) ------------------------------------------

// Replaces the icons of the program file; logs "Failed to open uninstaller
// for icon replacement." or "Failed to replace uninstaller icon." (the
// update is then discarded). Answers whether the icons were replaced.
bool ReplaceUninstallerIcon(const wstring16& program, std::string_view icon_file);

}  // namespace orv
