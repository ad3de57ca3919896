// The resource section rewrite: a tree reads back as written (named entries
// before numbered ones), a grown section moves the base relocations and
// nothing else, one that fits moves nothing, and what cannot move or a
// damaged tree is refused.
#include "packer/pe_resources.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "archive/pe_image.h"
#include "packer/pe_resources_testutil.h"

namespace orv {
namespace {

using namespace testing_pe;

// The list is out of tree order on purpose: the version resource stands before the icons, icon 2
// before icon 1, language 0x0409 before 0, and the named entries come last. Reading it back sorted
// therefore shows the writer's ordering, not the order of the input.
std::vector<Resource> SmallTree() {
  std::vector<Resource> r = {MakeResource(kResourceVersion, 1, 0, {1, 2, 3}),
                             MakeResource(kResourceIcon, 2, 0, {4, 5}),
                             MakeResource(kResourceIcon, 1, 0x0409, {6}),
                             MakeResource(kResourceIcon, 1, 0, {7, 8, 9, 10})};
  Resource dialog = MakeResource(5, 0, 0, {11, 12});
  // A text that is not empty makes this a named entry; the id stays 0 and no longer counts.
  dialog.name.text = u"PROGRESSDLG";
  dialog.code_page = 1252;
  r.push_back(dialog);
  Resource custom = MakeResource(0, 7, 0, {13});
  custom.type.text = u"MYTYPE";
  r.push_back(custom);
  return r;
}

// EXPECT and not ASSERT, since ASSERT cannot leave a function that returns a value. After a
// failure the caller still gets what was read, so callers check the size before they index.
std::vector<Resource> Read(const std::vector<uint8_t>& file) {
  std::vector<Resource> out;
  std::string error;
  EXPECT_TRUE(ReadResources(file, out, error)) << error;
  return out;
}

// The tree's own order: types, then names, then languages, each with the
// named entries first.
TEST(PeResources, ATreeReadsBackAsWrittenInTheSystemsOrder) {
  // Expected order: MYTYPE first because it is named, then icon 1 (language 0, then 0x0409), icon
  // 2, type 5 with its named dialog, and type 16 last.
  std::vector<Resource> r = Read(MakeImageWithResources(SmallTree()));
  ASSERT_EQ(r.size(), 6u);
  EXPECT_EQ(r[0].type.text, u"MYTYPE");
  EXPECT_EQ(r[1].type.id, kResourceIcon);
  EXPECT_EQ(r[1].name.id, 1);
  EXPECT_EQ(r[1].language, 0);
  EXPECT_EQ(r[1].data, (std::vector<uint8_t>{7, 8, 9, 10}));
  EXPECT_EQ(r[2].language, 0x0409);
  EXPECT_EQ(r[3].name.id, 2);
  EXPECT_EQ(r[4].name.text, u"PROGRESSDLG");
  EXPECT_EQ(r[4].code_page, 1252u);
  EXPECT_EQ(r[5].type.id, kResourceVersion);
  EXPECT_EQ(r[5].data, (std::vector<uint8_t>{1, 2, 3}));
}

uint32_t Field(const std::vector<uint8_t>& f, uint32_t at) { return LoadU32(&f[at]); }

// The added blob of 0x2345 bytes outgrows both the 0x200 raw bytes of the section and the 0x1000
// bytes of memory in front of the relocations, so address and file position both have to move.
TEST(PeResources, AGrownSectionMovesTheRelocationsAndNothingElse) {
  const std::vector<uint8_t> engine = MakeImageWithResources(SmallTree());
  std::vector<Resource> grown = Read(engine);
  grown.push_back(MakeResource(10, 1, 0, std::vector<uint8_t>(0x2345, 0x5A)));
  std::vector<uint8_t> out;
  std::string error;
  ASSERT_TRUE(ReplaceResources(engine, grown, out, error)) << error;

  const uint32_t rsrc = EntryOffset(kResourceSection), reloc = EntryOffset(kRelocationSection);
  const uint32_t size = Field(out, rsrc + kSectionVirtualSize);
  EXPECT_EQ(size, BuildResourceSection(grown, kResourceRva).size());
  // Raw sizes are rounded up to 0x200: a size of 0x2401 would give 0x2600.
  EXPECT_EQ(Field(out, rsrc + kSectionSizeOfRawData), (size + 0x1FF) & ~0x1FFu);
  // The relocations follow at the next free page and file position, intact.
  const uint32_t moved_rva = (kResourceRva + size + 0xFFF) & ~0xFFFu;
  // The sections lie back to back in the file, so the relocations start where the resources start
  // plus their new raw size.
  const uint32_t moved_raw = kHeaders + kRaw * kResourceSection + Field(out, rsrc + kSectionSizeOfRawData);
  EXPECT_EQ(Field(out, reloc + kSectionVirtualAddress), moved_rva);
  EXPECT_EQ(Field(out, reloc + kSectionPointerToRawData), moved_raw);
  EXPECT_EQ(Field(out, kP + kPeDirectories + 8 * 5), moved_rva);
  EXPECT_EQ(Field(out, kP + kPeDirectories + 8 * 2 + 4), size);
  ASSERT_EQ(out.size(), moved_raw + kRaw);
  EXPECT_TRUE(std::equal(out.begin() + moved_raw, out.end(), engine.begin() + kHeaders + kRaw * kRelocationSection));
  // The relocation block has 12 bytes and takes one page, so the image ends 0x1000 after its new
  // address.
  EXPECT_EQ(Field(out, kP + kPeSizeOfImage), moved_rva + 0x1000);
  EXPECT_EQ(Field(out, kP + kPeSizeOfInitializedData),
            Field(engine, kP + kPeSizeOfInitializedData) + Field(out, rsrc + kSectionSizeOfRawData) - kRaw);

  // Everything in front of the resources keeps its bytes but the fields above.
  std::vector<uint8_t> front(out.begin(), out.begin() + kHeaders + kRaw * kResourceSection);
  // Puts the engine's values back into the eight fields that may differ; after that a plain
  // comparison finds a change in any other byte of the front.
  for (uint32_t at : {kP + kPeSizeOfImage, kP + kPeSizeOfInitializedData, kP + kPeDirectories + 8 * 2 + 4,
                      kP + kPeDirectories + 8 * 5, rsrc + kSectionVirtualSize, rsrc + kSectionSizeOfRawData,
                      reloc + kSectionVirtualAddress, reloc + kSectionPointerToRawData})
    StoreU32(&front[at], Field(engine, at));
  EXPECT_TRUE(std::equal(front.begin(), front.end(), engine.begin()));

  std::vector<Resource> back = Read(out);
  ASSERT_EQ(back.size(), grown.size());
  // Type 10 does not occur in SmallTree, so this finds the added blob wherever the sort put it.
  auto blob = std::find_if(back.begin(), back.end(), [](const Resource& r) { return r.type.Is(10); });
  ASSERT_NE(blob, back.end());
  EXPECT_EQ(blob->data, grown.back().data);
}

TEST(PeResources, ASectionThatStillFitsMovesNothing) {
  const std::vector<uint8_t> engine = MakeImageWithResources(SmallTree());
  std::vector<Resource> smaller = {MakeResource(kResourceVersion, 1, 0, {9, 9})};
  std::vector<uint8_t> out;
  std::string error;
  ASSERT_TRUE(ReplaceResources(engine, smaller, out, error)) << error;
  ASSERT_EQ(out.size(), engine.size());
  const uint32_t behind = kHeaders + kRaw * kRelocationSection;
  EXPECT_TRUE(std::equal(out.begin() + behind, out.end(), engine.begin() + behind));
  EXPECT_EQ(Field(out, kP + kPeSizeOfImage), Field(engine, kP + kPeSizeOfImage));
  // The raw size stays at kRaw although the new tree is smaller, which is what keeps the
  // relocations in place.
  EXPECT_EQ(Field(out, EntryOffset(kResourceSection) + kSectionSizeOfRawData), kRaw);
  EXPECT_EQ(Read(out).size(), 1u);
}

TEST(PeResources, WhatCannotMoveOrADamagedTreeIsRefused) {
  struct Case {
    const char* name;
    void (*damage)(std::vector<uint8_t>&);
    bool read_fails;  // else the tree reads, and the rewrite fails
    const char* says;
  };
  // The first four cases leave a tree that reads but cannot be rewritten; the last two damage the
  // tree itself, so reading must fail already.
  const Case cases[] = {
      {"data behind the resources",
       [](std::vector<uint8_t>& f) { SetDirectory(f, 5, 0, 0); }, false, "\".reloc\" follows its resources"},
      {"a relocation into the resources",
       [](std::vector<uint8_t>& f) { StoreU32(&f[kHeaders + kRaw * kRelocationSection], kResourceRva); }, false,
       "cannot move"},
      {"another directory behind",
       [](std::vector<uint8_t>& f) { SetDirectory(f, 9, kRelocationRva + 4, 4); }, false, "data directory 9"},
      {"resources inside a section",
       [](std::vector<uint8_t>& f) { SetDirectory(f, 2, kResourceRva + 16, 16); }, false, "no resource section"},
      {"a subdirectory outside the image",
       [](std::vector<uint8_t>& f) { StoreU32(&f[kHeaders + kRaw * kResourceSection + 20], 0x8000FFF0); }, true,
       "outside the image"},
      {"a loop back to the root",
       [](std::vector<uint8_t>& f) {
         // The first name directory's entry points at the root again.
         const uint32_t root = kHeaders + kRaw * kResourceSection;
         // A directory has a 16-byte header, and the first entry holds its name and then its
         // offset, hence + 20. The high bit of the offset marks a subdirectory and is masked off.
         const uint32_t type_directory = LoadU32(&f[root + 20]) & 0x7FFFFFFF;
         const uint32_t name_directory = LoadU32(&f[root + type_directory + 20]) & 0x7FFFFFFF;
         // Offset 0 with the subdirectory bit set is the root, so the walk would enter a fourth
         // level.
         StoreU32(&f[root + name_directory + 20], 0x80000000);
       },
       true, "three levels"},
  };
  // Read from an undamaged image, so a refusal below comes from the file and not from the list.
  const std::vector<Resource> sound = Read(MakeImageWithResources(SmallTree()));
  for (const Case& c : cases) {
    // Damage is done to a fresh image, so the cases do not add up.
    std::vector<uint8_t> f = MakeImageWithResources(SmallTree());
    c.damage(f);
    std::string error;
    if (c.read_fails) {
      std::vector<Resource> resources;
      EXPECT_FALSE(ReadResources(f, resources, error)) << c.name;
    } else {
      std::vector<uint8_t> out;
      EXPECT_FALSE(ReplaceResources(f, sound, out, error)) << c.name;
    }
    EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
  }
}

}  // namespace
}  // namespace orv
