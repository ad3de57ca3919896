// The installer's identity: the version block is the one a resource
// compiler writes; icon files are checked before use; versions are read as
// the file properties need them; the product file's [installer] and [sign]
// tables default to [product] and are refused with the line where they are
// wrong; and an identity applied to an engine shows in its resources.
#include "packer/installer_identity.h"

#include <gtest/gtest.h>

#include <fstream>

#include "archive/install_state.h"
#include "packer/pe_resources.h"
#include "packer/pe_resources_testutil.h"
#include "packer/product_file.h"
#include "packer/product_file_build.h"
#include "packer/product_file_testutil.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using namespace testing_pe;

using testing_pack::BuiltEngine;

// Takes the first match and ignores the language, so a type and name stored in several languages
// yields just one. The pointer leads into the caller's vector and holds only while that vector is
// unchanged; null means no such resource.
const Resource* Find(const std::vector<Resource>& resources, uint16_t type, uint16_t name) {
  for (const Resource& r : resources)
    if (r.type.Is(type) && r.name.Is(name)) return &r;
  return nullptr;
}

// windres wrote the engine's version resource from ui/resources/engine.rc:
// the same information gives the same bytes.
TEST(InstallerIdentity, TheVersionBlockIsTheResourceCompilers) {
  // An empty result means the tree has no engine, and the test is then skipped rather than failed.
  std::vector<uint8_t> engine = BuiltEngine();
  if (engine.empty()) GTEST_SKIP() << "the engine is not built (make win32)";
  std::vector<Resource> resources;
  std::string error;
  ASSERT_TRUE(ReadResources(engine, resources, error)) << error;
  const Resource* version = Find(resources, kResourceVersion, 1);
  ASSERT_NE(version, nullptr);
  VersionInfo info;
  ASSERT_TRUE(ParseVersionInfoBlock(version->data, info));
  // Asserted, not merely expected, because the next check indexes the list.
  ASSERT_GE(info.strings.size(), 8u);
  EXPECT_EQ(info.strings[0], (std::pair<std::string, std::string>("CompanyName", "Orvanta")));
  // Parsing and rebuilding must give back the stored bytes exactly, so a wrong length, a missing
  // pad byte or a string out of order in either direction shows here.
  EXPECT_EQ(VersionInfoBlock(info), version->data);
}

TEST(InstallerIdentity, VersionsAreUpToFourNumbers) {
  struct Case {
    const char* text;
    bool leading_only;
    bool ok;
    VersionNumbers numbers;
  };
  // The strict rows need the whole text to be a version: "1.2." fails because a number must follow
  // the last dot. With leading_only the same kind of ending is allowed, so "3." gives 3.0.0.0. A
  // fifth number and a number above 65535 are refused in both modes; they don't count as text
  // after the version.
  const Case cases[] = {
      {"1", false, true, {1, 0, 0, 0}},
      {"1.2.3.4", false, true, {1, 2, 3, 4}},
      {"65535.0.0.65535", false, true, {65535, 0, 0, 65535}},
      {"65536", false, false, {}},
      {"1.2.3.4.5", false, false, {}},
      {"1.2.", false, false, {}},
      {"1.2-beta", false, false, {}},
      {"", false, false, {}},
      // [product] version: the numbers it begins with.
      {"1.2-beta", true, true, {1, 2, 0, 0}},
      {"2024.10 LTS", true, true, {2024, 10, 0, 0}},
      {"3.", true, true, {3, 0, 0, 0}},
      {"", true, true, {0, 0, 0, 0}},
      {"v2", true, false, {}},
      {"1.2.3.4.5", true, false, {}},
      {"99999", true, false, {}},
  };
  for (const Case& c : cases) {
    VersionNumbers v;
    EXPECT_EQ(ParseVersionNumbers(c.text, v, c.leading_only), c.ok) << c.text << " " << c.leading_only;
    // The numbers are compared only after success; what a refused text leaves in the output is not
    // part of the test.
    if (c.ok) {
      EXPECT_EQ(v, c.numbers) << c.text;
    }
  }
}

