/*
 * Fills the installation state from the decoded setup script. ReadScript resets the settings,
 * lists and message table, then hands a ScriptRowReader to VisitScript, which holds the row order.
 * The reader's field methods take bytes from the script at a moving position and answer 0 or an
 * error code, while Event runs the defaults, checks and platform steps that depend on rows already
 * read. Rows must therefore be visited strictly in order. LoadScript wraps this for the engine,
 * with the archive's header word and the hooks kept in Hooks().
 */
#include "archive/settings.h"

#include "archive/archive.h"
#include "archive/install_state.h"
#include "archive/settings_layout.h"
#include "archive/stream.h"

namespace orv {

namespace {

// Built on first use, so the platform defaults are in place whichever start-up code asks first.
ScriptLoadHooks& Hooks() {
  static ScriptLoadHooks hooks = DefaultScriptLoadHooks();
  return hooks;
}

// "Blank": empty or nothing but blanks.
bool IsBlank(const String& text) {
  // Only space and tab count as blanks, so a text holding just a line break is not blank. An empty
  // text skips the loop and is blank.
  for (char c : text.view())
    if (c != ' ' && c != '\t') return false;
  return true;
}

String AnsiToWide(const String& narrow, int code_page = kCodePageAnsi) {
  String wide;
  wide.AssignNarrowToWide(narrow.view(), code_page);
  return wide;
}

// The engine's visitor: reads each row from the decoded script and applies
// the checks, defaults and platform steps in row order. The script reader
// itself never fails (short reads give zeros); a damaged script is caught by
// the checksum after row 6 and by the end marker.
class ScriptRowReader {
 public:
  // Keeps references only, so all four arguments must outlive the visitor. s_ is another name for
  // state.settings, not a copy.
  ScriptRowReader(ScriptReader& reader, ScriptContext& context, InstallState& state,
                  const ScriptLoadHooks& hooks)
      : r_(reader), context_(context), state_(state), s_(state.settings), hooks_(hooks) {}

  static constexpr bool reading() { return true; }

  // The position is taken before the read, so that Note can work out the field's offset and
  // length. The other field methods follow the same pattern.
  int U8(uint8_t& v, const char* name) { int at = r_.position(); r_.ReadByte(v); return Note(ScriptFieldKind::kU8, name, at); }
  int I8(int8_t& v, const char* name) {
    int at = r_.position();
    uint8_t b = 0;
    r_.ReadByte(b);
    // Stored as a raw byte and reinterpreted as signed: 0xFF becomes -1.
    v = static_cast<int8_t>(b);
    return Note(ScriptFieldKind::kI8, name, at);
  }
  int U16(uint16_t& v, const char* name) { int at = r_.position(); r_.ReadU16(v); return Note(ScriptFieldKind::kU16, name, at); }
  int U32(uint32_t& v, const char* name) { int at = r_.position(); r_.ReadU32(v); return Note(ScriptFieldKind::kU32, name, at); }
  int I32(int32_t& v, const char* name) { int at = r_.position(); r_.ReadI32(v); return Note(ScriptFieldKind::kI32, name, at); }
  int U64(uint64_t& v, const char* name) { int at = r_.position(); r_.ReadU64(v); return Note(ScriptFieldKind::kU64, name, at); }
  int Double(double& v, const char* name) { int at = r_.position(); r_.ReadDouble(v); return Note(ScriptFieldKind::kDouble, name, at); }
  int Text(String& v, const char* name) { int at = r_.position(); r_.ReadText(v); return Note(ScriptFieldKind::kText, name, at); }
  int Utf8Text(String& v, const char* name) {
    int at = r_.position();
    String utf8;
    r_.ReadText(utf8);
    // Stored as UTF-8 but kept as UTF-16; the observer is still given the length of the stored
    // bytes.
    v = String::FromWide(Utf8ToUtf16(utf8.view()));
    return Note(ScriptFieldKind::kUtf8Text, name, at);
  }
  int WideText(String& v, const char* name) { int at = r_.position(); r_.ReadWideText(v); return Note(ScriptFieldKind::kWideText, name, at); }
  int MessageText(String& v, const char* name) {
    int at = r_.position();
    r_.ReadWideText(v);
    // Changes only the value in memory. The length reported comes from the script position, so it
    // still matches the stored text.
    NormaliseLineBreaks(v);
    return Note(ScriptFieldKind::kWideText, name, at);
  }
  int Bytes(String& v, const char* name) {
    int at = r_.position();
    v.Release();  // a negative length leaves the (empty) value as it is
    r_.ReadCounted(v);
    return Note(ScriptFieldKind::kBytes, name, at);
  }
  int Date(DateTime& d, const char* name) {
    int at = r_.position();
    r_.ReadI32(d.year);
    r_.ReadI32(d.month);
    r_.ReadI32(d.day);
    r_.ReadI32(d.hour);
    r_.ReadI32(d.minute);
    r_.ReadI32(d.second);
    return Note(ScriptFieldKind::kDate, name, at);
  }
  int Reserved(int n, const char* name) {
    int at = r_.position();
    uint8_t skipped[32];
    // Skips through a fixed 32-byte buffer, so n may be larger than it: 70 bytes go as 32, 32 and
    // 6.
    while (n > 0) {
      int piece = n < 32 ? n : 32;
      r_.Read(skipped, piece);
      n -= piece;
    }
    return Note(ScriptFieldKind::kReserved, name, at);
  }
  // The count is stored and reported before the range is judged, so n holds the bad value when the
  // code comes back. Callers must stop on the code before using n.
  int Count8(int& n, int lo, int hi, int code, const char* name) {
    int at = r_.position();
    uint8_t b = 0;
    r_.ReadByte(b);
    n = b;
    Note(ScriptFieldKind::kCount8, name, at);
    return n >= lo && n <= hi ? 0 : code;
  }
  int Count32(int& n, int lo, int hi, int code, const char* name) {
    int at = r_.position();
    int32_t v = 0;
    r_.ReadI32(v);
    n = v;
    Note(ScriptFieldKind::kCount32, name, at);
    // The comparison is signed, so with a lower limit of 0 a stored 0xFFFFFFFF is -1 and is
    // refused.
    return v >= lo && v <= hi ? 0 : code;
  }
  // Reads items until a text equals end. That first text goes into the member named by first, and
  // rest reads the item's other fields. The end text is tested before the limit, so with max 2 two
  // items and then the end are accepted, while a third item gives code.
  template <class Item, class Rest>
  int TerminatedList(Array<Item>& list, std::string_view end, int max, int code, String Item::*first,
                     Rest rest, const char* name) {
    list.Clear();
    for (;;) {
      String text;
      int at = r_.position();
      r_.ReadText(text);
      Note(ScriptFieldKind::kText, name, at);
      if (text.view() == end) return 0;
      // A script that ran out reads as a row of empty items, which this
      // limit ends (the checksum after row 6 has caught such a script
      // before, unless its word was made to match).
      if (list.count() >= max) return code;
      // The item joins the list before its other fields are read, so an error from rest leaves it
      // there half filled.
      Item& item = list.Add();
      item.*first = std::move(text);
      if (int c = rest(*this, item)) return c;
    }
  }
  int Check(bool ok, int code) const { return ok ? 0 : code; }
  // Tests that enough script is left without moving the position. With 19 bytes left, Expect(20)
  // answers the end-marker code.
  int Expect(int64_t bytes) const { return r_.remaining() >= bytes ? 0 : kErrEndMarker; }
  int Event(ScriptEvent event);

