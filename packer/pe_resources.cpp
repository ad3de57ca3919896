/*
 * Reads the resource tree of a PE32 file into a flat list, and writes such a list back as a new
 * resource section. Reading checks the headers, maps the file as it would lie in memory and walks
 * the tree there, so that an RVA serves as an index. Building sorts the list into nested maps,
 * lays out directories, data entries, strings and data in that order, and fills in each offset
 * once its target has a place. Replacing keeps the section's address, shifts what lies behind it
 * and corrects the headers; its refusals all come before the output is touched.
 */
#include "packer/pe_resources.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "archive/pe_image.h"

namespace orv {

namespace {

// Indices into the optional header's data directory table, whose entries are eight bytes: an
// address, then a size.
constexpr int kResourceDirectory = 2;
constexpr int kBaseRelocationDirectory = 5;
// The same bit in two different fields: in an entry's target it marks a subdirectory instead of a
// data entry, in an entry's name a string offset instead of a number.
constexpr uint32_t kSubdirectoryBit = 0x80000000u;
constexpr uint32_t kNameBit = 0x80000000u;
constexpr int kDirectoryHeader = 16;
constexpr int kDirectoryEntry = 8;
constexpr int kDataEntry = 16;
constexpr int kLevels = 3;               // type, name, language
// Entries visited while reading: a tree that points back into itself must
// not make the reader walk forever (or a shared subdirectory multiply).
constexpr int kMaxEntriesVisited = 1 << 20;

// Rounds up to a multiple that need not be a power of two: 0x1201 at 0x200 gives 0x1400, and
// 0x1400 stays. An alignment of 0 returns the value as it is. The arithmetic is 64-bit so that
// sums of 32-bit fields do not wrap.
uint64_t AlignUp(uint64_t value, uint64_t alignment) {
  return alignment ? (value + alignment - 1) / alignment * alignment : value;
}

// --- reading --------------------------------------------------------------------

class TreeReader {
 public:
  // Keeps a reference, so the image must outlive the reader. base is the RVA of the root
  // directory; directory, name and data entry offsets count from it.
  TreeReader(const std::vector<uint8_t>& image, uint32_t base) : image_(image), base_(base) {}

  // Walks one directory and recurses into its subdirectories. path is shared by all levels: each
  // level overwrites its own part, and Data copies the whole path at a leaf. On failure out keeps
  // the resources found so far.
  bool Directory(uint32_t offset, int level, Resource& path, std::vector<Resource>& out, std::string& error) {
    const uint64_t at = uint64_t(base_) + offset;
    if (at + kDirectoryHeader > image_.size()) return Fail(error, "a directory lies outside the image");
    const uint8_t* d = image_.data() + at;
    // Named and numbered entries are counted separately but lie in one array; two 16-bit counts
    // add up to 131070 at most.
    const int count = LoadU16(d + 12) + LoadU16(d + 14);
    // One check for the whole array, so the loop can read entries without testing each.
    if (at + kDirectoryHeader + uint64_t(count) * kDirectoryEntry > image_.size())
      return Fail(error, "a directory's entries lie outside the image");
    for (int i = 0; i < count; ++i) {
      // The count belongs to the reader, not to this directory, so repeated visits to a shared
      // subdirectory add up.
      if (++visited_ > kMaxEntriesVisited) return Fail(error, "the tree points back into itself");
      const uint8_t* e = d + kDirectoryHeader + i * kDirectoryEntry;
      const uint32_t name = LoadU32(e), target = LoadU32(e + 4);
      ResourceName n;
      if (name & kNameBit) {
        if (!Text(name & ~kNameBit, n.text)) return Fail(error, "a resource name lies outside the image");
        if (n.text.empty()) return Fail(error, "a resource has an empty name");
      } else {
        // Refused before the cast, which would otherwise turn 0x10001 into the number 1.
        if (name > 0xFFFF) return Fail(error, "a resource number is larger than 65535");
        n.id = static_cast<uint16_t>(name);
      }
      const bool subdirectory = (target & kSubdirectoryBit) != 0;
      // Levels 0 and 1 must lead to directories and level 2 to data. This also bounds the
      // recursion: a link back to the root is followed for three levels at most.
      if (subdirectory != (level < kLevels - 1)) return Fail(error, "the tree is not three levels deep");
      if (level == 0) path.type = n;
      else if (level == 1) path.name = n;
      else if (n.named()) return Fail(error, "a language is named instead of numbered");
      else path.language = n.id;
      if (subdirectory) {
        if (!Directory(target & ~kSubdirectoryBit, level + 1, path, out, error)) return false;
      } else if (!Data(target, path, out, error)) {
        return false;
      }
    }
    return true;
  }