TEST(InstallerIdentity, IconFilesAreCheckedBeforeUse) {
  // The helper takes the byte size of each image. Here the file is a 6-byte header, two 16-byte
  // entries, image 1 at 38 to 77 and image 2 at 78 to 377, 378 bytes in all; the damages below
  // count on this layout.
  std::vector<uint8_t> sound = MakeIconFile({40, 300});
  std::vector<IconImage> images;
  std::string error;
  ASSERT_TRUE(ParseIconFile(sound, images, error)) << error;
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[1].width, 32);
  // The last image ends the file, so its data must be the final 300 bytes.
  EXPECT_EQ(images[1].data, std::vector<uint8_t>(sound.end() - 300, sound.end()));

  // The damage is a plain function pointer, which a lambda converts to only when it captures
  // nothing.
  struct Case {
    const char* name;
    void (*damage)(std::vector<uint8_t>&);
    const char* says;
  };
  // Each row breaks one field. Bytes 2 and 4 are the low bytes of the type and the count; 6 + 8
  // and 6 + 12 are the size and offset of the first entry. Cutting to 20 bytes leaves less than
  // the 38 that header and table need, and dropping one byte makes image 2 end at 378 in a file of
  // 377. An offset of 0 would lay image 1 over the header.
  const Case cases[] = {
      {"a cursor", [](std::vector<uint8_t>& f) { f[2] = 2; }, "cursor file"},
      {"a bitmap", [](std::vector<uint8_t>& f) { f[0] = 'B'; f[1] = 'M'; }, "not an icon file"},
      {"no image", [](std::vector<uint8_t>& f) { f[4] = 0; }, "no image"},
      {"a short table", [](std::vector<uint8_t>& f) { f.resize(20); }, "cut short"},
      {"an image past the end", [](std::vector<uint8_t>& f) { f.pop_back(); }, "image 2 lies outside"},
      {"an empty image", [](std::vector<uint8_t>& f) { StoreU32(&f[6 + 8], 0); }, "image 1 is empty"},
      {"an image over the table", [](std::vector<uint8_t>& f) { StoreU32(&f[6 + 12], 0); }, "image 1 lies outside"},
  };
  for (const Case& c : cases) {
    // A fresh copy for each row keeps one damage from hiding the next.
    std::vector<uint8_t> f = sound;
    c.damage(f);
    EXPECT_FALSE(ParseIconFile(f, images, error)) << c.name;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
  }
}

// An engine with icon group 1 (icons 1 and 2), a second group sharing icon
// 2, and a version resource.
std::vector<uint8_t> EngineWithIcons() {
  // Builds a group resource with 14-byte entries. Only the icon number at byte 12 of an entry is
  // filled in; sizes and colours stay 0, so these groups serve for tracing which icon is used
  // where, not for describing images.
  auto group = [](std::vector<uint16_t> icons) {
    std::vector<uint8_t> g(6 + 14 * icons.size(), 0);
    StoreU16(&g[2], 1);
    StoreU16(&g[4], static_cast<uint16_t>(icons.size()));
    for (size_t i = 0; i < icons.size(); ++i) StoreU16(&g[6 + 14 * i + 12], icons[i]);
    return g;
  };
  // Each icon's data is the single byte of its own number, which lets a test tell an old icon from
  // a new image that took over its number. The version resource is one zero byte, so any version
  // strings read back later must come from the applied identity.
  return MakeImageWithResources({MakeResource(kResourceIcon, 1, 0, {1}), MakeResource(kResourceIcon, 2, 0, {2}),
                                 MakeResource(kResourceGroupIcon, 1, 0, group({1, 2})),
                                 MakeResource(kResourceGroupIcon, 7, 0, group({2})),
                                 MakeResource(kResourceVersion, 1, 0, {0})});
}

TEST(InstallerIdentity, AnAppliedIdentityShowsInTheResources) {
  InstallerIdentity id;
  id.icon = MakeIconFile({600, 2000, 5000});
  id.file_version = {1, 2, 3, 4};
  id.product_version = {1, 2, 0, 0};
  id.product_version_text = "1.2 beta";
  id.company = "Ünïcode Vendor";
  id.description = "Hello Setup";
  id.product_name = "Hello";
  std::vector<uint8_t> out;
  std::string error;
  ASSERT_TRUE(ApplyIdentity(EngineWithIcons(), id, out, error)) << error;

  ShownIdentity shown;
  ASSERT_TRUE(ReadShownIdentity(out, shown, error)) << error;
  ASSERT_TRUE(shown.has_icon && shown.has_version);
  std::vector<IconImage> expected;
  // The expected images come from parsing the same icon file, so the way through group and icon
  // resources is compared with the direct way.
  ASSERT_TRUE(ParseIconFile(id.icon, expected, error));
  ASSERT_EQ(shown.icon.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(shown.icon[i].data, expected[i].data) << i;
    EXPECT_EQ(shown.icon[i].Describe(), expected[i].Describe()) << i;
  }
  // A fixed text as well, since the comparison in the loop would still pass if both sides were
  // described wrongly in the same way.
  EXPECT_EQ(shown.icon[0].Describe(), "16x16 32-bit");
  EXPECT_EQ(shown.version.file_version, (VersionNumbers{1, 2, 3, 4}));
  EXPECT_EQ(shown.version.strings, VersionInfoOf(id).strings);
  // The product version text wins over the numbers, which would have read 1.2.0.0. It is the last
  // string stored.
  EXPECT_EQ(shown.version.strings.back(), (std::pair<std::string, std::string>("ProductVersion", "1.2 beta")));

  // Icon 1 went with its group; icon 2 stays for group 7; the new images
  // took the free numbers.
  std::vector<Resource> resources;
  ASSERT_TRUE(ReadResources(out, resources, error));
  std::vector<uint16_t> icons;
  for (const Resource& r : resources)
    if (r.type.Is(kResourceIcon)) icons.push_back(r.name.id);
  // Dropping icon 1 frees its number while 2 stays taken, so the three new images get 1, 3 and 4.
  // The comparison also holds the resources to ascending order.
  EXPECT_EQ(icons, (std::vector<uint16_t>{1, 2, 3, 4}));
  // The one-byte data proves that number 2 is still the engine's icon; the smallest new image has
  // 600 bytes.
  EXPECT_EQ(Find(resources, kResourceIcon, 2)->data, std::vector<uint8_t>{2});
  EXPECT_NE(Find(resources, kResourceGroupIcon, 7), nullptr);
}

