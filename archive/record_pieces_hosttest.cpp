// A file record read in pieces against the same record read whole: for
// sound and damaged records, cut anywhere, the same code, the same fields
// and the same contents.
#include "archive/record_pieces.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "packer/script_writer.h"

namespace orv {
namespace {

// Writes with the writer's checks off, so the cases can also build records that the readers must
// refuse, such as an empty name or kind 3.
std::string Record(const FileRecord& f, std::string_view contents) {
  std::string out;
  ScriptWriteError error;
  ScriptWriteOptions options;
  options.check = false;
  EXPECT_TRUE(WriteFileRecord(f, {reinterpret_cast<const uint8_t*>(contents.data()), contents.size()}, out, error,
                              options))
      << error.text;
  return out;
}

FileRecord Sample() {
  FileRecord f;
  f.name = "bin\\tool.exe";
  f.kind = kFileNormal;
  f.flags = kFileFlagDesktopShortcut;
  f.attributes = 0x20;
  f.date = DateTime{2024, 5, 6, 7, 8, 9};
  f.text1 = "Tool";
  f.text2 = "tool.ico";
  f.text3 = "/quiet";
  f.text4 = "%InstallDir%";
  return f;
}

// Joins the fields into one string, so a mismatch shows both records in full. The contents are
// left out because Outcome compares them separately.
std::string Fields(const FileRecord& f) {
  return std::string(f.name.view()) + "|" + std::to_string(f.kind) + "|" + std::to_string(f.flags) + "|" +
         std::to_string(f.attributes) + "|" + std::string(FileDateText(f.date).view()) + "|" +
         std::string(f.text1.view()) + "|" + std::string(f.text2.view()) + "|" + std::string(f.text3.view()) + "|" +
         std::string(f.destination.view()) + "|" + std::string(f.text4.view()) + "|" + std::to_string(f.extra) +
         "|" + std::to_string(f.checksum);
}

// A refused record leaves fields and contents empty, so for refusals the default equality comes
// down to the code alone.
struct Outcome {
  int code = 0;
  std::string fields;    // when the code is 0
  std::string contents;  // when the code is 0
  bool operator==(const Outcome&) const = default;
};
// GoogleTest finds this by argument lookup. It prints only the size of the contents, since 9000
// random bytes would bury the message.
void PrintTo(const Outcome& o, std::ostream* os) {
  *os << "code " << o.code << ", fields " << o.fields << ", " << o.contents.size() << " bytes of contents";
}

// Gives the reference answer: the whole-record reader runs on the same bytes with the same size
// table, and always for file index 0.
Outcome Whole(const std::string& bytes, const std::vector<int32_t>& sizes) {
  FileRecord f;
  Outcome out;
  out.code = ReadFileRecord(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
                            0, sizes, f);
  if (out.code == 0) {
    out.fields = Fields(f);
    out.contents.assign(reinterpret_cast<const char*>(f.contents.data()), f.contents.size());
  }
  return out;
}

// The record cut before each offset of cuts (in order).
Outcome Pieces(const std::string& bytes, const std::vector<int32_t>& sizes, const std::vector<size_t>& cuts) {
  PiecewiseFileRecord record(0, sizes, static_cast<int64_t>(bytes.size()));
  Outcome out;
  std::string contents;
  size_t from = 0;
  // Runs once more than there are cuts, and the last piece reaches the end. With 10 bytes and one
  // cut at 3 the pieces are 0 to 3 and 3 to 10; an empty record is still added, as one empty
  // piece.
  for (size_t i = 0; i <= cuts.size(); ++i) {
    const size_t to = i < cuts.size() ? cuts[i] : bytes.size();
    RecordView piece;
    piece.bytes = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()) + from, to - from);
    from = to;
    // An error ends the reading at once. Contents taken so far sit in a local string, so the
    // outcome carries the code and nothing else, as Whole gives it.
    if ((out.code = record.Add(std::move(piece)))) return out;
    // The contents come out as soon as their pieces are in, once the
    // fields are read.
    for (RecordView c; record.TakeContents(c);) contents.append(reinterpret_cast<const char*>(c.bytes.data()), c.bytes.size());
  }
  EXPECT_TRUE(record.complete());
  if (!record.has_fields()) {
    ADD_FAILURE() << "a complete record always has its fields read or refused";
    return out;
  }
  // Checks that the views handed out add up to the stated size; a piece given twice or dropped
  // would show here.
  EXPECT_EQ(record.contents_size(), static_cast<int32_t>(contents.size()));
  // Finish can still refuse a record whose contents were all taken, so fields and contents go into
  // the outcome only after it.
  if ((out.code = record.Finish())) return out;
  out.fields = Fields(record.record());
  out.contents = contents;
  return out;
}