 private:
  // Returns false so that a caller can set the message and leave in one statement.
  static bool Fail(std::string& error, const char* what) {
    error = std::string("the resource directory is damaged: ") + what;
    return false;
  }

  // Reads a counted string without a terminator. The count is in UTF-16 units, not bytes: a name
  // of 3 units takes 2 + 6 = 8 bytes.
  bool Text(uint32_t offset, wstring16& out) {
    const uint64_t at = uint64_t(base_) + offset;
    if (at + 2 > image_.size()) return false;
    const uint16_t length = LoadU16(image_.data() + at);
    if (at + 2 + uint64_t(length) * 2 > image_.size()) return false;
    out.resize(length);
    for (int i = 0; i < length; ++i) out[i] = static_cast<char16_t>(LoadU16(image_.data() + at + 2 + 2 * i));
    return true;
  }

  // Unlike the offsets in the tree, the address inside a data entry is an RVA of the image, so
  // base_ is not added to it. The bytes are copied, which lets the result outlive the mapped
  // image.
  bool Data(uint32_t offset, const Resource& path, std::vector<Resource>& out, std::string& error) {
    const uint64_t at = uint64_t(base_) + offset;
    if (at + kDataEntry > image_.size()) return Fail(error, "a data entry lies outside the image");
    const uint8_t* e = image_.data() + at;
    const uint32_t rva = LoadU32(e), size = LoadU32(e + 4);
    if (uint64_t(rva) + size > image_.size()) return Fail(error, "resource data lies outside the image");
    Resource r = path;
    r.code_page = LoadU32(e + 8);
    r.data.assign(image_.begin() + rva, image_.begin() + rva + size);
    out.push_back(std::move(r));
    return true;
  }

