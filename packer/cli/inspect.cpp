// orvanta-pack inspect / verify: an installer read back with the engine's
// own archive code (built for the host).
#include <cinttypes>
#include <cstdio>
#include <string>

#include "archive/install_state.h"
#include "archive/settings_layout.h"
#include "packer/cli/cli.h"
#include "packer/product_file.h"
#include "packer/product_file_build.h"

namespace orv::cli {

namespace {

// A UTF-8 text in double quotes, line breaks and quotes escaped.
std::string Escaped(const std::string& utf8) {
  std::string out = "\"";
  for (char c : utf8) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c == '"') out += "\\\"";
    else out += c;
  }
  return out + "\"";
}

std::string QuotedWide(const String& wide) { return Escaped(Utf16ToUtf8(wide.wview())); }

// Script texts are ANSI (Windows-1252); shown as UTF-8.
std::string Quoted(std::string_view narrow) {
  String wide;
  wide.AssignNarrowToWide(narrow, 1252);
  return QuotedWide(wide);
}

std::string DateText(const DateTime& d) {
  if (d.month == 0) return "none";
  return FileDateText(d).str();
}

// Prints each row of the script in stored order, walking the same row
// description the engine reads: what inspect shows is what the engine sees.
class RowPrinter {
 public:
  static constexpr bool reading() { return false; }
  int U8(uint8_t& v, const char* name) { return Line(name, std::to_string(v)); }
  int I8(int8_t& v, const char* name) { return Line(name, std::to_string(v)); }
  int U16(uint16_t& v, const char* name) { return Line(name, std::to_string(v)); }
  int U32(uint32_t& v, const char* name) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", v);
    return Line(name, std::to_string(v) + " (" + hex + ")");
  }
  int I32(int32_t& v, const char* name) { return Line(name, std::to_string(v)); }
  int U64(uint64_t& v, const char* name) {
    char hex[24];
    std::snprintf(hex, sizeof hex, "0x%016" PRIX64, v);
    return Line(name, std::to_string(v) + " (" + hex + ")");
  }
  int Double(double& v, const char* name) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return Line(name, text);
  }
  int Text(String& v, const char* name) { return Line(name, Quoted(v.view())); }
  int Utf8Text(String& v, const char* name) { return Line(name, QuotedWide(v)); }
  int WideText(String& v, const char* name) { return Line(name, QuotedWide(v)); }
  int MessageText(String& v, const char* name) { return Line(name, QuotedWide(v)); }
  int Bytes(String& v, const char* name) { return Line(name, std::to_string(v.length()) + " bytes"); }
  int Date(DateTime& d, const char* name) { return Line(name, DateText(d)); }
  int Reserved(int n, const char* name) { return Line(name, std::to_string(n) + " bytes"); }
  int Count8(int& n, int, int, int, const char* name) { return Line(name, std::to_string(n)); }
  int Count32(int& n, int, int, int, const char* name) { return Line(name, std::to_string(n) + " entries"); }
  template <class Item, class Rest>
  int TerminatedList(Array<Item>& list, std::string_view end, int, int, String Item::*first, Rest rest,
                     const char* name) {
    Line(name, std::to_string(list.count()) + " entries, ended by \"" + std::string(end) + "\"");
    indent_ += 2;
    for (Item& item : list) {
      Text(item.*first, "first");
      rest(*this, item);
    }
    indent_ -= 2;
    return 0;
  }
  int Check(bool, int) const { return 0; }
  int Expect(int64_t) const { return 0; }
  int Event(ScriptEvent) const { return 0; }

 private:
  int Line(const char* name, const std::string& value) {
    std::printf("  %*s%-28s %s\n", indent_, "", name, value.c_str());
    return 0;
  }
  int indent_ = 0;
};

std::string FlagNames(uint64_t word, int bits, std::string_view (*name_of)(int)) {
  std::string out;
  for (int bit = 0; bit < bits; ++bit) {
    if (!((word >> bit) & 1)) continue;
    std::string name(name_of(bit));
    if (name.empty()) name = "reserved_" + std::to_string(bit);
    out += (out.empty() ? "" : ", ") + name;
  }
  return out.empty() ? "(none)" : out;
}

