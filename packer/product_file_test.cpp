// The product file: a product that uses every section comes through the
// script writer and the engine's reader as written; bad product files are
// refused with the file, the line and what is wrong; the default message
// tables are complete and agree on their formats.
#include "packer/product_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "archive/archive_errors.h"
#include "archive/container_check.h"
#include "archive/install_state.h"
#include "archive/pe_image_testutil.h"
#include "archive/stream.h"
#include "packer/archive_writer.h"
#include "packer/installer_identity.h"
#include "packer/pe_resources_testutil.h"
#include "packer/product_file_build.h"
#include "packer/product_file_testutil.h"
#include "packer/script_writer.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

// Builds small products in a temporary folder and checks what becomes of them. A test writes its
// source files and a product text there, loads the text into a Product, and then looks at the
// error, the warnings or the loaded values. Where the stored form matters, it goes further: the
// script is written and parsed back into an InstallState, or a whole installer is packed and read
// again. SetUp makes the tree anew for each test and TearDown deletes it, so tests share no files.
// The message table test at the end uses no fixture and reads the default tables directly.
class ProductFileTest : public ::testing::Test {
 protected:
  // The folder name carries the process id and the test's name, so test processes running side by
  // side do not touch each other's trees.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("orv-product-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was killed never reached TearDown; if the same process id comes round again, its
    // leftovers would otherwise show up as extra product files.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "files" / "bin");
    Write("files/readme.txt", "read me");
    Write("files/bin/tool.exe", "MZ tool");
    Write("licence.txt", "licence text");
    Write("picture.bmp", "BM picture");
    // The length is given because the text starts with a zero byte: built from a plain C string it
    // would be empty, and the icon lengths of 4 expected later would not hold.
    Write("icon.ico", std::string("\0\0\1\0", 4));
    // One 1x1 image of four bytes: enough for the installer's icon group.
    Write("setup.ico", std::string("\0\0\1\0\1\0" "\1\1\0\0\1\0\x20\0" "\4\0\0\0\x16\0\0\0" "ABCD", 26));
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Makes the parent folders first, so a test can name a file in a folder that does not exist yet.
  // Writing an existing name replaces its contents.
  void Write(const std::string& name, const std::string& text) {
    fs::create_directories((dir_ / name).parent_path());
    // Binary mode keeps the bytes as given, and the temporary stream is closed at the end of the
    // statement, so the file is complete before a load reads it.
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  // Loads a product file made of the text; the error (empty on success).
  std::string Load(const std::string& toml, Product& product) {
    // Each call overwrites the same product.toml, so one test can load many products in turn.
    // Relative names in the text, such as "files", are found beside it in dir_.
    Write("product.toml", toml);
    std::string error;
    ProductLoadOptions options;
    options.messages_dir = DefaultMessagesDir();
    if (LoadProductFile(dir_ / "product.toml", options, product, error)) return "";
    // A load that fails without a message must not look like success, which the callers recognise
    // by the empty string.
    return error.empty() ? "(no text)" : error;
  }
  // For callers that only want the error; the loaded product is dropped.
  std::string Load(const std::string& toml) {
    Product p;
    return Load(toml, p);
  }

  // The root of this test's tree, holding product.toml and all the sources; removed with
  // everything in it by TearDown.
  fs::path dir_;
};

// The raw string passes its text on untouched, so the doubled backslashes are TOML's own escapes:
// HKLM\\Software reaches the product as HKLM\Software. The values asserted below are tied to this
// text, so a change here needs the matching change there.
const char kFullProduct[] = R"TOML(
[product]
name = "Full"
version = "2.5"
publisher = "Pub"
description = "Full product"
key = "FullKey"
uninstall_key = "FullUn"
install_dir = "Full Dir"
start_menu_group = "Full Group"
previous_folder_value = "HKLM\\Software\\Full\\Dir"
registry_text = "\\HKLM\\Software\\Full"
firewall_text = "full.exe;Full;0;0"
password = "pw"
warning_version = "1.0"
min_inplace_version = "2.0"
bitness = "32-bit"
administrator = "recommended"
automatic = "off"
data_source = "file"
excluded_systems = 5
extra_disk_space = 1048576
icon = "icon.ico"
master = { key = "MasterKey", name = "Master Product" }
finish = { first_document = "a.txt", application = "full.exe", second_document = "b.txt" }
shared = { base = "app-data", folder = "SharedDir", portable_folder = "Portable" }
batches = { pre_install = "echo pre", post_install = "echo post", exit = "echo exit", upgrade = "echo up", reinstall = "echo re" }
notify = { install = "http://127.0.0.1/i", upgrade = "http://127.0.0.1/u", downgrade = "http://127.0.0.1/d", reinstall = "http://127.0.0.1/r" }

[flags]
uninstall_support = true
compressed_blocks = false
detailed_log = true
reserved_63 = true

[flags2]
restore_point = true
reserved_31 = true

[background]
taskbar_text = "Task"
title = "Grüße <product>"
title_size = 1.5
title_color = "#102030"
title_shadow = 3
title_position = 2
title_font = "Arial"
top_color = 0x00AABBCC
bottom_color = "#000000"
picture = "picture.bmp"
picture_tpi = 96
bitmap_size = 100
stretch_mode = 2
copyright = { position = 4, color = "#FFFFFF", size = 0.75, text = "© Pub", font = "Tahoma" }

[progress]
placement = { horizontal = "left", vertical = "bottom" }
step_delay = 9999

[pages]
header_title = "<product> Setup"
side_picture_frame = 1
layout = "header-band"
layouts = { summary = "plain" }
licence = ["licence.txt"]
readme = ["licence.txt", "licence.txt"]

[shortcuts]
mode = "all-users"
desktop_folder = "Desk"
desktop_folder_icon = "icon.ico"
root_target = "full.exe"
root_name = "Full"
taskbar_pin = "%InstallDir%\\full.exe"

[[shortcuts.item]]
target = "%InstallDir%\\full.exe"
name = "Полный"
desktop = true
window = "maximized"
keep = true

[uninstall]
subdir = "Uninst"
file_name = "remove.exe"
date = 2024-03-01T10:20:30
notify_url = "http://127.0.0.1/x"
batch1 = "echo u1"
batch2 = "echo u2"
icon = "icon.ico"

[[uninstall.values]]
name = "HelpLink"
type = "text"
value = "http://127.0.0.1/help"

[[deletions]]
pattern = "%InstallDir%\\*.tmp"
condition = -1
value = "x"
flags = 3

[[associations]]
flags = 1
extension = ".full"
type_name = "Full.Doc"
command = "\"%InstallDir%\\full.exe\" \"%1\""

[[auto_close]]
class = "FullWindow"
program = "Full"
action = "ask"
at_uninstall = true

[installer]
icon = "setup.ico"
file_version = "2.5.1.7"
copyright = "© 2024 Pub"

[archive]
compression_level = 1
block_size = 4096

[[languages]]
messages = "de"
texts = { 13 = "<product>: kaputt (%d)" }

[[languages]]
messages = "en"
name = "English"

[[files]]
source = "files"
target = "app"
date = 2023-05-06T07:08:09

[[files]]
source = "files/bin/*.exe"
kind = "versioned"
version = "1.2.3"
destination = "tool2.exe"
overwrite = "unless-newer"
attributes = ["read-only", "archive"]
date = "none"
)TOML";