// --- the product file -------------------------------------------------------

class IdentityProductTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process number and test name together keep tests that run at the same time out of each
    // other's files.
    dir_ = fs::temp_directory_path() / ("orv-identity-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run with the same process number may have left behind.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::vector<uint8_t> icon = MakeIconFile({64});
    Write("setup.ico", std::string(icon.begin(), icon.end()));
    Write("broken.ico", "not an icon");
    // Loading a product file takes this text as it is, so the [sign] cases need a file that can be
    // read, not a real key container.
    Write("vendor.p12", "p12");
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Binary mode keeps the icon bytes unchanged. The stream is a temporary, so the file is flushed
  // and closed when the statement ends, before Load reads it.
  void Write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name, std::ios::binary) << text; }
  // Gives the empty text on success and the loader's message otherwise, so one comparison checks
  // the result and prints the reason. Every call overwrites the same product.toml.
  std::string Load(const std::string& toml, Product& product) {
    Write("product.toml", toml);
    std::string error;
    ProductLoadOptions options;
    options.messages_dir = DefaultMessagesDir();
    return LoadProductFile(dir_ / "product.toml", options, product, error) ? "" : error;
  }

  fs::path dir_;
};

TEST_F(IdentityProductTest, TheIdentityDefaultsToTheProduct) {
  Product p;
  ASSERT_EQ(Load("[product]\nname = \"Hällo\"\nversion = \"2.1-rc1\"\npublisher = \"Pub\"\nicon = \"setup.ico\"\n", p),
            "");
  EXPECT_EQ(p.identity.product_name, "Hällo");
  EXPECT_EQ(p.identity.description, "Hällo Setup");
  EXPECT_EQ(p.identity.company, "Pub");
  EXPECT_EQ(p.identity.file_version, (VersionNumbers{2, 1, 0, 0}));
  EXPECT_EQ(p.identity.product_version, (VersionNumbers{2, 1, 0, 0}));
  EXPECT_EQ(p.identity.product_version_text, "2.1-rc1");
  // Header, one entry and the 64-byte image: the identity holds the complete icon file, not the
  // parsed images.
  EXPECT_EQ(p.identity.icon.size(), 6u + 16 + 64);
  EXPECT_FALSE(p.sign.enabled());

  // The product's version "v2" has no leading number and its icon is broken, so this load succeeds
  // only if values given under [installer] keep those defaults from being used at all.
  ASSERT_EQ(Load("[product]\nname = \"P\"\nversion = \"v2\"\nicon = \"broken.ico\"\n"
                 "[installer]\nicon = \"setup.ico\"\nfile_version = \"3.0.1\"\nproduct_version = \"3.0\"\n"
                 "company = \"C\"\ndescription = \"D\"\nproduct_name = \"N\"\ncopyright = \"© C\"\n"
                 "original_file_name = \"p-setup.exe\"\n"
                 "[sign]\npkcs12 = \"vendor.p12\"\npassword_env = \"VENDOR_PASSWORD\"\n"
                 "timestamp = \"http://127.0.0.1:1/tsa\"\n",
                 p),
            "");
  EXPECT_EQ(p.identity.file_version, (VersionNumbers{3, 0, 1, 0}));
  EXPECT_EQ(p.identity.product_version_text, "3.0");
  // FileVersion is written from the numbers and so has all four parts, while ProductVersion
  // repeats the given text "3.0".
  EXPECT_EQ(VersionInfoOf(p.identity).strings,
            (std::vector<std::pair<std::string, std::string>>{{"CompanyName", "C"},
                                                              {"FileDescription", "D"},
                                                              {"FileVersion", "3.0.1.0"},
                                                              {"LegalCopyright", "© C"},
                                                              {"OriginalFilename", "p-setup.exe"},
                                                              {"ProductName", "N"},
                                                              {"ProductVersion", "3.0"}}));
  // The relative path is resolved against the folder of the product file, not the working
  // directory.
  EXPECT_EQ(p.sign.pkcs12, dir_ / "vendor.p12");
  // What is kept is the name of the environment variable, not the password in it.
  EXPECT_EQ(p.sign.password_env, "VENDOR_PASSWORD");
}