 private:
  // Always answers 0, so a field method can end with it. Without an observer it does nothing else.
  int Note(ScriptFieldKind kind, const char* name, int at) {
    if (context_.observer && context_.observer->field)
      context_.observer->field(kind, name, at, r_.position() - at, context_.observer->context);
    return 0;
  }

  ScriptReader& r_;
  ScriptContext& context_;
  InstallState& state_;
  ScriptSettings& s_;
  const ScriptLoadHooks& hooks_;
};

// Steps that belong to a point between rows and not to a stored field. Each case may use only
// settings of rows already read; later ones still hold their defaults.
int ScriptRowReader::Event(ScriptEvent event) {
  const CommandLineOptions& cmd = state_.cmdline;
  switch (event) {
    case ScriptEvent::kProductFlags:
      // A null hook counts as yes. On a no, the bit is cleared in the context and the callback is
      // told at once, so the copy kept elsewhere agrees before the next row.
      if (hooks_.button_pictures_supported && !hooks_.button_pictures_supported()) {
        context_.product_flags2 &= ~Mask(Pf2::kButtonPictures);
        if (context_.flags2_changed) context_.flags2_changed(context_.product_flags2);
      }
      return 0;
    case ScriptEvent::kAutomaticByte:
      // Only 1 and 2 decide here; with 0 or 3, for instance, the command line's choice stands.
      s_.automatic = s_.automatic_byte == kAutomaticOn    ? true
                     : s_.automatic_byte == kAutomaticOff ? false
                                                          : cmd.automatic;
      s_.background_maximized = Has(s_.product_flags, Pf::kBackgroundFullScreen);
      return 0;
    case ScriptEvent::kDisplayRows:
      if (!Has(s_.product_flags, Pf::kNoBackgroundWindow) && hooks_.create_background_window)
        hooks_.create_background_window(s_, cmd.minimized);
      // The checksum covers the whole decoded script, not just the rows read so far, so a mismatch
      // stops the load before any later row is used.
      if (context_.verify_checksum &&
          Checksum(r_.data().bytes(), static_cast<size_t>(r_.length())) != context_.script_word)
        return kErrScriptChecksum;
      return 0;
    case ScriptEvent::kProductName:
      // A command-line name in either form replaces both forms from the script; the form that is
      // missing is converted from the other.
      if (!cmd.product_name.empty() || !cmd.product_name_w.empty()) {
        s_.product_name = cmd.product_name;
        s_.product_name_w = cmd.product_name_w;
        if (s_.product_name_w.empty()) s_.product_name_w = NarrowToWide(s_.product_name.view());
        if (s_.product_name.empty()) s_.product_name = WideToNarrow(s_.product_name_w.wview());
      } else {
        s_.product_name_w = AnsiToWide(s_.product_name);
      }
      return 0;
    case ScriptEvent::kDescription:
      // Copies both forms of the name, since a wide name from the command line may hold characters
      // the narrow one cannot.
      if (s_.description.empty()) {
        s_.description = s_.product_name;
        s_.description_w = s_.product_name_w;
      } else {
        s_.description_w = AnsiToWide(s_.description, 1252);
      }
      return 0;
    case ScriptEvent::kBitness:
      s_.redirection_failed = false;
      if (s_.bitness == kBitness64 && hooks_.disable_redirection && !hooks_.disable_redirection())
        s_.redirection_failed = true;
      return 0;
    case ScriptEvent::kSharedFolder:
      // Only an empty folder gets a default. With a publisher of two spaces the product name is
      // taken.
      if (s_.shared_folder.empty()) s_.shared_folder = IsBlank(s_.publisher) ? s_.product_name : s_.publisher;
      return 0;
    case ScriptEvent::kStartMenuGroup:
      if (s_.start_menu_group.empty()) s_.start_menu_group = s_.product_name;
      return 0;
    case ScriptEvent::kProductVersion:
      s_.product_version_w = AnsiToWide(s_.product_version);
      return 0;
    case ScriptEvent::kInstallDir:
      // The product name used as default does not pass through the hook; only a stored text does.
      if (s_.default_install_dir.empty())
        s_.default_install_dir = s_.product_name;
      else if (hooks_.prepare_default_install_dir)
        hooks_.prepare_default_install_dir(s_, s_.default_install_dir);
      return 0;
    case ScriptEvent::kUninstallKey:
      // Blank counts as missing here, not just empty. The check below then sees the substituted
      // name too: with uninstall support, a product called A\B and no key name is refused.
      if (IsBlank(s_.uninstall_key_name)) s_.uninstall_key_name = s_.product_name;
      // With uninstall support the name stands in double quotes in the
      // uninstall command and names one key: a quote would end the
      // command's argument, a backslash make nested keys that the
      // uninstaller never finds.
      return Check(!s_.flag(Pf::kUninstallSupport) ||
                       (s_.uninstall_key_name.Find('"') < 0 && s_.uninstall_key_name.Find('\\') < 0),
                   kErrUninstallKeyName);
    case ScriptEvent::kColors:
      s_.mono_color = s_.top_color == s_.bottom_color;
      return 0;
    case ScriptEvent::kMasterProduct:
      if (s_.master_key_name.empty()) s_.master_key_name = s_.product_name;
      if (s_.master_display_name.empty()) s_.master_display_name = s_.product_name;
      return 0;
    case ScriptEvent::kEndOfScript:
      // Comes last, when the wide name and description have their final values.
      ReplacePlaceholdersWith(s_.header_title, s_.product_name_w, s_.description_w, WindowsFolderW());
      return 0;
  }
  return 0;
}

}  // namespace

// Replaces the whole set. To change one hook, copy CurrentScriptLoadHooks(), alter the copy and
// pass it back, or the others are lost.
void SetScriptLoadHooks(const ScriptLoadHooks& hooks) { Hooks() = hooks; }
const ScriptLoadHooks& CurrentScriptLoadHooks() { return Hooks(); }

int ReadScript(ScriptReader& reader, ScriptContext& context, InstallState& state,
               const ScriptLoadHooks& hooks) {
  // Clears what an earlier read left, so rows that are absent keep their defaults. The command
  // line in state is untouched, because Event reads it.
  state.settings = ScriptSettings();
  state.lists = ScriptLists();
  state.messages = MessageTable();
  ScriptRowReader visitor(reader, context, state, hooks);
  return VisitScript(visitor, ScriptParts{state.settings, state.lists, state.messages});
}

void LoadScript() {
  // Message 13 becomes the corrupt-installer text as soon as the table holds
  // it; until then the source answers empty and the built-in text is used.
  UseMessageTableForCorruptMessage();
  ScriptContext context;
  context.script_word = Header().script_word;
  context.product_flags2 = ProductFlags2();
  context.flags2_changed = SetProductFlags2;
  int code = ReadScript(Script(), context, State(), CurrentScriptLoadHooks());
  // Ends the run, so the steps below see only a script that was read to its end marker.
  if (code != 0) CorruptInstaller(code);
  ReleaseScript();
  PrepareEngineImage(State().settings.product_flags);
}

}  // namespace orv
