// The texts of the licence and read-me pages: bytes as the product stored
// them, turned into the UTF-16 text the page shows.
#pragma once

#include <string_view>

#include "support/br_core.h"

namespace orv {

// FF FE: UTF-16 in the machine's order; FE FF: UTF-16 big-endian, swapped;
// EF BB BF: UTF-8 (read as code page 1252 when it is not valid UTF-8);
// anything else: code page 1252. The mark is not part of the text.
wstring16 PageTextToWide(std::string_view bytes);

}  // namespace orv
