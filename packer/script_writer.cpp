/*
 * Turns settings, lists and messages, or one file record with its contents, into the bytes the
 * engine reads. Both public writers clear their outputs, wrap them in a row visitor and hand it to
 * a shared row walk, which decides the order of the rows and calls back one method for each
 * encoding. Bytes are appended as the walk goes, so a refusal leaves a partial string behind and
 * the output is usable only when the result is true. A refusal travels back as a non-zero code,
 * with the code and its text stored in the caller's error object.
 */
#include "packer/script_writer.h"

#include <cstring>

#include "archive/settings_layout.h"

namespace orv {

// The limits are written out in the texts, not built from the constants, so a changed limit needs
// a changed text here too. An unlisted code gets the general sentence; the result is never null
// and can be joined to a row name.
const char* ScriptErrorText(int code) {
  switch (code) {
    case kErrStepDelay: return "the step delay is above 9,999 ms";
    case kErrLicenceCount: return "more than 20 licence texts";
    case kErrReadmeCount: return "more than 20 read-me texts";
    case kErrLanguageCount: return "the number of languages must be 1 to 200";
    case kErrMessageCount: return "the number of messages must be 1 to 10,000";
    case kErrEndMarker: return "the script's end marker is missing";
    case kErrAssociationCount: return "more than 1,000 file associations";
    case kErrUninstallDataCount: return "more than 1,000 uninstall values";
    case kErrFileDeletionCount: return "more than 1,001 file deletions";
    case kErrBitmapSize: return "\"BitmapSize\" must be 0 to 100";
    case kErrFirewallLine: return "a firewall line does not have exactly four fields";
    case kErrAutoCloseCount: return "more than 1,000 auto-close entries";
    case kErrShortcutCount: return "more than 1,000 shortcuts";
    case kErrFileName: return "a file has an empty name";
    case kErrFileSizeNegative: return "a file size is negative";
    case kErrFileSizeTooLarge: return "a file is larger than 1 GiB";
    case kErrFilePath: return "a file name or destination leaves its folder (\"..\", \":\", a device name or an absolute name)";
    case kErrFileChecksum: return "a file record is damaged";
    case kErrFileKind: return "a file kind must be 0, 1 or 4 to 12";
    default: return "a value breaks the setup script format";
  }
}

namespace {

// The packaging tool's visitor: appends each row to the script, checking a
// value before it is written.
class ScriptRowWriter {
 public:
  ScriptRowWriter(std::string& out, ScriptWriteError& error, bool check)
      : out_(out), error_(error), check_(check) {}

  static constexpr bool reading() { return false; }

