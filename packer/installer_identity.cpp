/*
 * Gives a Windows executable the icon and version details of an installer, and reads them back.
 * Applying loads the resources into a list, swaps main icon group and version resource in that
 * list, and hands it over to be written into a new image; the input bytes are not changed. Icons
 * are converted from the .ico layout to one group resource plus one resource per image. Version
 * details become a tree of length-prefixed nodes, which the reading side walks with the same
 * alignment rules.
 */
#include "packer/installer_identity.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "archive/pe_image.h"
#include "packer/pe_resources.h"
#include "support/br_core.h"

namespace orv {

namespace {

constexpr int kIconHeader = 6;
constexpr int kIconFileEntry = 16;
// Both kinds of entry share their first eight bytes and a 4-byte size. An icon file then has a
// 4-byte offset, a group a 2-byte icon number, hence 16 against 14.
constexpr int kIconGroupEntry = 14;
constexpr int kMaxIconImages = 1000;
constexpr uint16_t kMainIconGroup = 1;
constexpr uint16_t kVersionResource = 1;
constexpr uint32_t kFixedInfoSignature = 0xFEEF04BD;
constexpr int kFixedInfoBytes = 52;
constexpr char kStringTable[] = "040904B0";   // US English, UTF-16
// Stored low byte first as 09 04 B0 04: language, then code page. Programs that show version
// details use this pair to find the string table of the same name, so it must change together with
// kStringTable.
constexpr uint32_t kTranslation = 0x04B00409;  // the same as language and code page

// Rounds up to a multiple of four: 38 becomes 40, and 40 stays 40.
size_t Align4(size_t n) { return (n + 3) & ~size_t(3); }

// --- version block ------------------------------------------------------------

// A node of the block: key, value (type 0 binary, 1 text) and children.
struct Node {
  wstring16 key;
  std::vector<uint8_t> value;
  uint16_t value_length = 0;  // bytes for binary values, UTF-16 units for text
  uint16_t type = 1;
  std::vector<Node> children;
};

void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}

void PutText(std::vector<uint8_t>& out, wstring16_view text) {
  for (char16_t c : text) Put16(out, c);
  Put16(out, 0);
}

// Writes one node and, by recursion, its children. Padding is measured from the start of out, so
// the root has to begin at a multiple of four. The zeros before a child count towards the parent's
// length but not towards that of the child before it.
void Serialize(const Node& n, std::vector<uint8_t>& out) {
  const size_t start = out.size();
  Put16(out, 0);  // the length, set below
  Put16(out, n.value_length);
  Put16(out, n.type);
  PutText(out, n.key);
  out.resize(Align4(out.size()), 0);
  out.insert(out.end(), n.value.begin(), n.value.end());
  for (const Node& child : n.children) {
    out.resize(Align4(out.size()), 0);
    Serialize(child, out);
  }
  // Known only once the children are written. It is reached through the index because growing the
  // vector may have moved its bytes.
  StoreU16(&out[start], static_cast<uint16_t>(out.size() - start));
}

Node TextNode(const std::string& key, const std::string& utf8) {
  Node n;
  n.key = Utf8ToUtf16(key);
  wstring16 value = Utf8ToUtf16(utf8);
  PutText(n.value, value);
  // Counts UTF-16 units with the closing zero, not bytes: "2.0" gives 4, although its value takes
  // 8 bytes.
  n.value_length = static_cast<uint16_t>(value.size() + 1);
  return n;
}

// A node read from a block: where its value and children lie.
struct NodeView {
  wstring16 key;
  uint16_t type = 0;
  std::span<const uint8_t> value;     // to the node's end for text values
  std::span<const uint8_t> children;
};

// Reads the node at the start of bytes; length receives its size without the padding after it.
// Offsets are aligned from the node's own start, so the node must begin at a multiple of four
// within the block. The spans point into bytes and are valid only as long as it is.
bool ReadNode(std::span<const uint8_t> bytes, NodeView& n, size_t& length) {
  if (bytes.size() < 6) return false;
  length = LoadU16(bytes.data());
  const uint16_t value_length = LoadU16(bytes.data() + 2);
  n.type = LoadU16(bytes.data() + 4);
  if (length < 6 || length > bytes.size()) return false;
  size_t at = 6;
  n.key.clear();
  for (;; at += 2) {
    if (at + 2 > length) return false;
    char16_t c = static_cast<char16_t>(LoadU16(bytes.data() + at));
    if (c == 0) break;
    n.key.push_back(c);
  }
  // Skips the key's closing zero and the padding. "VS_VERSION_INFO" ends at 6 + 32 = 38, so its
  // value starts at 40 and, with 52 bytes, its children at 92. The limit to length covers a node
  // that ends without padding.
  at = std::min<size_t>(Align4(at + 2), length);
  const size_t value_bytes = n.type == 1 ? size_t(value_length) * 2 : value_length;
  const size_t value_end = std::min<size_t>(at + value_bytes, length);
  // A text value runs to the node's end whatever its stated length, so it can overlap the
  // children; readers stop at the zero. The stated length still decides where the children start.
  n.value = bytes.subspan(at, (n.type == 1 ? length : value_end) - at);
  const size_t children = std::min<size_t>(Align4(value_end), length);
  n.children = bytes.subspan(children, length - children);
  return true;
}

// Calls visit for each child node; false when one is damaged.
template <class F>
bool EachChild(std::span<const uint8_t> children, F visit) {
  size_t at = 0;
  while (at + 6 <= children.size()) {
    NodeView child;
    size_t length = 0;
    // A zero length must end the walk here, because ReadNode would report it as damage.
    if (LoadU16(children.data() + at) == 0) break;  // padding
    if (!ReadNode(children.subspan(at), child, length)) return false;
    visit(child);
    at = Align4(at + length);
  }
  return true;
}

// Stops at the first zero or at the end of the bytes, so text without a closing zero is accepted
// and an odd last byte is ignored.
std::string Utf8Of(std::span<const uint8_t> utf16_zero_ended) {
  wstring16 text;
  for (size_t i = 0; i + 1 < utf16_zero_ended.size(); i += 2) {
    char16_t c = static_cast<char16_t>(LoadU16(utf16_zero_ended.data() + i));
    if (c == 0) break;
    text.push_back(c);
  }
  return Utf16ToUtf8(text);
}

// --- icons --------------------------------------------------------------------

// The icon numbers an icon group names.
std::vector<uint16_t> GroupIconNumbers(const std::vector<uint8_t>& group) {
  std::vector<uint16_t> numbers;
  if (group.size() < kIconHeader) return numbers;
  const int count = LoadU16(group.data() + 4);
  // The stated count is not enough: an entry must also lie fully inside the data. A group cut
  // short gives fewer numbers, and each number returned has a complete entry behind it.
  for (int i = 0; i < count && kIconHeader + (i + 1) * size_t(kIconGroupEntry) <= group.size(); ++i)
    numbers.push_back(LoadU16(group.data() + kIconHeader + i * kIconGroupEntry + 12));
  return numbers;
}

// The first eight bytes of an entry, the same in icon files and icon
// groups: width, height, colours, reserved, planes, bit count.
IconImage EntryFields(const uint8_t* e) {
  IconImage image;
  image.width = e[0];
  image.height = e[1];
  image.colors = e[2];
  image.reserved = e[3];
  image.planes = LoadU16(e + 4);
  image.bit_count = LoadU16(e + 6);
  return image;
}

void PutEntryFields(uint8_t* e, const IconImage& image) {
  e[0] = image.width;
  e[1] = image.height;
  e[2] = image.colors;
  e[3] = image.reserved;
  StoreU16(e + 4, image.planes);
  StoreU16(e + 6, image.bit_count);
}

bool IsMainGroup(const Resource& r) { return r.type.Is(kResourceGroupIcon) && r.name.Is(kMainIconGroup); }

// Replaces icon group 1 (every language) by the images; the icon
// resources that only the old group used go.
void ReplaceMainIcon(std::vector<Resource>& resources, const std::vector<IconImage>& images) {
  std::set<uint16_t> old_icons, kept_icons;
  uint16_t language = kLanguageEnglishUs;
  bool found = false;
  // Collects icon numbers from each group before anything is removed, since an icon may be shared.
  // The first main group found also sets the language of the new resources.
  for (const Resource& r : resources) {
    if (!r.type.Is(kResourceGroupIcon)) continue;
    std::set<uint16_t>& into = IsMainGroup(r) ? old_icons : kept_icons;
    for (uint16_t n : GroupIconNumbers(r.data)) into.insert(n);
    if (IsMainGroup(r) && !found) {
      language = r.language;
      found = true;
    }
  }
  // If group 1 used icons 1, 2 and 3 and another group uses 3, then 1 and 2 go and 3 stays.
  // Numbers are compared without regard to language, and icons with a text name are left alone.
  std::erase_if(resources, [&](const Resource& r) {
    return IsMainGroup(r) || (r.type.Is(kResourceIcon) && !r.name.named() && old_icons.count(r.name.id) &&
                              !kept_icons.count(r.name.id));
  });
  // Gathered after the removal, so freed numbers can be used again. With 3 still taken, three new
  // images get 1, 2 and 4.
  std::set<uint16_t> used;
  for (const Resource& r : resources)
    if (r.type.Is(kResourceIcon) && !r.name.named()) used.insert(r.name.id);

  Resource group;
  group.type.id = kResourceGroupIcon;
  group.name.id = kMainIconGroup;
  group.language = language;
  group.data.resize(kIconHeader + kIconGroupEntry * images.size(), 0);
  // Type 1 marks icons; the two bytes before it stay zero from the resize.
  StoreU16(&group.data[2], 1);
  StoreU16(&group.data[4], static_cast<uint16_t>(images.size()));
  uint16_t next = 1;
  for (size_t i = 0; i < images.size(); ++i) {
    while (used.count(next)) ++next;
    used.insert(next);
    const IconImage& image = images[i];
    uint8_t* e = &group.data[kIconHeader + i * kIconGroupEntry];
    PutEntryFields(e, image);
    StoreU32(e + 8, static_cast<uint32_t>(image.data.size()));
    StoreU16(e + 12, next);
    Resource icon;
    icon.type.id = kResourceIcon;
    icon.name.id = next;
    icon.language = language;
    icon.data = image.data;
    resources.push_back(std::move(icon));
  }
  resources.push_back(std::move(group));
}

void ReplaceVersion(std::vector<Resource>& resources, const VersionInfo& info) {
  uint16_t language = kLanguageEnglishUs;
  auto old = std::find_if(resources.begin(), resources.end(), [](const Resource& r) {
    return r.type.Is(kResourceVersion);
  });
  // The language must be copied before the erase below, which makes the iterator invalid.
  if (old != resources.end()) language = old->language;
  std::erase_if(resources, [](const Resource& r) { return r.type.Is(kResourceVersion); });
  Resource version;
  version.type.id = kResourceVersion;
  version.name.id = kVersionResource;
  version.language = language;
  version.data = VersionInfoBlock(info);
  resources.push_back(std::move(version));
}

}  // namespace

