// File associations under Wine, in the real HKEY_CLASSES_ROOT: every test
// uses extensions and types of its own and removes them again.
#include <windows.h>
#include <shlwapi.h>

#include <gtest/gtest.h>

#include "integration/associations.h"
#include "report/run_log.h"
#include "support/registry.h"
#include "support/win_text.h"

namespace orv {
namespace {

constexpr char kProduct[] = "Orvanta Notes";
constexpr char kBackup[] = "Orvanta Notes Backup";

struct Value {
  bool exists = false;
  uint32_t type = 0;
  std::string text;
};

// A value under HKCR ("" names the default value).
Value Read(const char* key_path, const char* name = "") {
  Value v;
  RegistryKey key;
  if (key.Open(RegistryRoot::kClassesRoot, String(key_path), kRegOpenOnly, kRegAccessRead) == kRegOpenFailed) return v;
  RegistryValue value;
  if (!key.Read(String(name), value)) return v;
  v.exists = true;
  v.type = value.type;
  v.text = value.text.str();
  return v;
}

bool KeyExists(const char* key_path) { return RegistryKey::Exists(RegistryRoot::kClassesRoot, String(key_path)); }

void Write(const char* key_path, const char* name, const char* text, uint32_t options = 0) {
  RegistryKey key(true);
  ASSERT_NE(key.Open(RegistryRoot::kClassesRoot, String(key_path)), kRegOpenFailed);
  ASSERT_TRUE(key.WriteText(String(name), String(text), options));
}

void DeleteKey(const char* key_path) {
  wstring16 wide = ToWide(key_path);
  SHDeleteKeyW(HKEY_CLASSES_ROOT, WinText(wide));
}

FileAssociation Record(const char* extension, const char* type, const char* verb = "open") {
  FileAssociation a;
  a.flags = 1;
  a.extension = extension;
  a.type_name = type;
  a.description = "Orvanta note";
  a.verb = verb;
  a.verb_caption = "&Open with Notes";
  a.command = "\"%InstallDir%\\notes.exe\" \"%1\"";
  a.icon = "%InstallDir%\\notes.exe,0";
  return a;
}

class AssociationsWinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetRunLogForTesting();
    values.install_dir = u"C:\\Notes";
    for (const char* k : kKeys) DeleteKey(k);
  }
  void TearDown() override {
    for (const char* k : kKeys) DeleteKey(k);
  }
  Array<UninstallAssociation> Install(const Array<FileAssociation>& list, const char* language = "English") {
    Array<UninstallAssociation> lines;
    InstallAssociations(list, kProduct, language, values, lines);
    return lines;
  }

  static constexpr const char* kKeys[] = {".orvnote", "Orvanta.Note", ".orvtaken", "Other.Doc", ".orvplain",
                                          "Plain.Text", ".orvnone", ".orvempty"};
  InstallVariables values;
};

// A new type for a new extension: written with its icon, verb and
// command, the default verb set, recorded once; a second installation
// makes no backups of its own values; removal leaves nothing behind, the
// icon key included.
TEST_F(AssociationsWinTest, NewAssociationWrittenAndRemovedWithoutTrace) {
  Array<FileAssociation> list;
  list.Add(Record("orvnote", "Orvanta.Note"));
  Array<UninstallAssociation> lines = Install(list);
  ASSERT_EQ(lines.count(), 1);
  EXPECT_EQ(lines[0].extension.view(), ".orvnote");
  EXPECT_EQ(lines[0].type_name.view(), "Orvanta.Note");
  EXPECT_EQ(lines[0].verb.view(), "open");
  EXPECT_TRUE(FailureText().empty()) << FailureText().c_str();
  EXPECT_EQ(Read(".orvnote").text, "Orvanta.Note");
  EXPECT_TRUE(Read(".orvnote\\OpenWithProgids", "Orvanta.Note").exists);
  EXPECT_EQ(Read("Orvanta.Note").text, "Orvanta note");
  EXPECT_EQ(Read("Orvanta.Note\\DefaultIcon").text, "C:\\Notes\\notes.exe,0");
  EXPECT_EQ(Read("Orvanta.Note\\shell").text, "open");
  EXPECT_EQ(Read("Orvanta.Note\\shell\\open").text, "&Open with Notes");
  EXPECT_EQ(Read("Orvanta.Note\\shell\\open\\command").text, "\"C:\\Notes\\notes.exe\" \"%1\"");

  Install(list);
  for (const char* key : {".orvnote", "Orvanta.Note", "Orvanta.Note\\DefaultIcon", "Orvanta.Note\\shell\\open\\command"})
    EXPECT_FALSE(Read(key, kBackup).exists) << key;

  RemoveAssociations(lines, kProduct);
  EXPECT_FALSE(KeyExists("Orvanta.Note"));
  EXPECT_FALSE(KeyExists(".orvnote"));
}

