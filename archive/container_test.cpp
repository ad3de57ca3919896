/*
 * Tests finding the .setup section, the engine checksum and the building of the engine image on
 * small executables made in memory. Each test starts from the fixture, changes a few header bytes
 * and looks at the code or the bytes that come back. Locate and ImageOf wrap the calls that need a
 * file object, and FailingReads makes reads fail from a chosen offset. The expected values follow
 * from the fixture's layout: sections lie 0x1000 apart in memory and hold kRaw bytes each in the
 * file.
 */
#include "archive/container.h"

#include <gtest/gtest.h>

#include "archive/archive_errors.h"
#include "archive/pe_image.h"
#include "archive/pe_image_testutil.h"

namespace orv {
namespace {

using namespace testing_pe;

// The fixture with its last section renamed to .setup.
std::vector<uint8_t> WithSetupSection(int sections = 5) {
  std::vector<uint8_t> f = MakeExecutable(sections);
  // Copies all eight bytes of the name field, so nothing of the old name is left behind the six
  // characters.
  std::memcpy(&f[EntryOffset(sections - 1)], ".setup\0\0", 8);
  return f;
}

int Locate(const std::vector<uint8_t>& f, SetupSection* out = nullptr) {
  MemoryImageFile file(f);
  SetupSection s;
  int r = LocateSetupSection(file, s);
  // The entry is copied out even when the search fails, so a caller has to look at the code first.
  if (out) *out = s;
  return r;
}

TEST(LocateSetupSectionTest, FindsTheEntry) {
  SetupSection s;
  ASSERT_EQ(Locate(WithSetupSection(), &s), kArchiveOk);
  // Entries count from 0, so the last of five is 4, and its raw data follows the headers and four
  // sections of kRaw bytes.
  EXPECT_EQ(s.entry_index, 4);
  EXPECT_EQ(s.virtual_address, 0x5000u);
  EXPECT_EQ(s.pointer_to_raw_data, kHeaders + 4 * kRaw);
  EXPECT_EQ(s.size_of_raw_data, kRaw);
  EXPECT_EQ(s.new_header_offset, kP);
}

TEST(LocateSetupSectionTest, NameMustEndAfterSixCharacters) {
  std::vector<uint8_t> f = WithSetupSection();
  f[EntryOffset(4) + 6] = 'X';  // ".setupX"
  EXPECT_EQ(Locate(f), kNoInstallationData);
  f[EntryOffset(4) + 6] = 0;
  f[EntryOffset(4) + 7] = 'X';  // the eighth byte is not looked at
  EXPECT_EQ(Locate(f), kArchiveOk);
  // The untouched fixture has no section of that name at all.
  EXPECT_EQ(Locate(MakeExecutable()), kNoInstallationData);
}

// Moves the PE headers of the fixture to a new offset.
std::vector<uint8_t> WithHeaderAt(uint32_t p) {
  std::vector<uint8_t> f = WithSetupSection();
  std::vector<uint8_t> moved(p + 0x1000 + f.size(), 0);
  std::memcpy(moved.data(), f.data(), 64);
  // Only the headers move. The raw data pointers keep their old values, which still lie inside the
  // enlarged file, so the section can be located.
  std::memcpy(&moved[p], &f[kP], kHeaders - kP);
  // Stored last because the field covers bytes 60 to 63, and with p = 63 the header copy has just
  // overwritten its last byte.
  StoreU32(&moved[60], p);
  return moved;
}

TEST(LocateSetupSectionTest, NewHeaderOffsetLimits) {
  // Both ends of the range, 64 and 4096, are accepted, and the values one step outside are
  // refused.
  EXPECT_EQ(Locate(WithHeaderAt(64)), kArchiveOk);
  EXPECT_EQ(Locate(WithHeaderAt(4096)), kArchiveOk);
  EXPECT_EQ(Locate(WithHeaderAt(4097)), kErrNewHeaderOffset);
  EXPECT_EQ(Locate(WithHeaderAt(63)), kErrNewHeaderOffset);
  // Only the low 16 bits of the field count.
  std::vector<uint8_t> f = WithSetupSection();
  // 0x10000 + kP leaves kP once the upper half is dropped, so the headers are found where they
  // were.
  StoreU32(&f[60], 0x10000 + kP);
  EXPECT_EQ(Locate(f), kArchiveOk);
  // The file ends after byte 60, the first byte of the offset field.
  EXPECT_EQ(Locate(std::vector<uint8_t>(61, 0)), kErrNewHeaderOffset);  // unreadable
}

TEST(LocateSetupSectionTest, SectionCountLimits) {
  struct Case {
    // Counts from 4 to 99 pass. With 3 the .setup entry, the fourth, falls outside the table, yet
    // the answer is kErrSectionCount, so the count is judged before the names.
    int count;
    int expected;
  } cases[] = {{3, kErrSectionCount}, {4, kArchiveOk}, {99, kArchiveOk}, {100, kErrSectionCount}};
  for (const Case& c : cases) {
    std::vector<uint8_t> f = WithSetupSection(4);
    f.resize(kTable + 100 * kSectionEntrySize + 0x1000, 0);  // room for the longer table
    StoreU16(&f[kP + kPeSectionCount], static_cast<uint16_t>(c.count));
    EXPECT_EQ(Locate(f), c.expected) << c.count;
  }
  // A table that runs past the end of the file.
  std::vector<uint8_t> f = WithSetupSection(4);
  // 90 is within the allowed range, but the file is cut after ten entries, so it is the missing
  // table that fails.
  StoreU16(&f[kP + kPeSectionCount], 90);
  f.resize(kTable + 10 * kSectionEntrySize);
  EXPECT_EQ(Locate(f), kErrSectionCount);
}

TEST(LocateSetupSectionTest, RawDataPointer) {
  std::vector<uint8_t> f = WithSetupSection();
  StoreU32(&f[EntryOffset(4) + kSectionPointerToRawData], 0);
  EXPECT_EQ(Locate(f), kErrSectionNoRawData);
  // One past the end fails, while a pointer equal to the file size, tried next, is still a valid
  // position.
  StoreU32(&f[EntryOffset(4) + kSectionPointerToRawData], static_cast<uint32_t>(f.size()) + 1);
  EXPECT_EQ(Locate(f), kErrSectionSeek);
  StoreU32(&f[EntryOffset(4) + kSectionPointerToRawData], static_cast<uint32_t>(f.size()));
  EXPECT_EQ(Locate(f), kArchiveOk);
}

TEST(LocateSetupSectionTest, ReportsTheCertificateTable) {
  std::vector<uint8_t> f = WithSetupSection();
  // A directory entry takes 8 bytes, the offset first and the size 4 bytes later.
  StoreU32(&f[kP + kPeDirectories + 8 * kCertificateDirectory], 0x1234);
  StoreU32(&f[kP + kPeDirectories + 8 * kCertificateDirectory + 4], 0x56);
  SetupSection s;
  ASSERT_EQ(Locate(f, &s), kArchiveOk);
  EXPECT_EQ(s.certificate_offset, 0x1234u);
  EXPECT_EQ(s.certificate_size, 0x56u);
}

TEST(MapImageTest, SectionsLandAtTheirVirtualAddress) {
  std::vector<uint8_t> f = WithSetupSection();
  std::vector<uint8_t> image;
  ASSERT_TRUE(MapImageLikeLoader(f, image));
  // Five sections 0x1000 apart, starting at 0x1000, end at 0x6000. The raw bytes of each checked
  // section hold its number counted from 1, which tells them apart.
  ASSERT_EQ(image.size(), 0x6000u);
  EXPECT_EQ(image[0x1000], 1);
  EXPECT_EQ(image[0x5000 + kRaw - 1], 5);
  EXPECT_EQ(image[0x5000 + kRaw], 0);  // zero fill after the raw data
  EXPECT_FALSE(MapImageLikeLoader(std::vector<uint8_t>(100, 0), image));
}

TEST(EngineChecksumTest, CoversFromAfterThePeChecksumAndIgnoresTheSignatureDirectory) {
  std::vector<uint8_t> f = WithSetupSection();
  // The headers and the first four sections: everything in the file before the raw data of .setup.
  std::vector<uint8_t> front(f.begin(), f.begin() + kHeaders + 4 * kRaw);
  uint32_t sum = EngineChecksum(front, kP);
  // The PE checksum field takes bytes 88 to 91 after the PE signature's start, so the sum begins
  // at 92.
  EXPECT_EQ(sum, Checksum(front.data() + kP + 92, front.size() - kP - 92));
  // What signing changes: the PE checksum and the certificate directory.
  StoreU32(&front[kP + kPePeChecksum], 0xDEADBEEF);
  StoreU32(&front[kP + kPeDirectories + 8 * kCertificateDirectory], 0x9000);
  StoreU32(&front[kP + kPeDirectories + 8 * kCertificateDirectory + 4], 0x700);
  EXPECT_EQ(EngineChecksum(front, kP), sum);
  // Anything else counts.
  front[kP + 92] ^= 1;
  // Byte 92 is the first one counted, so a single changed bit there shows that the sum does not
  // start later.
  EXPECT_NE(EngineChecksum(front, kP), sum);
}

// A read fails when its end passes fail_from, while Size() still reports the full length. The
// limit thus chooses which read of a sequence breaks.
class FailingReads : public ImageFile {
 public:
  FailingReads(const std::vector<uint8_t>& bytes, int64_t fail_from) : inner_(bytes), fail_from_(fail_from) {}
  int64_t Size() override { return inner_.Size(); }
  bool ReadAt(int64_t offset, void* buffer, int length) override {
    if (offset + length > fail_from_) return false;
    return inner_.ReadAt(offset, buffer, length);
  }