const char* KindName(uint32_t kind) {
  static const char* kNames[] = {"normal", "shared", "?", "?", "font", "startup", "system",
                                 "com", "typelib", "versioned", "driver", "package", "applet"};
  return kind <= kMaxFileKind ? kNames[kind] : "?";
}

int Load(const Options& options, InstallState& state, InstallerContents& contents) {
  std::vector<unsigned char> file;
  std::string error;
  if (!ReadWholeFile(options.args[0], file, error)) {
    Error(error);
    return -1;
  }
  contents.state = &state;
  std::string what;
  int code = ReadInstaller(file, contents, what);
  if (code != 0) Error(options.args[0] + ": damaged installer: " + what + " (error code " + std::to_string(code) + ")");
  return code;
}

}  // namespace

int Inspect(const Options& options) {
  InstallState state;
  InstallerContents c;
  int code = Load(options, state, c);
  if (code == -1) return 1;
  const ArchiveHeader& h = c.header;
  std::printf("Header\n");
  std::printf("  version                      %s\n", h.version.c_str());
  std::printf("  ProductFlags2                0x%08X  %s\n", h.product_flags2,
              FlagNames(h.product_flags2, 32, ProductFlag2Name).c_str());
  std::printf("  header length                %d\n", h.header_length);
  std::printf("  stored script                %d bytes, word 0x%08X\n", h.script_length, h.script_word);
  std::printf("  engine checksum              0x%08X\n", h.engine_checksum);
  std::printf("  payload length               %d\n", h.payload_length);
  std::printf("  data area                    %d bytes, checksum 0x%08X, %d blocks\n", h.data_area_length,
              h.data_area_checksum, c.block_count);
  std::printf("  files                        %d\n", h.file_count);
  if (code != 0) return 1;

  ScriptSettings& s = state.settings;
  std::printf("Product\n");
  std::printf("  name                         %s\n", Quoted(s.product_name.view()).c_str());
  std::printf("  version                      %s\n", Quoted(s.product_version.view()).c_str());
  std::printf("  publisher                    %s\n", Quoted(s.publisher.view()).c_str());
  std::printf("  installation folder          %s\n", Quoted(s.default_install_dir.view()).c_str());
  std::printf("  ProductFlags                 0x%016" PRIX64 "  %s\n", s.product_flags,
              FlagNames(s.product_flags, 64, ProductFlagName).c_str());
  std::printf("Lists\n");
  std::printf("  licence texts %d, read-me texts %d, file deletions %d, associations %d, shortcuts %d,\n"
              "  uninstall values %d, auto-close entries %d\n",
              state.lists.licence_texts.count(), state.lists.readme_texts.count(), state.lists.file_deletions.count(),
              state.lists.associations.count(), state.lists.shortcuts.count(), state.lists.uninstall_data.count(),
              state.lists.auto_close.count());
  std::printf("Languages (%d messages each)\n", state.messages.message_count);
  for (int l = 0; l < state.messages.language_count(); ++l)
    std::printf("  %d %s%s\n", l, Quoted(state.messages.languages[l].view()).c_str(),
                l == state.messages.current_language ? "  (initial)" : "");
  if (options.rows) {
    // The header title was given its placeholders' values when read; the
    // rows show the state as the engine holds it.
    std::printf("Setup script rows\n");
    RowPrinter printer;
    VisitScript(printer, ScriptParts{state.settings, state.lists, state.messages});
  }
  std::printf("Files\n");
  std::printf("  %-10s %12s  %-10s  %-19s  %s\n", "kind", "size", "checksum", "date", "name");
  for (const FileRecord& f : c.files) {
    std::printf("  %-10s %12zu  0x%08X  %-19s  %s", KindName(f.kind), f.contents.size(), f.checksum,
                DateText(f.date).c_str(), Quoted(f.name.view()).c_str());
    if (!f.destination.empty()) std::printf(" -> %s", Quoted(f.destination.view()).c_str());
    std::printf("\n");
  }
  return 0;
}

int Verify(const Options& options) {
  InstallState state;
  InstallerContents c;
  int code = Load(options, state, c);
  if (code != 0) return 1;
  if (Chatty(options))
    std::printf("%s: OK (%d files in %d blocks; header, script, data area and every file checksum match)\n",
                options.args[0].c_str(), static_cast<int>(c.files.size()), c.block_count);
  return 0;
}

}  // namespace orv::cli