  const std::vector<uint8_t>& image_;
  const uint32_t base_;
  int visited_ = 0;
};

// --- the headers ------------------------------------------------------------------

struct Section {
  // Kept so that ReplaceResources can rewrite the entry in place.
  uint64_t entry = 0;  // file offset of its table entry
  uint32_t virtual_size = 0, virtual_address = 0, raw_size = 0, raw_pointer = 0;
  std::string name;
};

struct Headers {
  uint32_t p = 0;
  uint32_t section_alignment = 0, file_alignment = 0;
  uint32_t directory_count = 0;
  std::vector<Section> sections;
  // File offset of a data directory entry. An index must be below directory_count to name an entry
  // the file really has.
  uint32_t DirectoryOffset(int index) const { return p + kPeDirectories + 8 * index; }
};

// Sets the error first and clears it on success, so every early return carries the same message.
// After a failure h may be partly filled.
bool ReadHeaders(std::span<const uint8_t> f, Headers& h, std::string& error) {
  error = "the file is not a PE32 executable with a section table";
  if (f.size() < 64 || f[0] != 'M' || f[1] != 'Z') return false;
  h.p = LoadU32(f.data() + kNewHeaderOffsetField);
  // Room for all 16 data directories is demanded even if the file declares fewer, so
  // DirectoryOffset of 0 to 15 stays inside the file. 0x10B is the PE32 magic; 64-bit images
  // (PE32+) are refused here.
  if (uint64_t(h.p) + kPeDirectories + 16 * 8 > f.size() || std::memcmp(f.data() + h.p, "PE\0\0", 4) != 0 ||
      LoadU16(f.data() + h.p + kPeOptionalHeader) != 0x10B)
    return false;
  const uint8_t* pe = f.data() + h.p;
  h.section_alignment = LoadU32(pe + kPeSectionAlignment);
  h.file_alignment = LoadU32(pe + kPeFileAlignment);
  h.directory_count = std::min<uint32_t>(LoadU32(pe + kPeDirectoryCount), 16);
  const uint64_t table = uint64_t(h.p) + kPeOptionalHeader + LoadU16(pe + kPeOptionalHeaderSize);
  const int count = LoadU16(pe + kPeSectionCount);
  if (table + uint64_t(count) * kSectionEntrySize > f.size() || h.section_alignment == 0 || h.file_alignment == 0)
    return false;
  for (int i = 0; i < count; ++i) {
    const uint8_t* e = f.data() + table + i * kSectionEntrySize;
    Section s;
    s.entry = table + i * kSectionEntrySize;
    // A name that fills all eight bytes has no terminator, hence the bounded length.
    s.name.assign(reinterpret_cast<const char*>(e), strnlen(reinterpret_cast<const char*>(e), 8));
    s.virtual_size = LoadU32(e + kSectionVirtualSize);
    s.virtual_address = LoadU32(e + kSectionVirtualAddress);
    s.raw_size = LoadU32(e + kSectionSizeOfRawData);
    s.raw_pointer = LoadU32(e + kSectionPointerToRawData);
    // A raw pointer of 0 means the section has no bytes in the file, so there is no range to
    // check.
    if (s.raw_pointer && uint64_t(s.raw_pointer) + s.raw_size > f.size()) return false;
    h.sections.push_back(s);
  }
  error.clear();
  return true;
}

// Every relocation block names a page of the sections in front of `limit`:
// those keep their addresses, so the relocations stay right after a move.
bool RelocationsStayBelow(std::span<const uint8_t> f, const Section& relocations, uint32_t limit) {
  uint32_t at = 0;
  // Stops at the smaller of the two sizes: bytes past the virtual size are file padding, and bytes
  // past the raw size are not in the file.
  while (at + 8 <= std::min(relocations.virtual_size, relocations.raw_size)) {
    const uint8_t* block = f.data() + relocations.raw_pointer + at;
    const uint32_t page = LoadU32(block), size = LoadU32(block + 4);
    // A size of 0 would also leave the position where it is and repeat the same block.
    if (size < 8) break;  // the end (or padding)
    if (page >= limit) return false;
    at += size;
  }
  return true;
}

// --- writing ----------------------------------------------------------------------

// Named entries first, by their UTF-16 units; then numbers, ascending.
struct NameOrder {
  bool operator()(const ResourceName& a, const ResourceName& b) const {
    if (a.named() != b.named()) return a.named();
    return a.named() ? a.text < b.text : a.id < b.id;
  }
};

using LanguageMap = std::map<uint16_t, const Resource*>;
using NameMap = std::map<ResourceName, LanguageMap, NameOrder>;
using TypeMap = std::map<ResourceName, NameMap, NameOrder>;

// Fills in directory entries of a buffer the caller has already sized and zeroed. It works by
// index, not by pointer, because PlaceStrings makes the buffer grow and may reallocate it.
class SectionWriter {
 public:
  explicit SectionWriter(std::vector<uint8_t>& out) : out_(out) {}

  // Writes the two counts; the other header fields keep the buffer's zeros.
  void Directory(size_t at, int named, int numbered) {
    StoreU16(&out_[at + 12], static_cast<uint16_t>(named));
    StoreU16(&out_[at + 14], static_cast<uint16_t>(numbered));
  }
  // An entry's name: a number, or a string appended to the string area.
  void EntryName(size_t entry, const ResourceName& n) {
    if (!n.named()) {
      StoreU32(&out_[entry], n.id);
      return;
    }
    // A placeholder: the string's index stands here until PlaceStrings overwrites it with the real
    // offset.
    StoreU32(&out_[entry], static_cast<uint32_t>(strings_.size()) | kNameBit);
    strings_.push_back(n.text);
    string_entries_.push_back(entry);
  }
  void EntryTarget(size_t entry, uint32_t offset, bool subdirectory) {
    StoreU32(&out_[entry + 4], offset | (subdirectory ? kSubdirectoryBit : 0));
  }
  // The strings after the data entries; their offsets are patched in.
  void PlaceStrings() {
    // Must run after the last EntryName. The buffer starts at the section's first byte, so its
    // current size is the offset the entry needs.
    for (size_t i = 0; i < strings_.size(); ++i) {
      const size_t at = out_.size();
      const wstring16& t = strings_[i];
      out_.resize(at + 2 + 2 * t.size());
      StoreU16(&out_[at], static_cast<uint16_t>(t.size()));
      for (size_t c = 0; c < t.size(); ++c) StoreU16(&out_[at + 2 + 2 * c], t[c]);
      StoreU32(&out_[string_entries_[i]], static_cast<uint32_t>(at) | kNameBit);
    }
  }