// The size is tested first because memcmp reads eight bytes.
bool IconImage::png() const { return data.size() >= 8 && std::memcmp(data.data(), "\x89PNG\r\n\x1a\n", 8) == 0; }

std::string IconImage::Describe() const {
  // One byte cannot hold 256, so icon entries store that size as 0.
  const int w = width ? width : 256, h = height ? height : 256;
  std::string text = std::to_string(w) + "x" + std::to_string(h);
  if (png()) return text + " PNG";
  // The bit count of the entry, else that of the image's own header.
  int bits = bit_count;
  // Offset 14 is the bit count in a bitmap header. PNG data has returned above, so its bytes are
  // not misread as one.
  if (!bits && data.size() >= 16) bits = LoadU16(data.data() + 14);
  return bits ? text + " " + std::to_string(bits) + "-bit" : text;
}

// Checks header, count and table before touching an entry. When a later image fails, the earlier
// ones are still in images, so callers may use the list only after true.
bool ParseIconFile(std::span<const uint8_t> file, std::vector<IconImage>& images, std::string& error) {
  images.clear();
  if (file.size() < kIconHeader || LoadU16(file.data()) != 0 || LoadU16(file.data() + 2) != 1) {
    error = file.size() >= kIconHeader && LoadU16(file.data()) == 0 && LoadU16(file.data() + 2) == 2
                ? "it is a cursor file, not an icon file"
                : "it is not an icon file (.ico)";
    return false;
  }
  const int count = LoadU16(file.data() + 4);
  if (count == 0 || count > kMaxIconImages) {
    error = count ? "it holds more than 1,000 images" : "it holds no image";
    return false;
  }
  if (kIconHeader + size_t(count) * kIconFileEntry > file.size()) {
    error = "its table of images is cut short";
    return false;
  }
  for (int i = 0; i < count; ++i) {
    const uint8_t* e = file.data() + kIconHeader + i * kIconFileEntry;
    const uint32_t size = LoadU32(e + 8), offset = LoadU32(e + 12);
    // The sum is made in 64 bits so that a large offset cannot wrap around to a small one. An
    // image may not overlap the table either: with one image the table ends at 6 + 16 = 22, the
    // lowest offset accepted.
    if (size == 0 || uint64_t(offset) + size > file.size() || offset < kIconHeader + size_t(count) * kIconFileEntry) {
      error = "image " + std::to_string(i + 1) + (size ? " lies outside the file" : " is empty");
      return false;
    }
    IconImage image = EntryFields(e);
    image.data.assign(file.begin() + offset, file.begin() + offset + size);
    images.push_back(std::move(image));
  }
  return true;
}