// The product's script written and read back as the engine reads it.
void ReadBackScript(const Product& p, InstallState& state) {
  // The ASSERT lines in this helper leave only the helper, not the test that calls it. Callers
  // therefore wrap the call in ASSERT_NO_FATAL_FAILURE, without which they would go on to inspect
  // a half-filled state.
  std::string script;
  ScriptWriteError error;
  ASSERT_TRUE(WriteScript(p.settings, p.lists, p.messages, script, error)) << error.text;
  ScriptReader reader(String::FromBytes(script.data(), script.size()));
  ScriptContext context;
  // The context gets the checksum of exactly the bytes handed to the reader, so it has to be taken
  // from the finished script.
  context.script_word = Checksum(script.data(), script.size());
  ASSERT_EQ(ReadScript(reader, context, state, ScriptLoadHooks()), 0);
}

TEST_F(ProductFileTest, EverySectionComesThroughTheScriptAsWritten) {
  Product p;
  ASSERT_EQ(Load(kFullProduct, p), "");
  InstallState state;
  ASSERT_NO_FATAL_FAILURE(ReadBackScript(p, state));
  const ScriptSettings& s = state.settings;

  // Three of these bits are set in [flags]. The master product bit is not named there: it comes
  // from the master key of [product]. compressed_blocks = false leaves its bit clear, so it is
  // missing from the expected word.
  EXPECT_EQ(s.product_flags, Mask(Pf::kUninstallSupport) | Mask(Pf::kNeedsMasterProduct) | Mask(Pf::kDetailedLog) |
                                (1ull << 63));
  // Checked on the loaded product, not on the state read back. The shift is unsigned because bit
  // 31 is the sign bit of an int.
  EXPECT_EQ(p.product_flags2, Mask(Pf2::kRestorePoint) | (1u << 31));
  EXPECT_FALSE(p.archive.compress_blocks);  // follows ProductFlags bit 5
  EXPECT_EQ(p.archive.compression_level, 1);
  EXPECT_EQ(s.product_name.view(), "Full");
  EXPECT_EQ(s.product_version.view(), "2.5");
  EXPECT_EQ(s.description.view(), "Full product");
  EXPECT_EQ(s.uninstall_key_name.view(), "FullUn");
  EXPECT_EQ(s.bitness, kBitness32);
  EXPECT_EQ(s.administrator, 2);
  EXPECT_EQ(s.automatic_byte, kAutomaticOff);
  EXPECT_EQ(s.data_source, 1);
  EXPECT_EQ(s.excluded_systems, 5u);
  EXPECT_EQ(s.extra_disk_space, 1048576u);
  // All four bytes of icon.ico arrive, zeros included; a copy that stopped at the first zero would
  // have length 0.
  EXPECT_EQ(s.product_icon.length(), 4);
  EXPECT_EQ(s.master_key_name.view(), "MasterKey");
  EXPECT_EQ(s.master_display_name.view(), "Master Product");
  EXPECT_EQ(s.application_command.view(), "full.exe");
  EXPECT_EQ(s.shared_folder_base, 1);
  EXPECT_EQ(s.portable_shared_folder.view(), "Portable");
  EXPECT_EQ(s.reinstall_batch.view(), "echo re");
  EXPECT_EQ(s.notify_downgrade_url.view(), "http://127.0.0.1/d");
  // The placeholder stays in the title as written, and likewise in message 13 below, whereas
  // header_title further down already has the product's name in its place.
  EXPECT_EQ(s.display_title.wview(), u"Gr\u00fc\u00dfe <product>");
  EXPECT_EQ(s.title_size, 1.5);
  EXPECT_EQ(s.title_color, 0x00302010u);  // #RRGGBB stored as 0x00BBGGRR
  // A colour given as a number is stored as it stands. Only the "#RRGGBB" form has its red and
  // blue bytes exchanged, as title_color above shows.
  EXPECT_EQ(s.top_color, 0x00AABBCCu);
  EXPECT_EQ(s.background_picture.view(), "BM picture");
  EXPECT_EQ(s.bitmap_tpi, 96);
  EXPECT_EQ(s.bitmap_size, 100);
  EXPECT_EQ(s.copyright_pos, 4);
  EXPECT_EQ(s.copyright_text.wview(), u"\u00a9 Pub");
  EXPECT_EQ(s.copyright_font.view(), "Tahoma");
  // The horizontal and the vertical choice share one value: "left" and "bottom" together give 1 |
  // 16 = 17.
  EXPECT_EQ(s.progress_placement, 1u | 16u);
  EXPECT_EQ(s.step_delay, 9999);
  EXPECT_EQ(s.header_title.wview(), u"Full Setup");
  // The single layout key sets the pages that have no entry of their own, here the greeting; the
  // entry in layouts wins for the summary page.
  EXPECT_EQ(s.page_layouts[kLayoutGreeting], kLayoutHeaderBand);
  EXPECT_EQ(s.page_layouts[kLayoutSummary], kLayoutPlain);
  EXPECT_EQ(s.shortcut_mode, 1);
  EXPECT_EQ(s.taskbar_pin_command.wview(), u"%InstallDir%\\full.exe");
  EXPECT_EQ(s.uninstall_subdir.view(), "Uninst");
  EXPECT_EQ(s.uninstaller_date.year, 2024);
  EXPECT_EQ(s.uninstaller_date.second, 30);
  EXPECT_EQ(s.uninstall_icon.length(), 4);
  EXPECT_EQ(s.uninstall_batch2.view(), "echo u2");

  const ScriptLists& l = state.lists;
  EXPECT_EQ(l.licence_texts.count(), 1);
  EXPECT_EQ(l.readme_texts.count(), 2);
  ASSERT_EQ(l.shortcuts.count(), 1);
  // Cyrillic letters do not exist in Windows-1252, so this holds only while shortcut names are
  // kept as wide text. The publisher, by contrast, is refused when it does not fit that code page
  // (see "not ANSI" in kBadCases).
  EXPECT_EQ(l.shortcuts[0].name.wview(), u"\u041f\u043e\u043b\u043d\u044b\u0439");
  EXPECT_EQ(l.shortcuts[0].window_state, 2);
  EXPECT_EQ(l.shortcuts[0].keep, 1);
  EXPECT_EQ(l.uninstall_data[0].type, 1);
  EXPECT_EQ(l.file_deletions[0].condition, -1);
  EXPECT_EQ(l.associations[0].type_name.view(), "Full.Doc");
  EXPECT_EQ(l.auto_close[0].action, 2);
  // The two bits are the moments of use: at_uninstall is set in the text and at_install is left
  // out, so 3 shows both the key and the default.
  EXPECT_EQ(l.auto_close[0].flags, 3);  // at_install defaults to true

  const MessageTable& m = state.messages;
  ASSERT_EQ(m.language_count(), 2);
  // The first language entry gives no name, so this one comes from the "de" message table.
  EXPECT_EQ(m.languages[0].view(), "Deutsch");
  EXPECT_EQ(m.current_language, 1);
  // An entry in texts replaces that one message of the table; the Yes button below still has the
  // table's German text.
  EXPECT_EQ(m.Text(kMsgCorruptInstaller, 0)->wview(), u"<product>: kaputt (%d)");
  EXPECT_EQ(m.Text(kMsgYesButton, 0)->wview(), u"&Ja");
  EXPECT_EQ(m.Text(kMsgYesButton, 1)->wview(), u"&Yes");

  // Files: the folder with its sub-folder under the target, then the pattern.
  ASSERT_EQ(p.files.size(), 3u);
  // The source folder's own name is not part of the installed name: files/bin/tool.exe under
  // target "app" becomes app\bin\tool.exe, with Windows separators. The checks by index rely on
  // bin coming before readme.txt.
  EXPECT_EQ(p.files[0].record.name.view(), "app\\bin\\tool.exe");
  EXPECT_EQ(p.files[1].record.name.view(), "app\\readme.txt");
  EXPECT_EQ(p.files[0].record.date.year, 2023);
  EXPECT_EQ(p.files[0].record.date.second, 9);
  const FileRecord& tool = p.files[2].record;
  EXPECT_EQ(tool.name.view(), "tool.exe");
  EXPECT_EQ(tool.kind, kFileVersioned);
  EXPECT_EQ(tool.text1.view(), "1.2.3");
  EXPECT_EQ(tool.destination.view(), "tool2.exe");
  // "unless-newer" is choice 4, shifted into the overwrite field. The comparison is with the whole
  // word, so no other flag may be set.
  EXPECT_EQ(tool.flags, 4u << kFileOverwriteShift);
  // The Windows attribute bits: read-only 0x01 and archive 0x20.
  EXPECT_EQ(tool.attributes, 0x21);
  // With date = "none" the record holds month 0, which no real date has, instead of the source
  // file's own time.
  EXPECT_EQ(tool.date.month, 0);
}

