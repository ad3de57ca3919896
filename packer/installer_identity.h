// The installer's own identity: the icon Explorer and the taskbar show and
// the version information of its file properties. Both come from the
// product file and replace the engine's in the installer's resources.
//
// Icon file (.ico):            header: reserved 0, type 1, count (16 bits each)
//                              count x entry: width, height, colours, reserved (bytes),
//                                             planes, bit count (16 bits), size, offset (32 bits)
//                              the images, each at its offset
// Icon group resource:         the same header, then count x 14-byte entries: the
//                              file's entry with its offset replaced by the 16-bit
//                              number of the icon resource holding the image
// Version resource:            the node VS_VERSION_INFO with the fixed file information
//                              (52 bytes) and the children StringFileInfo (one table
//                              "040904B0": the strings) and VarFileInfo (Translation
//                              0x0409, code page 1200); every node is length, value
//                              length, type, key (UTF-16, zero-ended), the value and
//                              the children, each on a 4-byte boundary
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv {

using VersionNumbers = std::array<uint16_t, 4>;

// One image of an icon file or an icon group.
struct IconImage {
  uint8_t width = 0, height = 0;   // 0 means 256
  uint8_t colors = 0, reserved = 0;
  uint16_t planes = 0, bit_count = 0;
  std::vector<uint8_t> data;       // the image (a bitmap without its file header, or a PNG)
  bool png() const;
  // "48x48 32-bit", "256x256 PNG".
  std::string Describe() const;
};

// Reads an icon file. False with what is wrong: not an icon file (a cursor
// included), no image, an image outside the file, more than 1,000 images.
bool ParseIconFile(std::span<const uint8_t> file, std::vector<IconImage>& images, std::string& error);

// The version information: the fixed numbers and the strings in order.
struct VersionInfo {
  VersionNumbers file_version{};
  VersionNumbers product_version{};
  std::vector<std::pair<std::string, std::string>> strings;  // name and value, UTF-8
};

// The VS_VERSION_INFO block of a version resource.
std::vector<uint8_t> VersionInfoBlock(const VersionInfo& info);
// Reads one back (the first string table). False when it is damaged.
bool ParseVersionInfoBlock(std::span<const uint8_t> block, VersionInfo& info);

// "1", "1.2", "1.2.3" or "1.2.3.4", each number 0 to 65535; missing numbers
// are 0. With leading_only, the text may go on after the numbers
// ("1.2.3-beta" gives 1.2.3.0) and an empty text gives 0.0.0.0. False when
// the text is not such a version (with leading_only: does not begin with one).
bool ParseVersionNumbers(std::string_view text, VersionNumbers& out, bool leading_only = false);
std::string VersionText(const VersionNumbers& v);

// What the installer carries. Texts are UTF-8; an empty text is left out.
struct InstallerIdentity {
  std::vector<uint8_t> icon;        // an .ico file; empty: the engine's icon stays
  VersionNumbers file_version{};
  VersionNumbers product_version{};
  std::string product_version_text; // the "ProductVersion" string; empty: the numbers
  std::string company;
  std::string description;
  std::string product_name;
  std::string copyright;
  std::string original_file_name;
};

// The version strings the identity gives, in the order they are stored.
VersionInfo VersionInfoOf(const InstallerIdentity& identity);

// The engine with the identity in its resources: the icon group 1 (every
// language of it) holds the identity's images, the icons only it used are
// gone, and the version resource 1 is the identity's. False with a message
// when the icon is not an icon file or the resources cannot be rewritten.
bool ApplyIdentity(std::span<const uint8_t> engine, const InstallerIdentity& identity, std::vector<uint8_t>& out,
                   std::string& error);

// The identity a file shows: the images of icon group 1 and the version
// information. has_icon and has_version tell which were found.
struct ShownIdentity {
  bool has_icon = false;
  std::vector<IconImage> icon;
  bool has_version = false;
  VersionInfo version;
};
bool ReadShownIdentity(std::span<const uint8_t> file, ShownIdentity& out, std::string& error);

}  // namespace orv