// Builds the tree from the inside out, because each node is moved into its parent: strings into
// the table, the table into StringFileInfo, and that into the root next to VarFileInfo.
std::vector<uint8_t> VersionInfoBlock(const VersionInfo& info) {
  Node root;
  root.key = u"VS_VERSION_INFO";
  root.type = 0;
  root.value.resize(kFixedInfoBytes, 0);
  root.value_length = kFixedInfoBytes;
  uint8_t* f = root.value.data();
  auto high_low = [](const VersionNumbers& v, uint8_t* at) {
    StoreU32(at, uint32_t(v[0]) << 16 | v[1]);
    StoreU32(at + 4, uint32_t(v[2]) << 16 | v[3]);
  };
  StoreU32(f, kFixedInfoSignature);
  StoreU32(f + 4, 0x00010000);          // structure version 1.0
  high_low(info.file_version, f + 8);
  high_low(info.product_version, f + 16);
  StoreU32(f + 24, 0x3F);               // VS_FFI_FILEFLAGSMASK; no flag set
  StoreU32(f + 32, 0x00040004);         // VOS_NT_WINDOWS32
  StoreU32(f + 36, 1);                  // VFT_APP

  Node table;
  table.key = Utf8ToUtf16(kStringTable);
  for (const auto& [name, value] : info.strings) table.children.push_back(TextNode(name, value));
  Node strings;
  strings.key = u"StringFileInfo";
  strings.children.push_back(std::move(table));
  Node translation;
  translation.key = u"Translation";
  translation.type = 0;
  translation.value.resize(4);
  StoreU32(translation.value.data(), kTranslation);
  translation.value_length = 4;
  Node variables;
  variables.key = u"VarFileInfo";
  variables.children.push_back(std::move(translation));
  root.children.push_back(std::move(strings));
  root.children.push_back(std::move(variables));

  std::vector<uint8_t> out;
  Serialize(root, out);
  return out;
}