TEST_F(ProductFileTest, PackedInstallerReadsBackWithTheEnginesCode) {
  Product p;
  ASSERT_EQ(Load(kFullProduct, p), "");
  // The full round trip needs the Windows engine, which a host-only build does not have. An empty
  // result skips the test instead of failing it.
  std::vector<uint8_t> engine = testing_pack::BuiltEngine();
  if (engine.empty()) GTEST_SKIP() << "the engine is not built (make win32)";
  std::vector<uint8_t> installer;
  InstallState state;
  InstallerContents contents;
  ASSERT_TRUE(testing_pack::PackAndReadBack(p, engine, installer, state, contents));
  ASSERT_EQ(contents.files.size(), 3u);
  // Index 1 is app\readme.txt, as the file order in the test above shows. The contents are raw
  // bytes without an ending zero, so the string is built with their length.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(contents.files[1].contents.data()), contents.files[1].contents.size()),
            "read me");
  EXPECT_EQ(state.settings.data_source, 1);
}

// Each bad product: a fragment added to a sound product, the line the error
// must name, and a piece of its text.
struct BadCase {
  const char* name;
  // Appended to kSound, which ends inside [product]: a fragment that starts with a bare key, such
  // as bitness, therefore sets a key of that table, and one that starts with a header opens a new
  // table.
  const char* toml;
  int line;
  // An empty text is found in any message, so the "toml syntax" case checks the place alone.
  const char* says;
};

