/*
 * Turns a TOML product description into the Product structure that the packer builds an installer
 * from. LoadProductFile parses the text and hands the tree to a Loader, which wraps the tables it
 * reads in Sections; their getters check type and range and note which keys were taken, so that
 * leftover keys can be reported. Problems are collected in the Loader with their place, and the
 * Abandon exception only unwinds to the nearest getter or Unit, so one run reports as much as it
 * can. Order matters: the flags are read first, then the product settings, because the identity,
 * uninstall and file steps look at them. The load succeeds only when no problem was recorded;
 * warnings travel in the Product.
 */
#include "packer/product_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <toml++/toml.h>

#include "engine/batch.h"
#include "support/path.h"
#include "support/shell_link.h"

namespace orv {

namespace fs = std::filesystem;

namespace {

// Paths as UTF-8 text and back (the product file is UTF-8).
std::string Utf8Of(const fs::path& p) {
  // In C++20 u8string gives char8_t characters, a type of its own; the bytes are copied one by one
  // without any conversion.
  std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}
// The char8_t string tells the path constructor that the bytes are UTF-8; a plain std::string
// would be taken in the system's native encoding.
fs::path PathOf(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

// The quotes are added by hand because streaming a path would also escape its backslashes and
// quotes, and the message would show another name than the one on disk.
std::string Quoted(const fs::path& p) {
  std::string text = "\"";
  text += p.string();
  text += '"';
  return text;
}

// A file the product file names (a table, a picture, a text), whole; the
// reason in words when it cannot be read.
bool ReadWholeFile(const fs::path& path, std::string& bytes, std::string& reason) {
  // stat follows links, so a link is judged by the kind and size of the file it leads to.
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    reason = "cannot read " + Quoted(path) + ": " + std::strerror(errno);
    return false;
  }
  // Tested before the file is opened, so that a folder gets a reason of its own instead of
  // whatever the stream leaves in errno.
  if (S_ISDIR(st.st_mode)) {
    reason = "cannot read " + Quoted(path) + ": it is a folder";
    return false;
  }
  // The size is checked before anything is read into memory. A file of exactly the limit passes.
  if (st.st_size > kMaxFileContents) {
    reason = Quoted(path) + " is larger than 1 GiB";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  // Stream-buffer iterators copy raw bytes and skip no white space. Old contents of bytes are
  // replaced, and an empty file gives an empty string and success.
  if (in) bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (!in.is_open() || in.bad()) {
    reason = "cannot read " + Quoted(path) + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

// A build that knows its source tree takes the tables from there; otherwise the folder is looked
// for under the current directory. LoadProductFile uses this when the options name no folder.
fs::path DefaultMessagesDir() {
#ifdef ORV_SOURCE_DIR
  return fs::path(ORV_SOURCE_DIR) / "messages";
#else
  return fs::path("messages");
#endif
}

// ---------------------------------------------------------------------------
// Windows names.

std::string WindowsNameProblem(std::string_view name) {
  // Answers an empty string for a good name, else a phrase that callers put after a colon. The
  // first thing found wrong is the one reported.
  if (name.empty()) return "an empty name";
  if (name == "." || name == "..") return "\"" + std::string(name) + "\" is not a name";
  for (unsigned char c : name) {
    // The unsigned type keeps UTF-8 bytes from 0x80 up from looking negative and so below 32. This
    // test must also come before strchr, which would find a zero byte at the end of its own
    // string.
    if (c < 32) return "a control character";
    if (std::strchr("<>:\"/\\|?*", c)) return std::string("the character '") + char(c) + "'";
  }
  char last = name.back();
  // Windows drops a trailing dot or space when it creates a file, so the file would end up under
  // another name than the one recorded.
  if (last == '.' || last == ' ') return last == '.' ? "a trailing dot" : "a trailing space";
  // The device names are reserved in every folder and with any extension.
  std::string base(name.substr(0, name.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  // Only the part before the first dot counts, without trailing spaces and in lower case:
  // "NUL.tar.gz" becomes "nul" and "Con .txt" becomes "con", and both are refused.
  for (char& c : base) c = AsciiLower(c);
  static const char* kDevices[] = {"con", "prn", "aux", "nul"};
  for (const char* d : kDevices)
    if (base == d) return "the reserved device name \"" + std::string(name) + "\"";
  // Exactly four bytes: "com1" and "LPT9.txt" are caught, while "com10" has five and passes. The
  // superscript digits below take two bytes each in UTF-8, which is why that test asks for five.
  if (base.size() == 4 && (base.compare(0, 3, "com") == 0 || base.compare(0, 3, "lpt") == 0) &&
      base[3] >= '0' && base[3] <= '9')
    return "the reserved device name \"" + std::string(name) + "\"";
  // COM and LPT with a superscript digit (UTF-8 of U+00B9, U+00B2, U+00B3).
  if (base.size() == 5 && (base.compare(0, 3, "com") == 0 || base.compare(0, 3, "lpt") == 0) &&
      static_cast<unsigned char>(base[3]) == 0xC2 &&
      (static_cast<unsigned char>(base[4]) == 0xB9 || static_cast<unsigned char>(base[4]) == 0xB2 ||
       static_cast<unsigned char>(base[4]) == 0xB3))
    return "the reserved device name \"" + std::string(name) + "\"";
  return std::string();
}

// ---------------------------------------------------------------------------
// The reader over the TOML tree.

namespace {

// Raised inside the loader after a problem was recorded: the table entry or
// the key being read is given up, the rest of the file is still read, so
// that one run reports every problem.
struct Abandon {};

struct Place {
  int line = 0;    // 0: the problem has no place in the file
  int column = 0;
};

// A problem of the product file, to be reported in file order.
struct Problem {
  Place at;
  std::string text;
};

// At most this many problems (and as many warnings) are listed; the rest
// are counted.
constexpr size_t kMaxProblemsShown = 20;

Place PlaceOf(const toml::node& node) {
  const toml::source_region& s = node.source();
  return {static_cast<int>(s.begin.line), static_cast<int>(s.begin.column)};
}

// Section holds a Loader and Loader's methods take Sections, so one has to be declared ahead. The
// other three appear in Loader's method declarations and are defined further down, with the code
// for files.
class Loader;
struct FilesEntry;
struct FoundFile;
class InstalledNames;

// A TOML table being read: every key must be taken by a getter, so that a
// misspelt key is reported instead of silently ignored.
class Section {
 public:
  // Keeps references to the loader and the table, so both must outlive the Section. The path is
  // the dotted prefix for messages and is empty for the root.
  Section(Loader& loader, const toml::table& table, std::string path)
      : loader_(loader), table_(table), path_(std::move(path)) {}

  const std::string& path() const { return path_; }
  const toml::table& table() const { return table_; }
  // Records the problem and gives up what is being read (Abandon).
  [[noreturn]] void Fail(const toml::node& at, const std::string& what) const;
  // For a problem of the table as a whole, where no single key is to blame; the message gets the
  // table's position.
  [[noreturn]] void FailHere(const std::string& what) const { Fail(table_, what); }
  // Records the problem and goes on.
  void Report(const toml::node& at, const std::string& what) const;
  // A required key: when it is not there (ok false), reports what, unless
  // its value was already reported as wrong. Answers ok.
  bool Require(std::string_view key, bool ok, const std::string& what) const;

  // Marks the key as taken even when it is absent, which does no harm: Done only goes through keys
  // that are there. Answers null for an absent key.
  const toml::node* Node(std::string_view key) {
    used_.insert(std::string(key));
    return table_.get(key);
  }
  // Does not mark the key as taken. Code that only asks with Has must still read the key through a
  // getter, or Done reports it as unknown.
  bool Has(std::string_view key) const { return table_.contains(key); }

  // Typed getters: false when the key is absent; a wrong type is an error.
  bool String8(std::string_view key, std::string& out);
  // Both bounds are included.
  bool Int(std::string_view key, int64_t& out, int64_t lo, int64_t hi);
  template <class T>
  bool IntAs(std::string_view key, T& out, int64_t lo, int64_t hi) {
    // A local value shields the caller's: out changes only when the number is in range, so a
    // default set earlier survives an absent or wrong key. The cast checks nothing, so the caller
    // must choose lo and hi to fit T.
    int64_t v;
    if (!Int(key, v, lo, hi)) return false;
    out = static_cast<T>(v);
    return true;
  }
  bool Bool(std::string_view key, bool& out);
  bool Double(std::string_view key, double& out);
  // Narrow ANSI text (Windows-1252), UTF-8 text, UTF-16 text.
  bool Ansi(std::string_view key, String& out);
  bool Utf8(std::string_view key, String& out);
  bool Wide(std::string_view key, String& out);
  bool Color(std::string_view key, uint32_t& out);
  bool FileBytes(std::string_view key, String& out);
  bool Date(std::string_view key, DateTime& out);
  // One of the names, or a number in lo..hi.
  bool Choice(std::string_view key, std::initializer_list<std::pair<const char*, int64_t>> names, int64_t& out,
              int64_t lo, int64_t hi);
  // Null stands for both an absent key and a value of the wrong type; only the second has been
  // reported by then.
  const toml::table* SubTable(std::string_view key);
  const toml::array* Array(std::string_view key);
  // Every element must be a table.
  std::vector<const toml::table*> Tables(std::string_view key);

  // Reports every key that no getter took.
  void Done() const;

  // In the section "product.finish" the key "application" gives "product.finish.application"; in
  // the root the key stands alone.
  std::string Key(std::string_view key) const { return path_.empty() ? std::string(key) : path_ + "." + std::string(key); }
  Loader& loader() const { return loader_; }

 private:
  // Runs a getter: a problem it meets is recorded, and the key then counts
  // as not given (the getter answers false), so reading goes on.
  template <class F>
  auto Try(std::string_view key, F get) -> decltype(get()) {
    // Getters nest: Ansi runs String8 inside its own Try. The inner one catches the problem and
    // answers false, and the outer one then returns false as for an absent key, so one mistake
    // gives one message.
    try {
      return get();
    } catch (const Abandon&) {
      // Remembered for Require, which would otherwise report a key with a wrong value a second
      // time as missing.
      failed_.insert(std::string(key));
      // The empty value of the getter's own type: false, a null pointer or an empty list.
      return decltype(get())();
    }
  }

  Loader& loader_;
  const toml::table& table_;
  std::string path_;
  // Every key a getter asked for, whether it was there or not; Done reports the table's keys that
  // are not in it.
  std::set<std::string> used_;
  mutable std::set<std::string> failed_;
};

// Holds the state of one load: the product file's path and folder, the options, and the problems,
// warnings and input files collected on the way. LoadProductFile makes a new one for each call, so
// nothing carries over.
class Loader {
 public:
  Loader(const fs::path& file, const ProductLoadOptions& options) : file_(file), options_(options) {
    // Relative paths count from the folder of the product file, not from the current directory.
    // For a bare file name the parent is empty, and the two are then the same.
    base_ = file.parent_path();
  }

  // The problem is recorded before the throw, so the handlers need no details and Abandon carries
  // none.
  [[noreturn]] void Fail(Place at, const std::string& what) const {
    Report(at, what);
    throw Abandon{};
  }
  // A single recorded problem makes LoadProductFile fail, even when reading goes on to the end.
  void Report(Place at, const std::string& what) const { problems_.push_back({at, what}); }
  // Warnings are kept apart from the problems and do not fail the load; Load puts them into the
  // Product.
  void Warn(Place at, const std::string& what) const { warnings_.push_back({at, "warning: " + what}); }
  // Runs one unit of the file (a table, an entry of a list): a problem that
  // gives it up does not stop the others.
  template <class F>
  void Unit(F read) {
    // Only Abandon stops here; other exceptions pass on to LoadProductFile. What the unit had
    // already stored in the Product stays there, which does not matter since the recorded problem
    // fails the load.
    try {
      read();
    } catch (const Abandon&) {
    }
  }

  // An absolute path in the product file replaces the base folder, as the path operator / works.
  fs::path Resolve(const std::string& relative) const { return base_ / PathOf(relative); }
  const fs::path& file() const { return file_; }
  const ProductLoadOptions& options() const { return options_; }
  // A file the product is made from, besides its own files.
  void AddInput(const fs::path& path) const { inputs_.push_back(path); }

  void Load(const toml::table& root, Product& out);
  // The problems and warnings as lines, in file order.
  const std::vector<Problem>& problems() const { return problems_; }
  // Takes the list by value because it sorts it; the recorded order stays as it was.
  std::vector<std::string> Lines(std::vector<Problem> list, size_t limit, const char* noun = "problem") const;

 private:
  void LoadProduct(Section& s, Product& p);
  void LoadFlags(Section& root, Product& p);
  void LoadBackground(Section& s, ScriptSettings& v);
  void LoadPages(Section& s, Product& p);
  void LoadShortcuts(Section& s, Product& p);
  void LoadUninstall(Section& s, Product& p);
  void LoadLists(Section& root, Product& p);
  void LoadLanguages(Section& root, Product& p);
  void LoadFiles(Section& root, Product& p);
  FilesEntry ReadFilesEntry(Section& e, const toml::table& t);
  std::vector<FoundFile> FindSources(const FilesEntry& f);
  void AddFile(const FilesEntry& f, const std::string& prefix, const FoundFile& file, InstalledNames& names,
               const std::string& install_folder, Product& p);
  void LoadArchive(Section& s, Product& p);
  void LoadIdentity(Section& root, const toml::table& product, Product& p);
  void LoadSign(Section& root, Product& p);

  fs::path file_;
  fs::path base_;
  ProductLoadOptions options_;
  // These lists are mutable so that const code can add to them: Section's Report and Fail are
  // const, and SourceWalk holds the loader by const reference.
  mutable std::vector<Problem> problems_;
  mutable std::vector<Problem> warnings_;
  mutable std::vector<fs::path> inputs_;
};

void Section::Fail(const toml::node& at, const std::string& what) const { loader_.Fail(PlaceOf(at), what); }
void Section::Report(const toml::node& at, const std::string& what) const { loader_.Report(PlaceOf(at), what); }

bool Section::Require(std::string_view key, bool ok, const std::string& what) const {
  // For "name = 5" the getter has already complained about the type, so nothing is added here. For
  // a missing name, or an empty one where the caller also tests for that, the message is recorded
  // at the table's position.
  if (!ok && !failed_.count(std::string(key))) Report(table_, what);
  return ok;
}

std::vector<std::string> Loader::Lines(std::vector<Problem> list, size_t limit, const char* noun) const {
  // A stable sort, so that several problems at one place stay in the order they were found.
  std::stable_sort(list.begin(), list.end(), [](const Problem& a, const Problem& b) {
    return a.at.line != b.at.line ? a.at.line < b.at.line : a.at.column < b.at.column;
  });
  std::vector<std::string> lines;
  for (const Problem& p : list) {
    if (lines.size() == limit) break;
    std::ostringstream s;
    if (p.at.line > 0) s << file_.string() << ":" << p.at.line << ":" << p.at.column << ": ";
    s << p.text;
    lines.push_back(s.str());
  }
  // With 23 problems and a limit of 20, 20 lines are followed by one that says "3 more problems
  // not shown".
  if (list.size() > limit) {
    size_t more = list.size() - limit;
    lines.push_back(file_.string() + ": " + std::to_string(more) + " more " + noun + (more > 1 ? "s" : "") +
                    " not shown");
  }
  return lines;
}

// The type in words with its article, to follow "found" in a message. The default branch takes the
// types that have no words of their own.
std::string TypeName(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::table: return "a table";
    case toml::node_type::array: return "an array";
    case toml::node_type::string: return "a string";
    case toml::node_type::integer: return "an integer";
    case toml::node_type::floating_point: return "a number";
    case toml::node_type::boolean: return "a boolean";
    case toml::node_type::date: return "a date";
    case toml::node_type::time: return "a time";
    case toml::node_type::date_time: return "a date-time";
    default: return "a value";
  }
}

// The base of the text getters. out may already hold a text that is then refused for its zero
// character, so callers go by the answer; the recorded problem fails the load in any case.
bool Section::String8(std::string_view key, std::string& out) {
  return Try(key, [&]() -> bool {
    const toml::node* n = Node(key);
    if (!n) return false;
    if (!n->is_string()) Fail(*n, Key(key) + ": expected a string, found " + TypeName(*n));
    out = *n->value<std::string>();
    // A zero character would end the text early in the script and move every
    // field after it.
    if (out.find('\0') != std::string::npos) Fail(*n, Key(key) + ": a text cannot contain a zero character");
    return true;
  });
}

bool Section::Int(std::string_view key, int64_t& out, int64_t lo, int64_t hi) {
  return Try(key, [&]() -> bool {
    const toml::node* n = Node(key);
    if (!n) return false;
    if (!n->is_integer()) Fail(*n, Key(key) + ": expected an integer, found " + TypeName(*n));
    out = *n->value<int64_t>();
    // The test comes after the assignment, so out can hold a number that is out of range when the
    // answer is false; IntAs keeps that from its callers.
    if (out < lo || out > hi)
      Fail(*n, Key(key) + ": " + std::to_string(out) + " is out of range (" + std::to_string(lo) + " to " +
                   std::to_string(hi) + ")");
    return true;
  });
}

bool Section::Bool(std::string_view key, bool& out) {
  return Try(key, [&]() -> bool {
    const toml::node* n = Node(key);
    if (!n) return false;
    if (!n->is_boolean()) Fail(*n, Key(key) + ": expected true or false, found " + TypeName(*n));
    out = *n->value<bool>();
    return true;
  });
}

bool Section::Double(std::string_view key, double& out) {
  return Try(key, [&]() -> bool {
    const toml::node* n = Node(key);
    if (!n) return false;
    // Whole numbers are taken too, so that a size can be written as 2 as well as 2.0.
    if (n->is_integer()) out = static_cast<double>(*n->value<int64_t>());
    else if (n->is_floating_point()) out = *n->value<double>();
    else Fail(*n, Key(key) + ": expected a number, found " + TypeName(*n));
    return true;
  });
}

// The engine reads these texts in the ANSI code page; the packer writes
// Windows-1252, the code page of the systems the default tables are for.
bool Section::Ansi(std::string_view key, String& out) {
  // Tests by a round trip: the text goes to Windows-1252 and back and must come out the same.
  // "Café" does, since é has a code there; a Greek capital omega has none, comes back as something
  // else and is refused.
  return Try(key, [&]() -> bool {
    std::string utf8;
    if (!String8(key, utf8)) return false;
    wstring16 wide = Utf8ToUtf16(utf8);
    String narrow;
    narrow.AssignWideToNarrow(wide, 1252, true);
    String back;
    back.AssignNarrowToWide(narrow.view(), 1252);
    if (back.wview() != wstring16_view(wide))
      Fail(*table_.get(key), Key(key) + ": \"" + utf8 +
                                 "\" has characters that the ANSI code page (Windows-1252) cannot hold");
    // Assigned only after the round trip, so a refused text leaves the caller's default in place.
    out = std::move(narrow);
    return true;
  });
}

bool Section::Utf8(std::string_view key, String& out) {
  return Try(key, [&]() -> bool {
    std::string utf8;
    if (!String8(key, utf8)) return false;
    out = String(utf8);
    return true;
  });
}

bool Section::Wide(std::string_view key, String& out) {
  return Try(key, [&]() -> bool {
    std::string utf8;
    if (!String8(key, utf8)) return false;
    // Stored as UTF-16 and therefore without the round trip of Ansi: these texts may hold
    // characters outside Windows-1252.
    out = String::FromWide(Utf8ToUtf16(utf8));
    return true;
  });
}

// "#RRGGBB" as on the web, or the stored 0x00BBGGRR number.
bool Section::Color(std::string_view key, uint32_t& out) {
  return Try(key, [&]() -> bool {
    const toml::node* n = Node(key);
    if (!n) return false;
    // A number is taken as stored, so its lowest byte is red, while in the text form red comes
    // first.
    if (n->is_integer()) {
      int64_t v = *n->value<int64_t>();
      if (v < 0 || v > 0xFFFFFF) Fail(*n, Key(key) + ": a colour number is 0x00BBGGRR (0 to 0xFFFFFF)");
      out = static_cast<uint32_t>(v);
      return true;
    }
    if (!n->is_string()) Fail(*n, Key(key) + ": expected \"#RRGGBB\" or a number, found " + TypeName(*n));
    std::string t = *n->value<std::string>();
    // Exactly "#" and six hexadecimal digits. With that certain, stoul below has valid input and
    // cannot throw.
    if (t.size() != 7 || t[0] != '#' || t.find_first_not_of("0123456789abcdefABCDEF", 1) != std::string::npos)
      Fail(*n, Key(key) + ": \"" + t + "\" is not a colour of the form \"#RRGGBB\"");
    uint32_t rgb = static_cast<uint32_t>(std::stoul(t.substr(1), nullptr, 16));
    // Swaps red and blue and leaves green: "#F7FEFF" is read as 0xF7FEFF and becomes 0x00FFFEF7.
    out = ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16);
    return true;
  });
}

// The key holds a path, and out gets the contents of that file. A file that cannot be read is
// blamed on the key's value, and only a file that was read is added to the inputs.
bool Section::FileBytes(std::string_view key, String& out) {
  return Try(key, [&]() -> bool {
    std::string relative;
    if (!String8(key, relative)) return false;
    fs::path path = loader_.Resolve(relative);
    std::string bytes, reason;
    if (!ReadWholeFile(path, bytes, reason)) Fail(*table_.get(key), Key(key) + ": " + reason);
    loader_.AddInput(path);
    out = String::FromBytes(bytes.data(), bytes.size());
    return true;
  });
}

bool Section::Date(std::string_view key, DateTime& out) {
  return Try(key, [&]() -> bool {
    const toml::node* n = Node(key);
    if (!n) return false;
    // Cleared before anything is looked at. For "none" the cleared date is the result and the
    // answer is still true, because the key was given.
    out = DateTime();
    if (n->is_string() && *n->value<std::string>() == "none") return true;
    if (n->is_date()) {
      // A day is midnight UTC of that day: a file date always has a time
      // (a negative hour would leave the installed file with the time of
      // the installation).
      toml::date d = *n->value<toml::date>();
      out.year = d.year;
      out.month = d.month;
      out.day = d.day;
      out.hour = out.minute = out.second = 0;
      return true;
    }
    if (n->is_date_time()) {
      toml::date_time dt = *n->value<toml::date_time>();
      // A missing offset counts as UTC and so does Z; 1999-12-31T23:59:00+01:00 is refused rather
      // than converted.
      if (dt.offset && dt.offset->minutes != 0)
        Fail(*n, Key(key) + ": give the date in UTC (with Z or no offset); file dates have no time zone");
      out.year = dt.date.year;
      out.month = dt.date.month;
      out.day = dt.date.day;
      out.hour = dt.time.hour;
      out.minute = dt.time.minute;
      out.second = dt.time.second;
      return true;
    }
    Fail(*n, Key(key) + ": expected a date (1999-12-31), a date-time (1999-12-31T23:59:00) or \"none\", found " +
                 TypeName(*n));
  });
}

// The bounds apply to a number only; a name gives its value as listed. The range is often wider
// than the names, so that a value without a name can still be written as a number.
bool Section::Choice(std::string_view key, std::initializer_list<std::pair<const char*, int64_t>> names,
                     int64_t& out, int64_t lo, int64_t hi) {
  return Try(key, [&]() -> bool {
    const toml::node* n = Node(key);
    if (!n) return false;
    if (n->is_integer()) {
      // Int asks for the key again through Node, which puts it back among the used ones, and
      // checks the range with its own message.
      used_.erase(std::string(key));
      return Int(key, out, lo, hi);
    }
    std::string list;
    // Builds the list of names, such as "normal", "minimized", "maximized" in quotes, for both
    // messages below.
    for (auto& [name, value] : names) list += (list.empty() ? "\"" : ", \"") + std::string(name) + "\"";
    if (!n->is_string()) Fail(*n, Key(key) + ": expected one of " + list + " or a number, found " + TypeName(*n));
    std::string t = *n->value<std::string>();
    for (auto& [name, value] : names)
      if (t == name) {
        out = value;
        return true;
      }
    Fail(*n, Key(key) + ": \"" + t + "\" is not one of " + list);
  });
}

const toml::table* Section::SubTable(std::string_view key) {
  return Try(key, [&]() -> const toml::table* {
    const toml::node* n = Node(key);
    if (!n) return nullptr;
    if (!n->is_table()) Fail(*n, Key(key) + ": expected a table, found " + TypeName(*n));
    return n->as_table();
  });
}

const toml::array* Section::Array(std::string_view key) {
  return Try(key, [&]() -> const toml::array* {
    const toml::node* n = Node(key);
    if (!n) return nullptr;
    if (!n->is_array()) Fail(*n, Key(key) + ": expected an array, found " + TypeName(*n));
    return n->as_array();
  });
}

std::vector<const toml::table*> Section::Tables(std::string_view key) {
  return Try(key, [&]() -> std::vector<const toml::table*> {
    std::vector<const toml::table*> out;
    const toml::array* a = Array(key);
    if (!a) return out;
    for (const toml::node& e : *a) {
      // One entry that is not a table gives up the whole list: the caller gets an empty one, and
      // the recorded problem fails the load.
      if (!e.is_table()) Fail(e, Key(key) + ": every entry must be a table ([[" + Key(key) + "]])");
      out.push_back(e.as_table());
    }
    return out;
  });
}

// Must come after the last getter of the table. A table given up halfway does not get here, so the
// keys it had not yet reached are not reported as unknown.
void Section::Done() const {
  for (auto&& [k, v] : table_) {
    if (used_.count(std::string(k.str()))) continue;
    // The key's own position is preferred, since the key is what was misspelt; the value's
    // position stands in when the key has none.
    Place p = k.source().begin.line ? Place{static_cast<int>(k.source().begin.line),
                                            static_cast<int>(k.source().begin.column)}
                                    : PlaceOf(v);
    loader_.Report(p, "unknown key \"" + Key(k.str()) + "\"");
  }
}

// ---------------------------------------------------------------------------
// The registry text and the firewall text: line-oriented texts of their own
// syntax (docs/product-file.md). Their line breaks are stored as CR LF, and
// every line is checked here: the installer reports a bad registry record
// as a failure, and stops as corrupt at a bad firewall line.

// Every line break as CR LF (a lone LF or CR, or LF CR, becomes CR LF).
String WithCrLf(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      char other = c == '\r' ? '\n' : '\r';
      // Takes the second half of a break only when it is the other character: LF CR is one break,
      // while LF LF stays two and keeps the empty line between them.
      if (i + 1 < text.size() && text[i + 1] == other) ++i;
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return String(out);
}

// The lines of a CR LF text; a break at the end ends the last line.
std::vector<std::string> TextLines(std::string_view text) {
  // "a", a break and "b" give two lines, and a further break at the end adds none. Two breaks in a
  // row give an empty line, so line numbers agree with the text, and an empty text has no lines.
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(start, end - start));
    // Without a last break this goes past the end of the text, which ends the loop.
    start = end + 2;
  }
  return lines;
}

std::string Trimmed(std::string_view s) {
  size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
  // A text of blanks only has no first character to keep and gives an empty string.
  return a == std::string_view::npos ? std::string() : std::string(s.substr(a, b - a + 1));
}

// A registry record's fields: split at commas; white space around a field
// is removed; a field in double quotes may hold commas, and a doubled quote
// inside stands for one; a line that ends with a comma has an empty last
// field.
std::vector<std::string> RegistryFields(std::string_view line) {
  // The line \HKLM\Soft, "a,""b""", 1, gives four fields: \HKLM\Soft, then a,"b", then 1, then an
  // empty one after the last comma.
  std::vector<std::string> fields;
  size_t i = 0;
  for (;;) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::string field;
    // Inside quotes a comma is ordinary text, and blanks are kept because the field is not
    // trimmed. Without a closing quote the field runs to the end of the line.
    if (i < line.size() && line[i] == '"') {
      for (++i; i < line.size(); ++i) {
        if (line[i] == '"' && i + 1 < line.size() && line[i + 1] == '"') field += line[++i];
        else if (line[i] == '"') break;
        else field += line[i];
      }
      if (i < line.size()) ++i;  // the closing quote
      // Goes on at the next comma; what stands between the closing quote and that comma is not
      // part of the field.
      size_t comma = line.find(',', i);
      i = comma == std::string_view::npos ? line.size() : comma;
    } else {
      size_t comma = line.find(',', i);
      size_t end = comma == std::string_view::npos ? line.size() : comma;
      field = Trimmed(line.substr(i, end - i));
      i = end;
    }
    fields.push_back(field);
    if (i >= line.size()) break;
    ++i;  // the comma; a comma at the end gives an empty last field
  }
  return fields;
}

// A key path of the registry text: a root prefix, or the all-users prefix
// (upper case only).
bool IsRegistryKeyPath(const std::string& path) {
  // rfind with position 0 is a test for a prefix. This one compares exactly, while the roots below
  // are compared without regard to case.
  if (path.rfind("\\HKAU\\", 0) == 0) return true;
  static const char* kRoots[] = {"\\HKLM\\", "\\HKCU\\", "\\HKCR\\", "\\HKU\\", "\\HKCC\\", "\\HKDD\\"};
  for (const char* root : kRoots) {
    size_t n = std::strlen(root);
    if (path.size() > n && std::equal(root, root + n, path.begin(),
                                      [](char a, char b) { return AsciiLower(a) == AsciiLower(b); }))
      return true;
  }
  return false;
}

// Called only after the getter has delivered the text, so the node looked up below exists. Bad
// lines are reported and passed over, so one run names them all, at the position of the whole text
// with the line number in the message.
void CheckRegistryText(Section& s, String& text) {
  text = WithCrLf(text.view());
  const toml::node& at = *s.table().get("registry_text");
  std::vector<std::string> lines = TextLines(text.view());
  for (size_t i = 0; i < lines.size(); ++i) {
    // Blank lines are allowed in this text, but they count, so the reported numbers match the
    // text.
    if (Trimmed(lines[i]).empty()) continue;
    std::string where = "product.registry_text: line " + std::to_string(i + 1) + " (\"" + lines[i] + "\")";
    std::vector<std::string> fields = RegistryFields(lines[i]);
    if (fields.size() != 1 && fields.size() != 6) {
      s.Report(at, where + " has " + std::to_string(fields.size()) +
                       " fields; a record is a key (one field) or a value (six: key, name, type, data, "
                       "skip at install, keep at uninstall)");
      continue;
    }
    // A record of one field is a key and is taken as the trimmed line itself, not as the parsed
    // field. Quotes around it therefore stay and make the check below refuse it.
    std::string key = fields.size() == 1 ? Trimmed(lines[i]) : fields[0];
    if (!IsRegistryKeyPath(key)) {
      s.Report(at, where + ": the key \"" + key +
                       "\" does not begin with \\HKLM\\, \\HKCU\\, \\HKCR\\, \\HKU\\, \\HKCC\\, \\HKDD\\ or \\HKAU\\");
      continue;
    }
    // Digits are all that is asked for here; the number is not compared with the types the message
    // lists.
    if (fields.size() == 6 && (fields[2].empty() || fields[2].find_first_not_of("0123456789") != std::string::npos))
      s.Report(at, where + ": the type \"" + fields[2] +
                       "\" is not a number (1 text, 2 expandable text, 3 binary, 4 number, 7 list, 11 64-bit number)");
  }
}

void CheckFirewallText(Section& s, String& text) {
  text = WithCrLf(text.view());
  const toml::node& at = *s.table().get("firewall_text");
  std::vector<std::string> lines = TextLines(text.view());
  for (size_t i = 0; i < lines.size(); ++i) {
    // Fields are counted by the semicolons, so an empty field counts: "a;b;;1" has four. An empty
    // line counts as one field and is refused, unlike in the registry text.
    size_t fields = 1 + static_cast<size_t>(std::count(lines[i].begin(), lines[i].end(), ';'));
    if (fields == 4) continue;
    s.Report(at, "product.firewall_text: line " + std::to_string(i + 1) + " (\"" + lines[i] + "\") has " +
                     (lines[i].empty() ? std::string("nothing") : std::to_string(fields) + " fields") +
                     "; every line is target;name;protocols;keep (an empty line too would make the installer "
                     "stop as damaged)");
  }
}

// ---------------------------------------------------------------------------
// Sections.

void Loader::LoadProduct(Section& s, Product& p) {
  ScriptSettings& v = p.settings;
  // The getter and the test for an empty text form one condition, so that a missing name and name
  // = "" give the same message.
  s.Require("name", s.Ansi("name", v.product_name) && !v.product_name.empty(), "[product] needs a name");
  s.Ansi("version", v.product_version);
  s.Ansi("publisher", v.publisher);
  s.Ansi("description", v.description);
  s.Ansi("key", v.product_key_name);
  s.Ansi("uninstall_key", v.uninstall_key_name);
  {
    // With uninstall support the installer refuses such a key name (it
    // stands quoted in the uninstall command and names one key): say so
    // here.
    const bool own = v.uninstall_key_name.view().find_first_not_of(" \t") != std::string_view::npos;
    // The uninstall key that will be used: the one given, or the product name when that one is
    // absent or blank. The message names whichever of the two keys the text came from.
    std::string_view key = own ? v.uninstall_key_name.view() : v.product_name.view();
    const toml::node* at = s.table().get(own ? "uninstall_key" : "name");
    // The flag can be tested because Load reads the flags before this table. Without uninstall
    // support the name may hold these characters.
    if (at && v.flag(Pf::kUninstallSupport) && key.find_first_of("\"\\") != std::string_view::npos) {
      s.Report(*at, std::string(own ? "product.uninstall_key" : "product.name (the uninstall key name)") + " \"" +
                        std::string(key) + "\" holds a double quote or a backslash, which an uninstall key name may not");
    }
  }
  s.Ansi("install_dir", v.default_install_dir);
  s.Ansi("start_menu_group", v.start_menu_group);
  s.Ansi("previous_folder_value", v.previous_folder_value);
  if (s.Ansi("registry_text", v.registry_text)) CheckRegistryText(s, v.registry_text);
  if (s.Ansi("firewall_text", v.firewall_text)) CheckFirewallText(s, v.firewall_text);
  s.Ansi("password", v.password);
  s.Ansi("warning_version", v.warning_version);
  s.Ansi("min_inplace_version", v.min_inplace_version);
  // Shared by the choices below and set only when Choice answers true, so it is read only then.
  int64_t n;
  if (s.Choice("bitness", {{"any", 0}, {"64-bit", kBitness64}, {"32-bit", kBitness32}}, n, 0, 255))
    v.bitness = static_cast<uint8_t>(n);
  if (s.Choice("administrator", {{"no", 0}, {"required", 1}, {"recommended", 2}}, n, 0, 255))
    v.administrator = static_cast<uint8_t>(n);
  if (s.Choice("automatic", {{"command-line", 0}, {"on", kAutomaticOn}, {"off", kAutomaticOff}}, n, 0, 255))
    v.automatic_byte = static_cast<uint8_t>(n);
  if (s.Choice("data_source", {{"memory", 0}, {"file", 1}}, n, 0, 255)) v.data_source = static_cast<uint8_t>(n);
  s.IntAs("excluded_systems", v.excluded_systems, 0, 0xFFFFFFFFll);
  s.IntAs("extra_disk_space", v.extra_disk_space, 0, INT64_MAX);
  s.FileBytes("icon", v.product_icon);
  if (const toml::table* m = s.SubTable("master")) {
    Section master(*this, *m, s.Key("master"));
    master.Ansi("key", v.master_key_name);
    master.Ansi("name", v.master_display_name);
    master.Done();
    // The table's presence alone sets the bit, even when it is empty. As the flags have been read
    // before, this also wins over a flag switched off there.
    v.product_flags |= Mask(Pf::kNeedsMasterProduct);
  }
  if (const toml::table* f = s.SubTable("finish")) {
    Section finish(*this, *f, s.Key("finish"));
    finish.Ansi("first_document", v.first_document);
    finish.Ansi("application", v.application_command);
    finish.Ansi("second_document", v.second_document);
    finish.Done();
  }
  if (const toml::table* sh = s.SubTable("shared")) {
    Section shared(*this, *sh, s.Key("shared"));
    if (shared.Choice("base", {{"common-files", 0}, {"app-data", 1}}, n, 0, 255))
      v.shared_folder_base = static_cast<uint8_t>(n);
    shared.Ansi("folder", v.shared_folder);
    shared.Ansi("portable_folder", v.portable_shared_folder);
    shared.Done();
  }
  if (const toml::table* b = s.SubTable("batches")) {
    Section batches(*this, *b, s.Key("batches"));
    batches.Ansi("pre_install", v.pre_install_batch);
    batches.Ansi("post_install", v.post_install_batch);
    batches.Ansi("exit", v.exit_batch);
    batches.Ansi("upgrade", v.upgrade_batch);
    batches.Ansi("reinstall", v.reinstall_batch);
    batches.Done();
  }
  if (const toml::table* w = s.SubTable("notify")) {
    Section notify(*this, *w, s.Key("notify"));
    notify.Ansi("install", v.notify_install_url);
    notify.Ansi("upgrade", v.notify_upgrade_url);
    notify.Ansi("downgrade", v.notify_downgrade_url);
    notify.Ansi("reinstall", v.notify_reinstall_url);
    notify.Done();
  }
}

// Every bit of a word by its key (archive/option_bits.h): a bit without a
// meaning is still reachable as "reserved_N".
void Loader::LoadFlags(Section& root, Product& p) {
  // One reader for both words: it works on a 64-bit copy, and the second word is narrowed again
  // when it is stored.
  auto read = [&](const char* table_name, int bits, std::string (*key_of)(int), uint64_t& word) {
    const toml::table* t = root.SubTable(table_name);
    if (!t) return;
    Section s(*this, *t, table_name);
    for (int bit = 0; bit < bits; ++bit) {
      bool on;
      // A key left out leaves its bit alone, so the kCompressedBlocks that Load sets beforehand
      // stays on unless its key says false.
      if (s.Bool(key_of(bit), on)) word = on ? (word | (1ull << bit)) : (word & ~(1ull << bit));
    }
    s.Done();
  };
  uint64_t flags = p.settings.product_flags;
  read("flags", kProductFlagBits, ProductFlagKey, flags);
  uint64_t flags2 = p.product_flags2;
  read("flags2", kProductFlag2Bits, ProductFlag2Key, flags2);
  p.settings.product_flags = flags;
  p.product_flags2 = static_cast<uint32_t>(flags2);
}

// What the background window shows for a key the product file leaves out:
// the look of a window nobody configured, not zeros (a zero size would draw
// the title at the smallest size, a zero colour black, and a picture's
// palette entry 0 would become transparent).
void SetBackgroundDefaults(ScriptSettings& v) {
  v.title_size = 1.0;
  v.title_color = 0x00FFFEF7;  // red 247, green 254, blue 255
  v.title_shadow = 1;
  v.title_font = "Cambria Bold Italic, Times New Roman Bold Italic";
  v.copyright_color = 0x00FEFCEC;  // red 236, green 252, blue 254
  v.copyright_size = 1.0;
  v.copyright_font = "Calibri Bold Italic, Verdana Bold Italic, Arial Bold Italic";
  v.stretch_mode = 2;
  v.bitmap_tpi = -1;
}

void Loader::LoadBackground(Section& s, ScriptSettings& v) {
  s.Ansi("taskbar_text", v.taskbar_text);
  s.Wide("title", v.display_title);
  s.Double("title_size", v.title_size);
  s.Color("title_color", v.title_color);
  s.IntAs("title_shadow", v.title_shadow, 0, 255);
  s.IntAs("title_position", v.title_position, 0, 255);
  s.Ansi("title_font", v.title_font);
  s.Color("top_color", v.top_color);
  s.Color("bottom_color", v.bottom_color);
  if (s.FileBytes("picture", v.background_picture)) {
    // Reading an empty file succeeds, so an empty picture has to be caught here.
    if (v.background_picture.empty()) s.Report(*s.table().get("picture"), s.Key("picture") + ": the picture file is empty");
  }
  // Must follow the picture, whose bytes it looks at: the number has nothing to belong to without
  // them.
  if (s.IntAs("picture_tpi", v.bitmap_tpi, INT32_MIN, INT32_MAX) && v.background_picture.empty())
    s.Report(*s.table().get("picture_tpi"), s.Key("picture_tpi") + ": is stored only with a picture");
  s.IntAs("bitmap_size", v.bitmap_size, 0, kMaxBitmapSize);
  s.IntAs("stretch_mode", v.stretch_mode, INT32_MIN, INT32_MAX);
  if (const toml::table* c = s.SubTable("copyright")) {
    Section copyright(*this, *c, s.Key("copyright"));
    copyright.Require("position", copyright.IntAs("position", v.copyright_pos, 1, 255),
                      copyright.path() + ": needs a position (1 to 255); without one the copyright is not stored");
    copyright.Color("color", v.copyright_color);
    copyright.Double("size", v.copyright_size);
    copyright.Wide("text", v.copyright_text);
    copyright.Ansi("font", v.copyright_font);
    copyright.Done();
  }
}

void Loader::LoadPages(Section& s, Product& p) {
  ScriptSettings& v = p.settings;
  s.Wide("header_title", v.header_title);
  s.IntAs("side_picture_frame", v.side_picture_frame, 0, 255);
  // The order is that of page_layouts: the index of a key here is the index of its page there.
  static const char* kLayoutKeys[kPageLayoutCount] = {"greeting", "language", "licence", "readme",
                                                       "install_folder", "start_menu", "progress", "summary"};
  auto layout_value = [&](Section& sec, const char* key, uint32_t& out) {
    int64_t n;
    if (sec.Choice(key, {{"plain", kLayoutPlain}, {"side-picture", kLayoutSidePicture}, {"header-band", kLayoutHeaderBand}},
                   n, 0, 0xFFFFFFFFll))
      out = static_cast<uint32_t>(n);
  };
  uint32_t all = 0;
  bool has_all = s.Has("layout");
  layout_value(s, "layout", all);
  // The common layout goes to all pages first and the [pages.layouts] table is read after it, so
  // that a single page can differ. The other way round the common value would overwrite the single
  // ones.
  if (has_all)
    for (uint32_t& l : v.page_layouts) l = all;
  if (const toml::table* t = s.SubTable("layouts")) {
    Section layouts(*this, *t, s.Key("layouts"));
    for (int i = 0; i < kPageLayoutCount; ++i) layout_value(layouts, kLayoutKeys[i], v.page_layouts[i]);
    layouts.Done();
  }
  auto texts = [&](const char* key, Array<String>& list) {
    const toml::array* a = s.Array(key);
    if (!a) return;
    // Too many texts gives up the rest of the [pages] table, since no getter catches this Fail. A
    // single bad entry below is only reported and passed over.
    if (a->size() > static_cast<size_t>(kMaxPageTexts))
      s.Fail(*a, s.Key(key) + ": at most 20 texts (" + std::to_string(a->size()) + " given)");
    for (const toml::node& e : *a) {
      if (!e.is_string()) {
        s.Report(e, s.Key(key) + ": expected file names");
        continue;
      }
      fs::path path = Resolve(*e.value<std::string>());
      std::string bytes, reason;
      if (!ReadWholeFile(path, bytes, reason)) {
        s.Report(e, s.Key(key) + ": " + reason);
        continue;
      }
      AddInput(path);
      list.Add(String::FromBytes(bytes.data(), bytes.size()));
    }
  };
  texts("licence", p.lists.licence_texts);
  texts("readme", p.lists.readme_texts);
}

void Loader::LoadShortcuts(Section& s, Product& p) {
  ScriptSettings& v = p.settings;
  int64_t n;
  if (s.Choice("mode", {{"current-user", 0}, {"all-users", 1}}, n, 0, 255)) v.shortcut_mode = static_cast<uint8_t>(n);
  s.Ansi("desktop_folder", v.desktop_folder_name);
  s.FileBytes("desktop_folder_icon", v.desktop_folder_icon);
  s.Ansi("root_target", v.root_shortcut_target);
  s.Ansi("root_name", v.root_shortcut_name);
  s.Wide("taskbar_pin", v.taskbar_pin_command);
  std::vector<const toml::table*> items = s.Tables("item");
  // Only reported: the items are still read, so that their own problems come out in the same run.
  if (items.size() > static_cast<size_t>(kMaxCountedItems))
    s.Report(*s.table().get("item"), s.Key("item") + ": at most 1,000 shortcuts");
  for (const toml::table* t : items) {
    Section i(*this, *t, s.Key("item"));
    // The new item is filled in place and the reference is used only until the next Add. Keys left
    // out keep the item's defaults.
    ShortcutItem& sc = p.lists.shortcuts.Add();
    i.Require("target", i.Ansi("target", sc.target), i.path() + ": needs a target");
    std::string name;
    if (i.String8("name", name)) sc.name = String::FromWide(Utf8ToUtf16(name));
    i.Ansi("icon", sc.icon);
    i.Ansi("arguments", sc.arguments);
    i.Ansi("working_folder", sc.working_folder);
    bool b;
    if (i.Bool("desktop", b)) sc.desktop = b;
    if (i.Bool("start_menu", b)) sc.start_menu = b;
    if (i.Bool("startup", b)) sc.startup = b;
    i.Ansi("other_folder", sc.other_folder);
    if (i.Choice("window", {{"normal", 0}, {"minimized", 1}, {"maximized", 2}}, n, 0, 255))
      sc.window_state = static_cast<uint8_t>(n);
    if (i.Bool("keep", b)) sc.keep = b;
    i.Done();
  }
}

void Loader::LoadUninstall(Section& s, Product& p) {
  ScriptSettings& v = p.settings;
  s.Ansi("subdir", v.uninstall_subdir);
  s.Ansi("file_name", v.uninstaller_file_name);
  s.Date("date", v.uninstaller_date);
  s.Ansi("notify_url", v.notify_uninstall_url);
  s.Ansi("batch1", v.uninstall_batch1);
  s.Ansi("batch2", v.uninstall_batch2);
  // The icon is read in either case but has a use only with uninstall support. The flags were read
  // earlier, so the bit is final here.
  if (s.FileBytes("icon", v.uninstall_icon) && !Has(v.product_flags, Pf::kUninstallSupport))
    s.Report(*s.table().get("icon"), s.Key("icon") + ": is stored only with flags.uninstall_support = true");
  std::vector<const toml::table*> values = s.Tables("values");
  if (values.size() > static_cast<size_t>(kMaxCountedItems))
    s.Report(*s.table().get("values"), s.Key("values") + ": at most 1,000 values");
  for (const toml::table* t : values) {
    Section e(*this, *t, s.Key("values"));
    UninstallData& u = p.lists.uninstall_data.Add();
    e.Require("name", e.Ansi("name", u.name), e.path() + ": needs a name");
    int64_t n;
    // The numbers are the registry's value types: 1 text, 2 expandable text, 4 a 32-bit number.
    if (e.Choice("type", {{"text", 1}, {"expandable", 2}, {"number", 4}}, n, 0, 255)) u.type = static_cast<uint8_t>(n);
    e.Ansi("value", u.value);
    e.Done();
  }
}

void Loader::LoadLists(Section& root, Product& p) {
  std::vector<const toml::table*> deletions = root.Tables("deletions");
  if (deletions.size() > static_cast<size_t>(kMaxFileDeletions))
    root.Report(*root.table().get("deletions"), "deletions: at most 1,001 items");
  for (const toml::table* t : deletions) {
    Section e(*this, *t, "deletions");
    FileDeletion& d = p.lists.file_deletions.Add();
    e.Require("pattern", e.Ansi("pattern", d.pattern) && !d.pattern.empty(), "deletions: needs a pattern");
    // The marker would end the list early, and the deletions after it would be lost. The whole
    // text is compared, so a pattern that merely contains it is accepted.
    if (d.pattern.view() == kFileDeletionEnd)
      e.Report(*t, "deletions: the pattern \"~~THE END~~\" marks the end of the list and cannot be used");
    e.IntAs("condition", d.condition, -128, 127);
    e.Ansi("value", d.value);
    e.IntAs("flags", d.flags, 0, 255);
    e.Done();
  }
  std::vector<const toml::table*> associations = root.Tables("associations");
  if (associations.size() > static_cast<size_t>(kMaxCountedItems))
    root.Report(*root.table().get("associations"), "associations: at most 1,000 associations");
  for (const toml::table* t : associations) {
    Section e(*this, *t, "associations");
    FileAssociation& a = p.lists.associations.Add();
    e.IntAs("flags", a.flags, 0, 0xFFFFFFFFll);
    e.Require("extension", e.Ansi("extension", a.extension), "associations: needs an extension");
    e.Ansi("type_name", a.type_name);
    e.Ansi("description", a.description);
    e.Ansi("verb", a.verb);
    e.Ansi("verb_caption", a.verb_caption);
    e.Ansi("command", a.command);
    e.Ansi("language", a.language);
    e.Ansi("icon", a.icon);
    e.Done();
  }
  std::vector<const toml::table*> close = root.Tables("auto_close");
  if (close.size() > static_cast<size_t>(kMaxAutoCloseEntries))
    root.Report(*root.table().get("auto_close"), "auto_close: at most 1,000 entries");
  for (const toml::table* t : close) {
    Section e(*this, *t, "auto_close");
    AutoCloseEntry& a = p.lists.auto_close.Add();
    e.Ansi("class", a.class_pattern);
    e.Ansi("title", a.title_pattern);
    if (a.class_pattern.view() == kAutoCloseEnd)
      e.Report(*t, "auto_close: the class \"~~THE~END~~\" marks the end of the list and cannot be used");
    // Reported under "class", but either pattern is enough. An entry that gives only a title
    // passes.
    e.Require("class", !(a.class_pattern.empty() && a.title_pattern.empty()),
              "auto_close: needs a class or a title pattern (an entry with neither matches no window)");
    e.Ansi("program", a.program);
    int64_t n;
    if (e.Choice("action", {{"close", 0}, {"quit", 1}, {"ask", 2}, {"terminate", 3}}, n, 0, 255))
      a.action = static_cast<int>(n);
    bool install = true, uninstall = false;
    e.Bool("at_install", install);
    e.Bool("at_uninstall", uninstall);
    // Bit 0 stands for installing and bit 1 for uninstalling. An entry that gives neither key has
    // 1, one with both on has 3, and one with both off has 0.
    a.flags = static_cast<uint8_t>((install ? 1 : 0) | (uninstall ? 2 : 0));
    e.Done();
  }
}

void Loader::LoadArchive(Section& s, Product& p) {
  ArchiveSettings& a = p.archive;
  s.IntAs("compression_level", a.compression_level, 0, 9);
  s.IntAs("block_size", a.block_size, 16, 64 << 20);
  s.IntAs("threads", a.threads, 0, 256);
  s.Bool("random_key", a.random_key);
  std::string key;
  if (s.String8("key", key)) {
    if (key.size() != 16 || key.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
      s.Fail(*s.table().get("key"), s.Key("key") + ": expected 16 hexadecimal digits (8 bytes)");
    // Two digits make a byte, in the order written: a text that begins with "01AB" gives 0x01 and
    // then 0xAB. The check above rules out anything stoul would refuse.
    for (int i = 0; i < kCipherKeyBytes; ++i) a.key[i] = static_cast<uint8_t>(std::stoul(key.substr(2 * i, 2), nullptr, 16));
    a.has_key = true;
  }
}

// ---------------------------------------------------------------------------
// The installer's identity and its signing.

// [installer]: every key defaults to what [product] says.
void Loader::LoadIdentity(Section& root, const toml::table& product, Product& p) {
  // The settings hold Windows-1252 bytes while the identity is kept in UTF-8, so the defaults
  // taken from [product] are converted first.
  auto utf8 = [](const String& ansi) {
    String wide;
    wide.AssignNarrowToWide(ansi.view(), 1252);
    return Utf16ToUtf8(wide.wview());
  };
  const ScriptSettings& v = p.settings;
  InstallerIdentity& id = p.identity;
  // Defaults from the product settings come first, and the getters further down overwrite only
  // what [installer] gives. LoadProduct must therefore have run.
  id.product_name = utf8(v.product_name);
  id.company = utf8(v.publisher);
  id.description = id.product_name + " Setup";
  const std::string product_version = utf8(v.product_version);

  // Stands in for a missing [installer] table, so that the code below has one path for both cases.
  // It is static because the Section keeps a reference to it.
  static const toml::table kNone;
  const toml::table* t = root.SubTable("installer");
  Section s(*this, t ? *t : kNone, "installer");
  String icon;
  // The node to blame when the icon cannot be parsed; null means that neither table gave one. The
  // installer's own icon goes before the product's.
  const toml::node* icon_at = nullptr;
  if (s.FileBytes("icon", icon)) {
    icon_at = s.table().get("icon");
  } else if (!v.product_icon.empty()) {
    icon = v.product_icon;
    icon_at = product.get("icon");
  }
  if (icon_at) {
    id.icon.assign(icon.bytes(), icon.bytes() + icon.length());
    std::vector<IconImage> images;
    std::string problem;
    // Parsed only to check it: the images are dropped, and the identity keeps the file's bytes.
    if (!ParseIconFile(id.icon, images, problem))
      Fail(PlaceOf(*icon_at), (icon_at == product.get("icon") ? "product.icon (also the installer's icon): "
                                                               : "installer.icon: ") + problem);
  }
  // The versions: four numbers each, by default those [product] version
  // begins with; the "ProductVersion" text is the version as written.
  auto version = [&](const char* key, VersionNumbers& out) {
    // Answers the text the numbers came from, as it was written. A version given in [installer]
    // must be numbers throughout.
    std::string text;
    if (s.String8(key, text)) {
      if (!ParseVersionNumbers(text, out))
        s.Fail(*s.table().get(key), s.Key(key) + ": \"" + text + "\" is not a version of one to four numbers from 0 "
                                                                   "to 65535, such as \"1.2.0.0\"");
      return text;
    }
    // The product's version may go on after its numbers, as in "2.1 beta", and only the part in
    // front is taken. When that fails, the message asks for the installer key.
    if (!ParseVersionNumbers(product_version, out, true))
      Fail(PlaceOf(*product.get("version")),
           "product.version: \"" + product_version + "\" does not begin with numbers the installer's version "
           "information can hold (0 to 65535 each); give installer." + key);
    return product_version;
  };
  version("file_version", id.file_version);
  // Keeps the text next to the numbers; for the file version only the numbers are kept, so its
  // text is dropped above.
  id.product_version_text = version("product_version", id.product_version);
  s.String8("company", id.company);
  s.String8("description", id.description);
  s.String8("product_name", id.product_name);
  s.String8("copyright", id.copyright);
  s.String8("original_file_name", id.original_file_name);
  s.Done();
  // A version resource stores its length in 16 bits, so the finished block is built and measured
  // here, after all its texts are known.
  if (VersionInfoBlock(VersionInfoOf(id)).size() > 0xFFFF)
    s.FailHere("installer: the version texts are longer than a version resource can hold (64 KiB in all)");
}

// [sign]: how build signs the installer. Passwords stay out of the file.
void Loader::LoadSign(Section& root, Product& p) {
  const toml::table* t = root.SubTable("sign");
  // Without the table the signing settings stay at their defaults and nothing is checked.
  if (!t) return;
  Section s(*this, *t, "sign");
  // Looked up before any other key and refused with a reason of its own; Done would only call it
  // unknown. The rest of the table is then given up.
  if (const toml::node* n = t->get("password"))
    s.Fail(*n, "sign.password: a password is never kept in the product file; name the environment variable "
               "(password_env) or the file (password_file) that holds it");
  // Sets a path relative to the product file and checks that a regular file is there, following
  // links. The file is not opened here.
  auto path = [&](const char* key, fs::path& out) {
    std::string relative;
    if (!s.String8(key, relative)) return;
    out = Resolve(relative);
    std::error_code ec;
    if (!fs::is_regular_file(out, ec))
      s.Fail(*t->get(key), s.Key(key) + ": cannot read \"" + out.string() + "\"");
  };
  SignSettings& sign = p.sign;
  path("pkcs12", sign.pkcs12);
  path("certificate", sign.certificate);
  path("key", sign.key);
  path("password_file", sign.password_file);
  path("ca", sign.ca);
  s.String8("password_env", sign.password_env);
  s.String8("timestamp", sign.timestamp);
  s.Done();
  // Whether the keys fit together can be judged only once all of them have been read. An empty
  // answer means that they do.
  if (std::string problem = SignSettingsProblem(sign); !problem.empty()) s.FailHere("sign: " + problem);
}

// ---------------------------------------------------------------------------
// Languages.

// The default tables ("en", "de", ...): the .toml files of the folder.
std::vector<std::string> DefaultTableNames(const fs::path& folder) {
  // Serves the message about an unknown table. The names are sorted because a folder is listed in
  // no fixed order; a folder that cannot be read gives an empty list.
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    if (it->path().extension() == ".toml") names.push_back(it->path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

void Loader::LoadLanguages(Section& root, Product& p) {
  struct Language {
    std::string name;
    std::map<int, wstring16> texts;
  };
  std::vector<Language> languages;
  MessageFile english;
  std::string error;
  const fs::path english_path = options_.messages_dir / "en.toml";
  // The English table is needed even when no entry uses it, as the source of texts other tables
  // lack. Without it the whole step is given up.
  if (!LoadMessageFile(english_path, english, error)) Fail({}, "the default English messages: " + error);
  AddInput(english_path);

  std::vector<const toml::table*> entries = root.Tables("languages");
  if (entries.size() > static_cast<size_t>(kMaxLanguages))
    root.Report(*root.table().get("languages"), "languages: at most 200 languages");
  // Each entry is a unit of its own: a bad one is not added, and the ones after it are still read.
  for (const toml::table* t : entries) Unit([&] {
    Section e(*this, *t, "languages");
    Language lang;
    std::string table = "en";
    e.String8("messages", table);
    // The node to blame: the value of "messages", or the whole entry when the default "en" was
    // used.
    const toml::node& at = t->get("messages") ? *t->get("messages") : static_cast<const toml::node&>(*t);
    // A name without a path or extension is one of the default tables.
    fs::path path;
    // "de" is looked for among the default tables as de.toml; "de.toml" or "my/de" has a dot or a
    // slash and is a path from the product file's folder.
    if (table.find_first_of("/\\.") == std::string::npos) {
      path = options_.messages_dir / (table + ".toml");
      std::error_code ec;
      if (!fs::is_regular_file(path, ec)) {
        std::string list;
        for (const std::string& name : DefaultTableNames(options_.messages_dir))
          list += (list.empty() ? "\"" : ", \"") + name + "\"";
        e.Fail(at, "languages.messages: \"" + table + "\" is not one of the default message tables (" + list +
                       "); a table of your own is given by its path, such as \"messages/" + table + ".toml\"");
      }
    } else {
      path = Resolve(table);
    }
    MessageFile file;
    if (!LoadMessageFile(path, file, error)) e.Fail(at, "languages.messages: " + error);
    AddInput(path);
    lang.name = file.language;
    for (auto& [n, text] : file.texts) lang.texts[n] = text;
    std::string name;
    // The entry's own name replaces the one from the message file, so one table can serve under
    // another name.
    if (e.String8("name", name)) lang.name = name;
    if (lang.name.empty()) e.Report(*t, "languages: needs a name");
    if (const toml::table* o = e.SubTable("texts")) {
      // Single texts replace those of the table, so this must follow the copy above. Bad ones are
      // reported one by one and the entry goes on.
      for (auto&& [k, v] : *o) {
        std::string key(k.str());
        char* end = nullptr;
        long n = std::strtol(key.c_str(), &end, 10);
        // *end is not zero when something follows the digits, so "12x" is refused; the test for an
        // empty key is separate because strtol would give 0 for it.
        if (key.empty() || *end || n < 0 || n >= kMaxMessages)
          Report(PlaceOf(v), "languages.texts: \"" + key + "\" is not a message number (0 to 9,999)");
        else if (!v.is_string()) Report(PlaceOf(v), "languages.texts." + key + ": expected a string");
        else lang.texts[static_cast<int>(n)] = Utf8ToUtf16(*v.value<std::string>());
      }
    }
    e.Done();
    languages.push_back(std::move(lang));
  });
  // A product without languages gets English alone, from the table already loaded.
  if (languages.empty()) {
    Language lang;
    lang.name = english.language;
    for (auto& [n, text] : english.texts) lang.texts[n] = text;
    languages.push_back(std::move(lang));
  }

  // Every language gets every number the engine asks for; a number its table
  // lacks takes the English default, so no page shows an empty text by
  // accident (kMsgTableLicence and kMsgTableReadme are empty on purpose in the
  // defaults).
  int count = kEngineMessageCount;
  // The map is ordered, so its last key is the highest number: a language with a text 5000 needs
  // 5001 rows. An empty map has no last element and is left out.
  for (const Language& l : languages)
    if (!l.texts.empty()) count = std::max(count, l.texts.rbegin()->first + 1);
  std::map<int, wstring16> fallback(english.texts.begin(), english.texts.end());
  MessageTable& table = p.messages;
  table.Resize(static_cast<int>(languages.size()), count);
  for (int l = 0; l < static_cast<int>(languages.size()); ++l) {
    String narrow;
    narrow.AssignWideToNarrow(Utf8ToUtf16(languages[l].name), 1252, true);
    table.languages[l] = narrow;
    for (int m = 0; m < count; ++m) {
      auto it = languages[l].texts.find(m);
      // Points at the language's own text, else at the English one. When neither has the number,
      // the entry stays as Resize left it.
      const wstring16* text = it != languages[l].texts.end() ? &it->second : nullptr;
      if (!text) {
        auto f = fallback.find(m);
        if (f != fallback.end()) text = &f->second;
      }
      if (text) *table.MutableText(m, l) = String::FromWide(*text);
    }
  }
  // Comes last because it looks at the filled table.
  table.current_language = InitialLanguage(table);
}

// ---------------------------------------------------------------------------
// Files.

struct FolderKey {
  // Besides these values, AddFile uses 128 for files whose destination names a folder of its own.
  int folder;            // the kind's default folder (0 install, 1 shared, 4 fonts, 6 system, 64 uninstall data)
  std::string path;      // folded path inside it
  // Orders by folder and then by path, as std::map needs. The path is folded, so two names that
  // differ only in case are the same key.
  bool operator<(const FolderKey& o) const { return folder != o.folder ? folder < o.folder : path < o.path; }
};

// Case folding as the file system compares names: ASCII, Latin-1, Greek
// and Cyrillic letters (enough for the names products use).
std::string FoldName(std::string_view utf8) {
  wstring16 w = Utf8ToUtf16(utf8);
  for (char16_t& c : w) {
    // Folds to upper case. Most letters stand 32 above their capitals, and the Cyrillic ones from
    // 0x450 stand 80 above. 0xF7 is the division sign and 0x3C2 the final sigma, which have no
    // capital 32 below them, so both stay.
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    else if (c >= 0xE0 && c <= 0xFE && c != 0xF7) c = static_cast<char16_t>(c - 32);
    else if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) c = static_cast<char16_t>(c - 32);
    else if (c >= 0x430 && c <= 0x44F) c = static_cast<char16_t>(c - 32);
    else if (c >= 0x450 && c <= 0x45F) c = static_cast<char16_t>(c - 80);
  }
  return Utf16ToUtf8(w);
}

// Which default folder a record goes to (for the duplicate check: two
// files clash only inside one folder).
int DefaultFolderOf(const FileRecord& r) {
  // The flag goes before the kind: a font in the uninstall folder is compared with the files
  // there, not with the other fonts.
  if (r.flags & kFileFlagUninstallFolder) return 64;
  switch (r.kind) {
    case kFileShared: return 1;
    case kFileFont: return 4;
    case kFileSystem:
    case kFileComServer:
    case kFileTypeLibrary: return 6;
    default: return 0;
  }
}

bool HasWildcard(std::string_view s) { return s.find_first_of("*?[") != std::string_view::npos; }

// Glob match over '/'-separated relative paths: "*" and "?" stay inside one
// name, "**" spans folders.
bool GlobMatch(std::string_view text, std::string_view pattern) {
  if (pattern.empty()) return text.empty();
  if (pattern.substr(0, 2) == "**") {
    std::string_view rest = pattern.substr(2);
    if (!rest.empty() && rest[0] == '/') rest.remove_prefix(1);
    for (size_t i = 0; i <= text.size(); ++i)
      if ((i == 0 || text[i - 1] == '/') && GlobMatch(text.substr(i), rest)) return true;
    return rest.empty();
  }
  if (pattern[0] == '*') {
    // Tries the rest after zero, one, two characters and so on, and stops at a slash: "*.txt"
    // matches "b.txt" but not "a/b.txt".
    for (size_t i = 0; i <= text.size(); ++i) {
      if (GlobMatch(text.substr(i), pattern.substr(1))) return true;
      if (i < text.size() && text[i] == '/') break;
    }
    return false;
  }
  if (text.empty()) return false;
  if (pattern[0] == '?') return text[0] != '/' && GlobMatch(text.substr(1), pattern.substr(1));
  // Compares bytes, so case matters and a "?" above stands for one byte, not for a letter of
  // several.
  return text[0] == pattern[0] && GlobMatch(text.substr(1), pattern.substr(1));
}

DateTime UtcDateOf(const fs::path& path) {
  // This form throws when the time cannot be read. Unit does not catch that, so it ends the load
  // in LoadProductFile, which reports it.
  auto ft = fs::last_write_time(path);
  // The file clock can be finer than the system clock, hence the cast to the system clock's own
  // steps.
  auto sys = std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::file_clock::to_sys(ft));
  std::time_t t = std::chrono::system_clock::to_time_t(sys);
  std::tm tm{};
  // UTC and not local time, so the same file gives the same date whatever the time zone of the
  // machine.
  gmtime_r(&t, &tm);
  DateTime d;
  // tm counts years from 1900 and months from 0.
  d.year = tm.tm_year + 1900;
  d.month = tm.tm_mon + 1;
  d.day = tm.tm_mday;
  d.hour = tm.tm_hour;
  d.minute = tm.tm_min;
  d.second = tm.tm_sec;
  return d;
}

// One [[files]] entry as written: the record each file it names starts
// from, and where those files come from.
struct FilesEntry {
  std::string source;                 // a file, a folder or a pattern
  // Points into the parsed tree, which outlives the entry; it gives the messages their position.
  const toml::node* source_node = nullptr;
  FileRecord base;
  // Cleared when the entry gives a "date" other than "source"; AddFile then leaves the record's
  // date alone.
  bool date_from_source = true;
  std::string target;                 // a folder inside the kind's default folder
  std::vector<std::string> excludes;  // patterns
};

// A file a source names: where it is, and its name relative to the folder
// walked, with '/'.
struct FoundFile {
  fs::path path;
  std::string relative;
};

// The names already used, per default folder: a second file whose name
// differs only in case would overwrite the first on Windows, and a file
// cannot be a folder of another.
class InstalledNames {
 public:
  // Takes a file's name (as it will be on the target); empty, or what is
  // wrong with it, to follow "would be installed as ..., ".
  std::string Take(int folder, const std::string& effective) {
    // All comparisons use the folded name, while the messages show names as written. Names in
    // different default folders do not clash.
    std::string folded = FoldName(effective);
    FolderKey key{folder, folded};
    if (auto it = files_.find(key); it != files_.end())
      return it->second == effective ? "which another file of the product also is"
                                     : "which differs from \"" + it->second + "\" only in letter case";
    if (folders_.count(key)) return "but a folder of that name holds other files";
    files_[key] = effective;
    // Enters the folders above the file: "bin\x\a.dll" needs "bin" and "bin\x", and neither may be
    // a file already. Together with the test above, this finds the clash whichever of the two
    // comes first.
    for (size_t cut = folded.find('\\'); cut != std::string::npos; cut = folded.find('\\', cut + 1)) {
      FolderKey parent{folder, folded.substr(0, cut)};
      if (files_.count(parent)) return "but \"" + files_[parent] + "\" is a file, not a folder";
      // A cut found in the folded text also fits the text as written, because FoldName changes no
      // letter's length in UTF-8.
      folders_[parent] = effective.substr(0, cut);
    }
    return std::string();
  }

 private:
  std::map<FolderKey, std::string> files_;    // folded path -> path as written
  std::map<FolderKey, std::string> folders_;
};

// "attributes": a number, or a list of attribute names.
int32_t ReadAttributes(Section& e, const toml::node& a) {
  if (a.is_integer()) {
    int64_t v = *a.value<int64_t>();
    // Admits -1 and the full 32-bit range. The cast turns 0xFFFFFFFF into -1, so both spell the
    // same value.
    if (v < -1 || v > 0xFFFFFFFFll) e.Fail(a, "files.attributes: out of range");
    return static_cast<int32_t>(v);
  }
  if (!a.is_array()) e.Fail(a, "files.attributes: expected a list of names or a number");
  static const std::pair<const char*, int32_t> kAttributes[] = {
      {"read-only", 0x1}, {"hidden", 0x2},       {"system", 0x4},
      {"archive", 0x20},  {"temporary", 0x100}, {"offline", 0x1000}};
  int32_t attributes = 0;
  for (const toml::node& x : *a.as_array()) {
    // An element that is not a string becomes an empty name, which is not in the table, and so
    // gets the same message as an unknown name.
    std::string name = x.is_string() ? *x.value<std::string>() : std::string();
    auto it = std::find_if(std::begin(kAttributes), std::end(kAttributes),
                           [&](const auto& k) { return name == k.first; });
    if (it == std::end(kAttributes))
      e.Fail(x, "files.attributes: expected \"read-only\", \"hidden\", \"system\", \"archive\", \"temporary\" or "
                "\"offline\"");
    // ["read-only", "hidden"] gives 0x1 | 0x2 = 3, and an empty list gives 0.
    attributes |= it->second;
  }
  return attributes;
}

FilesEntry Loader::ReadFilesEntry(Section& e, const toml::table& t) {
  FilesEntry f;
  // Without a source the entry has nothing to name, so it is given up here; Require or the getter
  // has already recorded why.
  if (!e.Require("source", e.String8("source", f.source) && !f.source.empty(),
                 "files: needs a source (a file, a folder or a pattern)"))
    throw Abandon{};
  f.source_node = t.get("source");

  FileRecord& base = f.base;
  int64_t n;
  if (e.Choice("kind", {{"normal", kFileNormal}, {"shared", kFileShared}, {"font", kFileFont},
                        {"startup", kFileStartup}, {"system", kFileSystem}, {"com", kFileComServer},
                        {"typelib", kFileTypeLibrary}, {"versioned", kFileVersioned}, {"driver", kFileDriver},
                        {"package", kFilePackage}, {"applet", kFileApplet}},
               n, 0, kMaxFileKind)) {
    // 2 and 3 lie inside the range Choice admits, so they have to be refused here.
    if (!IsValidFileKind(static_cast<uint32_t>(n))) e.Report(*t.get("kind"), "files.kind: kinds 2 and 3 do not exist");
    else base.kind = static_cast<uint32_t>(n);
  }
  bool b;
  if (e.Bool("desktop_shortcut", b) && b) base.flags |= kFileFlagDesktopShortcut;
  if (e.Bool("start_menu_shortcut", b) && b) base.flags |= kFileFlagStartMenuShortcut;
  // The value has three bits (0 to 7) and is shifted to its place among the flags.
  if (e.Choice("overwrite", {{"standard", 0}, {"never", 1}, {"if-missing", 2}, {"if-exists", 3}, {"unless-newer", 4}},
               n, 0, 7))
    base.flags |= static_cast<uint32_t>(n) << kFileOverwriteShift;
  if (e.Bool("permanent", b) && b) base.flags |= kFileFlagPermanent;
  if (e.Bool("uninstall_folder", b) && b) base.flags |= kFileFlagUninstallFolder;
  if (e.Bool("remove_package", b) && b) {
    // Looks at the kind, which must therefore be read first.
    if (base.kind != kFilePackage) e.Report(*t.get("remove_package"), "files.remove_package: only for kind \"package\"");
    base.flags |= kFileFlagRemovePackage;
  }
  // Runs as a unit of its own, so a wrong attribute does not give up the entry and its other keys
  // are still read.
  if (const toml::node* a = e.Node("attributes")) Unit([&] { base.attributes = ReadAttributes(e, *a); });
  if (const toml::node* d = t.get("date")) {
    if (d->is_string() && *d->value<std::string>() == "source") {
      // "source" is already the default; the key is only marked as taken so that Done does not
      // report it.
      e.Node("date");
    } else {
      e.Date("date", base.date);
      f.date_from_source = false;
    }
  }
  // Text 1 by what it means for the kind.
  int text1_keys = 0;
  // Four keys write the same field of the record, whose meaning depends on the kind. The count
  // shows when more than one was given, as the later one would replace the earlier.
  auto text1 = [&](const char* key, bool utf8) {
    if (!e.Has(key)) return;
    ++text1_keys;
    if (utf8) e.Utf8(key, base.text1);
    else e.Ansi(key, base.text1);
  };
  // The shortcut name is stored as UTF-8 for these two kinds; for the others the text goes through
  // the ANSI check.
  bool shortcut_kind = base.kind == kFileNormal || base.kind == kFileStartup;
  text1("version", false);
  text1("font_name", false);
  text1("applet_name", false);
  text1("shortcut_name", shortcut_kind);
  if (text1_keys > 1) e.Report(t, "files: give only one of version, font_name, applet_name and shortcut_name");
  e.Ansi("icon", base.text2);
  e.Ansi("arguments", base.text3);
  e.Ansi("working_folder", base.text4);
  if (e.IntAs("extra", base.extra, INT32_MIN, INT32_MAX) && base.kind != kFilePackage)
    e.Report(*t.get("extra"), "files.extra: only for kind \"package\"");
  e.Ansi("destination", base.destination);
  e.String8("target", f.target);
  if (const toml::array* x = e.Array("exclude"))
    for (const toml::node& item : *x) {
      if (!item.is_string()) {
        e.Report(item, "files.exclude: expected patterns");
        continue;
      }
      // "lib/" names the folder lib as "lib" does.
      std::string pattern = *item.value<std::string>();
      // Patterns are compared with paths that use '/', so backslashes are turned round: "lib\sub\"
      // ends up as "lib/sub".
      std::replace(pattern.begin(), pattern.end(), '\\', '/');
      while (pattern.size() > 1 && pattern.back() == '/') pattern.pop_back();
      f.excludes.push_back(pattern);
    }
  return f;
}

// What a directory entry is when it is neither a folder nor a file.
std::string SpecialKind(mode_t mode) {
  // The mode must come from stat, so for a link it tells what the link leads to.
  if (S_ISFIFO(mode)) return "a named pipe (FIFO)";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "not a regular file";
}

// Why a link cannot be followed (errno of stat on it).
std::string LinkProblem(const fs::path& link, int error) {
  // The error is passed in as a number because the calls made here may change errno.
  std::error_code ec;
  fs::path target = fs::read_symlink(link, ec);
  if (error == ENOENT)
    return "files.source: " + Quoted(link) + " is a link to " + Quoted(target) + ", which does not exist";
  if (error == ELOOP) return "files.source: " + Quoted(link) + " is a link that leads back to itself (a loop of links)";
  return "files.source: cannot follow the link " + Quoted(link) + ": " + std::strerror(error);
}

// A walk through a source folder. Links are followed and keep their own
// names (the installed name is the link's); a link to a folder that holds
// it would make the walk endless and is refused, as are dangling links and
// special files. Excluded entries are left out before anything else, so an
// excluded folder is not walked at all.
struct SourceWalk {
  // FindSources fills the first four members by position, so their order matters.
  const Loader& loader;
  Place at;
  const FilesEntry& entry;
  std::string glob;                              // matched against the path inside the walked folder
  bool recurse = true;
  std::vector<FoundFile> found;
  // Lets FindSources tell a source whose files are all excluded from one that has none. An
  // excluded folder counts once, whatever it holds.
  int excluded = 0;
  // Device and inode identify a folder by whatever path it is reached.
  std::vector<std::pair<dev_t, ino_t>> walking;  // the folders being walked, outermost first

  bool Excluded(const std::string& relative, const std::string& name) const {
    // A pattern is tried on the path and on the bare name. So "*.pdb" leaves out such files at any
    // depth, although "*" does not cross a slash, and "lib" leaves out anything of that name.
    for (const std::string& x : entry.excludes)
      if (GlobMatch(relative, x) || GlobMatch(name, x)) return true;
    return false;
  }
  // A dangling link or special file is reported only where it would be taken.
  bool Wanted(const std::string& relative) const {
    return GlobMatch(relative, glob) || glob.find("**") != std::string::npos;
  }

  void Folder(const fs::path& dir, const std::string& relative) {
    std::vector<fs::path> names;
    std::error_code ec;
    // The names are collected first and sorted below, so the walk and its messages do not depend
    // on the order the file system lists them in.
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
      names.push_back(it->path().filename());
    if (ec) {
      loader.Report(at, "files.source: cannot list " + Quoted(dir) + ": " + ec.message());
      return;
    }
    // The top folder is left out of this warning because FindSources fails on it with its own
    // message. The test looks at the raw listing, so a folder whose entries are all excluded does
    // not count as empty.
    if (names.empty() && !relative.empty())
      loader.Warn(at, "files.source: the folder " + Quoted(dir) +
                          " is empty and is not installed: an installer holds files, not folders");
    std::sort(names.begin(), names.end());
    for (const fs::path& n : names) {
      const fs::path path = dir / n;
      const std::string name = Utf8Of(n);
      const std::string child = relative.empty() ? name : relative + "/" + name;
      // Comes before any look at the entry itself, so an excluded link that leads nowhere is
      // passed over in silence.
      if (Excluded(child, name)) {
        ++excluded;
        continue;
      }
      struct stat st;
      if (lstat(path.c_str(), &st) != 0) {
        loader.Report(at, "files.source: cannot read " + Quoted(path) + ": " + std::strerror(errno));
        continue;
      }
      // lstat described the link itself; stat now overwrites st with what it leads to, and the
      // tests below judge that.
      if (S_ISLNK(st.st_mode) && stat(path.c_str(), &st) != 0) {
        if (Wanted(child)) loader.Report(at, LinkProblem(path, errno));
        continue;
      }
      if (S_ISDIR(st.st_mode)) {
        if (!recurse) continue;
        // Only the folders on the way down are compared. A folder reached through two links side
        // by side is walked twice and installed under both names; a link to a folder above it
        // would not end.
        auto id = std::make_pair(st.st_dev, st.st_ino);
        if (std::find(walking.begin(), walking.end(), id) != walking.end()) {
          std::error_code ignored;
          loader.Report(at, "files.source: " + Quoted(path) + " is a link to " +
                                Quoted(fs::canonical(path, ignored)) +
                                ", a folder that holds the link itself (a loop that never ends)");
          continue;
        }
        // Pushed around the recursive call only, so the list always holds just the way from the
        // top to here.
        walking.push_back(id);
        Folder(path, child);
        walking.pop_back();
      } else if (S_ISREG(st.st_mode)) {
        if (GlobMatch(child, glob)) found.push_back({path, child});
      } else if (Wanted(child)) {
        loader.Report(at, "files.source: " + Quoted(path) + " is " + SpecialKind(st.st_mode) +
                              ", not a file that can be installed");
      }
    }
  }

  void Walk(const fs::path& root) {
    struct stat st;
    // The top folder goes in first, so that a link back to it is found as well.
    if (stat(root.c_str(), &st) == 0) walking.push_back({st.st_dev, st.st_ino});
    Folder(root, "");
  }
};

// The files of an entry's source (a file, every file of a folder, or the
// files a pattern matches), less the excluded ones, sorted by name.
std::vector<FoundFile> Loader::FindSources(const FilesEntry& f) {
  const Place at = PlaceOf(*f.source_node);
  std::string pattern = f.source;
  std::replace(pattern.begin(), pattern.end(), '\\', '/');
  SourceWalk walk{*this, at, f, "**"};
  if (!HasWildcard(pattern)) {
    fs::path direct = Resolve(pattern);
    struct stat st;
    // lstat finds a link even when its target is missing, so "does not exist" is said only of the
    // name itself and a dangling link gets a message of its own.
    if (lstat(direct.c_str(), &st) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) Fail(at, "files.source: \"" + f.source + "\" does not exist");
      Fail(at, "files.source: cannot read " + Quoted(direct) + ": " + std::strerror(errno));
    }
    if (S_ISLNK(st.st_mode) && stat(direct.c_str(), &st) != 0) Fail(at, LinkProblem(direct, errno));
    if (S_ISREG(st.st_mode)) {
      std::string name = Utf8Of(direct.filename());
      // A single file has only its name to compare, so it is given both as the path and as the
      // name.
      if (walk.Excluded(name, name)) Fail(at, "files.source: every file of \"" + f.source + "\" is excluded");
      // Only the last part of the path is kept: "../dist/app.exe" is installed as "app.exe".
      walk.found.push_back({direct, name});
    } else if (S_ISDIR(st.st_mode)) {
      walk.Walk(direct);
      if (walk.found.empty())
        Fail(at, walk.excluded ? "files.source: every file of \"" + f.source + "\" is excluded"
                               : "files.source: the folder \"" + f.source + "\" holds no files");
    } else {
      Fail(at, "files.source: " + Quoted(direct) + " is " + SpecialKind(st.st_mode) +
                   ", not a file that can be installed");
    }
  } else {
    size_t cut = pattern.find_first_of("*?[");
    size_t slash = pattern.rfind('/', cut);
    std::string prefix = slash == std::string::npos ? "" : pattern.substr(0, slash);
    walk.glob = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
    // A pattern within one name looks into one folder only.
    walk.recurse = walk.glob.find("**") != std::string::npos || walk.glob.find('/') != std::string::npos;
    fs::path root = Resolve(prefix.empty() ? "." : prefix);
    std::error_code ec;
    if (!fs::is_directory(root, ec)) Fail(at, "files.source: the folder \"" + prefix + "\" does not exist");
    walk.Walk(root);
    if (walk.found.empty())
      Fail(at, walk.excluded ? "files.source: every file that \"" + f.source + "\" matches is excluded"
                             : "files.source: no file matches \"" + f.source + "\"");
  }
  std::vector<FoundFile>& found = walk.found;
  // Sorts by the whole relative path, since the walk adds files folder by folder.
  std::sort(found.begin(), found.end(), [](const FoundFile& a, const FoundFile& b) { return a.relative < b.relative; });
  const String& destination = f.base.destination;
  // A destination without a backslash is a new file name, which can serve one file only.
  if (!destination.empty() && destination.view().find('\\') == std::string_view::npos && found.size() > 1)
    Fail(at, "files.destination: a new name (no backslash) for " + std::to_string(found.size()) +
                 " files would give them all the same name");
  // found is a reference into walk, so the compiler would copy it here; the move hands the list
  // over.
  return std::move(found);
}

// The installation folder as the installer makes it from the product's
// default on a common system (64-bit Windows on drive C:), for the path
// length check; empty when it depends on the system (other variables, a
// registry value, the master product's folder).
std::string AssumedInstallFolder(const ScriptSettings& s) {
  // A product called Foo with neither a folder nor a bitness set gives "C:\Program Files
  // (x86)\Foo".
  const std::string program_files = s.bitness == kBitness64 ? "C:\\Program Files" : "C:\\Program Files (x86)";
  const String& text = s.default_install_dir.empty() ? s.product_name : s.default_install_dir;
  String wide;
  wide.AssignNarrowToWide(text.view(), 1252);
  std::string dir = Utf16ToUtf8(wide.wview());
  auto caseless_find = [&](const std::string& name, size_t from) {
    auto it = std::search(dir.begin() + static_cast<ptrdiff_t>(from), dir.end(), name.begin(), name.end(),
                          [](char a, char b) { return AsciiLower(a) == AsciiLower(b); });
    return it == dir.end() ? std::string::npos : static_cast<size_t>(it - dir.begin());
  };
  auto replace = [&](const std::string& name, const std::string& value) {
    // Goes on behind the inserted text, so that a value is not searched again and the loop ends.
    for (size_t at = 0; (at = caseless_find(name, at)) != std::string::npos; at += value.size())
      dir.replace(at, name.size(), value);
  };
  replace("<os>", "C:\\Windows");
  replace("%ProgramsDir%", program_files);
  replace("%WinDir%", "C:\\Windows");
  // A variable that is still there, or a registry path, cannot be known here. The empty answer
  // makes AddFile leave out its length check.
  if (dir.find_first_of("%<") != std::string::npos || caseless_find("HKLM\\", 0) == 0 ||
      caseless_find("HKCU\\", 0) == 0)
    return std::string();
  // A folder without a drive letter or a leading double backslash lies under Program Files. One
  // leading backslash is dropped, so "\Foo" and "Foo" give the same folder.
  if (!(dir.size() >= 2 && dir[1] == ':') && dir.rfind("\\\\", 0) != 0)
    dir = program_files + "\\" + (dir.empty() || dir[0] != '\\' ? dir : dir.substr(1));
  while (!dir.empty() && dir.back() == '\\') dir.pop_back();
  return dir;
}

// The longest path most Windows programs can open: MAX_PATH (260) less the
// terminating zero.
constexpr size_t kMaxWindowsPath = 259;

}  // namespace

std::string LongInstalledPathLimits(size_t path_length, size_t folder_length, bool has_shortcut) {
  // 259 characters give an empty answer, 260 the first sentence.
  if (path_length <= kMaxWindowsPath) return std::string();
  std::string text = "longer than the " + std::to_string(kMaxWindowsPath) +
                     " characters of a path that most Windows programs can open";
  // The path is not compared with kLinkPathLimit here: the sentence holds because the path is over
  // kMaxWindowsPath, as long as the shortcut limit is not above that.
  if (has_shortcut)
    text += "; longer than the " + std::to_string(kLinkPathLimit) +
            " characters a shortcut's target can hold: its shortcuts will not be created";
  if (folder_length > kInterpreterFolderLimit)
    text += "; its folder, " + std::to_string(folder_length) + " characters long, is longer than the " +
            std::to_string(kInterpreterFolderLimit) +
            " characters the command interpreter can start in: a batch cannot run there";
  return text;
}

namespace {

// Each part of a path (split at any of the separators) as Windows takes it;
// what is wrong with the first that it does not.
std::string PathPartProblem(std::string_view path, const char* separators) {
  size_t start = 0;
  // Runs once more when a separator ends the path, so "a/" has an empty last part and is refused.
  // An empty path is refused in the same way, so callers leave out an empty prefix.
  while (start <= path.size()) {
    size_t end = path.find_first_of(separators, start);
    if (end == std::string_view::npos) end = path.size();
    std::string problem = WindowsNameProblem(path.substr(start, end - start));
    if (!problem.empty()) return problem;
    start = end + 1;
  }
  return std::string();
}

// One found file of an entry as a file of the product: its stored name
// (every part one Windows can create, in the ANSI code page), the name it
// will have on the target (which no other file of the product may have),
// its size and date.
void Loader::AddFile(const FilesEntry& f, const std::string& prefix, const FoundFile& file, InstalledNames& names,
                     const std::string& install_folder, Product& p) {
  const Place at = PlaceOf(*f.source_node);
  std::string name = file.relative;
  std::replace(name.begin(), name.end(), '/', '\\');
  // With the target "bin", the file "lib/a.dll" becomes "bin\lib\a.dll".
  if (!prefix.empty()) name = prefix + "\\" + name;
  std::string where = "files.source: " + Quoted(file.path) + " would be installed as \"" + name + "\", ";
  // The source's own names are checked as they are, so that a backslash in
  // one (possible on Linux) is refused instead of making a folder of it.
  std::string problem = PathPartProblem(file.relative, "/");
  if (problem.empty() && !prefix.empty()) problem = PathPartProblem(prefix, "\\");
  if (!problem.empty()) Fail(at, where + "which Windows cannot create: " + problem);
  // The name the file will have: a destination without a backslash
  // replaces it.
  std::string effective = name;
  int folder = DefaultFolderOf(f.base);
  if (!f.base.destination.empty()) {
    std::string d = f.base.destination.str();
    if (d.find('\\') == std::string::npos) {
      std::string bad = WindowsNameProblem(d);
      if (!bad.empty()) Fail(at, "files.destination: \"" + d + "\" cannot be created: " + bad);
      effective = d;
    } else {
      // A destination that ends in a backslash is a folder and gets the file's own name:
      // "D:\Data\" with "sub/a.txt" gives "D:\Data\a.txt". Otherwise it is the whole path already.
      effective = d.back() == '\\' ? d + Utf8Of(PathOf(file.relative).filename()) : d;
      folder = 128;  // its own folder, compared by the text as written
    }
  }
  // The same round trip as in Section::Ansi: a name that changes on the way to Windows-1252 and
  // back could not be stored as it is.
  String ansi_name;
  wstring16 wide = Utf8ToUtf16(name);
  ansi_name.AssignWideToNarrow(wide, 1252, true);
  String check;
  check.AssignNarrowToWide(ansi_name.view(), 1252);
  if (check.wview() != wstring16_view(wide))
    Fail(at, where + "which has characters that the ANSI code page (Windows-1252) cannot hold");
  // Comes after the checks of the name, so that a refused name does not block a later file.
  std::string clash = names.Take(folder, effective);
  if (!clash.empty()) Fail(at, where + clash);
  // Only files under the installation folder have a path that can be estimated.
  if (folder == 0 && !install_folder.empty()) {
    std::string installed = install_folder + "\\";
    // A new name replaces the last part only: "lib\old.dll" with the destination "new.dll" is
    // measured as "lib\new.dll" under the installation folder.
    if (f.base.destination.empty()) installed += name;
    else installed += (name.rfind('\\') == std::string::npos ? "" : name.substr(0, name.rfind('\\') + 1)) + effective;
    const wstring16 wide_installed = Utf8ToUtf16(installed);
    // Counted in UTF-16 units, as Windows counts the length of a path.
    const size_t length = wide_installed.size();
    const bool has_shortcut = (f.base.flags & (kFileFlagDesktopShortcut | kFileFlagStartMenuShortcut)) ||
                              f.base.kind == kFileStartup;
    std::string limits = LongInstalledPathLimits(length, DirectoryPart(wstring16_view(wide_installed)).size(),
                                                 has_shortcut);
    if (!limits.empty())
      Warn(at, "files.source: " + Quoted(file.path) + " would be installed as \"" + installed + "\", " +
                   std::to_string(length) + " characters long, under the default installation folder: " + limits);
  }

  ProductFileEntry entry;
  // Each file starts from its own copy of the entry's record, and only name and date are then set
  // per file.
  entry.record = f.base;
  entry.record.name = ansi_name;
  entry.source = file.path;
  std::error_code ec;
  // Only the size is taken here; the contents are not read at this point.
  entry.size = static_cast<int64_t>(fs::file_size(file.path, ec));
  if (ec) Fail(at, "files.source: cannot read " + Quoted(file.path) + ": " + ec.message());
  if (entry.size > kMaxFileContents)
    Fail(at, "files.source: " + Quoted(file.path) + " is larger than 1 GiB, the limit of one file");
  if (f.date_from_source) entry.record.date = UtcDateOf(file.path);
  p.files.push_back(std::move(entry));
}

void Loader::LoadFiles(Section& root, Product& p) {
  // One set of names for all entries, so that files from different entries are checked against
  // each other as well.
  InstalledNames names;
  const std::string install_folder = AssumedInstallFolder(p.settings);
  for (const toml::table* t : root.Tables("files")) Unit([&] {
      Section e(*this, *t, "files");
      FilesEntry f = ReadFilesEntry(e, *t);
      // Before the search, so that misspelt keys are reported even when the source cannot be
      // found.
      e.Done();
      std::vector<FoundFile> found = FindSources(f);
      std::string prefix = f.target;
      std::replace(prefix.begin(), prefix.end(), '/', '\\');
      while (!prefix.empty() && prefix.back() == '\\') prefix.pop_back();
      // Each file is a unit too: a name Windows refuses does not hide the problems of the files
      // after it.
      for (const FoundFile& file : found) Unit([&] { AddFile(f, prefix, file, names, install_folder, p); });
    });
  if (p.files.size() > static_cast<size_t>(INT32_MAX / 4))
    root.FailHere("files: too many files for one installer");
}

void Loader::Load(const toml::table& root_table, Product& p) {
  // The caller's product is reset first. After a failed load it holds whatever had been read up to
  // then and is not meant to be used.
  p = Product();
  p.file = file_;
  // Set before the flags are read, so that the product file can switch it off.
  p.settings.product_flags = Mask(Pf::kCompressedBlocks);
  SetBackgroundDefaults(p.settings);
  Section root(*this, root_table, "");
  // Flags first: other sections check their bits.
  Unit([&] { LoadFlags(root, p); });
  if (const toml::table* product = root.SubTable("product")) {
    Unit([&] {
      Section s(*this, *product, "product");
      LoadProduct(s, p);
      s.Done();
    });
    // A unit of its own, so it runs even when LoadProduct was given up. It must come after it, for
    // its defaults are the settings read there.
    Unit([&] { LoadIdentity(root, *product, p); });
  } else if (!root.Has("product")) {
    Report({1, 1}, "the product file needs a [product] table with at least a name");
  }
  // Each table is read on its own: a problem in one does not hide those of
  // the others.
  auto table = [&](const char* name, auto read) {
    // Done is reached only when read came through; a table given up halfway is not searched for
    // unknown keys.
    if (const toml::table* t = root.SubTable(name)) Unit([&] {
        Section section(*this, *t, name);
        read(section);
        section.Done();
      });
  };
  Unit([&] { LoadSign(root, p); });
  table("background", [&](Section& b) { LoadBackground(b, p.settings); });
  table("progress", [&](Section& pr) {
    if (const toml::node* n = pr.Node("placement")) {
      if (n->is_integer()) {
        pr.IntAs("placement", p.settings.progress_placement, 0, 0xFFFFFFFFll);
      } else if (n->is_table()) {
        Section pl(*this, *n->as_table(), "progress.placement");
        // Both start as centred, so a key left out means the centre: 3 | 24 = 27. The two values
        // use separate bits, so "right" with "top" gives 2 | 8 = 10.
        int64_t h = 3, v = 24;
        pl.Choice("horizontal", {{"unchanged", 0}, {"left", 1}, {"right", 2}, {"center", 3}}, h, 0, 3);
        pl.Choice("vertical", {{"unchanged", 0}, {"top", 8}, {"bottom", 16}, {"center", 24}}, v, 0, 24);
        pl.Done();
        p.settings.progress_placement = static_cast<uint32_t>(h | v);
      } else {
        pr.Report(*n, "progress.placement: expected a number or { horizontal = ..., vertical = ... }");
      }
    }
    pr.IntAs("step_delay", p.settings.step_delay, 0, kMaxStepDelay);
  });
  table("pages", [&](Section& pg) { LoadPages(pg, p); });
  table("shortcuts", [&](Section& sc) { LoadShortcuts(sc, p); });
  table("uninstall", [&](Section& u) { LoadUninstall(u, p); });
  Unit([&] { LoadLists(root, p); });
  table("archive", [&](Section& a) { LoadArchive(a, p); });
  Unit([&] { LoadLanguages(root, p); });
  Unit([&] { LoadFiles(root, p); });
  // Last of the reads: a table not yet asked for would be reported as an unknown key.
  root.Done();
  // The archive settings follow the option words, so the blocks are what
  // the script says they are.
  p.archive.compress_blocks = Has(p.settings.product_flags, Pf::kCompressedBlocks);
  p.archive.product_flags2 = p.product_flags2;
  // Copied at the end, when the steps above have added their files.
  p.inputs = inputs_;
  p.warnings = Lines(warnings_, kMaxProblemsShown, "warning");
}

}  // namespace

namespace {

// "file:line:column: what", or "file: what" where there is no place.
std::string Positioned(const fs::path& file, const toml::source_region& at, const std::string& what) {
  std::ostringstream s;
  s << file.string() << ":";
  if (at.begin.line) s << at.begin.line << ":" << at.begin.column << ":";
  s << " " << what;
  return s.str();
}

// Reads and parses a TOML file; the reason in words when it cannot be read.
bool ParseTomlFile(const fs::path& file, toml::table& root, std::string& error) {
  std::string text;
  // Reading is a step of its own, so that a missing file gets a reason in words rather than a
  // parser's message.
  if (!ReadWholeFile(file, text, error)) return false;
  try {
    root = toml::parse(text, file.string());
  } catch (const toml::parse_error& e) {
    error = Positioned(file, e.source(), std::string(e.description()));
    return false;
  }
  return true;
}

}  // namespace

bool LoadMessageFile(const fs::path& file, MessageFile& out, std::string& error) {
  out = MessageFile();
  toml::table root;
  if (!ParseTomlFile(file, root, error)) return false;
  // Answers false so that callers can return it directly. This loader stops at its first problem,
  // unlike the one for the product file.
  auto fail = [&](const toml::node& at, const std::string& what) {
    error = Positioned(file, at.source(), what);
    return false;
  };
  for (auto&& [k, v] : root) {
    std::string key(k.str());
    if (key == "language") {
      if (!v.is_string()) return fail(v, "language: expected a string");
      out.language = *v.value<std::string>();
    } else if (key == "messages") {
      if (!v.is_table()) return fail(v, "messages: expected a table");
      for (auto&& [mk, mv] : *v.as_table()) {
        std::string number(mk.str());
        char* end = nullptr;
        long n = std::strtol(number.c_str(), &end, 10);
        if (number.empty() || *end || n < 0 || n >= kMaxMessages)
          return fail(mv, "messages: \"" + number + "\" is not a message number (0 to 9,999)");
        if (!mv.is_string()) return fail(mv, "messages." + number + ": expected a string");
        std::string text = *mv.value<std::string>();
        // A zero character would end the text early, so it is refused here as it is in the product
        // file's own texts.
        if (text.find('\0') != std::string::npos) return fail(mv, "messages." + number + ": a zero character");
        out.texts.emplace_back(static_cast<int>(n), Utf8ToUtf16(text));
      }
    } else {
      return fail(v, "unknown key \"" + key + "\"");
    }
  }
  // Tested after the loop, because the keys may stand in any order.
  if (out.language.empty()) return fail(root, "the message table needs a language name (language = \"...\")");
  // The parsed table is ordered by its keys as text, where "10" comes before "9"; this puts the
  // messages in order of their numbers.
  std::sort(out.texts.begin(), out.texts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return true;
}

bool LoadProductFile(const fs::path& file, const ProductLoadOptions& options, Product& out, std::string& error) {
  ProductLoadOptions o = options;
  if (o.messages_dir.empty()) o.messages_dir = DefaultMessagesDir();
  Loader loader(file, o);
  toml::table root;
  // A syntax error leaves no tree to walk, so here a single message is the whole answer.
  if (!ParseTomlFile(file, root, error)) return false;
  try {
    loader.Load(root, out);
  } catch (const Abandon&) {
    // recorded
  } catch (const std::bad_alloc&) {
    // Running out of memory is no fault of the product file, so it goes on to the caller instead
    // of being listed as a problem.
    throw;
  } catch (const std::exception& e) {
    // Takes what Unit lets pass, such as a file system error from UtcDateOf. It is listed without
    // a position, next to the problems found before it.
    loader.Report({}, e.what());
  }
  // Decided by the recorded problems alone, because units swallow Abandon and Load can come to its
  // end after failures. On success error is left untouched.
  if (loader.problems().empty()) return true;
  error.clear();
  for (const std::string& line : loader.Lines(loader.problems(), kMaxProblemsShown))
    error += (error.empty() ? "" : "\n") + line;
  return false;
}

}  // namespace orv