// An extension of another program: its type is saved and put back, with
// the value's own type; the other program's keys are untouched.
TEST_F(AssociationsWinTest, AnotherProgramsAssociationIsRestored) {
  Write(".orvtaken", "", "Other.Doc");
  Write(".orvtaken", "Content Type", "text/x-other");
  Write("Other.Doc\\shell\\open\\command", "", "%SystemRoot%\\other.exe \"%1\"", kRegValueExpand);
  Array<FileAssociation> list;
  list.Add(Record(".orvtaken", "Orvanta.Note"));
  list.Add(Record(".orvnote", "Other.Doc"));  // and the command of the other type itself
  list[1].description = "";
  list[1].icon = "";
  Array<UninstallAssociation> lines = Install(list);
  ASSERT_EQ(lines.count(), 2);
  EXPECT_EQ(Read(".orvtaken", kBackup).text, "Other.Doc");
  Value backup = Read("Other.Doc\\shell\\open\\command", kBackup);
  EXPECT_EQ(backup.type, kRegExpandSz);
  EXPECT_EQ(backup.text, "%SystemRoot%\\other.exe \"%1\"");

  RemoveAssociations(lines, kProduct);
  Value ext = Read(".orvtaken");
  EXPECT_EQ(ext.text, "Other.Doc");
  EXPECT_FALSE(Read(".orvtaken", kBackup).exists);
  EXPECT_EQ(Read(".orvtaken", "Content Type").text, "text/x-other");
  Value command = Read("Other.Doc\\shell\\open\\command");
  EXPECT_EQ(command.type, kRegExpandSz);
  EXPECT_EQ(command.text, "%SystemRoot%\\other.exe \"%1\"");
  EXPECT_FALSE(KeyExists("Orvanta.Note"));
}

// A program installed after the product took the extension over: the
// backup is not put back over it, and the extension stays.
TEST_F(AssociationsWinTest, ExtensionTakenOverSinceIsLeftToItsOwner) {
  Write(".orvtaken", "", "Plain.Text");
  Array<FileAssociation> list;
  list.Add(Record(".orvtaken", "Orvanta.Note"));
  Array<UninstallAssociation> lines = Install(list);
  Write(".orvtaken", "", "Other.Doc");
  RemoveAssociations(lines, kProduct);
  EXPECT_EQ(Read(".orvtaken").text, "Other.Doc");
  EXPECT_FALSE(Read(".orvtaken", kBackup).exists);
  EXPECT_FALSE(KeyExists("Orvanta.Note"));
}

// "!X" with an extension that names a type: the verb is added to that
// type, nothing else changes, and the removal takes only the verb.
TEST_F(AssociationsWinTest, TakingTheExistingTypeAddsOnlyTheVerb) {
  Write(".orvplain", "", "Plain.Text");
  Write("Plain.Text", "", "Plain text");
  Write("Plain.Text\\shell\\open\\command", "", "viewer.exe \"%1\"");
  Array<FileAssociation> list;
  list.Add(Record(".orvplain", "!Orvanta.Note", "edit"));
  list[0].flags = 0;
  list[0].icon = "";
  Array<UninstallAssociation> lines = Install(list);
  ASSERT_EQ(lines.count(), 1);
  EXPECT_EQ(lines[0].type_name.view(), "Plain.Text");
  EXPECT_EQ(Read("Plain.Text").text, "Plain text");
  EXPECT_EQ(Read("Plain.Text\\shell\\edit\\command").text, "\"C:\\Notes\\notes.exe\" \"%1\"");
  EXPECT_FALSE(KeyExists("Orvanta.Note"));

  RemoveAssociations(lines, kProduct);
  EXPECT_FALSE(KeyExists("Plain.Text\\shell\\edit"));
  EXPECT_EQ(Read("Plain.Text\\shell\\open\\command").text, "viewer.exe \"%1\"");
  EXPECT_EQ(Read("Plain.Text").text, "Plain text");
  EXPECT_EQ(Read(".orvplain").text, "Plain.Text");
}

TEST_F(AssociationsWinTest, FailuresAndSkippedRecords) {
  Write(".orvempty", "Content Type", "x");  // a key without a default value
  Array<FileAssociation> list;
  list.Add(Record(".orvnone", ""));
  list.Add(Record(".orvempty", ""));
  list.Add(Record(".orvnote", "Orvanta.Note"));
  list[2].language = "Deutsch";
  list.Add(Record(".orvnote", "Orvanta.Note"));
  list[3].language = "english";  // the language's name, exactly
  EXPECT_TRUE(Install(list).empty());
  EXPECT_EQ(FailureText().str(),
            "Association failed/key inaccessible:  \".orvnone\".\r\n\r\n"
            "Association failed/no label:  \".orvempty\".\r\n\r\n");
  EXPECT_FALSE(KeyExists(".orvnote"));
}

// An extension whose key cannot be written (a name longer than the 255
// characters a key name may have) fails even though its type and command
// were written: nothing points at the type.
TEST_F(AssociationsWinTest, ExtensionThatCannotBeWrittenFails) {
  std::string extension = "." + std::string(300, 'x');
  Array<FileAssociation> list;
  list.Add(Record(extension.c_str(), "Orvanta.Note"));
  Array<UninstallAssociation> lines = Install(list);
  EXPECT_EQ(lines.count(), 1);  // the type key was written: removed with the product
  EXPECT_EQ(Read("Orvanta.Note\\shell\\open\\command").text, "\"C:\\Notes\\notes.exe\" \"%1\"");
  EXPECT_EQ(FailureText().str(), "Failed to associate file type:  \"" + extension + "\".\r\n\r\n");
  RemoveAssociations(lines, kProduct);
  EXPECT_FALSE(KeyExists("Orvanta.Note"));
}

}  // namespace
}  // namespace orv