// Adding a line here would shift every line number in the cases below, and those in the other
// tests that build on this text.
const char kSound[] = "[product]\nname = \"P\"\n";  // lines 1-2

const BadCase kBadCases[] = {
    {"unknown key", "colour = 1\n", 3, "unknown key \"product.colour\""},
    {"unknown table", "[progres]\nstep_delay = 1\n", 3, "unknown key \"progres\""},
    {"unknown flag", "[flags]\nuninstall = true\n", 4, "unknown key \"flags.uninstall\""},
    {"wrong type", "version = 2\n", 3, "expected a string, found an integer"},
    {"out of range", "[progress]\nstep_delay = 10000\n", 4, "out of range (0 to 9999)"},
    {"bitmap size", "[background]\nbitmap_size = 101\n", 4, "out of range (0 to 100)"},
    {"bad choice", "bitness = \"16-bit\"\n", 3, "\"16-bit\" is not one of"},
    {"uninstall key with a quote", "uninstall_key = 'A\"B'\n[flags]\nuninstall_support = true\n", 3, "may not"},
    {"uninstall key with a backslash", "uninstall_key = 'Vendor\\App'\n[flags]\nuninstall_support = true\n", 3,
     "may not"},
    {"bad colour", "[background]\ntop_color = \"#12345\"\n", 4, "not a colour"},
    {"too many licences", "[pages]\nlicence = [\"a\",\"a\",\"a\",\"a\",\"a\",\"a\",\"a\",\"a\",\"a\",\"a\",\"a\",\"a\",\"a\",\"a\",\"a\",\"a\",\"a\",\"a\",\"a\",\"a\",\"a\"]\n", 4, "at most 20 texts"},
    {"missing licence", "[pages]\nlicence = [\"gone.txt\"]\n", 4, "cannot read"},
    {"missing source", "[[files]]\nsource = \"nothing/here\"\n", 4, "does not exist"},
    {"pattern matches nothing", "[[files]]\nsource = \"files/*.dll\"\n", 4, "no file matches"},
    {"zero character", "publisher = \"a\\u0000b\"\n", 3, "zero character"},
    {"not ANSI", "publisher = \"日本\"\n", 3, "Windows-1252"},
    {"deletion end text", "[[deletions]]\npattern = \"~~THE END~~\"\n", 3, "marks the end of the list"},
    {"auto-close end text", "[[auto_close]]\nclass = \"~~THE~END~~\"\n", 3, "marks the end of the list"},
    {"bad message number", "[[languages]]\ntexts = { 10000 = \"x\" }\n", 4, "not a message number"},
    {"unknown table file", "[[languages]]\nmessages = \"xx\"\n", 4, "xx.toml"},
    {"kind 2", "[[files]]\nsource = \"files/readme.txt\"\nkind = 2\n", 5, "kinds 2 and 3"},
    {"kind 13", "[[files]]\nsource = \"files/readme.txt\"\nkind = 13\n", 5, "out of range"},
    {"extra without package", "[[files]]\nsource = \"files/readme.txt\"\nextra = 1\n", 5, "only for kind \"package\""},
    {"icon without uninstall", "[uninstall]\nicon = \"icon.ico\"\n", 4, "uninstall_support"},
    {"toml syntax", "name = \n", 3, ""},
    {"rename of many", "[[files]]\nsource = \"files\"\ndestination = \"one.txt\"\n", 4, "same name"},
    {"date with offset", "[uninstall]\ndate = 2024-01-01T00:00:00+02:00\n", 4, "UTC"},
    {"firewall line", "firewall_text = \"app.exe;App;0;0\\n\\n8080;Web;1;0\"\n", 3, "line 2 (\"\") has nothing"},
    {"firewall fields", "firewall_text = \"8080;Web;1\"\n", 3, "has 3 fields; every line is target;name;protocols;keep"},
    {"registry fields", "registry_text = \"\\\\HKLM\\\\Software\\\\P,v,1,x\"\n", 3, "has 4 fields"},
    {"registry root", "registry_text = \"HKLM\\\\Software\\\\P\"\n", 3, "does not begin with \\HKLM\\"},
    {"registry type", "registry_text = \"\\\\HKCU\\\\P,v,text,x,0,0\"\n", 3, "the type \"text\" is not a number"},
    {"missing table file", "[[languages]]\nmessages = \"tables/none.toml\"\n", 4, "No such file or directory"},
};

TEST_F(ProductFileTest, BadProductsNameTheFileTheLineAndTheFault) {
  for (const BadCase& c : kBadCases) {
    std::string error = Load(std::string(kSound) + c.toml);
    std::string where = (dir_ / "product.toml").string() + ":" + std::to_string(c.line) + ":";
    // rfind with start 0 can match only at the very beginning, so the message has to open with the
    // file and the line, not just contain them.
    EXPECT_EQ(error.rfind(where, 0), 0u) << c.name << ": " << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
  }
  // The base text loads by itself, which shows that each failure above is due to the fragment
  // added to it.
  EXPECT_EQ(Load(kSound), "");
  EXPECT_NE(Load("[background]\n"), "");  // no [product]
}