 private:
  MemoryImageFile inner_;
  int64_t fail_from_;
};

// The engine image of a file with the given ProductFlags2, no checksum check.
int ImageOf(const std::vector<uint8_t>& f, uint32_t flags2, String& image, int64_t& length) {
  MemoryImageFile file(f);
  SetupSection s;
  if (int e = LocateSetupSection(file, s)) return e;
  ArchiveHeader h;
  // The other header fields keep their defaults; engine_checksum is not needed because the check
  // is switched off below.
  h.product_flags2 = flags2;
  return BuildEngineImage(file, s, h, false, image, length);
}

TEST(EngineImageTest, WithoutBit5OnlyTheLengthIsKept) {
  std::vector<uint8_t> f = WithSetupSection();
  String image;
  int64_t length = 0;
  ASSERT_EQ(ImageOf(f, 0, image, length), kArchiveOk);
  EXPECT_TRUE(image.empty());
  // The length is that of the whole file even though no image is built.
  EXPECT_EQ(length, static_cast<int64_t>(f.size()));
}

TEST(EngineImageTest, Bit5WithoutTrailingBytesDropsTheSection) {
  std::vector<uint8_t> f = WithSetupSection();
  String image;
  int64_t length = 0;
  ASSERT_EQ(ImageOf(f, Mask(Pf2::kUninstallerWithoutSection), image, length), kArchiveOk);
  ASSERT_EQ(length, kHeaders + 4 * kRaw);
  const uint8_t* b = image.bytes();
  // One of five sections is gone. SizeOfImage falls by the raw size kRaw, not by the 0x1000 bytes
  // the section spans in memory.
  EXPECT_EQ(LoadU16(b + kP + kPeSectionCount), 4);
  EXPECT_EQ(LoadU32(b + kP + kPeSizeOfImage), 0x6000u - kRaw);
  EXPECT_EQ(LoadU32(b + kP + kPeSizeOfInitializedData), 4 * kRaw);
  // The .setup slot now holds the zero bytes that followed the table.
  for (int i = 0; i < kSectionEntrySize; ++i) EXPECT_EQ(b[EntryOffset(4) + i], 0) << i;
  EXPECT_EQ(0, memcmp(b + kHeaders, f.data() + kHeaders, 4 * kRaw));
}

TEST(EngineImageTest, Bit5MovesLaterEntriesAndAppendsTheirBytes) {
  // .setup in the middle: the entries after it move up, their raw data
  // pointers drop by the section's raw size, their bytes follow the front.
  std::vector<uint8_t> f = MakeExecutable(5);
  std::memcpy(&f[EntryOffset(2)], ".setup\0\0", 8);
  String image;
  int64_t length = 0;
  ASSERT_EQ(ImageOf(f, Mask(Pf2::kUninstallerWithoutSection), image, length), kArchiveOk);
  // Only the raw bytes of .setup are missing from the file's length.
  ASSERT_EQ(length, static_cast<int64_t>(f.size() - kRaw));
  const uint8_t* b = image.bytes();
  EXPECT_EQ(b[EntryOffset(2) + 1], 'd');
  // The fourth section's data began at kHeaders + 3 * kRaw; less the removed kRaw that is kHeaders
  // + 2 * kRaw, where .setup's own data used to start.
  EXPECT_EQ(LoadU32(b + EntryOffset(2) + kSectionPointerToRawData), kHeaders + 2 * kRaw);
  EXPECT_EQ(b[EntryOffset(3) + 1], 'e');
  EXPECT_EQ(LoadU32(b + EntryOffset(3) + kSectionPointerToRawData), kHeaders + 3 * kRaw);
  EXPECT_EQ(b[kHeaders + 2 * kRaw], 4);  // the old fourth section's bytes
  EXPECT_EQ(b[kHeaders + 3 * kRaw], 5);
}

TEST(EngineImageTest, Bit5LeavesASignatureBehind) {
  std::vector<uint8_t> f = WithSetupSection();
  size_t cert = f.size();
  f.resize(f.size() + 0x100, 0xCC);
  // The directory names the 0x100 bytes appended after the last section as the signature.
  StoreU32(&f[kP + kPeDirectories + 8 * kCertificateDirectory], static_cast<uint32_t>(cert));
  StoreU32(&f[kP + kPeDirectories + 8 * kCertificateDirectory + 4], 0x100);
  String image;
  int64_t length = 0;
  ASSERT_EQ(ImageOf(f, Mask(Pf2::kUninstallerWithoutSection), image, length), kArchiveOk);
  EXPECT_EQ(length, kHeaders + 4 * kRaw);
  // The signature is not copied, so the entry has to be zero or it would point past the end of the
  // new image.
  EXPECT_EQ(LoadU32(image.bytes() + kP + kPeDirectories + 8 * kCertificateDirectory), 0u);
}

TEST(EngineImageTest, ChecksumAndReadFailures) {
  std::vector<uint8_t> f = MakeExecutable(5);
  // A section must follow .setup, or there would be no trailing bytes whose read could fail
  // further down.
  std::memcpy(&f[EntryOffset(3)], ".setup\0\0", 8);  // one section after it
  ArchiveHeader h;
  h.product_flags2 = Mask(Pf2::kUninstallerWithoutSection);
  String image;
  int64_t length = 0;
  SetupSection s;
  {
    MemoryImageFile file(f);
    ASSERT_EQ(LocateSetupSection(file, s), 0);
    // The sum covers the file up to the raw data of .setup, the same part the engine image check
    // compares.
    h.engine_checksum = EngineChecksum({f.data(), s.pointer_to_raw_data}, kP);
    EXPECT_EQ(BuildEngineImage(file, s, h, true, image, length), kArchiveOk);
    h.engine_checksum += 1;
    EXPECT_EQ(BuildEngineImage(file, s, h, true, image, length), kErrEngineChecksum);
    EXPECT_EQ(BuildEngineImage(file, s, h, false, image, length), kArchiveOk);  // not asked for
  }
  // The section found above is reused, so the low limit of 100 hits the front read and not the
  // search for the section.
  FailingReads front_fails(f, 100);
  EXPECT_EQ(BuildEngineImage(front_fails, s, h, false, image, length), kErrEngineFrontRead);
  // Only a read that reaches the last byte fails, so the front is read and the tail is not.
  FailingReads tail_fails(f, static_cast<int64_t>(f.size()) - 1);
  EXPECT_EQ(BuildEngineImage(tail_fails, s, h, false, image, length), kErrTrailingRead);
}

}  // namespace
}  // namespace orv
