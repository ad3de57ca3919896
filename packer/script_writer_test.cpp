// The setup script's writer against the engine's reader: a script that uses
// every row and list comes back as the same state, and every check of the
// reader has a small damaged script that shows it.
#include "packer/script_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/firewall_text.h"
#include "archive/archive_errors.h"
#include "archive/install_state.h"
#include "archive/stream.h"

namespace orv {
namespace {

// The three inputs of WriteScript in one value, so a test can edit any part and write the whole
// again.
struct Script {
  ScriptSettings settings;
  ScriptLists lists;
  MessageTable messages;
};

// Resize comes first because it makes the slots that are filled here. Each text is its language's
// name and its own index, such as "Deutsch 104" for message 104, so a text that lands in the wrong
// slot shows. Language names are stored as narrow text, messages as wide text.
void SetMessages(MessageTable& t, std::vector<std::string> languages, int count) {
  t.Resize(static_cast<int>(languages.size()), count);
  for (size_t l = 0; l < languages.size(); ++l) {
    t.languages[static_cast<int>(l)] = String(languages[l]);
    for (int m = 0; m < count; ++m)
      *t.MutableText(m, static_cast<int>(l)) = String::FromWide(ToWide(languages[l] + " " + std::to_string(m)));
  }
}

// The smallest script the engine accepts: one language, one message.
Script Minimal() {
  // One language and one message are the lower limits of both counts, so lowering either one to
  // zero gives a script that must be refused.
  Script s;
  s.settings.product_name = "Tiny";
  SetMessages(s.messages, {"English"}, 1);
  return s;
}

// Every setting of Full(), the optional rows present.
void FillEverySetting(ScriptSettings& v) {
  // The named bits include those on which the uninstall icon and the master product rows depend.
  // Bit 63 would be lost if the flags were cut to 32 bits on the way.
  v.product_flags = Mask(Pf::kUninstallSupport) | Mask(Pf::kNeedsMasterProduct) | Mask(Pf::kCompressedBlocks) |
                    (1ull << 63);
  v.automatic_byte = 7;
  v.taskbar_text = "Taskbar";
  // These characters do not all fit one narrow Latin encoding, so the title comes back whole only
  // if the row is carried as wide text.
  v.display_title = String::FromWide(u"Gr\u00fc\u00dfe \u65e5\u672c");
  // 1.75 and, further down, 0.5 have exact binary forms, so the tests can compare them with plain
  // equality.
  v.title_size = 1.75;
  v.progress_placement = 9;
  v.step_delay = kMaxStepDelay;
  v.shortcut_mode = 1;
  // All six parts of the date differ, so two swapped fields cannot go unnoticed.
  v.uninstaller_date = DateTime{2024, 2, 29, 23, 59, 58};
  v.publisher = "Orvanta Samples";
  v.product_name = "Full Product";
  v.description = "Described";
  v.bitness = kBitness32;
  v.shared_folder_base = 1;
  v.shared_folder = "Shared";
  v.portable_shared_folder = "Portable";
  v.start_menu_group = "Group";
  v.product_version = "1.2.3";
  v.default_install_dir = "Full Dir";
  v.product_key_name = "FullKey";
  v.registry_text = "\\HKLM\\Software\\Full\r\nValue=1";
  v.bitmap_size = kMaxBitmapSize;
  v.stretch_mode = -2;
  v.uninstall_subdir = "Uninstall";
  v.uninstaller_file_name = "remove.exe";
  v.uninstall_key_name = "FullUninstall";
  v.previous_folder_value = "HKLM\\Software\\Full\\Dir";
  v.header_title = String::FromWide(u"<Product> by <description>");
  v.side_picture_frame = 3;
  v.title_color = 0x00112233;
  v.title_shadow = 2;
  v.title_position = 4;
  v.title_font = "Arial";
  v.top_color = 0x00FF0000;
  v.bottom_color = 0x000000FF;
  // The explicit length of 5 keeps the zero byte inside the picture. A picture that is not empty
  // is also what brings in the "BitmapTPI" row below.
  v.background_picture = String::FromBytes("BM\0\1\2", 5);
  v.bitmap_tpi = 12;
  v.copyright_pos = 5;
  v.copyright_color = 0x00ABCDEF;
  v.copyright_size = 0.5;
  v.copyright_text = String::FromWide(u"\u00a9 2024");
  v.copyright_font = "Tahoma";
  v.master_key_name = "Master";
  v.master_display_name = "Master Product";
  v.desktop_folder_name = "Desk";
  v.desktop_folder_icon = String::FromBytes("\0\0\1\0", 4);
  v.pre_install_batch = "echo pre";
  v.post_install_batch = "echo post";
  v.exit_batch = "echo exit";
  v.uninstall_batch1 = "echo u1";
  v.uninstall_batch2 = "echo u2";
  v.upgrade_batch = "echo up";
  v.reinstall_batch = "echo re";
  v.excluded_systems = 0x81;
  v.data_source = 1;
  v.administrator = 2;
  v.first_document = "readme.txt";
  v.application_command = "app.exe";
  v.second_document = "notes.txt";
  v.notify_install_url = "http://127.0.0.1/i";
  v.notify_upgrade_url = "http://127.0.0.1/u";
  v.notify_downgrade_url = "http://127.0.0.1/d";
  v.notify_reinstall_url = "http://127.0.0.1/r";
  v.notify_uninstall_url = "http://127.0.0.1/x";
  v.warning_version = "0.9";
  v.password = "secret";
  v.min_inplace_version = "1.0";
  // A firewall line needs exactly four fields, that is three semicolons; with fewer the script is
  // refused.
  v.firewall_text = "app.exe;App;0;0";
  // This number needs 33 bits: cut to 32 it would come back as 0x23456789.
  v.extra_disk_space = 0x123456789ull;
  // The values run 0, 1, 2, 0, 1, 2 and so on, so neighbouring slots differ and a shift by one
  // slot changes what is read.
  for (int i = 0; i < kPageLayoutCount; ++i) v.page_layouts[i] = static_cast<uint32_t>(i % 3);
  v.uninstall_icon = String::FromBytes("ICON", 4);
  v.root_shortcut_target = "app.exe";
  v.root_shortcut_name = "App";
  v.taskbar_pin_command = String::FromWide(u"pin \u00e9");
  v.product_icon = String::FromBytes("PICO", 4);
}

// Every list of Full(), each with an item of every field.
void FillEveryList(ScriptLists& l) {
  l.licence_texts.Add(String("Licence one"));
  // An empty text still counts as an item: the list must come back with two entries, the second
  // one empty.
  l.licence_texts.Add(String());
  // A byte order mark and one UTF-16 letter. The length is given because the last byte is zero,
  // and it must come back as 4.
  l.readme_texts.Add(String::FromBytes("\xFF\xFE" "R\0", 4));
  FileDeletion& d = l.file_deletions.Add();
  d.pattern = "%InstallDir%\\*.tmp";
  d.condition = -3;
  d.value = "5";
  d.flags = 2;
  FileAssociation& a = l.associations.Add();
  // Sets the highest and the lowest of the 32 bits, so a loss at either end shows.
  a.flags = 0x80000001u;
  a.extension = ".hlo";
  a.type_name = "Hello.File";
  a.description = "Hello file";
  a.verb = "open";
  a.verb_caption = "&Open";
  a.command = "\"%InstallDir%\\hello.exe\" \"%1\"";
  a.language = "en";
  a.icon = "hello.exe,0";
  ShortcutItem& sc = l.shortcuts.Add();
  sc.target = "%InstallDir%\\hello.exe";
  sc.name = String::FromWide(u"\u041f\u0440\u0438\u0432\u0435\u0442");  // stored as UTF-8
  sc.icon = "hello.ico";
  sc.arguments = "/x";
  sc.working_folder = "%InstallDir%";
  sc.desktop = 1;
  sc.start_menu = 1;
  sc.startup = 0;
  sc.other_folder = "Other";
  sc.window_state = 3;
  sc.keep = 1;
  UninstallData& u = l.uninstall_data.Add();
  u.name = "HelpLink";
  u.type = 1;
  u.value = "http://127.0.0.1/help";
  AutoCloseEntry& e = l.auto_close.Add();
  e.class_pattern = "Hello*";
  // Only an item's first field can end this list, so an empty field further on is an ordinary
  // value.
  e.title_pattern = "";
  e.program = "Hello";
  e.action = 3;
  e.flags = 3;
}

// A script with every optional row present and every list filled.
Script Full() {
  Script s;
  FillEverySetting(s.settings);
  FillEveryList(s.lists);
  // The full message count is needed because the round trip looks up a message by its engine
  // index, in the second language.
  SetMessages(s.messages, {"English", "Deutsch"}, kEngineMessageCount);
  return s;
}

// Meant for scripts that must be writable. With check off that includes damaged ones, since
// refusals then return 0. A failure is recorded with the writer's text, but the test goes on with
// whatever bytes were produced.
std::string Write(const Script& s, bool check = true) {
  std::string out;
  ScriptWriteError error;
  ScriptWriteOptions options;
  options.check = check;
  EXPECT_TRUE(WriteScript(s.settings, s.lists, s.messages, out, error, options)) << error.text;
  return out;
}

// What a test can look at after a load: the returned code, the filled state, and the second flags
// word, which loading may change.
struct ReadResult {
  int code = 0;
  InstallState state;
  uint32_t flags2 = 0;
};

// Reads bytes as the engine does; the script word is the bytes' own checksum
// unless a test gives another.
std::unique_ptr<ReadResult> Read(const std::string& bytes, const CommandLineOptions& cmd = {},
                                 const ScriptLoadHooks& hooks = {}, const uint32_t* word = nullptr) {
  auto result = std::make_unique<ReadResult>();
  // The options must be in the state before the read, because loading takes the product name, the
  // automatic mode and the minimized window from them.
  result->state.cmdline = cmd;
  // The length is passed because a script is full of zero bytes.
  ScriptReader reader(String::FromBytes(bytes.data(), bytes.size()));
  ScriptContext context;
  context.script_word = word ? *word : Checksum(bytes.data(), bytes.size());
  // All bits start set, so any bit that loading clears can be seen in flags2 afterwards.
  context.product_flags2 = 0xFFFFFFFF;
  result->code = ReadScript(reader, context, result->state, hooks);
  // The context ends with this function, so its flags are copied out.
  result->flags2 = context.product_flags2;
  return result;
}

ScriptSettings& Settings(ReadResult& r) { return r.state.settings; }

TEST(ScriptRoundTrip, EveryRowAndListComesBackAsWritten) {
  // Full gives a value to the texts that loading would otherwise fill from the product name, such
  // as the description. Were one left blank, it would come back filled and the second write below
  // would differ from the first.
  Script full = Full();
  std::string bytes = Write(full);
  auto r = Read(bytes);
  ASSERT_EQ(r->code, 0);
  const ScriptSettings& a = full.settings;
  const ScriptSettings& b = Settings(*r);

  // Writing the state that was read gives the same bytes: every field landed
  // where the writer put it.
  Script again{b, r->state.lists, r->state.messages};
  again.settings.header_title = a.header_title;  // replaced after reading, see below
  // The comparison sits inside EXPECT_TRUE so that a failure does not print two whole binary
  // scripts.
  EXPECT_TRUE(Write(again) == bytes);

  // And a field of each encoding, checked by value.
  EXPECT_EQ(b.product_flags, a.product_flags);
  EXPECT_EQ(b.display_title.wview(), a.display_title.wview());
  EXPECT_EQ(b.title_size, 1.75);
  EXPECT_EQ(b.copyright_size, 0.5);
  EXPECT_EQ(b.step_delay, kMaxStepDelay);
  EXPECT_EQ(b.uninstaller_date.year, 2024);
  EXPECT_EQ(b.uninstaller_date.second, 58);
  EXPECT_EQ(b.bitmap_tpi, 12);
  EXPECT_EQ(b.background_picture, a.background_picture);
  EXPECT_EQ(b.copyright_text.wview(), a.copyright_text.wview());
  EXPECT_EQ(b.copyright_font.view(), "Tahoma");
  EXPECT_EQ(b.master_display_name.view(), "Master Product");
  EXPECT_EQ(b.extra_disk_space, 0x123456789ull);
  // The fixture stores i % 3 in slot i, so the slot used here must hold 7 % 3 = 1.
  EXPECT_EQ(b.page_layouts[kLayoutSummary], 7u % 3);
  EXPECT_EQ(b.uninstall_icon.view(), "ICON");
  EXPECT_EQ(b.taskbar_pin_command.wview(), u"pin \u00e9");
  EXPECT_EQ(b.product_icon.view(), "PICO");
  // The fixture's top and bottom colours differ; equal ones would make this true.
  EXPECT_EQ(b.mono_color, false);
  // Placeholders of the header title are replaced once the script is read.
  EXPECT_EQ(b.header_title.wview(), u"Full Product by Described");

  const ScriptLists& l = r->state.lists;
  ASSERT_EQ(l.licence_texts.count(), 2);
  EXPECT_TRUE(l.licence_texts[1].empty());
  EXPECT_EQ(l.readme_texts[0].length(), 4);
  ASSERT_EQ(l.file_deletions.count(), 1);
  EXPECT_EQ(l.file_deletions[0].condition, -3);
  EXPECT_EQ(l.associations[0].flags, 0x80000001u);
  EXPECT_EQ(l.associations[0].icon.view(), "hello.exe,0");
  ASSERT_EQ(l.shortcuts.count(), 1);
  EXPECT_EQ(l.shortcuts[0].name.wview(), u"\u041f\u0440\u0438\u0432\u0435\u0442");
  EXPECT_EQ(l.shortcuts[0].keep, 1);
  // FillEveryList does not set this field, so the 1 comes from the item's default or from loading,
  // not from a stored value.
  EXPECT_EQ(l.shortcuts[0].expand_target, 1);
  EXPECT_EQ(l.uninstall_data[0].value.view(), "http://127.0.0.1/help");
  EXPECT_EQ(l.auto_close[0].action, 3);
  EXPECT_EQ(l.auto_close[0].flags, 3);

  const MessageTable& m = r->state.messages;
  // An ASSERT, so the test stops here before it looks up a text of a second language that is not
  // there.
  ASSERT_EQ(m.language_count(), 2);
  EXPECT_EQ(m.message_count, kEngineMessageCount);
  EXPECT_EQ(m.Text(kMsgUninstallButton, 1)->wview(), u"Deutsch 104");
  EXPECT_EQ(m.current_language, 0);
}

TEST(ScriptRoundTrip, OptionalRowsAbsentWhenTheirConditionIsOff) {
  Script s = Minimal();
  // Picture length 0: no "BitmapTPI"; "CopyrightPos" 0: none of its four
  // fields; no master product and no uninstall icon without their bits.
  s.settings.bitmap_tpi = 99;
  s.settings.copyright_color = 1;
  s.settings.master_key_name = "ignored";
  s.settings.uninstall_icon = "ignored";
  // Taken before the desktop folder is set, so the four values above are the only difference from
  // the plain script.
  std::string without = Write(s);
  Script plain = Minimal();
  // Equal bytes show that a value whose condition is off is neither stored nor refused, just left
  // out.
  EXPECT_EQ(without, Write(plain));

  s.settings.desktop_folder_name = "Desk";
  auto r = Read(Write(s));
  ASSERT_EQ(r->code, 0);
  // The field after "CopyrightPos" was the desktop folder name.
  EXPECT_EQ(Settings(*r).desktop_folder_name.view(), "Desk");
  // The 99 was never written, so the reader has nothing to put here and the field stays 0.
  EXPECT_EQ(Settings(*r).bitmap_tpi, 0);
  EXPECT_TRUE(Settings(*r).master_key_name.empty());
}

TEST(ScriptDefaults, EmptyTextsTakeTheProductName) {
  Script s = Minimal();
  s.settings.product_name = "Prod";
  // A text of blanks only is treated like an empty one and gives way to the product name.
  s.settings.uninstall_key_name = "   ";
  // Without this bit the two master product texts are not part of the script.
  s.settings.product_flags = Mask(Pf::kNeedsMasterProduct);
  // Equal colours at top and bottom are what sets mono_color, checked at the end of the first
  // half.
  s.settings.top_color = s.settings.bottom_color = 0x00123456;
  auto r = Read(Write(s));
  ASSERT_EQ(r->code, 0);
  const ScriptSettings& v = Settings(*r);
  EXPECT_EQ(v.description.view(), "Prod");
  // The wide form of the description must be filled along with the narrow one.
  EXPECT_EQ(v.description_w.wview(), u"Prod");
  EXPECT_EQ(v.start_menu_group.view(), "Prod");
  EXPECT_EQ(v.default_install_dir.view(), "Prod");
  EXPECT_EQ(v.uninstall_key_name.view(), "Prod");
  EXPECT_EQ(v.shared_folder.view(), "Prod");  // blank publisher
  EXPECT_EQ(v.master_key_name.view(), "Prod");
  EXPECT_EQ(v.master_display_name.view(), "Prod");
  EXPECT_TRUE(v.mono_color);

  s.settings.publisher = "Pub";
  // The folder takes the publisher first and the product name only when the publisher is blank.
  // The read result is a temporary here, but it lives until the comparison is over, so the view
  // into it stays valid.
  EXPECT_EQ(Settings(*Read(Write(s))).shared_folder.view(), "Pub");
}

TEST(ScriptDefaults, CommandLineNameReplacesTheScriptsName) {
  Script s = Minimal();
  s.settings.product_name = "Script Name";
  CommandLineOptions cmd;
  cmd.product_name = "Cmd";
  // The options hold a narrow and a wide form of the name, and the test has to set both itself.
  cmd.product_name_w = String::FromWide(u"Cmd");
  auto r = Read(Write(s), cmd);
  ASSERT_EQ(r->code, 0);
  const ScriptSettings& v = Settings(*r);
  EXPECT_EQ(v.product_name.view(), "Cmd");
  // The description is blank in the script and comes back as "Cmd", not "Script Name": the name is
  // replaced before the defaults are derived from it.
  EXPECT_EQ(v.description.view(), "Cmd");
  EXPECT_EQ(v.start_menu_group.view(), "Cmd");
  EXPECT_EQ(v.uninstall_key_name.view(), "Cmd");
}

TEST(ScriptDefaults, AutomaticModeByte) {
  // The fields are the script's byte, the command line's wish and the expected mode. The on and
  // off bytes beat the command line, as the first two cases show; with another value, here 0 and
  // 3, the command line decides.
  struct Case { uint8_t byte; bool command_line; bool expected; } cases[] = {
      {kAutomaticOn, false, true}, {kAutomaticOff, true, false}, {0, true, true}, {3, false, false}};
  for (const Case& c : cases) {
    Script s = Minimal();
    s.settings.automatic_byte = c.byte;
    CommandLineOptions cmd;
    cmd.automatic = c.command_line;
    // The byte is cast because a uint8_t would be printed as a character.
    EXPECT_EQ(Settings(*Read(Write(s), cmd)).automatic, c.expected) << int(c.byte);
  }
}

// Side effects at their rows, in row order.
std::vector<std::string>* g_calls = nullptr;

// The hook lambdas capture nothing and reach the list of calls through g_calls, so the pointer has
// to be set before the first Read. Each hook notes its name and the values it was given, which
// shows both the order of the steps and how far the settings were filled at that moment.
TEST(ScriptHooks, PlatformStepsRunAtTheirRows) {
  std::vector<std::string> calls;
  g_calls = &calls;
  ScriptLoadHooks hooks;
  // The false answer must clear the button pictures bit in the second flags word, and no other
  // bit.
  hooks.button_pictures_supported = [] { g_calls->push_back("pictures"); return false; };
  hooks.create_background_window = [](const ScriptSettings& s, bool minimized) {
    g_calls->push_back("window " + std::to_string(s.progress_placement) + (minimized ? " min" : ""));
  };
  // The false answer means that the step failed, and it must appear in the state as
  // redirection_failed.
  hooks.disable_redirection = [] { g_calls->push_back("redirection"); return false; };
  // The folder comes by reference, so what the hook assigns is the value that ends up in the
  // settings: "Tiny Dir" turns into "C:\Program Files\Tiny Dir". The product name is already set
  // when the hook runs.
  hooks.prepare_default_install_dir = [](const ScriptSettings& s, String& dir) {
    g_calls->push_back("dir " + dir.str() + " of " + s.product_name.str());
    dir = String("C:\\Program Files\\" + dir.str());
  };
  Script s = Minimal();
  s.settings.bitness = kBitness64;
  s.settings.progress_placement = 11;
  s.settings.default_install_dir = "Tiny Dir";
  CommandLineOptions cmd;
  cmd.minimized = true;
  auto r = Read(Write(s), cmd, hooks);
  ASSERT_EQ(r->code, 0);
  EXPECT_EQ(calls, (std::vector<std::string>{"pictures", "window 11 min", "redirection", "dir Tiny Dir of Tiny"}));
  EXPECT_EQ(r->flags2, 0xFFFFFFFFu & ~Mask(Pf2::kButtonPictures));
  EXPECT_TRUE(Settings(*r).redirection_failed);
  EXPECT_EQ(Settings(*r).default_install_dir.view(), "C:\\Program Files\\Tiny Dir");

  // No background window with ProductFlags bit 29; no redirection for a
  // 32-bit product.
  calls.clear();
  // This assignment replaces the whole flags word. Together with the 32-bit setting it must drop
  // two of the four calls and leave the other two in their order.
  s.settings.product_flags = Mask(Pf::kNoBackgroundWindow);
  s.settings.bitness = kBitness32;
  ASSERT_EQ(Read(Write(s), cmd, hooks)->code, 0);
  EXPECT_EQ(calls, (std::vector<std::string>{"pictures", "dir Tiny Dir of Tiny"}));
  g_calls = nullptr;
}

// --- damaged scripts ------------------------------------------------------------

struct Damage {
  const char* name;
  int code;
  // A plain function pointer is enough, as the lambdas in the table capture nothing.
  void (*edit)(Script&);
};

// Each entry breaks one rule of an otherwise minimal script, mostly by a single step past a limit:
// 21 texts where 20 are allowed, or a step delay of 10000 where 9,999 is the most. For lists with
// a stored count SetCount is enough, and the items may stay blank. An empty firewall line is
// damage too, as it does not have four fields.
const Damage kDamages[] = {
    {"step delay 10000", kErrStepDelay, [](Script& s) { s.settings.step_delay = 10000; }},
    {"21 licence texts", kErrLicenceCount, [](Script& s) { s.lists.licence_texts.SetCount(21); }},
    {"21 read-me texts", kErrReadmeCount, [](Script& s) { s.lists.readme_texts.SetCount(21); }},
    {"BitmapSize 101", kErrBitmapSize, [](Script& s) { s.settings.bitmap_size = 101; }},
    {"BitmapSize -1", kErrBitmapSize, [](Script& s) { s.settings.bitmap_size = -1; }},
    {"firewall line of three fields", kErrFirewallLine, [](Script& s) { s.settings.firewall_text = "8080;Web;1\r\n"; }},
    {"empty firewall line", kErrFirewallLine, [](Script& s) { s.settings.firewall_text = "a.exe;A;0;0\r\n\r\n8080;W;1;0"; }},
    {"1001 associations", kErrAssociationCount, [](Script& s) { s.lists.associations.SetCount(1001); }},
    {"1001 shortcuts", kErrShortcutCount, [](Script& s) { s.lists.shortcuts.SetCount(1001); }},
    {"1001 uninstall values", kErrUninstallDataCount, [](Script& s) { s.lists.uninstall_data.SetCount(1001); }},
    {"1002 file deletions", kErrFileDeletionCount, [](Script& s) {
       // This list has no stored count and the reader goes by the first fields, so each item gets
       // one that is not the end text. The auto-close entries below need the same.
       for (int i = 0; i < 1002; ++i) s.lists.file_deletions.Add().pattern = "x";
     }},
    {"1001 auto-close entries", kErrAutoCloseCount, [](Script& s) {
       for (int i = 0; i < 1001; ++i) s.lists.auto_close.Add().class_pattern = "x";
     }},
    {"no language", kErrLanguageCount, [](Script& s) { s.messages.Resize(0, 1); }},
    {"201 languages", kErrLanguageCount, [](Script& s) { SetMessages(s.messages, std::vector<std::string>(201, "L"), 1); }},
    {"no message", kErrMessageCount, [](Script& s) { s.messages.Resize(1, 0); }},
    {"10001 messages", kErrMessageCount, [](Script& s) { SetMessages(s.messages, {"English"}, 10001); }},
};

TEST(ScriptDamage, EachCheckReportsItsCode) {
  for (const Damage& d : kDamages) {
    // A fresh script for each entry, so that no damage carries over to the next one.
    Script s = Minimal();
    d.edit(s);
    // The writer refuses the value with the code the engine would report...
    std::string out;
    ScriptWriteError error;
    EXPECT_FALSE(WriteScript(s.settings, s.lists, s.messages, out, error)) << d.name;
    EXPECT_EQ(error.code, d.code) << d.name;
    // ...and the engine, given it anyway, ends with that code.
    EXPECT_EQ(Read(Write(s, /*check=*/false))->code, d.code) << d.name;
  }
}

// The counterpart to the damage table: the limits are inclusive, so lists filled exactly up to
// them must be accepted by both the writer and the reader.
TEST(ScriptDamage, LimitsThemselvesLoad) {
  Script s = Minimal();
  s.lists.licence_texts.SetCount(kMaxPageTexts);
  s.lists.readme_texts.SetCount(kMaxPageTexts);
  s.lists.associations.SetCount(kMaxCountedItems);
  s.lists.shortcuts.SetCount(kMaxCountedItems);
  s.lists.uninstall_data.SetCount(kMaxCountedItems);
  for (int i = 0; i < kMaxFileDeletions; ++i) s.lists.file_deletions.Add().pattern = "x";
  for (int i = 0; i < kMaxAutoCloseEntries; ++i) s.lists.auto_close.Add().class_pattern = "x";
  // The languages may share one name; only their number matters here.
  SetMessages(s.messages, std::vector<std::string>(kMaxLanguages, "L"), 2);
  auto r = Read(Write(s));
  ASSERT_EQ(r->code, 0);
  EXPECT_EQ(r->state.lists.file_deletions.count(), kMaxFileDeletions);
  EXPECT_EQ(r->state.lists.auto_close.count(), kMaxAutoCloseEntries);

  Script big = Minimal();
  // The message limit gets a script of its own with one language. In the script above it would
  // mean 200 times 10,000, or two million, texts.
  SetMessages(big.messages, {"English"}, kMaxMessages);
  EXPECT_EQ(Read(Write(big))->code, 0);
}

TEST(ScriptDamage, LicenceCountIsCheckedBeforeAnyTextIsRead) {
  // Count 21 followed by no texts at all: the count alone ends the load.
  std::string bytes = Write(Minimal());
  // The licence count is the first 32-bit zero after the stretch mode; find
  // it by writing a script with one licence text and comparing.
  Script one = Minimal();
  one.lists.licence_texts.Add(String("L"));
  // Both scripts are equal up to the licence count, which is 0 in one and 1 in the other. The
  // count is stored with its low byte first, so the first byte that differs is also the first byte
  // of the count, and at becomes its offset.
  std::string with_one = Write(one);
  size_t at = 0;
  while (at < bytes.size() && bytes[at] == with_one[at]) ++at;
  // If no difference were found, there would be no count to replace, so the test stops.
  ASSERT_LT(at, bytes.size());
  // Hexadecimal 15 is 21, one above the limit, with its low byte first. The length 4 keeps the
  // three zero bytes of the literal.
  std::string damaged = bytes.substr(0, at) + std::string("\x15\0\0\0", 4);  // and nothing after
  // Had the reader tried to fetch a text first, it would have met the end of the bytes and the
  // count's own code would not come back.
  EXPECT_EQ(Read(damaged)->code, kErrLicenceCount);
}

TEST(ScriptDamage, ChecksumAndEndMarker) {
  std::string bytes = Write(Minimal());
  // The bytes are whole and only the expected word is off by one, so nothing but the checksum test
  // can refuse them.
  uint32_t wrong = Checksum(bytes.data(), bytes.size()) + 1;
  EXPECT_EQ(Read(bytes, {}, {}, &wrong)->code, kErrScriptChecksum);
  std::string marker = bytes;
  // Changes the last byte of the script. Read then takes the word from the changed bytes, so the
  // checksum agrees and the end marker is what fails.
  marker[marker.size() - 1] ^= 1;
  EXPECT_EQ(Read(marker)->code, kErrEndMarker);
  // A truncated script fails its checksum before any check further in.
  std::string cut = bytes.substr(0, bytes.size() / 2);
  // The word of the whole script, given to Read along with only half of its bytes.
  uint32_t original = Checksum(bytes.data(), bytes.size());
  EXPECT_EQ(Read(cut, {}, {}, &original)->code, kErrScriptChecksum);
  // Truncated but with a matching word (as a fuzzer makes it): end marker.
  for (size_t n = 0; n < bytes.size(); n += 7) {
    std::string part = bytes.substr(0, n);
    int code = Read(part)->code;
    // The cuts fall at 0, 7, 14 and so on, in the middle of different rows. Which check notices
    // depends on the row, so only a code other than 0 is asked for.
    EXPECT_NE(code, 0) << n;
  }
}

TEST(ScriptWriterRefuses, TextsThatWouldShiftTheRows) {
  Script s = Minimal();
  // The length of 3 keeps the zero in the text; as a plain literal it would stop after the "a".
  s.settings.publisher = String::FromBytes("a\0b", 3);
  std::string out;
  ScriptWriteError error;
  EXPECT_FALSE(WriteScript(s.settings, s.lists, s.messages, out, error));
  EXPECT_NE(error.text.find("zero"), std::string::npos);

  Script d = Minimal();
  // A first field equal to the end text would close the list at once. The refusal uses the list's
  // count code, as the list has one code for both faults.
  d.lists.file_deletions.Add().pattern = kFileDeletionEnd;
  EXPECT_FALSE(WriteScript(d.settings, d.lists, d.messages, out, error));
  EXPECT_EQ(error.code, kErrFileDeletionCount);

  Script a = Minimal();
  a.lists.auto_close.Add().class_pattern = kAutoCloseEnd;
  EXPECT_FALSE(WriteScript(a.settings, a.lists, a.messages, out, error));
  // The other list's end text is an ordinary first field.
  Script ok = Minimal();
  // Each list is compared with its own end text only, so the two texts swapped between the lists
  // are stored and read back as normal items.
  ok.lists.auto_close.Add().class_pattern = kFileDeletionEnd;
  ok.lists.file_deletions.Add().pattern = kAutoCloseEnd;
  auto r = Read(Write(ok));
  ASSERT_EQ(r->code, 0);
  EXPECT_EQ(r->state.lists.auto_close.count(), 1);
  EXPECT_EQ(r->state.lists.file_deletions.count(), 1);
}

// --- languages and messages ---------------------------------------------------

TEST(ScriptMessages, InitialLanguageAndLineBreaks) {
  // The expected number is the index of the language chosen at load: the last one named exactly
  // "English", or 0 if there is none. So a second "English" at index 2 wins over the first, and
  // "english" in lower case does not match. The French name is split in two because the "a" would
  // otherwise be read as part of the hexadecimal escape.
  struct Case { std::vector<std::string> names; int expected; } cases[] = {
      {{"Deutsch"}, 0},
      {{"Deutsch", "English", "Fran\xe7" "ais"}, 1},
      {{"English", "Deutsch", "English"}, 2},
      {{"Deutsch", "english"}, 0},
  };
  for (const Case& c : cases) {
    Script s = Minimal();
    SetMessages(s.messages, c.names, 2);
    EXPECT_EQ(Read(Write(s))->state.messages.current_language, c.expected) << c.names.size();
  }
  Script s = Minimal();
  *s.messages.MutableText(0, 0) = String::FromWide(u"a\nb\rc\n\rd\r\ne");
  // The four breaks between the letters are a line feed, a carriage return, and the pair in either
  // order. Each comes back as one carriage return and line feed, so a pair in the wrong order
  // counts as one break, not two.
  EXPECT_EQ(Read(Write(s))->state.messages.Text(0, 0)->wview(), u"a\r\nb\r\nc\r\nd\r\ne");
}

// --- file records -------------------------------------------------------------

std::string Record(const FileRecord& f, std::string_view contents, bool check = true) {
  std::string out;
  ScriptWriteError error;
  ScriptWriteOptions options;
  options.check = check;
  EXPECT_TRUE(WriteFileRecord(f, {reinterpret_cast<const uint8_t*>(contents.data()), contents.size()}, out,
                              error, options))
      << error.text;
  return out;
}

// The sizes stand for the header's size table and index picks the entry, since a record does not
// store the length of its contents. The static string outlives the call but is replaced by the
// next one, so the contents of a result have to be looked at before another record is read.
int ReadRecord(const std::string& bytes, std::vector<int32_t> sizes, FileRecord& out, int index = 0) {
  static String keep;  // the contents view points into the record
  keep = String::FromBytes(bytes.data(), bytes.size());
  return ReadFileRecord(keep, index, sizes, out);
}

FileRecord SampleFile() {
  FileRecord f;
  f.name = "bin\\hello.exe";
  f.kind = kFileNormal;
  // The shortcut bit makes text 2 part of the record. The 4 is shifted into the overwrite bits, so
  // two separate parts of the flags word are in use.
  f.flags = kFileFlagDesktopShortcut | (4u << kFileOverwriteShift);
  f.attributes = 1;
  f.date = DateTime{2023, 12, 31, 8, 0, 1};
  f.text1 = "Hello";
  f.text2 = "hello.ico";
  f.text3 = "/a";
  f.destination = "";
  f.text4 = "%InstallDir%";
  return f;
}

TEST(FileRecords, FieldsAndContentsComeBack) {
  FileRecord f = SampleFile();
  FileRecord back;
  // The size 3 matches "abc"; the reader depends on it to find where the contents end and the
  // checksum begins.
  ASSERT_EQ(ReadRecord(Record(f, "abc"), {3}, back), 0);
  EXPECT_EQ(back.name.view(), "bin\\hello.exe");
  EXPECT_EQ(back.flags, f.flags);
  EXPECT_EQ(back.date.second, 1);
  EXPECT_EQ(back.text2.view(), "hello.ico");
  EXPECT_EQ(back.text4.view(), "%InstallDir%");
  // Stops the test before the third byte is looked at if the contents came back shorter.
  ASSERT_EQ(back.contents.size(), 3u);
  EXPECT_EQ(back.contents[2], 'c');
}

TEST(FileRecords, ConditionalFields) {
  // Flags 4 (no shortcut bit): no text 2; flags 1: text 2 is there.
  FileRecord f = SampleFile();
  f.flags = 4;
  f.text2 = "not stored";
  FileRecord back;
  std::string without = Record(f, "");
  ASSERT_EQ(ReadRecord(without, {0}, back), 0);
  EXPECT_TRUE(back.text2.empty());
  EXPECT_EQ(back.text3.view(), "/a");
  f.flags = 1;
  std::string with = Record(f, "");
  // Text 2 costs its bytes and the zero that ends it: "not stored" has 10 characters, so the
  // record grows by 11 bytes.
  EXPECT_EQ(with.size(), without.size() + f.text2.length() + 1);

  // Kind 11 carries the extra number after text 4, kind 10 does not.
  f.kind = kFilePackage;
  f.extra = 77;
  std::string package = Record(f, "");
  ASSERT_EQ(ReadRecord(package, {0}, back), 0);
  EXPECT_EQ(back.extra, 77);
  f.kind = kFileDriver;
  // The extra number is still 77 in f but is not written for this kind. The records differ by just
  // its 4 bytes.
  EXPECT_EQ(Record(f, "").size() + 4, package.size());

  // An empty file has no content bytes; its checksum is that of nothing.
  ASSERT_EQ(ReadRecord(Record(f, ""), {0}, back), 0);
  EXPECT_EQ(back.checksum, 0x79E2BC9Du);
}

TEST(FileRecords, DamageCodes) {
  FileRecord back;
  FileRecord f = SampleFile();
  std::string good = Record(f, "abcd");

  FileRecord unnamed = f;
  unnamed.name = "";
  // Record writes the bad field only because its check is off, so here it is the reader that
  // refuses it. The other field damages below work the same way.
  EXPECT_EQ(ReadRecord(Record(unnamed, "abcd", false), {4}, back), kErrFileName);
  // A name or a destination that leaves its folder (the table of such
  // texts is in the path tests).
  FileRecord climbing = f;
  climbing.name = "..\\x.dll";
  EXPECT_EQ(ReadRecord(Record(climbing, "abcd", false), {4}, back), kErrFilePath);
  FileRecord streamed = f;
  streamed.destination = "bin\\x.txt:hidden";
  EXPECT_EQ(ReadRecord(Record(streamed, "abcd", false), {4}, back), kErrFilePath);
  // The valid kinds are 0, 1 and 4 to 12: 2 and 3 lie in the gap, 13 is just past the end, and the
  // last value would be -1 if it were taken as signed.
  for (uint32_t kind : {2u, 3u, 13u, 0xFFFFFFFFu}) {
    FileRecord k = f;
    k.kind = kind;
    EXPECT_EQ(ReadRecord(Record(k, "abcd", false), {4}, back), kErrFileKind) << kind;
  }
  // The record itself is intact in this and the next check; only the size given for it is out of
  // range.
  EXPECT_EQ(ReadRecord(good, {-1}, back), kErrFileSizeNegative);
  EXPECT_EQ(ReadRecord(good, {kMaxFileContents + 1}, back), kErrFileSizeTooLarge);
  std::string flipped = good;
  // The last 4 bytes are the checksum, so the fifth from the end is the last content byte, the "d"
  // of "abcd".
  flipped[flipped.size() - 5] ^= 0x40;  // a content byte
  EXPECT_EQ(ReadRecord(flipped, {4}, back), kErrFileChecksum);
  // A size larger than the record holds, and a record cut anywhere: the
  // reader never looks beyond the record.
  EXPECT_EQ(ReadRecord(good, {kMaxFileContents}, back), kErrFileChecksum);
  // Tries each length from 0 up to one byte short of the whole record, while the size table still
  // says 4.
  for (size_t n = 0; n < good.size(); ++n)
    EXPECT_NE(ReadRecord(good.substr(0, n), {4}, back), 0) << n;

  // The writer refuses the same records.
  std::string out;
  ScriptWriteError error;
  // No contents are needed here, because the refusal comes from the fields, which are written
  // before the contents are added.
  EXPECT_FALSE(WriteFileRecord(unnamed, {}, out, error));
  EXPECT_EQ(error.code, kErrFileName);
  EXPECT_FALSE(WriteFileRecord(climbing, {}, out, error));
  EXPECT_EQ(error.code, kErrFilePath);
  FileRecord bad_kind = f;
  bad_kind.kind = 3;
  EXPECT_FALSE(WriteFileRecord(bad_kind, {}, out, error));
  EXPECT_EQ(error.code, kErrFileKind);
}

}  // namespace
}  // namespace orv
