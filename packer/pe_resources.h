// The resources of a PE32 executable: the resource tree read into a flat
// list, edited there, and written back as the image's resource section.
//
// The tree has three levels (type, name, language); a type or a name is a
// number or a UTF-16 string. Written back, every directory comes first
// (breadth first, named entries before numbered ones, each group sorted, as
// the system's binary search needs), then the data entries, the strings, and
// the data blobs on 8-byte boundaries.
//
// Only the resource section changes. It may grow: the sections behind it
// must then move, and the only one that can is the base-relocation section
// (nothing points into it but its data directory, and its contents name
// pages of the sections in front). Anything else behind the resources is
// refused, as is a relocation that points into the resources.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "support/br_core.h"

namespace orv {

constexpr uint16_t kResourceIcon = 3;         // RT_ICON
constexpr uint16_t kResourceGroupIcon = 14;   // RT_GROUP_ICON
constexpr uint16_t kResourceVersion = 16;     // RT_VERSION
constexpr uint16_t kLanguageEnglishUs = 0x0409;

// A type or a name: a number, or a string when `text` is not empty.
struct ResourceName {
  uint16_t id = 0;
  wstring16 text;
  bool named() const { return !text.empty(); }
  bool Is(uint16_t number) const { return !named() && id == number; }
  friend bool operator==(const ResourceName&, const ResourceName&) = default;
};

struct Resource {
  ResourceName type;
  ResourceName name;
  uint16_t language = 0;
  uint32_t code_page = 0;
  std::vector<uint8_t> data;
};

// The resources of a PE32 file, in the tree's order. An image without a
// resource directory gives an empty list. False with a message when the
// file is not a PE32 image or its tree is damaged (outside the image, a
// loop, a level too deep).
bool ReadResources(std::span<const uint8_t> file, std::vector<Resource>& out, std::string& error);

// The bytes of a resource section at the given RVA that holds the
// resources (one entry per type, name and language; a later duplicate
// replaces an earlier one).
std::vector<uint8_t> BuildResourceSection(const std::vector<Resource>& resources, uint32_t rva);

// The file with its resource section rewritten to hold the resources.
// Everything else keeps its bytes; the sections behind the resources move
// when they must (see above), and a certificate table is dropped (it
// signed the old bytes). False with a message when the section cannot be
// rewritten.
bool ReplaceResources(std::span<const uint8_t> file, const std::vector<Resource>& resources,
                      std::vector<uint8_t>& out, std::string& error);

}  // namespace orv