// Resets info first, then needs an intact root with the fixed part and its signature. Language and
// code page are not examined: strings come from the first table met, and the translation entry is
// not read.
bool ParseVersionInfoBlock(std::span<const uint8_t> block, VersionInfo& info) {
  info = VersionInfo();
  NodeView root;
  size_t length = 0;
  if (!ReadNode(block, root, length) || root.key != u"VS_VERSION_INFO" || root.value.size() < kFixedInfoBytes ||
      LoadU32(root.value.data()) != kFixedInfoSignature)
    return false;
  auto numbers = [&](int at) {
    const uint32_t high = LoadU32(root.value.data() + at), low = LoadU32(root.value.data() + at + 4);
    return VersionNumbers{uint16_t(high >> 16), uint16_t(high), uint16_t(low >> 16), uint16_t(low)};
  };
  info.file_version = numbers(8);
  info.product_version = numbers(16);
  bool table_read = false;
  // table_read is set before the strings are read, so later tables are skipped and names from two
  // languages are not mixed.
  return EachChild(root.children, [&](const NodeView& child) {
    if (child.key != u"StringFileInfo" || table_read) return;
    EachChild(child.children, [&](const NodeView& table) {
      if (table_read) return;
      table_read = true;
      EachChild(table.children, [&](const NodeView& s) {
        info.strings.emplace_back(Utf16ToUtf8(s.key), Utf8Of(s.value));
      });
    });
  });
}