// A product that leaves the background's look out gets the look of an
// unconfigured window, through the script as the engine reads it; a key it
// gives still wins.
TEST_F(ProductFileTest, BackgroundKeysLeftOutGetTheDefaultLook) {
  // The first case has no [background] at all; the second has the table with only positions given.
  // A default that was filled in only when the table is missing would fail the second.
  const std::string kCases[] = {std::string(kSound),
                                std::string(kSound) + "[background]\ntitle_position = 2\n[background.copyright]\nposition = 4\n"};
  for (const std::string& toml : kCases) {
    Product p;
    ASSERT_EQ(Load(toml, p), "");
    InstallState state;
    ASSERT_NO_FATAL_FAILURE(ReadBackScript(p, state));
    const ScriptSettings& s = state.settings;
    EXPECT_EQ(s.title_size, 1.0);
    EXPECT_EQ(s.title_color, 0x00FFFEF7u);
    EXPECT_EQ(s.title_shadow, 1);
    EXPECT_EQ(s.title_font.view(), "Cambria Bold Italic, Times New Roman Bold Italic");
    EXPECT_EQ(s.stretch_mode, 2);
    if (s.copyright_pos != 0) {
      EXPECT_EQ(s.copyright_color, 0x00FEFCECu);
      EXPECT_EQ(s.copyright_size, 1.0);
      EXPECT_EQ(s.copyright_font.view(), "Calibri Bold Italic, Verdana Bold Italic, Arial Bold Italic");
    }
  }
  Product p;
  ASSERT_EQ(Load(std::string(kSound) + "[background]\ntitle_size = 2.5\ntitle_shadow = 0\n", p), "");
  EXPECT_EQ(p.settings.title_size, 2.5);
  // A zero that is written out must stay zero: if 0 were taken to mean "left out", the default
  // shadow of 1 would come back here.
  EXPECT_EQ(p.settings.title_shadow, 0);
}

// Each key of [flags] and [flags2], as the table of option bits spells it
// (reserved_N included), reaches its own bit and no other.
TEST_F(ProductFileTest, EveryOptionBitKeyReachesItsBit) {
  // One table of option bits: its name in the product file, how many bits it has, and the function
  // that gives the key for a bit number.
  struct Word {
    const char* table;
    int bits;
    std::string (*key_of)(int);
  };
  const Word kWords[] = {{"flags", kProductFlagBits, ProductFlagKey}, {"flags2", kProductFlag2Bits, ProductFlag2Key}};
  for (const Word& w : kWords) {
    for (int bit = 0; bit < w.bits; ++bit) {
      std::string toml = std::string(kSound) + "[" + w.table + "]\n";
      // Every key of the table is written, one true and the rest false, and the word must equal
      // that single bit. For bit 3 it must be exactly 8: a key wired to a wrong bit, or one that
      // sets a second bit, changes the number.
      for (int other = 0; other < w.bits; ++other)
        toml += w.key_of(other) + (other == bit ? " = true\n" : " = false\n");
      Product p;
      ASSERT_EQ(Load(toml, p), "") << w.table << " bit " << bit;
      // The bit count tells the two tables apart, which works only as long as the two counts
      // differ. Both words are widened to 64 bits for the comparison.
      uint64_t word = w.bits == kProductFlagBits ? p.settings.product_flags : p.product_flags2;
      EXPECT_EQ(word, uint64_t{1} << bit) << w.table << "." << w.key_of(bit);
    }
  }
}

// The device name is judged by the part before the first dot, in any letter case: "aux.tar.gz" is
// refused while "a.con" passes. COM and LPT count only with a single digit, so "com10" and "lpt"
// pass. The odd names are created as real files, so the host's file system has to accept them.
TEST_F(ProductFileTest, NamesWindowsCannotCreateAreRefused) {
  struct Case { const char* file; const char* says; } cases[] = {
      {"NUL", "reserved device name"},      {"con.txt", "reserved device name"},
      {"Com1.log", "reserved device name"}, {"lpt9", "reserved device name"},
      {"aux.tar.gz", "reserved device name"},
      {"a<b", "'<'"}, {"a>b", "'>'"}, {"a:b", "':'"}, {"a\"b", "'\"'"}, {"a|b", "'|'"},
      {"a?b", "'?'"}, {"a*b", "'*'"}, {"dot.", "trailing dot"}, {"space ", "trailing space"},
      {"back\\slash.txt", "'\\'"},  // one name on Linux, not a folder and a file
  };
  for (const Case& c : cases) {
    // The folder is emptied for each name; otherwise the names of earlier rounds would be reported
    // along with the one under test.
    fs::remove_all(dir_ / "odd");
    fs::create_directories(dir_ / "odd");
    Write(std::string("odd/") + c.file, "x");
    std::string error = Load(std::string(kSound) + "[[files]]\nsource = \"odd\"\n");
    EXPECT_NE(error.find(":4:"), std::string::npos) << c.file << ": " << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.file << ": " << error;
  }
  // Names Windows takes although they look like device names.
  for (const char* fine : {"console", "nul_", "com10", "lpt", "a.con", "COM"})
    EXPECT_EQ(WindowsNameProblem(fine), "") << fine;
  // A folder part of the target is checked too.
  EXPECT_NE(Load(std::string(kSound) + "[[files]]\nsource = \"files/readme.txt\"\ntarget = \"bin/prn\"\n")
                .find("reserved device name"),
            std::string::npos);
}

