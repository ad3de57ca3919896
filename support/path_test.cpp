#include "support/path.h"

#include <gtest/gtest.h>

#include <string>

namespace orv {
namespace {

// The rules are shared by the narrow and the wide entry points; every ASCII
// row runs through both, so that a wrapper that drifts from the other shows.
wstring16 U(std::string_view s) { return ToWide(s); }
std::string N(const wstring16& s) { return ToNarrow(s); }

struct TextCase {
  const char* input;
  const char* expected;
};

TEST(PathText, LastSeparatorStopsAtFirstUnquotedSemicolon) {
  struct Case {
    const char* path;
    int expected;
  } cases[] = {
      {"C:\\dir\\file", 6},
      {"C:\\dir;x\\y", 2},          // text after the ";" is not searched
      {"\"C:\\a;b\"\\c", 8},        // a quoted ";" does not count
      {"C:file", 1},                // no backslash: the first colon
      {"a;b:c", -1},                // the colon stands after the ";"
      {"file", -1},
      {"", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindLastSeparator(std::string_view(c.path)), c.expected) << c.path;
    EXPECT_EQ(FindLastSeparator(wstring16_view(U(c.path))), c.expected) << c.path;
  }
}

TEST(PathText, DirectoryPart) {
  const TextCase cases[] = {
      {"C:\\a.exe", "C:\\"},        // the root keeps its backslash
      {"C:a.exe", "C:"},            // the colon stays
      {"C:\\dir\\sub\\a.exe", "C:\\dir\\sub"},
      {"\\\\server\\share", "\\\\server"},
      {"C:\\dir;x\\y", "C:\\"},
      {"C:\\dir\\", "C:\\dir"},
      {"a.exe", ""},
      {"", ""},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(DirectoryPart(std::string_view(c.input)).str(), c.expected) << c.input;
    EXPECT_EQ(N(DirectoryPart(wstring16_view(U(c.input)))), c.expected) << c.input;
  }
  // The UTF-8 marker stands before any separator and stays.
  EXPECT_EQ(DirectoryPart(std::string_view("|C:\\J\xC3\xB6rg\\a.exe")).str(), "|C:\\J\xC3\xB6rg");
}

TEST(PathText, FilePart) {
  const TextCase cases[] = {
      {"C:\\dir\\file.txt", "file.txt"},
      {"C:file.txt", "file.txt"},
      {"file.txt", "file.txt"},
      {"C:\\dir\\", ""},
      {"\\\\srv\\share", "share"},
      // Unlike the directory part, the name is taken after the very last
      // backslash, semicolons or not.
      {"C:\\a;b\\c", "c"},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(FilePart(std::string_view(c.input)).str(), c.expected) << c.input;
    EXPECT_EQ(N(FilePart(wstring16_view(U(c.input)))), c.expected) << c.input;
  }
  // A UTF-8 text keeps its marker on the name.
  EXPECT_EQ(FilePart(std::string_view("|C:\\dir\\f\xC3\xAFle")).str(), "|f\xC3\xAFle");
  EXPECT_EQ(FilePart(std::string_view("|f\xC3\xAFle")).str(), "|f\xC3\xAFle");
}

TEST(PathText, JoinPath) {
  struct Case {
    const char* first;
    const char* second;
    const char* expected;
  } cases[] = {
      {"C:\\a", "b", "C:\\a\\b"},
      {"C:\\a\\", "b", "C:\\a\\b"},
      {"C:\\", "b", "C:\\b"},
      {"C:", "b", "C:b"},             // no separator after a drive colon
      {"C:\\a\\", "\\b", "C:\\a\\b"}, // one backslash, not two
      {"C:\\a", "\\b", "C:\\a\\b"},
      {"", "b", "b"},                 // nothing to join to: not "\b" at the root
      {"C:\\a", "", "C:\\a\\"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JoinPath(std::string_view(c.first), std::string_view(c.second)).str(), c.expected)
        << c.first << " + " << c.second;
    EXPECT_EQ(N(JoinPath(wstring16_view(U(c.first)), wstring16_view(U(c.second)))), c.expected)
        << c.first << " + " << c.second;
  }
}

TEST(PathText, NarrowJoinReconcilesUtf8Markers) {
  // "C:\Jörg" as UTF-8 (marked) and as ANSI (Windows-1252, unmarked).
  const std::string utf8 = "|C:\\J\xC3\xB6rg";
  const std::string ansi = "C:\\J\xF6rg";
  EXPECT_EQ(JoinPath(utf8, "bin").str(), "|C:\\J\xC3\xB6rg\\bin");
  // One side marked: the other is converted from ANSI and the result marked.
  EXPECT_EQ(JoinPath(std::string_view("|x"), std::string_view(ansi)).str(), "|x\\C:\\J\xC3\xB6rg");
  EXPECT_EQ(JoinPath(std::string_view(ansi), std::string_view("|b\xC3\xA4r")).str(), "|C:\\J\xC3\xB6rg\\b\xC3\xA4r");
  // Both marked: one marker in front, none in the middle.
  EXPECT_EQ(JoinPath(std::string_view(utf8), std::string_view("|b\xC3\xA4r")).str(), "|C:\\J\xC3\xB6rg\\b\xC3\xA4r");
  // Neither marked: bytes are left as they are.
  EXPECT_EQ(JoinPath(std::string_view(ansi), std::string_view("x")).str(), "C:\\J\xF6rg\\x");
}

TEST(PathText, RemoveLastComponent) {
  const TextCase cases[] = {
      {"C:\\a\\b", "C:\\a\\"},
      {"C:\\a\\", nullptr},  // separator is the last character: unchanged
      {"abc", nullptr},      // no separator
      {"C:abc", "C:"},
  };
  for (const TextCase& c : cases) {
    String p(c.input);
    wstring16 w = U(c.input);
    bool changed = c.expected != nullptr;
    EXPECT_EQ(RemoveLastComponent(p), changed) << c.input;
    EXPECT_EQ(RemoveLastComponent(w), changed) << c.input;
    EXPECT_EQ(p.str(), changed ? c.expected : c.input) << c.input;
    EXPECT_EQ(N(w), changed ? c.expected : c.input) << c.input;
  }
}

TEST(PathText, GoUpOneLevelStopsAtTheRoot) {
  const TextCase cases[] = {
      {"C:\\a\\b", "C:\\a"},
      {"C:\\a\\b\\", "C:\\a"},
      {"C:\\a", "C:\\"},
      {"C:\\", nullptr},
      {"\\\\srv\\share\\x", "\\\\srv\\share"},
      {"\\\\srv\\share", "\\\\srv"},
      {"\\\\srv", nullptr},  // the server name is the limit
      {"\\a\\b", "\\a"},
      {"\\a", "\\"},
      {"\\", nullptr},
      {"a\\b", "a"},
      {"a", ""},
      {"", nullptr},
  };
  for (const TextCase& c : cases) {
    String p(c.input);
    wstring16 w = U(c.input);
    bool changed = c.expected != nullptr;
    EXPECT_EQ(GoUpOneLevel(p), changed) << c.input;
    EXPECT_EQ(GoUpOneLevel(w), changed) << c.input;
    EXPECT_EQ(p.str(), changed ? c.expected : c.input) << c.input;
    EXPECT_EQ(N(w), changed ? c.expected : c.input) << c.input;
  }
  String marked("|C:\\J\xC3\xB6rg\\x");
  EXPECT_TRUE(GoUpOneLevel(marked));
  EXPECT_EQ(marked.str(), "|C:\\J\xC3\xB6rg");
}

TEST(PathText, IsAbsolutePath) {
  struct Case {
    const char* path;
    bool absolute;
  } cases[] = {
      {"C:\\x", true}, {"  C:\\x", true}, {"\\\\srv\\s", true}, {"C:x", false},
      {"\\x", false},  {"x", false},      {"", false},          {"1:\\x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsAbsolutePath(std::string_view(c.path)), c.absolute) << c.path;
    EXPECT_EQ(IsAbsolutePath(wstring16_view(U(c.path))), c.absolute) << c.path;
  }
  EXPECT_TRUE(IsAbsolutePath(std::string_view(" |C:\\x")));
  EXPECT_FALSE(IsAbsolutePath(wstring16_view(u"|C:\\x")));  // the marker is narrow only
}

TEST(PathText, MakeAbsolute) {
  struct Case {
    const char* path;
    const char* base;
    const char* expected;  // null: unchanged, reported as no change
    bool waive = false;
  } cases[] = {
      {"..\\..\\x", "C:\\a\\b\\c", "C:\\a\\x"},
      {"\\x", "D:\\y", "D:\\x"},
      {"E:\\z", "C:\\a", nullptr},
      {"\\\\srv\\share\\f", "C:\\a", nullptr},
      {"x", "C:\\a", "C:\\a\\x"},
      {"x", "C:\\", "C:\\x"},
      {"sub\\x", "C:\\a\\", "C:\\a\\sub\\x"},
      {"D:foo", "C:\\a\\b", "D:\\a\\b\\foo"},   // drive-relative: the base's folder on that drive
      {"..\\..\\..\\x", "C:\\a", "C:\\x"},      // more levels than the base has
      {"..\\x", "\\\\srv\\share\\dir", "\\\\srv\\share\\x"},
      {"\\x", "\\\\srv\\share", nullptr},       // no drive to put in front
      {"x", "rel", nullptr},                    // the base is not absolute
      {"x", "rel\\", "rel\\x"},                 // ... unless it ends with "\"
      {"x", "rel", "rel\\x", true},             // ... or the check is waived
  };
  for (const auto& c : cases) {
    String p(c.path);
    wstring16 w = U(c.path);
    bool changed = c.expected != nullptr;
    EXPECT_EQ(MakeAbsolute(p, c.base, c.waive), changed) << c.path << " against " << c.base;
    EXPECT_EQ(MakeAbsolute(w, U(c.base), c.waive), changed) << c.path << " against " << c.base;
    EXPECT_EQ(p.str(), changed ? c.expected : c.path) << c.path << " against " << c.base;
    EXPECT_EQ(N(w), changed ? c.expected : c.path) << c.path << " against " << c.base;
  }
}

TEST(PathText, MakeAbsoluteKeepsNarrowTextWellFormed) {
  // An ANSI name against a UTF-8 base comes out as one marked UTF-8 text.
  String p("b\xE4r");
  EXPECT_TRUE(MakeAbsolute(p, "|C:\\J\xC3\xB6rg"));
  EXPECT_EQ(p.str(), "|C:\\J\xC3\xB6rg\\b\xC3\xA4r");
  // A marked path that is left alone keeps its own bytes.
  String q("|D:\\b\xC3\xA4r");
  EXPECT_FALSE(MakeAbsolute(q, "C:\\x"));
  EXPECT_EQ(q.str(), "|D:\\b\xC3\xA4r");
}

TEST(PathText, IsValidPath) {
  struct Case {
    const char* path;
    uint32_t options;
    bool valid;
  } cases[] = {
      {"C:\\a\\b", 0, true},
      {"C:\\a\\\\b", 0, false},         // a doubled backslash after the start
      {"C:\\\\a", 0, false},
      {"\\\\srv\\share\\a", 0, true},   // ... but a UNC start is fine
      {"C:\\a*b", 0, false},
      {"C:\\a*b", kPathCheckAllowStar, true},
      {"C:\\a?b", kPathCheckAllowStar, false},
      {"C:\\a?b", kPathCheckAllowWildcards, true},
      {"C:\\a*b", kPathCheckAllowWildcards, true},
      {"\"C:\\a b\"", 0, true},         // enclosing quotes are removed
      {"\"\"", 0, false},
      {"", 0, false},
      {"1:\\a", 0, false},              // a drive colon needs a letter
      {"C:\\a:b", 0, false},
      {"C:/a", 0, false},
      {"C:\\a|b", 0, false},
      {"C:\\a;b", 0, false},
      {"C:\\a<b", 0, false},
      {"C:\\a\"b", 0, false},
      {"relative\\name", 0, true},
      {" C:\\a ", 0, false},            // untrimmed, the colon is not second
      {" C:\\a ", kPathCheckTrim, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsValidPath(std::string_view(c.path), c.options), c.valid) << c.path;
    EXPECT_EQ(IsValidPath(wstring16_view(U(c.path)), c.options), c.valid) << c.path;
  }
  // The narrow UTF-8 marker is not an illegal "|".
  EXPECT_TRUE(IsValidPath(std::string_view("|C:\\J\xC3\xB6rg")));
}

TEST(PathText, IsValidFileName) {
  struct Case {
    const char* name;
    bool valid;
  } cases[] = {
      {"a.txt", true}, {".", false},   {"..", false},  {"...", true}, {"", false},
      {"a*b", false},  {"a?b", false}, {"a;b", false}, {"a/b", false}, {"a|b", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsValidFileName(std::string_view(c.name)), c.valid) << c.name;
    EXPECT_EQ(IsValidFileName(wstring16_view(U(c.name))), c.valid) << c.name;
  }
}

TEST(PathText, ReservedDeviceNames) {
  struct Case {
    const char* name;
    bool reserved;
  } cases[] = {
      {"nul", true},      {"NUL.ini", true},   {"con.txt", true},  {"Com1.log", true}, {"lpt9", true},
      {"aux .txt", true}, // blanks before the extension are ignored
      {"prn.a.b", true},  {"com10", false},    {"nul1", false},    {"null.txt", false},
      {"com", false},     {"my nul.txt", false}, {"", false},      {"lpt", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsReservedDeviceName(std::string_view(c.name)), c.reserved) << c.name;
    EXPECT_EQ(IsReservedDeviceName(wstring16_view(U(c.name))), c.reserved) << c.name;
  }
  EXPECT_TRUE(IsReservedDeviceName(wstring16_view(u"COM\u00B9.txt")));
}

TEST(PathText, DriveLetterAndTrailingBackslash) {
  EXPECT_EQ(PathDriveLetter(std::string_view("c:\\x")), u'C');
  EXPECT_EQ(PathDriveLetter(std::string_view("|d:\\x")), u'D');
  EXPECT_EQ(PathDriveLetter(wstring16_view(u"\\\\srv\\x")), 0);
  EXPECT_EQ(PathDriveLetter(wstring16_view(u"1:\\x")), 0);

  const TextCase cases[] = {
      {"D:\\", "D:\\"},         // a drive root keeps it
      {"C:\\a\\", "C:\\a"},
      {"C:\\a", "C:\\a"},
      {"\\\\s\\", "\\\\s"},
  };
  for (const TextCase& c : cases) {
    String p(c.input);
    wstring16 w = U(c.input);
    StripTrailingBackslash(p);
    StripTrailingBackslash(w);
    EXPECT_EQ(p.str(), c.expected) << c.input;
    EXPECT_EQ(N(w), c.expected) << c.input;
  }
  String marked_root("|D:\\");
  EXPECT_FALSE(StripTrailingBackslash(marked_root));
}

// Names and destinations of the setup archive's file records: what would
// leave the folder it is joined to, reach a stream or a device, or stand
// for an absolute path where a name is expected.
TEST(ArchiveNames, NamesAndDestinationsThatLeaveTheirFolderAreRefused) {
  struct Case {
    const char* text;
    bool as_name, as_destination;
  } const cases[] = {
      {"readme.txt", true, true},
      {"bin\\tool.exe", true, true},
      {"b/0@+", true, true},          // the hidden record's name
      {"|\xc3\xa4.txt", true, true},   // UTF-8 marked
      {"a..b.txt", true, true},
      {".\\x", true, true},
      {"%SystemDir%\\", true, true},
      {"C:\\Tools\\", false, true},
      {"\\\\server\\share\\", false, true},
      {"\\Tools\\", false, true},
      {"..\\x.dll", false, false},
      {"bin\\..\\..\\x.dll", false, false},
      {"bin/../x.dll", false, false},
      {"%InstallDir%\\..\\x\\", false, false},
      {"x.txt:stream", false, false},
      {"C:\\Tools\\x:ads\\", false, false},
      {"C:x.dll", false, false},
      {"con", false, false},
      {"bin\\NUL.txt", false, false},
      {"C:\\Tools\\com1\\", false, false},
      {"lpt9.log", false, false},
      {"a\tb", false, false},
      {"", false, true},  // no destination: the kind's folder
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsSafeArchiveName(c.text), c.as_name) << c.text;
    EXPECT_EQ(IsSafeArchiveDestination(c.text), c.as_destination) << c.text;
  }
}

TEST(PathText, ExtendedPathForLongAbsolutePaths) {
  // "{L}" stands for a run of components that takes the path past the limit.
  const std::string deep = std::string(60, 'a') + "\\" + std::string(60, 'b') + "\\" + std::string(60, 'c') +
                           "\\" + std::string(60, 'd') + "\\" + std::string(60, 'e') + "\\";
  auto fill = [&](std::string s) {
    size_t at = s.find("{L}");
    if (at != std::string::npos) s.replace(at, 3, deep);
    return s;
  };
  const TextCase cases[] = {
      {"C:\\short\\..\\x.txt", "C:\\short\\..\\x.txt"},  // under the limit: untouched
      {"rel\\{L}x.txt", "rel\\{L}x.txt"},                 // relative: the system's own rules
      {"C:\\{L}x.txt", "\\\\?\\C:\\{L}x.txt"},
      {"c:/{L}x.txt", "\\\\?\\c:\\{L}x.txt"},
      {"C:\\.\\{L}.\\sub\\..\\x.txt", "\\\\?\\C:\\{L}x.txt"},
      {"C:\\\\{L}\\\\x.txt", "\\\\?\\C:\\{L}x.txt"},
      {"C:\\..\\..\\{L}x.txt", "\\\\?\\C:\\{L}x.txt"},  // ".." never leaves the root
      {"C:\\{L}", "\\\\?\\C:\\{L}"},                    // a trailing "\" stays
      {"\\\\srv\\share\\{L}x.txt", "\\\\?\\UNC\\srv\\share\\{L}x.txt"},
      {"\\\\srv\\share\\..\\..\\{L}x.txt", "\\\\?\\UNC\\srv\\share\\{L}x.txt"},
      {"\\\\?\\C:\\{L}.\\x.txt", "\\\\?\\C:\\{L}.\\x.txt"},  // already extended: literal
      {"\\\\.\\pipe\\{L}x", "\\\\.\\pipe\\{L}x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(N(ExtendedPath(U(fill(c.input)))), fill(c.expected)) << c.input;
  }
  // Normalising that brings a long text under the limit gives the short form.
  std::string padded = "C:\\x" + std::string(300, '\\') + "y.txt";
  EXPECT_EQ(N(ExtendedPath(U(padded))), "C:\\x\\y.txt");
  // The limit itself: 259 characters stay, 260 are extended.
  std::string at_limit = "C:\\" + std::string(256, 'n');
  EXPECT_EQ(N(ExtendedPath(U(at_limit))), "C:\\" + std::string(256, 'n') );
  EXPECT_EQ(N(ExtendedPath(U(at_limit + "x"))), "\\\\?\\" + at_limit + "x");
  EXPECT_EQ(N(ExtendedPath(U("C:\\" + std::string(250, 'f')), kFolderPathLimit)),
            "\\\\?\\C:\\" + std::string(250, 'f'));
  // Non-ASCII components pass through as UTF-16 units.
  wstring16 wide = u"C:\\J\u00F6rg\u4E2D\\" + U(deep) + u"f.txt";
  EXPECT_EQ(ExtendedPath(wide), u"\\\\?\\" + wide);
}

TEST(PathText, OrdinaryPathUndoesTheExtendedForm) {
  const TextCase cases[] = {
      {"\\\\?\\C:\\a\\b.txt", "C:\\a\\b.txt"},
      {"\\\\?\\UNC\\srv\\share\\a", "\\\\srv\\share\\a"},
      {"C:\\a", "C:\\a"},
      {"\\\\srv\\share", "\\\\srv\\share"},
      {"\\\\?\\Volume{x}\\a", "\\\\?\\Volume{x}\\a"},  // no ordinary form
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(N(OrdinaryPath(U(c.input))), c.expected) << c.input;
  const std::string long_path = "C:\\" + std::string(400, 'q') + "\\r.txt";
  EXPECT_EQ(N(OrdinaryPath(ExtendedPath(U(long_path)))), long_path);
}

}  // namespace
}  // namespace orv
