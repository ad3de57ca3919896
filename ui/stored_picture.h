// The engine's own pictures (the side picture, the band, the button
// pictures) as its resources store them: one zlib stream of a packed bitmap
// (the 40-byte information header, no colour table, 24 or 32 bits per
// pixel), whose pixel rows hold every byte after a row's first pixel as its
// difference (modulo 256) from the same channel's byte one pixel to its
// left. The pictures are smooth, so this stores them in about a twentieth of
// their bitmaps. scripts/pack-picture.py writes the stored form from the
// bitmap files in ui/resources/pictures when the engine is built.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/br_core.h"
#include "ui/dib.h"

namespace orv {

// Restores a stored picture into dib: the packed bitmap with its pixels as
// drawn. The answer's ok is false (and dib is left empty) when the bytes are
// not a zlib stream, or what they hold is not a packed bitmap of that form
// whose header accounts for every byte.
PackedDib UnpackPicture(const uint8_t* stored, size_t length, String& dib);

}  // namespace orv