 private:
  std::vector<uint8_t>& out_;
  std::vector<wstring16> strings_;
  std::vector<size_t> string_entries_;
};

int NamedCount(const auto& map) {
  return static_cast<int>(std::count_if(map.begin(), map.end(), [](const auto& e) { return e.first.named(); }));
}

}  // namespace

// A file without a resource directory is no error: the result is true with an empty list.
bool ReadResources(std::span<const uint8_t> file, std::vector<Resource>& out, std::string& error) {
  out.clear();
  Headers h;
  if (!ReadHeaders(file, h, error)) return false;
  if (h.directory_count <= kResourceDirectory) return true;
  const uint32_t rva = LoadU32(file.data() + h.DirectoryOffset(kResourceDirectory));
  if (rva == 0) return true;
  std::vector<uint8_t> image;
  // The tree gives RVAs, which differ from file offsets, so the walk needs the sections at their
  // memory addresses.
  if (!MapImageLikeLoader(file, image)) {
    error = "the file is not a PE32 image";
    return false;
  }
  TreeReader reader(image, rva);
  Resource path;
  return reader.Directory(0, 0, path, out, error);
}

// One numbered resource gives directories at 0, 24 and 48 (16 + 8 bytes each), its data entry at
// 72 and its data at 88. The data entries hold RVAs, so the result is valid only when placed at
// rva.
std::vector<uint8_t> BuildResourceSection(const std::vector<Resource>& resources, uint32_t rva) {
  TypeMap tree;
  // The maps put entries into the order the directories need. Of two resources with equal type,
  // name and language the later one wins. The tree holds pointers into resources, not copies.
  for (const Resource& r : resources) tree[r.type][r.name][r.language] = &r;

  // The directories, breadth first: the root, every type, every name.
  size_t size = kDirectoryHeader + kDirectoryEntry * tree.size();
  size_t data_entries = 0;
  for (const auto& [type, names] : tree) {
    size += kDirectoryHeader + kDirectoryEntry * names.size();
    for (const auto& [name, languages] : names) {
      size += kDirectoryHeader + kDirectoryEntry * languages.size();
      data_entries += languages.size();
    }
  }
  std::vector<uint8_t> out(size + kDataEntry * data_entries, 0);
  SectionWriter w(out);
  w.Directory(0, NamedCount(tree), static_cast<int>(tree.size()) - NamedCount(tree));

  // Places are handed out by running cursors. With two types of one and two names the root takes
  // 32 bytes and the type directories 24 + 32, so the name directories start at 88. The cursors
  // must advance by the same sizes as the sum above.
  size_t next_directory = kDirectoryHeader + kDirectoryEntry * tree.size();
  size_t next_data_entry = size;
  std::vector<std::pair<size_t, const Resource*>> blobs;  // data entry, resource
  size_t type_entry = kDirectoryHeader;
  // Name directories follow all type directories.
  size_t name_directories = next_directory;
  for (const auto& [type, names] : tree) name_directories += kDirectoryHeader + kDirectoryEntry * names.size();
  for (const auto& [type, names] : tree) {
    const size_t type_directory = next_directory;
    next_directory += kDirectoryHeader + kDirectoryEntry * names.size();
    w.EntryName(type_entry, type);
    w.EntryTarget(type_entry, static_cast<uint32_t>(type_directory), true);
    type_entry += kDirectoryEntry;
    w.Directory(type_directory, NamedCount(names), static_cast<int>(names.size()) - NamedCount(names));
    size_t name_entry = type_directory + kDirectoryHeader;
    for (const auto& [name, languages] : names) {
      const size_t name_directory = name_directories;
      name_directories += kDirectoryHeader + kDirectoryEntry * languages.size();
      w.EntryName(name_entry, name);
      w.EntryTarget(name_entry, static_cast<uint32_t>(name_directory), true);
      name_entry += kDirectoryEntry;
      w.Directory(name_directory, 0, static_cast<int>(languages.size()));
      size_t language_entry = name_directory + kDirectoryHeader;
      for (const auto& [language, resource] : languages) {
        // Languages are always numbers, so no string is involved.
        StoreU32(&out[language_entry], language);
        w.EntryTarget(language_entry, static_cast<uint32_t>(next_data_entry), false);
        language_entry += kDirectoryEntry;
        blobs.emplace_back(next_data_entry, resource);
        next_data_entry += kDataEntry;
      }
    }
  }
  // Strings go in before the data, whose addresses depend on where the strings end.
  w.PlaceStrings();
  for (const auto& [entry, resource] : blobs) {
    // Each resource's data starts at a multiple of 8 from the section's start.
    out.resize(AlignUp(out.size(), 8), 0);
    StoreU32(&out[entry], rva + static_cast<uint32_t>(out.size()));
    StoreU32(&out[entry + 4], static_cast<uint32_t>(resource->data.size()));
    StoreU32(&out[entry + 8], resource->code_page);
    out.insert(out.end(), resource->data.begin(), resource->data.end());
  }
  return out;
}

// Rebuilds the file around a new resource section that keeps its old address. The file must not be
// a view of out, which is overwritten while the file is still being read.
bool ReplaceResources(std::span<const uint8_t> file, const std::vector<Resource>& resources,
                      std::vector<uint8_t>& out, std::string& error) {
  Headers h;
  if (!ReadHeaders(file, h, error)) return false;
  const uint32_t rva = h.directory_count > kResourceDirectory
                           ? LoadU32(file.data() + h.DirectoryOffset(kResourceDirectory)) : 0;
  // The directory must start the section exactly, because the whole section is replaced.
  auto holder = std::find_if(h.sections.begin(), h.sections.end(), [&](const Section& s) {
    return rva && s.virtual_address == rva;
  });
  if (holder == h.sections.end() || holder->raw_pointer == 0) {
    error = "the engine has no resource section of its own (the resource directory does not start a section)";
    return false;
  }
  const Section rsrc = *holder;

  // What lies behind the resources must be the relocations alone.
  const uint32_t relocation_rva = h.directory_count > kBaseRelocationDirectory
                                      ? LoadU32(file.data() + h.DirectoryOffset(kBaseRelocationDirectory)) : 0;
  std::vector<Section*> behind;
  for (Section& s : h.sections) {
    if (s.virtual_address <= rsrc.virtual_address) continue;
    // Relocations can move because the code below corrects their section entry and data directory.
    // Their pages must lie before the resources, where addresses stay the same.
    if (s.virtual_address != relocation_rva || !s.raw_pointer || s.raw_pointer < rsrc.raw_pointer ||
        !RelocationsStayBelow(file, s, rsrc.virtual_address)) {
      error = "the engine's section \"" + s.name + "\" follows its resources and cannot move; link the engine with "
              "the resources last (only the base relocations may follow them)";
      return false;
    }
    behind.push_back(&s);
  }
  for (const Section& s : h.sections) {
    // The file bytes of such a section would shift, while only the table entries of the sections
    // in behind are corrected.
    if (s.raw_pointer > rsrc.raw_pointer && s.virtual_address < rsrc.virtual_address) {
      error = "the engine's section \"" + s.name + "\" lies behind its resources in the file but before them in "
              "memory; it cannot move";
      return false;
    }
  }
  for (uint32_t d = 0; d < h.directory_count; ++d) {
    // The first two are dealt with below; the certificate entry holds a file offset, not an RVA,
    // so the comparison would mean nothing.
    if (d == kResourceDirectory || d == kBaseRelocationDirectory || d == kCertificateDirectory) continue;
    const uint32_t at = LoadU32(file.data() + h.DirectoryOffset(d));
    // Such an address would go stale, as this directory's entry is not rewritten.
    if (at >= rsrc.virtual_address && at != 0) {
      error = "data directory " + std::to_string(d) + " of the engine points behind its resources";
      return false;
    }
  }

  std::vector<uint8_t> section = BuildResourceSection(resources, rsrc.virtual_address);
  const uint32_t new_virtual = static_cast<uint32_t>(section.size());
  // The virtual size stays exact while the raw size is rounded: 0x1234 bytes at a file alignment
  // of 0x200 take 0x1400 in the file.
  uint32_t new_raw = static_cast<uint32_t>(AlignUp(new_virtual, h.file_alignment));
  uint32_t move_virtual = 0, move_raw = 0;
  // The file's bytes behind the resource data: the moved sections and what
  // follows them, less a certificate table (it cannot survive the edit).
  uint64_t tail_start = uint64_t(rsrc.raw_pointer) + rsrc.raw_size, tail_end = file.size();
  const uint32_t cert_offset = h.directory_count > kCertificateDirectory
                                   ? LoadU32(file.data() + h.DirectoryOffset(kCertificateDirectory)) : 0;
  const bool drop_certificate = cert_offset != 0 && cert_offset >= tail_start && cert_offset <= file.size();
  // The copied tail ends where the table starts, so anything after the table is left out too.
  if (drop_certificate) tail_end = cert_offset;
  if (!behind.empty()) {
    uint32_t next_virtual = UINT32_MAX, next_raw = UINT32_MAX;
    for (const Section* s : behind) {
      next_virtual = std::min(next_virtual, s->virtual_address);
      next_raw = std::min(next_raw, s->raw_pointer);
    }
    const uint64_t needed_virtual = AlignUp(uint64_t(rsrc.virtual_address) + new_virtual, h.section_alignment);
    // With resources at 0x5000, relocations at 0x7000, alignment 0x1000 and 0x2800 new bytes, the
    // end 0x7800 rounds to 0x8000 and the relocations move by 0x1000.
    if (needed_virtual > next_virtual) move_virtual = static_cast<uint32_t>(needed_virtual - next_virtual);
    tail_start = next_raw;
    // The raw data reaches up to the moved sections, as before.
    new_raw = std::max<uint32_t>(new_raw, next_raw - rsrc.raw_pointer);
    // Cannot go below 0, since new_raw is now at least the old distance. With resources at 0x3000
    // and the next section at 0x3800, 0xC00 raw bytes move it by 0x400, and 0x400 raw bytes are
    // widened to 0x800 and move nothing.
    move_raw = static_cast<uint32_t>(uint64_t(rsrc.raw_pointer) + new_raw - next_raw);
  }
  if (uint64_t(rsrc.raw_pointer) + new_raw + (tail_end - tail_start) > 0x7FFFFFFF) {
    error = "the engine would be larger than 2 GiB";
    return false;
  }

  out.assign(file.begin(), file.begin() + rsrc.raw_pointer);
  // Padding comes after new_virtual was taken, so the header fields for the used size do not count
  // it.
  section.resize(new_raw, 0);
  out.insert(out.end(), section.begin(), section.end());
  if (tail_end > tail_start) out.insert(out.end(), file.begin() + tail_start, file.begin() + tail_end);

  // Points into out, so out must not grow from here on.
  uint8_t* pe = out.data() + h.p;
  // Patches the section table in the copy; the offsets found in the input still hold there.
  auto set_entry = [&](const Section& s, uint32_t virtual_size, uint32_t va, uint32_t raw, uint32_t pointer) {
    StoreU32(out.data() + s.entry + kSectionVirtualSize, virtual_size);
    StoreU32(out.data() + s.entry + kSectionVirtualAddress, va);
    StoreU32(out.data() + s.entry + kSectionSizeOfRawData, raw);
    StoreU32(out.data() + s.entry + kSectionPointerToRawData, pointer);
  };
  set_entry(rsrc, new_virtual, rsrc.virtual_address, new_raw, rsrc.raw_pointer);
  // Only the size half of the entry changes, as the section keeps its address.
  StoreU32(out.data() + h.DirectoryOffset(kResourceDirectory) + 4, new_virtual);
  for (Section* s : behind) {
    s->virtual_address += move_virtual;
    s->raw_pointer += move_raw;
    set_entry(*s, s->virtual_size, s->virtual_address, s->raw_size, s->raw_pointer);
  }
  if (!behind.empty())
    StoreU32(out.data() + h.DirectoryOffset(kBaseRelocationDirectory), relocation_rva + move_virtual);
  // Clears offset and size together, so the header does not name bytes that were not copied.
  if (drop_certificate) std::memset(out.data() + h.DirectoryOffset(kCertificateDirectory), 0, 8);
  // Unsigned arithmetic, so the order of subtracting and adding does not matter: 0x9000 - 0x800 +
  // 0xC00 gives 0x9400.
  StoreU32(pe + kPeSizeOfInitializedData, LoadU32(pe + kPeSizeOfInitializedData) - rsrc.raw_size + new_raw);
  // The image grows by the move, or (resources last) to their new end.
  uint64_t image_end = uint64_t(LoadU32(pe + kPeSizeOfImage)) + move_virtual;
  if (behind.empty())
    image_end = std::max(image_end, AlignUp(uint64_t(rsrc.virtual_address) + new_virtual, h.section_alignment));
  StoreU32(pe + kPeSizeOfImage, static_cast<uint32_t>(image_end));
  return true;
}

}  // namespace orv