TEST_F(ProductFileTest, NamesThatDifferOnlyInCaseClash) {
  Write("more/README.TXT", "x");
  std::string error = Load(std::string(kSound) +
                           "[[files]]\nsource = \"files/readme.txt\"\n[[files]]\nsource = \"more/README.TXT\"\n");
  EXPECT_NE(error.find(":6:"), std::string::npos) << error;
  EXPECT_NE(error.find("only in letter case"), std::string::npos) << error;
  // In different folders they do not clash...
  EXPECT_EQ(Load(std::string(kSound) + "[[files]]\nsource = \"files/readme.txt\"\n[[files]]\nsource = "
                                       "\"more/README.TXT\"\ntarget = \"other\"\n"),
            "");
  // ...nor a shared file and a file of the installation folder.
  EXPECT_EQ(Load(std::string(kSound) + "[[files]]\nsource = \"files/readme.txt\"\n[[files]]\nsource = "
                                       "\"more/README.TXT\"\nkind = \"shared\"\n"),
            "");
  // A file where another file needs a folder.
  Write("clash/bin", "I am a file");
  // The first entry installs bin\tool.exe and so needs a folder called bin; the second would put a
  // file called bin in the same spot.
  error = Load(std::string(kSound) + "[[files]]\nsource = \"files\"\n[[files]]\nsource = \"clash/bin\"\n");
  EXPECT_NE(error.find("a folder of that name"), std::string::npos) << error;
}

// Every problem of a run comes out, in file order, whatever the order in
// which the tables are read ([flags] is read first); past the limit the rest
// are counted.
TEST_F(ProductFileTest, EveryProblemOfARunComesOutInFileOrder) {
  std::string toml = std::string(kSound) +
                     "version = 2\n"                                // 3
                     "[[files]]\nsource = \"gone1\"\n"              // 5
                     "[[files]]\nsource = \"files/readme.txt\"\n"   // a sound entry between
                     "[[files]]\nsource = \"gone2\"\n"              // 9
                     "[[files]]\nsource = \"gone3\"\n"              // 11
                     "[flags]\nuninstall = true\ncolour = 1\n";     // 13, 14
  std::string error = Load(toml);
  std::vector<int> lines;
  // Matches the ":line:column: " part of each message and captures the line. It is a named object
  // because the regex iterator keeps a pointer to it for as long as it runs.
  std::regex place(":([0-9]+):[0-9]+: ");
  for (std::sregex_iterator it(error.begin(), error.end(), place), end; it != end; ++it)
    lines.push_back(std::stoi((*it)[1]));
  EXPECT_EQ(lines, (std::vector<int>{3, 5, 9, 11, 13, 14})) << error;
  EXPECT_NE(error.find("\"gone2\" does not exist"), std::string::npos) << error;

  std::string many = kSound;
  for (int i = 0; i < 25; ++i) many += "[[files]]\nsource = \"gone" + std::to_string(i) + "\"\n";
  error = Load(many);
  // 25 missing sources give 20 messages plus the line that counts the other 5. These 21 lines have
  // 20 line breaks between them, so there is none at the end.
  EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 20) << error;  // 20 problems and the count
  EXPECT_NE(error.find("product.toml: 5 more problems not shown"), std::string::npos) << error;
}

// A plain day is midnight UTC; a folder named in exclude goes with all it
// holds; an empty folder and a path too long for Windows programs are
// warned about (with the place), and the product still loads.
TEST_F(ProductFileTest, DatesExcludedFoldersAndWarnings) {
  Product p;
  fs::create_directories(dir_ / "files" / "empty");
  // Excluding bin/ takes bin/tool.exe away, and the new empty folder brings no file, so only
  // readme.txt is left to pack.
  ASSERT_EQ(Load(std::string(kSound) + "[[files]]\nsource = \"files\"\nexclude = [\"bin/\"]\ndate = 2020-01-02\n", p),
            "");
  ASSERT_EQ(p.files.size(), 1u);
  EXPECT_EQ(p.files[0].record.name.view(), "readme.txt");
  const DateTime& d = p.files[0].record.date;
  EXPECT_EQ((std::vector<int>{d.year, d.month, d.day, d.hour, d.minute, d.second}),
            (std::vector<int>{2020, 1, 2, 0, 0, 0}));
  ASSERT_EQ(p.warnings.size(), 1u);
  // Column 10 is where the value starts: "source = " takes up the nine characters before it.
  EXPECT_NE(p.warnings[0].find(":4:10: warning: files.source: the folder"), std::string::npos) << p.warnings[0];
  EXPECT_NE(p.warnings[0].find("empty"), std::string::npos) << p.warnings[0];

  // 231 characters inside the folder: past 259 only under a folder as long
  // as the default one.
  std::string deep = std::string(100, 'd') + "/" + std::string(100, 'e') + "/" + std::string(25, 'f') + ".txt";
  Write("long/" + deep, "x");
  ASSERT_EQ(Load(std::string(kSound) + "install_dir = \"Long Product\"\n[[files]]\nsource = \"long\"\n", p), "");
  // The same Product is loaded again, so a count of 1 also shows that the warning of the previous
  // load is gone.
  ASSERT_EQ(p.warnings.size(), 1u);
  EXPECT_NE(p.warnings[0].find("\"C:\\Program Files (x86)\\Long Product\\" + std::string(100, 'd')),
            std::string::npos)
      << p.warnings[0];
  // The default folder with its last backslash, C:\Program Files (x86)\Long Product\, has 36
  // characters, and 36 + 231 = 267.
  EXPECT_NE(p.warnings[0].find("267 characters long"), std::string::npos) << p.warnings[0];
  ASSERT_EQ(Load(std::string(kSound) + "install_dir = \"C:\\\\L\"\n[[files]]\nsource = \"long\"\n", p), "");
  EXPECT_TRUE(p.warnings.empty());
}