TEST_F(IdentityProductTest, BadIdentitiesNameTheLine) {
  struct Case {
    const char* toml;  // after "[product]\nname = \"P\"\n" (lines 1 and 2)
    int line;
    const char* says;
  };
  const Case cases[] = {
      {"icon = \"broken.ico\"\n", 3, "product.icon (also the installer's icon): it is not an icon file"},
      {"[installer]\nicon = \"broken.ico\"\n", 4, "installer.icon: it is not an icon file"},
      {"version = \"v2\"\n", 3, "give installer.file_version"},
      {"version = \"v2\"\n[installer]\nfile_version = \"2.0\"\n", 3, "give installer.product_version"},
      {"[installer]\nfile_version = \"1.2.3.4.5\"\n", 4, "not a version of one to four numbers"},
      {"[installer]\ncolour = \"red\"\n", 4, "unknown key \"installer.colour\""},
      {"[sign]\npkcs12 = \"vendor.p12\"\npassword = \"secret\"\n", 5, "never kept in the product file"},
      {"[sign]\npkcs12 = \"vendor.p12\"\ncertificate = \"vendor.p12\"\nkey = \"vendor.p12\"\n", 3, "not both"},
      {"[sign]\ncertificate = \"vendor.p12\"\n", 3, "needs its key"},
      {"[sign]\npkcs12 = \"gone.p12\"\n", 4, "cannot read"},
      {"[sign]\npkcs12 = \"vendor.p12\"\npassword_env = \"A\"\npassword_file = \"vendor.p12\"\n", 3, "not both"},
  };
  for (const Case& c : cases) {
    Product p;
    std::string error = Load(std::string("[product]\nname = \"P\"\n") + c.toml, p);
    std::string where = (dir_ / "product.toml").string() + ":" + std::to_string(c.line) + ":";
    EXPECT_EQ(error.rfind(where, 0), 0u) << c.toml << ": " << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.toml << ": " << error;
  }
}

// With the engine of the tree: the packed installer shows the identity and
// passes the engine's checks, its engine checksum included.
TEST_F(IdentityProductTest, APackedInstallerShowsItAndPassesTheEnginesChecks) {
  std::vector<uint8_t> engine = BuiltEngine();
  if (engine.empty()) GTEST_SKIP() << "the engine is not built (make win32)";
  // An icon larger than the room behind the engine's resources.
  std::vector<uint8_t> icon = MakeIconFile({1128, 4264, 70000});
  Write("big.ico", std::string(icon.begin(), icon.end()));
  Product p;
  ASSERT_EQ(Load("[product]\nname = \"Hello\"\nversion = \"1.0.0\"\npublisher = \"Pub\"\nicon = \"big.ico\"\n"
                 "[flags]\ncheck_engine_checksum = true\n",
                 p),
            "");
  std::vector<uint8_t> installer;
  InstallState state;
  InstallerContents contents;
  ASSERT_TRUE(testing_pack::PackAndReadBack(p, engine, installer, state, contents));
  // The flag must survive packing, because ReadInstaller takes it from the script's settings and
  // hands it to BuildEngineImage for the checksum check.
  EXPECT_TRUE(Has(state.settings.product_flags, Pf::kCheckEngineChecksum));

  ShownIdentity shown;
  std::string error;
  ASSERT_TRUE(ReadShownIdentity(installer, shown, error)) << error;
  ASSERT_EQ(shown.icon.size(), 3u);
  // The largest image must come back at full length, which shows that it was not cut to the room
  // the engine had.
  EXPECT_EQ(shown.icon[2].data.size(), 70000u);
  EXPECT_EQ(shown.version.strings, VersionInfoOf(p.identity).strings);
  // The engine's other resources are still there, unchanged.
  std::vector<Resource> before, after;
  ASSERT_TRUE(ReadResources(engine, before, error) && ReadResources(installer, after, error));
  // The three types that the identity replaces are left out. The check runs one way: each
  // remaining engine resource must be found in the installer, wherever it now stands, but an extra
  // one there would go unnoticed.
  for (const Resource& r : before)
    if (!r.type.Is(kResourceIcon) && !r.type.Is(kResourceGroupIcon) && !r.type.Is(kResourceVersion)) {
      auto same = std::find_if(after.begin(), after.end(), [&](const Resource& a) {
        return a.type == r.type && a.name == r.name && a.language == r.language && a.data == r.data;
      });
      EXPECT_NE(same, after.end()) << "type " << r.type.id;
    }
}

}  // namespace
}  // namespace orv