TEST(PiecewiseFileRecord, AsTheWholeRecordWhereverItIsCut) {
  // The fixed seed gives the same bytes on every run, so a failing cut can be repeated.
  std::mt19937 rng(5);
  std::string data(9000, '\0');
  for (char& c : data) c = static_cast<char>(rng());
  const FileRecord sample = Sample();
  FileRecord package = sample;
  package.kind = kFilePackage;
  package.extra = 3;
  FileRecord long_fields = sample;  // fields longer than the first look at them
  // At 10000 characters this text is longer than the widest regular step of 5000, so every regular
  // cutting splits it.
  long_fields.text3 = String(std::string(10000, 'x'));
  FileRecord unnamed = sample;
  unnamed.name = "";
  FileRecord bad_kind = sample;
  bad_kind.kind = 3;

  // The number in brackets in a label is only for the reader of a failure; the expected code comes
  // from Whole.
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<int32_t> sizes;
  };
  std::string sound = Record(sample, data);
  std::vector<Case> cases = {
      {"sound", sound, {9000}},
      {"empty contents", Record(sample, ""), {0}},
      {"package", Record(package, data.substr(0, 100)), {100}},
      {"long fields", Record(long_fields, data), {9000}},
      {"trailing bytes after the checksum", sound + "tail", {9000}},
      {"empty name (70)", Record(unnamed, data), {9000}},
      {"kind 3 (110)", Record(bad_kind, data), {9000}},
      {"negative size (71)", sound, {-1}},
      {"size above 1 GiB (72)", sound, {kMaxFileContents + 1}},
      {"no size in the table (71)", sound, {}},
      {"size larger than the record (100)", sound, {9001}},
      {"contents damaged (100)", sound, {9000}},
      {"checksum damaged (100)", sound, {9000}},
      {"cut in the checksum (100)", sound.substr(0, sound.size() - 2), {9000}},
      {"cut in the fields (100)", sound.substr(0, 12), {9000}},
      {"nothing (100)", "", {0}},
  };
  // The damaged cases are picked by position, counted from 0, so a case inserted before them
  // shifts these indices. The byte 100 from the end lies in the 9000 bytes of contents, ahead of
  // the short checksum.
  cases[11].bytes[sound.size() - 100] ^= 1;
  cases[12].bytes[sound.size() - 1] ^= 0x80;

  for (const Case& c : cases) {
    const Outcome expected = Whole(c.bytes, c.sizes);
    const size_t n = c.bytes.size();
    // Starts with one empty list of cuts, which is the record given in a single piece.
    std::vector<std::vector<size_t>> cuttings = {{}};
    for (size_t every : {1, 3, 4096, 5000}) {
      std::vector<size_t> cuts;
      // With 10 bytes and a step of 3 the cuts are 3, 6 and 9. Stopping below n avoids an empty
      // last piece.
      for (size_t at = every; at < n; at += every) cuts.push_back(at);
      cuttings.push_back(cuts);
    }
    for (size_t at = 1; at < std::min<size_t>(n, 80); ++at) cuttings.push_back({at});  // in the fields
    for (size_t back = 1; back < std::min<size_t>(n, 9); ++back) cuttings.push_back({n - back});  // in the checksum
    for (const auto& cuts : cuttings)
      ASSERT_EQ(Pieces(c.bytes, c.sizes, cuts), expected) << c.what << ", " << cuts.size() + 1 << " pieces";
  }
  // The comparison compares what it should.
  EXPECT_EQ(Whole(sound, {9000}).code, 0);
  // Equal outcomes would also come from two readers that refuse everything, so the reference
  // itself is tied to the known data and to particular codes.
  EXPECT_EQ(Whole(sound, {9000}).contents, data);
  EXPECT_EQ(Whole(cases[3].bytes, {9000}).code, 0);
  EXPECT_EQ(Whole(cases[11].bytes, {9000}).code, kErrFileChecksum);
  EXPECT_EQ(Whole(cases[5].bytes, {9000}).code, kErrFileName);
}

}  // namespace
}  // namespace orv
