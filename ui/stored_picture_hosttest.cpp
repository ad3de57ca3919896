/*
 * Tests UnpackPicture from two sides: the pictures the build stored must unpack to the bitmaps
 * they were drawn as, and damaged or altered bytes must be refused with the output left empty. The
 * header cases unpack one good picture, change a single field and compress it again, so that the
 * stream itself is sound and only the header check can refuse it.
 */
#include "ui/stored_picture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "archive/deflate_testutil.h"

namespace orv {
namespace {

// ORV_PICTURES: the drawn bitmaps; ORV_STORED_PICTURES: what the build
// stores in the engine (both set by the build).
std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

PackedDib Unpack(const std::string& stored, String& dib) {
  return UnpackPicture(reinterpret_cast<const uint8_t*>(stored.data()), stored.size(), dib);
}

using testing_zlib::Deflate;

// Every picture the engine shows is the drawn bitmap, pixel for pixel.
TEST(StoredPictureTest, EveryStoredPictureIsItsBitmap) {
  for (const char* name : {"side", "band", "ok", "cancel", "browse", "retry"}) {
    SCOPED_TRACE(name);
    std::string bitmap = FileBytes(std::string(ORV_PICTURES) + "/" + name + ".bmp");
    std::string stored = FileBytes(std::string(ORV_STORED_PICTURES) + "/" + name + ".pic");
    // 54 is the 14-byte file header plus the 40-byte information header, so the bitmap must hold
    // pixels as well; a missing file reads as empty and fails here.
    ASSERT_GT(bitmap.size(), 54u);
    ASSERT_FALSE(stored.empty());
    EXPECT_LT(stored.size(), bitmap.size() / 4);
    String dib;
    PackedDib d = Unpack(stored, dib);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.pixel_offset, 40u);
    EXPECT_TRUE(dib.view() == WithoutFileHeader(bitmap)) << "the restored picture differs from its bitmap";
  }
}

// Bytes that are not a stored picture give none, whatever part is wrong.
TEST(StoredPictureTest, RefusesWhatIsNotAStoredPicture) {
  const std::string stored = FileBytes(std::string(ORV_STORED_PICTURES) + "/ok.pic");
  String plain_dib;
  ASSERT_TRUE(Unpack(stored, plain_dib).ok);
  const std::string plain(plain_dib.view());
  // Writes v with its lowest byte first, as bitmap headers do: 108 becomes 6C 00 00 00.
  auto put32 = [](std::string& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
  };
  struct Case {
    const char* what;
    std::function<std::string()> bytes;
  };
  // Offsets in the 40-byte header: 0 its size, 14 the bits per pixel, 16 the compression, 32 the
  // colour count. The short row drops 64 pixels of 4 bytes, 256 bytes that the header still
  // counts.
  const Case cases[] = {
      {"nothing", [] { return std::string(); }},
      {"the bitmap itself, not compressed", [&] { return plain; }},
      {"cut short", [&] { return stored.substr(0, stored.size() / 2); }},
      {"a row short", [&] { return Deflate(plain.substr(0, plain.size() - 64 * 4)); }},
      {"a byte too many", [&] { return Deflate(plain + '\0'); }},
      {"8 bits per pixel", [&] { std::string b = plain; b[14] = 8; return Deflate(b); }},
      {"a colour table", [&] { std::string b = plain; put32(b, 32, 2); return Deflate(b); }},
      {"bit fields", [&] { std::string b = plain; put32(b, 16, 3); return Deflate(b); }},
      {"a larger header", [&] { std::string b = plain; put32(b, 0, 108); return Deflate(b); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts filled, so the check below shows that a refusal clears it.
    String dib("left over");
    EXPECT_FALSE(Unpack(c.bytes(), dib).ok);
    EXPECT_TRUE(dib.empty());
  }
}

}  // namespace
}  // namespace orv
