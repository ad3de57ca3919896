// orvanta-pack inspect / verify: an installer read back with the engine's
// own archive code (built for the host).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <cstdio>
#include <string>

#include "archive/archive_errors.h"
#include "archive/install_state.h"
#include "archive/option_bits.h"
#include "archive/pe_image.h"
#include "packer/cli/cli.h"
#include "packer/installer_identity.h"
#include "packer/product_file.h"
#include "packer/installer_reader.h"

namespace orv::cli {

namespace {

// A UTF-8 text in double quotes, line breaks and quotes escaped.
std::string Escaped(const std::string& utf8) {
  // Compared byte by byte, which is right for UTF-8: the bytes of a longer character are all 0x80
  // or above and can't be mistaken for these three. A backslash in the text is left as it is, so
  // the result is for reading and can't be turned back with certainty.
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
  // Goes through UTF-16, so that QuotedWide does both the conversion to UTF-8 and the escaping.
  String wide;
  wide.AssignNarrowToWide(narrow, 1252);
  return QuotedWide(wide);
}

// yyyy/mm/dd hh:mm:ss; a date without a time (a negative hour) shows the day.
std::string DateText(const DateTime& d) {
  // Month 0 marks a date that is not there, whatever the other numbers hold.
  if (d.month == 0) return "none";
  char text[64];
  if (d.hour < 0) std::snprintf(text, sizeof text, "%04d/%02d/%02d", d.year, d.month, d.day);
  else std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d", d.year, d.month, d.day, d.hour, d.minute, d.second);
  return text;
}

// One field of the decoded script as the engine's reader met it.
struct Field {
  // Offset and length count bytes in the decoded script, not in the installer file. The name is
  // kept as a pointer, so its text must outlive the list.
  ScriptFieldKind kind;
  const char* name;
  int offset;
  int length;
};

// The engine's reader calls this through the observer that Load sets up; context is the vector
// Load was given, so the fields stay in the order in which they were met.
void NoteField(ScriptFieldKind kind, const char* name, int offset, int length, void* context) {
  static_cast<std::vector<Field>*>(context)->push_back({kind, name, offset, length});
}

// The value of a field, decoded from its stored bytes.
std::string FieldValue(const Field& f, const std::string& script) {
  // The offset only fits the script it was noted for, so the caller must pass the script of the
  // same reading. For kinds of a fixed size, a length other than that size is shown as "(missing)"
  // and the bytes are not touched.
  const uint8_t* p = reinterpret_cast<const uint8_t*>(script.data()) + f.offset;
  auto u32 = [&](int at) { return LoadU32(p + at); };
  char text[64];
  switch (f.kind) {
    case ScriptFieldKind::kU8:
    case ScriptFieldKind::kCount8: return f.length == 1 ? std::to_string(p[0]) : "(missing)";
    case ScriptFieldKind::kI8: return f.length == 1 ? std::to_string(int8_t(p[0])) : "(missing)";
    case ScriptFieldKind::kU16: return f.length == 2 ? std::to_string(LoadU16(p)) : "(missing)";
    case ScriptFieldKind::kU32:
      if (f.length != 4) return "(missing)";
      std::snprintf(text, sizeof text, "%u (0x%08X)", u32(0), u32(0));
      return text;
    case ScriptFieldKind::kI32:
    case ScriptFieldKind::kCount32: return f.length == 4 ? std::to_string(int32_t(u32(0))) : "(missing)";
    case ScriptFieldKind::kU64: {
      if (f.length != 8) return "(missing)";
      // The low half is stored first: the words 1 and 2 make 0x0000000200000001.
      uint64_t v = u32(0) | (uint64_t(u32(4)) << 32);
      std::snprintf(text, sizeof text, "%" PRIu64 " (0x%016" PRIX64 ")", v, v);
      return text;
    }
    case ScriptFieldKind::kDouble: {
      if (f.length != 8) return "(missing)";
      double d;
      // Copied, because the field may start at an offset that is not aligned for a double.
      std::memcpy(&d, p, 8);
      std::snprintf(text, sizeof text, "%g", d);
      return text;
    }
    // The length takes in one closing byte, which is not shown: a length of 4 gives three
    // characters. A length of 0 gives an empty text instead of -1.
    case ScriptFieldKind::kText: return Quoted(std::string_view(script.data() + f.offset, f.length ? f.length - 1 : 0));
    case ScriptFieldKind::kUtf8Text:
      return Escaped(std::string(script.data() + f.offset, f.length ? f.length - 1 : 0));
    case ScriptFieldKind::kWideText:
      // The closing character of a wide text takes two bytes, so two are left off.
      return QuotedWide(String::FromBytes(script.data() + f.offset, f.length >= 2 ? f.length - 2 : 0));
    // The first four bytes of the field are not counted: a field of 20 bytes shows as "16 bytes".
    case ScriptFieldKind::kBytes: return std::to_string(f.length >= 4 ? f.length - 4 : 0) + " bytes";
    case ScriptFieldKind::kDate: {
      if (f.length != 24) return "(missing)";
      // Six signed 32-bit numbers, 24 bytes in all, in the order of DateTime's members. The sign
      // matters, since a negative hour means a day without a time.
      DateTime d{int32_t(u32(0)), int32_t(u32(4)), int32_t(u32(8)), int32_t(u32(12)), int32_t(u32(16)), int32_t(u32(20))};
      return DateText(d);
    }
    case ScriptFieldKind::kReserved: return std::to_string(f.length) + " bytes";
  }
  return "";
}

// The keys of the bits set in a word, as the product file spells them.
std::string FlagNames(uint64_t word, int bits, std::string (*key_of)(int)) {
  // The word has 64 bits so that one function serves both the 32-bit and the 64-bit flags. With
  // the word 5 it lists the keys of bits 0 and 2. Set bits at or above the given count are not
  // named, but they still show in the hexadecimal value printed beside the names.
  std::string out;
  for (int bit = 0; bit < bits; ++bit) {
    if (!((word >> bit) & 1)) continue;
    out += (out.empty() ? "" : ", ") + key_of(bit);
  }
  return out.empty() ? "(none)" : out;
}

const char* KindName(uint32_t kind) {
  static const char* kNames[] = {"normal", "shared", "?", "?", "font", "startup", "system",
                                 "com", "typelib", "versioned", "driver", "package", "applet"};
  // The kind is the index: 4 is "font". The table has 13 names, so raising kMaxFileKind above 12
  // needs new entries here, or the lookup would run past its end.
  return kind <= kMaxFileKind ? kNames[kind] : "?";
}

// Reads the installer for Inspect and Verify and prints what went wrong, so the callers only
// choose an exit code. Returns 0, the engine's error code, or -1 when the file can't be opened.
// After an error code, contents.header_read tells whether the header can still be shown.
int Load(const Options& options, InstallState& state, InstallerContents& contents,
         std::vector<Field>* fields = nullptr) {
  // Lives only as long as this call: contents.observer must not be used once Load has returned.
  ScriptFieldObserver observer{NoteField, fields};
  if (fields) contents.observer = &observer;
  const std::string& path = options.args[0];
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  // A folder can be opened for reading and would fail only later, with a less clear message. It is
  // turned into an ordinary failure to open here; errno is set after close, which might change it.
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    fd = -1;
    errno = EISDIR;
  }
  if (fd < 0) {
    Error("cannot open \"" + path + "\": " + std::strerror(errno));
    return -1;
  }
  contents.state = &state;
  std::string what;
  FdImageFile file(fd);
  int code = ReadInstaller(file, contents, what);
  close(fd);
  // Without installation data or a readable header the file is reported as no installer at all;
  // once the header has been read, an error means a damaged one. The code is left out when there
  // is simply no installation data.
  if (code == kNoInstallationData || (code != 0 && !contents.header_read))
    Error(path + ": not an installer: " + what + (code == kNoInstallationData ? "" : " (error code " + std::to_string(code) + ")"));
  else if (code != 0)
    Error(path + ": damaged installer: " + what + " (error code " + std::to_string(code) + ")");
  return code;
}

// The installer's bytes before its .setup section (the engine with its
// resources); empty when they cannot be read.
std::vector<unsigned char> EngineFront(const std::string& path) {
  std::vector<unsigned char> front;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return front;
  FdImageFile file(fd);
  SetupSection section;
  if (LocateSetupSection(file, section) == kArchiveOk) {
    // The section's file offset is also the number of bytes before it, so it serves as the length
    // of the copy.
    front.resize(section.pointer_to_raw_data);
    if (!file.ReadAt(0, front.data(), static_cast<int>(front.size()))) front.clear();
    // The section's own bytes are not read: its entry in the copy gets no
    // raw data, so that the copy is a whole image of its own.
    const uint64_t entry = uint64_t(section.table_offset) + uint64_t(section.entry_index) * kSectionEntrySize;
    // The entry is changed only if it lies wholly inside the copy. Its place is worked out in 64
    // bits, so large header values don't wrap round this check.
    if (!front.empty() && entry + kSectionEntrySize <= front.size()) {
      StoreU32(&front[entry + kSectionSizeOfRawData], 0);
      StoreU32(&front[entry + kSectionPointerToRawData], 0);
    }
  }
  close(fd);
  return front;
}

// What Explorer shows of the installer: its icon and version information.
void PrintIdentity(const std::vector<unsigned char>& front) {
  ShownIdentity shown;
  std::string error;
  std::printf("Installer identity\n");
  // Resources that can't be read are noted in the report only; they don't change the exit code of
  // Inspect.
  if (!ReadShownIdentity(front, shown, error)) {
    std::printf("  (the resources cannot be read: %s)\n", error.c_str());
    return;
  }
  std::string sizes;
  for (const IconImage& image : shown.icon) sizes += (sizes.empty() ? "" : ", ") + image.Describe();
  std::printf("  icon                         %s\n", shown.has_icon ? sizes.c_str() : "(none)");
  if (!shown.has_version) {
    std::printf("  version information          (none)\n");
    return;
  }
  std::printf("  file version                 %s\n", VersionText(shown.version.file_version).c_str());
  std::printf("  product version              %s\n", VersionText(shown.version.product_version).c_str());
  for (const auto& [name, value] : shown.version.strings)
    std::printf("  %-28s %s\n", name.c_str(), Escaped(value).c_str());
}

}  // namespace