  // Fixed-size values go out as they are in memory and are never refused here; ranges are the
  // business of Check and the two count methods.
  int U8(uint8_t& v, const char* name) { return Raw(&v, 1); }
  int I8(int8_t& v, const char* name) { return Raw(&v, 1); }
  int U16(uint16_t& v, const char* name) { return Raw(&v, 2); }
  int U32(uint32_t& v, const char* name) { return Raw(&v, 4); }
  int I32(int32_t& v, const char* name) { return Raw(&v, 4); }
  int U64(uint64_t& v, const char* name) { return Raw(&v, 8); }
  int Double(double& v, const char* name) { return Raw(&v, 8); }
  int Text(String& v, const char* name) { return Narrow(v.view(), name); }
  int Utf8Text(String& v, const char* name) { return Narrow(Utf16ToUtf8(v.wview()), name); }
  // The size is counted in bytes: a text of 3 units takes 6 bytes and then a 2-byte zero, 8 in
  // all.
  int WideText(String& v, const char* name) {
    wstring16_view w = v.wview();
    // A zero unit inside would end the text early and shift every row after it.
    if (w.find(u'\0') != wstring16_view::npos) return Fail(kErrEndMarker, std::string(name) + ": a text contains a zero character");
    out_.append(v.c_str(), static_cast<size_t>(w.size()) * 2);
    out_.append(2, '\0');
    return 0;
  }
  int MessageText(String& v, const char* name) { return WideText(v, name); }
  // The length goes first, so the bytes may contain zeros and no zero ends them.
  int Bytes(String& v, const char* name) {
    int32_t n = v.length();
    Raw(&n, 4);
    out_.append(v.c_str(), static_cast<size_t>(n));
    return 0;
  }
  int Date(DateTime& d, const char* name) {
    int32_t f[6] = {d.year, d.month, d.day, d.hour, d.minute, d.second};
    return Raw(f, sizeof f);
  }
  int Reserved(int n, const char* name) {
    out_.append(static_cast<size_t>(n), '\0');
    return 0;
  }
  // The count is stored in one byte, so 255 is a ceiling whatever hi allows. The result of Fail is
  // tested because it is 0 with checks off, and the count must then still be written.
  int Count8(int& n, int lo, int hi, int code, const char* name) {
    if (n < lo || n > hi || n > 255)
      if (int c = Fail(code, std::string(name) + ": " + ScriptErrorText(code))) return c;
    uint8_t b = static_cast<uint8_t>(n);
    return Raw(&b, 1);
  }
  int Count32(int& n, int lo, int hi, int code, const char* name) {
    if (n < lo || n > hi)
      if (int c = Fail(code, std::string(name) + ": " + ScriptErrorText(code))) return c;
    int32_t v = n;
    return Raw(&v, 4);
  }
  // No count is stored for such a list: the engine reads items until a first field equals the end
  // text. That is why first is passed apart from rest, which writes the remaining fields.
  template <class Item, class Rest>
  int TerminatedList(Array<Item>& list, std::string_view end, int max, int code, String Item::*first,
                     Rest rest, const char* name) {
    if (list.count() > max)
      if (int c = Fail(code, ScriptErrorText(code))) return c;
    for (Item& item : list) {
      // With checks off the results are ignored, so items above the limit or equal to the end text
      // still go out.
      if (!check_) {
        Narrow((item.*first).view(), name);
        rest(*this, item);
        continue;
      }
      // An item that begins with the end text would end the list for the
      // engine and make it read the rest of the item as the next row.
      if ((item.*first).view() == end)
        return Fail(code, std::string(name) + ": an item's first field is the list's end text \"" + std::string(end) + "\"");
      if (int c = Text(item.*first, name)) return c;
      if (int c = rest(*this, item)) return c;
    }
    // Written for an empty list too, which is then the end text alone.
    return Narrow(end, name);
  }
  int Check(bool ok, int code) { return ok ? 0 : Fail(code, ScriptErrorText(code)); }
  // Expect and Event have nothing to compare or run when writing; their 0 lets the walk go on.
  int Expect(int64_t) const { return 0; }
  int Event(ScriptEvent) const { return 0; }

 private:
  int Raw(const void* p, size_t n) {
    out_.append(static_cast<const char*>(p), n);  // little-endian hosts only
    return 0;
  }
  int Narrow(std::string_view text, const char* name) {
    if (text.find('\0') != std::string_view::npos)
      return Fail(kErrEndMarker, std::string(name) + ": a text contains a zero character");
    out_.append(text);
    out_.push_back('\0');
    return 0;
  }
  // The one place where the check switch acts: with checks off the error stays untouched and 0
  // comes back, so callers that test the result carry on.
  int Fail(int code, std::string text) {
    if (!check_) return 0;
    error_.code = code;
    error_.text = std::move(text);
    return code;
  }

  std::string& out_;
  ScriptWriteError& error_;
  bool check_;
};

static_assert(sizeof(double) == 8, "the script stores 8-byte IEEE values");

}  // namespace

bool WriteScript(const ScriptSettings& settings, const ScriptLists& lists, const MessageTable& messages,
                 std::string& out, ScriptWriteError& error, const ScriptWriteOptions& options) {
  out.clear();
  error = ScriptWriteError();
  // The visitor takes the parts by reference for both directions; the writer
  // only reads them, on copies, so the caller's values stay as they are.
  ScriptSettings s = settings;
  ScriptLists l = lists;
  MessageTable m = messages;
  ScriptRowWriter writer(out, error, options.check);
  return VisitScript(writer, ScriptParts{s, l, m}) == 0;
}

bool WriteFileRecord(const FileRecord& fields, std::span<const uint8_t> contents, std::string& out,
                     ScriptWriteError& error, const ScriptWriteOptions& options) {
  out.clear();
  error = ScriptWriteError();
  // Tested here because the contents bypass the row walk. Exactly kMaxFileContents bytes still
  // pass.
  if (options.check && contents.size() > static_cast<size_t>(kMaxFileContents)) {
    error = {kErrFileSizeTooLarge, ScriptErrorText(kErrFileSizeTooLarge)};
    return false;
  }
  FileRecord f = fields;
  ScriptRowWriter writer(out, error, options.check);
  if (VisitFileRecordFields(writer, f) != 0) return false;
  out.append(reinterpret_cast<const char*>(contents.data()), contents.size());
  // The sum covers the contents only, not the fields, and is written for empty contents as well: 3
  // content bytes add 7 bytes to the record.
  uint32_t sum = Checksum(contents.data(), contents.size());
  out.append(reinterpret_cast<const char*>(&sum), 4);
  return true;
}

}  // namespace orv