// The warning about a long installed path names each limit the path meets
// on the target: programs, a shortcut to it, a batch in its folder.
TEST_F(ProductFileTest, LongInstalledPathsNameTheLimitsTheyMeet) {
  // The arguments are the length of the full path, the length of its folder and whether a shortcut
  // points to the file. Both lengths here are the largest still allowed, so one character more in
  // either is what brings a message.
  EXPECT_EQ(LongInstalledPathLimits(259, 258, true), "");
  const std::string programs = "longer than the 259 characters of a path that most Windows programs can open";
  const std::string link = "; longer than the 259 characters a shortcut's target can hold: its shortcuts will not be created";
  EXPECT_EQ(LongInstalledPathLimits(260, 250, false), programs);
  EXPECT_EQ(LongInstalledPathLimits(260, 250, true), programs + link);
  // The folder has its own limit, one character lower than the path's: 259 is too long for it. No
  // shortcut is asked for, so that part is absent although the path has 300 characters.
  EXPECT_EQ(LongInstalledPathLimits(300, 259, false),
            programs + "; its folder, 259 characters long, is longer than the 258 characters the command interpreter "
                       "can start in: a batch cannot run there");

  // In a product: the file's own shortcut request counts.
  std::string deep = std::string(100, 'd') + "/" + std::string(100, 'e') + "/" + std::string(25, 'f') + ".txt";
  Write("long/" + deep, "x");
  Product p;
  ASSERT_EQ(Load(std::string(kSound) + "install_dir = \"Long Product\"\n[[files]]\nsource = \"long\"\n"
                 "desktop_shortcut = true\n", p),
            "");
  ASSERT_EQ(p.warnings.size(), 1u);
  // The file name and its backslash take 30 of the 267 characters. The folder is thus 237 long,
  // under 258, and the expected text has no part about batches.
  EXPECT_NE(p.warnings[0].find("267 characters long, under the default installation folder: " + programs + link),
            std::string::npos)
      << p.warnings[0];
}

// The installer written straight into its file is the one the in-memory
// writer makes of the same script and records, on any thread count.
TEST_F(ProductFileTest, PackedInstallerIsTheWritersOnAnyThreadCount) {
  std::string big;
  // 7919 and 1000 have no common factor, so the numbers run through all of 0 to 999 before they
  // repeat. The file comes to 355,600 bytes, some 86 times the block size of 4099. The product
  // stays below the limit of int: 40000 * 7919 is about 317 million.
  for (int i = 0; i < 40000; ++i) big += "line " + std::to_string(i * 7919 % 1000) + "\n";
  Write("files/big.txt", big);
  Product p;
  ASSERT_EQ(Load(std::string(kSound) + "[flags2]\nenciphered = true\n[archive]\nblock_size = 4099\n"
                 "[[files]]\nsource = \"files\"\n",
                 p),
            "");
  // An engine with a resource section: the installer carries the product's
  // identity in it.
  std::vector<uint8_t> engine = testing_pe::MakeImageWithResources({});

  std::string script;
  ScriptWriteError script_error;
  ASSERT_TRUE(WriteScript(p.settings, p.lists, p.messages, script, script_error));
  // The reference is built step by step in memory: the script first, then one record per file in
  // the product's order, then the finished parts. Any difference in this order would change the
  // bytes compared at the end.
  ArchiveWriter writer(p.archive);
  writer.SetScript(script);
  for (const ProductFileEntry& f : p.files) {
    std::ifstream in(f.source, std::ios::binary);
    std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string record;
    ASSERT_TRUE(WriteFileRecord(f.record, {reinterpret_cast<const uint8_t*>(contents.data()), contents.size()},
                                record, script_error));
    writer.AddRecord(record, static_cast<int32_t>(contents.size()));
  }
  ArchiveParts parts;
  std::string error;
  ASSERT_TRUE(writer.Finish(parts, error)) << error;
  std::vector<uint8_t> expected;
  std::vector<uint8_t> identified;
  // PackProduct gets the plain engine and puts the identity in by itself, so the reference has to
  // be built on an engine that was given the same identity first.
  ASSERT_TRUE(ApplyIdentity(engine, p.identity, identified, error)) << error;
  ASSERT_TRUE(BuildInstaller(identified, parts, expected, error)) << error;
  // With only a few blocks the thread counts below would hardly change how the work is divided,
  // and equal results would show little.
  ASSERT_GT(writer.block_count(), 20);

  for (int threads : {1, 3, 8}) {
    p.archive.threads = threads;
    std::vector<uint8_t> installer;
    PackResult result;
    ASSERT_TRUE(PackProduct(p, engine, installer, result, error)) << error;
    // Byte for byte: blocks that finish out of turn must still be written in order, and neither
    // the thread count nor a repeated run may leave a trace in the output.
    EXPECT_TRUE(installer == expected) << threads << " threads";
  }
}