bool ParseVersionNumbers(std::string_view text, VersionNumbers& out, bool leading_only) {
  out = {};
  size_t at = 0;
  int count = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    // Reached when a dot and a digit follow the fourth number, so "1.2.3.4.5" fails even with
    // leading_only.
    if (count == 4) return false;
    uint32_t n = 0;
    size_t digits = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits) {
      n = n * 10 + uint32_t(text[at] - '0');
      // Tested after each digit, so n is at most 65535 before the next multiplication and cannot
      // overflow.
      if (n > 0xFFFF) return false;
    }
    out[count++] = static_cast<uint16_t>(n);
    // A dot continues the version only when a number follows it.
    if (at + 1 < text.size() && text[at] == '.' && text[at + 1] >= '0' && text[at + 1] <= '9') ++at;
    else break;
  }
  if (leading_only) return text.empty() || count > 0;
  return count > 0 && at == text.size();
}

std::string VersionText(const VersionNumbers& v) {
  return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." + std::to_string(v[3]);
}

// The product version text is shown as given, such as "2.0 beta", and is built from the numbers
// only when empty. Empty values get no entry at all, while FileVersion and ProductVersion are
// always present.
VersionInfo VersionInfoOf(const InstallerIdentity& id) {
  VersionInfo info;
  info.file_version = id.file_version;
  info.product_version = id.product_version;
  const std::string product_version =
      id.product_version_text.empty() ? VersionText(id.product_version) : id.product_version_text;
  auto add = [&](const char* name, const std::string& value) {
    if (!value.empty()) info.strings.emplace_back(name, value);
  };
  // In alphabetical order, as resource scripts usually list them.
  add("CompanyName", id.company);
  add("FileDescription", id.description);
  add("FileVersion", VersionText(id.file_version));
  add("LegalCopyright", id.copyright);
  add("OriginalFilename", id.original_file_name);
  add("ProductName", id.product_name);
  add("ProductVersion", product_version);
  return info;
}

// The edits are made on the list alone, and out is produced by the last step. Each error gets a
// prefix that tells whether the engine or the icon was at fault.
bool ApplyIdentity(std::span<const uint8_t> engine, const InstallerIdentity& identity, std::vector<uint8_t>& out,
                   std::string& error) {
  std::vector<Resource> resources;
  if (!ReadResources(engine, resources, error)) {
    error = "engine: " + error;
    return false;
  }
  // Without an icon of its own the installer keeps the engine's; the version resource is replaced
  // in either case.
  if (!identity.icon.empty()) {
    std::vector<IconImage> images;
    if (!ParseIconFile(identity.icon, images, error)) {
      error = "the installer's icon: " + error;
      return false;
    }
    ReplaceMainIcon(resources, images);
  }
  ReplaceVersion(resources, VersionInfoOf(identity));
  if (!ReplaceResources(engine, resources, out, error)) {
    error = "engine: " + error;
    return false;
  }
  return true;
}

// False means that the resources could not be read. A file without an icon or version still gives
// true, with the matching flag unset.
bool ReadShownIdentity(std::span<const uint8_t> file, ShownIdentity& out, std::string& error) {
  out = ShownIdentity();
  std::vector<Resource> resources;
  if (!ReadResources(file, resources, error)) return false;
  auto group = std::find_if(resources.begin(), resources.end(), IsMainGroup);
  if (group != resources.end()) {
    out.has_icon = true;
    const std::vector<uint8_t>& g = group->data;
    const std::vector<uint16_t> numbers = GroupIconNumbers(g);
    for (size_t i = 0; i < numbers.size(); ++i) {
      // In range because GroupIconNumbers returns a number only for a complete entry, and both
      // count entries from the same offset.
      IconImage image = EntryFields(g.data() + kIconHeader + i * kIconGroupEntry);
      // The icon of that number, in the group's language if there is one.
      const Resource* icon = nullptr;
      // Takes the first icon of that number, then lets one in the group's language replace it.
      // Icons in other languages can no longer displace it after that.
      for (const Resource& r : resources)
        if (r.type.Is(kResourceIcon) && r.name.Is(numbers[i]) && (!icon || r.language == group->language)) icon = &r;
      // If the group names an icon that is not there, the image is still listed with its sizes but
      // with empty data.
      if (icon) image.data = icon->data;
      out.icon.push_back(std::move(image));
    }
  }
  auto version = std::find_if(resources.begin(), resources.end(), [](const Resource& r) {
    return r.type.Is(kResourceVersion);
  });
  // A version block that cannot be parsed leaves has_version false and does not fail the call.
  if (version != resources.end()) out.has_version = ParseVersionInfoBlock(version->data, out.version);
  return true;
}

}  // namespace orv