// Unlike Load, this leaves the whole file in the caller's buffer, and it calls every error of the
// engine a damaged installer. Extract reads through it.
int ReadInstallerFile(const std::string& path, InstallerContents& contents, std::vector<unsigned char>& file) {
  std::string error;
  if (!ReadWholeFile(path, file, error)) {
    Error(error);
    return -1;
  }
  std::string what;
  int code = ReadInstaller(file, contents, what);
  if (code != 0) Error(path + ": damaged installer: " + what + " (error code " + std::to_string(code) + ")");
  return code;
}

int Inspect(const Options& options) {
  InstallState state;
  InstallerContents c;
  std::vector<Field> fields;
  int code = Load(options, state, c, options.rows ? &fields : nullptr);
  // Load has already printed the reason. A damaged file whose header could be read goes on, so
  // that the header can help to find the damage.
  if (code == -1 || !c.header_read) return 1;
  const ArchiveHeader& h = c.header;
  std::printf("Header\n");
  std::printf("  version                      %s\n", h.version.c_str());
  std::printf("  ProductFlags2                0x%08X  %s\n", h.product_flags2,
              FlagNames(h.product_flags2, kProductFlag2Bits, ProductFlag2Key).c_str());
  std::printf("  header length                %d\n", h.header_length);
  std::printf("  stored script                %d bytes, word 0x%08X\n", h.script_length, h.script_word);
  std::printf("  engine checksum              0x%08X\n", h.engine_checksum);
  std::printf("  payload length               %d\n", h.payload_length);
  std::printf("  data area                    %d bytes, checksum 0x%08X, %d blocks\n", h.data_area_length,
              h.data_area_checksum, c.block_count);
  std::printf("  files                        %d\n", h.file_count);
  // After an error the script settings, lists and file records may be incomplete, so only the
  // header is shown and the exit code is still 1.
  if (code != 0) return 1;

  ScriptSettings& s = state.settings;
  std::printf("Product\n");
  std::printf("  name                         %s\n", Quoted(s.product_name.view()).c_str());
  std::printf("  version                      %s\n", Quoted(s.product_version.view()).c_str());
  std::printf("  publisher                    %s\n", Quoted(s.publisher.view()).c_str());
  std::printf("  installation folder          %s\n", Quoted(s.default_install_dir.view()).c_str());
  std::printf("  ProductFlags                 0x%016" PRIX64 "  %s\n", s.product_flags,
              FlagNames(s.product_flags, kProductFlagBits, ProductFlagKey).c_str());
  // Opens the file a second time by its path, since Load has closed its own descriptor.
  PrintIdentity(EngineFront(options.args[0]));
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
    // As stored: before any default or placeholder was applied.
    std::printf("Setup script rows (offset, length, field, stored value)\n");
    // The offsets in fields refer to c.script, filled by the same Load; the list is collected only
    // when --rows is given.
    for (const Field& f : fields)
      std::printf("  @%-7d %6d  %-24s %s\n", f.offset, f.length, f.name, FieldValue(f, c.script).c_str());
  }
  std::printf("Files\n");
  std::printf("  %-10s %12s  %-10s  %-19s  %s\n", "kind", "size", "checksum", "date", "name");
  for (size_t i = 0; i < c.files.size(); ++i) {
    // The size comes from the header and the rest from the file record; both lists are in the same
    // order, so one index serves for both.
    const FileRecord& f = c.files[i];
    std::printf("  %-10s %12d  0x%08X  %-19s  %s", KindName(f.kind), h.file_sizes[i], f.checksum,
                DateText(f.date).c_str(), Quoted(f.name.view()).c_str());
    if (!f.destination.empty()) std::printf(" -> %s", Quoted(f.destination.view()).c_str());
    std::printf("\n");
  }
  return 0;
}

int Verify(const Options& options) {
  InstallState state;
  InstallerContents c;
  // Reading is the check: Load returns 0 only if the engine's reader found nothing wrong, and
  // otherwise it has printed the problem.
  int code = Load(options, state, c);
  if (code != 0) return 1;
  // With --quiet a good installer prints nothing, and the exit code alone tells the result.
  if (!options.quiet)
    std::printf("%s: a sound installer: %d files in %d blocks; the header, the setup script, the data area and "
                "every file checksum pass the engine's checks\n",
                options.args[0].c_str(), static_cast<int>(c.files.size()), c.block_count);
  return 0;
}

}  // namespace orv::cli