// The read-back reads the data area block by block, yet meets damage with
// the engine's codes.
TEST_F(ProductFileTest, StreamedReadBackMeetsDamageAsTheEngineDoes) {
  Product p;
  // Blocks of 16 bytes split even these tiny files into several, so that there is a second and a
  // last block to damage.
  ASSERT_EQ(Load(std::string(kSound) + "[archive]\nblock_size = 16\n[[files]]\nsource = \"files\"\n", p), "");
  std::vector<uint8_t> sound;
  PackResult result;
  std::string error;
  ASSERT_TRUE(PackProduct(p, testing_pe::MakeImageWithResources({}), sound, result, error)) << error;
  InstallerContents back;
  // Has to be set before the read; file_contents is compared right after it.
  back.keep_contents = true;
  std::string what;
  ASSERT_EQ(ReadInstaller(sound, back, what), 0) << what;
  ASSERT_EQ(back.file_contents, (std::vector<std::string>{"MZ tool", "read me"}));
  EXPECT_EQ(back.block_count, result.blocks);

  const SetupSection section = back.section;
  const ArchiveHeader header = back.header;
  // An offset in the installer file: the section's position in the file plus the data area's
  // offset within the section.
  const size_t area = section.pointer_to_raw_data + static_cast<size_t>(header.data_area_offset());
  // The frames of the second and the last block; the blocks are decoded
  // ahead of the records, yet their damage must be met where it lies.
  const size_t second = area + 8 + LoadU32(&sound[area]);
  // Steps from head to head until the next one would begin at or beyond the end of the data area,
  // which leaves last on the final block.
  size_t last = area;
  while (last + 8 + LoadU32(&sound[last]) < area + size_t(header.data_area_length)) last += 8 + LoadU32(&sound[last]);
  struct Damage {
    const char* name;
    // Position in the installer file of the one byte that is changed.
    size_t offset;
    int code;
    bool keep_area_checksum;  // the data-area checksum made to match the damage
  } damages[] = {
      {"a byte of the data area", area + 20, kErrDataAreaChecksum, false},
      {"a byte of the stored script", section.pointer_to_raw_data + header.header_length + 3, kErrScriptInflate,
       false},
      {"the first file size", section.pointer_to_raw_data + header.header_length - 8 + 3, kErrFileSize, false},
      {"the second block's checksum", second + 4, kErrBlockChecksum, true},
      {"the last block's length", last + 1, kErrBlockOverrun, true},
  };
  for (const Damage& d : damages) {
    std::vector<uint8_t> damaged = sound;
    // Flipping a bit always alters the byte, whatever it held. In the last block's length it hits
    // the second of four bytes, which makes the length reach far past the end of the data area.
    damaged[d.offset] ^= 0x80;
    // Without this the data-area checksum would no longer match and its code would be returned in
    // place of the block's own, so the two block cases could not be told from the first one.
    if (d.keep_area_checksum) {
      // The version text has no fixed length, so the field's place is worked out from it. The
      // checksum is taken after the byte was flipped, because it must cover the area as damaged.
      const size_t field = section.pointer_to_raw_data + 4 + header.version.length() + 1 + 28;
      StoreU32(&damaged[field], Checksum(&damaged[area], size_t(header.data_area_length)));
    }
    std::vector<uint8_t> image;
    ASSERT_TRUE(MapImageLikeLoader(damaged, image));
    MemoryImageFile file(damaged);
    ArchiveCheckOptions options;
    options.product_flags = p.settings.product_flags;
    ArchiveCheckResult engine_result;
    int engine_code = CheckArchive(file, image, options, engine_result);
    InstallerContents contents;
    // Two comparisons: the streamed reader must agree with the engine's own check, and that check
    // must give the listed code. If both were to drift to the same wrong code, the second would
    // still catch it.
    EXPECT_EQ(ReadInstaller(damaged, contents, what), engine_code) << d.name;
    EXPECT_EQ(engine_code, d.code) << d.name;
  }
}

// --- the default message tables -----------------------------------------------

// The conversions of a message format, in order ("%s", "%d", ...).
std::string Conversions(const wstring16& text) {
  // The pattern works on single bytes, so the UTF-16 text is turned into UTF-8 first; the
  // characters of a conversion are the same in both.
  std::string utf8 = Utf16ToUtf8(text), out;
  // "%%" is the first alternative and is consumed as a pair, so in "%%d" the second sign cannot
  // start a conversion. "100%% of %5.1f" gives "%5.1f": flags, width and precision are kept, so
  // "%d" and "%2d" count as different.
  static const std::regex kConversion("%(%|[-+ 0#]*[0-9]*(\\.[0-9]+)?[a-zA-Z])");
  for (std::sregex_iterator it(utf8.begin(), utf8.end(), kConversion), end; it != end; ++it)
    if (it->str() != "%%") out += it->str();
  return out;
}

// The tables must agree on order as well as on kind, because arguments are matched to conversions
// by position: a translation with "%c" and "%s" exchanged would be filled with values of the wrong
// type.
TEST(DefaultMessages, EveryTableHasEveryNumberWithTheSameFormats) {
  MessageFile english;
  std::string error;
  ASSERT_TRUE(LoadMessageFile(DefaultMessagesDir() / "en.toml", english, error)) << error;
  // Fatal, because the fixed indexes below would run past the end of a shorter table.
  ASSERT_EQ(english.texts.size(), static_cast<size_t>(kEngineMessageCount));
  // Each number standing at its own index means there are no gaps or duplicates, and lets
  // texts[13] below be read as message 13.
  for (int n = 0; n < kEngineMessageCount; ++n) EXPECT_EQ(english.texts[n].first, n);
  EXPECT_EQ(english.language, "English");
  // The formats the engine fills: each number takes exactly these conversions.
  EXPECT_EQ(Conversions(english.texts[13].second), "%d");
  EXPECT_EQ(Conversions(english.texts[19].second), "%s%c%s");
  EXPECT_EQ(Conversions(english.texts[81].second), "%d");
  EXPECT_EQ(Conversions(english.texts[16].second), "%c");
  // The licence and read-me texts of the table are empty unless a product
  // sets them (a non-empty one adds a page).
  EXPECT_TRUE(english.texts[63].second.empty());
  EXPECT_TRUE(english.texts[64].second.empty());

  for (const char* other : {"de", "fr"}) {
    MessageFile table;
    ASSERT_TRUE(LoadMessageFile(DefaultMessagesDir() / (std::string(other) + ".toml"), table, error)) << error;
    // The loop below uses one index for both tables, so their sizes must match before it starts.
    ASSERT_EQ(table.texts.size(), english.texts.size()) << other;
    for (size_t i = 0; i < table.texts.size(); ++i) {
      EXPECT_EQ(table.texts[i].first, english.texts[i].first) << other;
      EXPECT_EQ(Conversions(table.texts[i].second), Conversions(english.texts[i].second))
          << other << " message " << i;
      // A text that is empty in one language has to be empty in the others too; otherwise choosing
      // a language could change which pages appear.
      EXPECT_EQ(table.texts[i].second.empty(), english.texts[i].second.empty()) << other << " message " << i;
    }
  }
}

}  // namespace
}  // namespace orv
