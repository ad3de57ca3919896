/*
 * Splits, joins, normalises and checks Windows paths as pure text, without touching the file
 * system. The rules are templates over the character type; wide entry points call them directly,
 * while narrow ones first deal with a leading "|", which marks the text as UTF-8, and put it back
 * on the result. Functions that edit a path in place return whether they changed it, so false can
 * also mean that nothing needed doing. The archive checks build on the device-name test, and
 * ExtendedPath and OrdinaryPath convert to and from the "\\?\" form for long paths.
 */
#include "support/path.h"

#include <string>
#include <vector>

namespace orv {
namespace {

// Every rule is written once over the character type; the narrow entry
// points add the UTF-8 marker handling around it.
template <typename C> using View = std::basic_string_view<C>;
template <typename C> using Text = std::basic_string<C>;

template <typename C> bool IsLetter(C c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

template <typename C> bool HasDrive(View<C> p) { return p.size() >= 2 && p[1] == ':' && IsLetter(p[0]); }

// Only a backslash makes a root here. "C:x" and "C:/x" have a drive but no drive root.
template <typename C> bool HasDriveRoot(View<C> p) { return HasDrive(p) && p.size() >= 3 && p[2] == '\\'; }

template <typename C> bool IsUnc(View<C> p) { return p.size() >= 2 && p[0] == '\\' && p[1] == '\\'; }

// Length of the part of the text a separator search may look at: up to the
// first ";" outside double quotes.
template <typename C> size_t SearchLimit(View<C> p) {
  // The quote state flips at each double quote, so a ";" inside a quoted part does not end the
  // search.
  bool quoted = false;
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] == '"') quoted = !quoted;
    else if (p[i] == ';' && !quoted) return i;
  }
  return p.size();
}

// Finds the last backslash before the limit, or failing that the first colon, or -1. For
// "C:\a;D:\b" the limit is 4, so the answer is 2, the backslash of the first path.
template <typename C> int LastSeparator(View<C> p) {
  size_t limit = SearchLimit(p);
  for (size_t i = limit; i-- > 0;)
    if (p[i] == '\\') return static_cast<int>(i);
  for (size_t i = 0; i < limit; ++i)
    if (p[i] == ':') return static_cast<int>(i);
  return -1;
}

template <typename C> Text<C> DirectoryOf(View<C> p) {
  int s = LastSeparator(p);
  if (s < 0) return {};
  // A separator that belongs to the root stays, because "C:" and "C:\" mean different directories:
  // "C:\a" gives "C:\" and "C:name" gives "C:", but "C:\a\b" gives "C:\a".
  if (p[s] == ':' || (s > 0 && p[s - 1] == ':')) return Text<C>(p.substr(0, s + 1));
  return Text<C>(p.substr(0, s));
}

// Unlike LastSeparator, this searches the whole text and does not stop at a ";". Without any
// separator the whole text is the name.
template <typename C> Text<C> FileOf(View<C> p) {
  size_t s = p.rfind(C('\\'));
  if (s == View<C>::npos) s = p.find(C(':'));
  if (s == View<C>::npos) return Text<C>(p);
  return Text<C>(p.substr(s + 1));
}

// Puts exactly one backslash at the seam when either side brings one or none. After a bare "C:"
// none is added, so "C:" and "x" give the drive-relative "C:x". An empty second part leaves "a" as
// "a\".
template <typename C> Text<C> Join(View<C> a, View<C> b) {
  if (a.empty()) return Text<C>(b);
  Text<C> r(a);
  bool a_sep = a.back() == '\\';
  bool b_sep = !b.empty() && b.front() == '\\';
  if (a_sep && b_sep) r.append(b.substr(1));
  else if (a_sep || a.back() == ':' || b_sep) r.append(b);
  else { r.push_back(C('\\')); r.append(b); }
  return r;
}

// Keeps the separator, so "C:\a\b" becomes "C:\a\". A second call then returns false, since the
// separator is already the last character; a caller cannot climb several levels by repeating it.
template <typename C> bool RemoveLast(Text<C>& p) {
  int s = LastSeparator(View<C>(p));
  if (s < 0 || s == static_cast<int>(p.size()) - 1) return false;
  p.resize(s + 1);
  return true;
}

// Length of the root that GoUp never removes.
template <typename C> size_t RootLength(View<C> p) {
  // The order matters: a drive root also passes the plain drive test, which would give 2 and let
  // the root backslash be removed.
  if (HasDriveRoot(p)) return 3;
  if (HasDrive(p)) return 2;
  if (IsUnc(p)) return 2;
  if (!p.empty() && p[0] == '\\') return 1;
  return 0;
}

// Removes the last component together with its separator, but never any of the root. "C:\a\b" and
// "C:\a\b\" both become "C:\a", then "C:\", and after that the answer is false with the text
// unchanged.
template <typename C> bool GoUp(Text<C>& p) {
  View<C> v(p);
  size_t root = RootLength(v);
  View<C> rest = v.substr(root);
  if (!rest.empty() && rest.back() == '\\') rest.remove_suffix(1);
  if (rest.empty()) return false;
  size_t s = rest.rfind(C('\\'));
  // A UNC path keeps its server name: "\\server" cannot go up.
  if (s == View<C>::npos && IsUnc(v)) return false;
  // With no separator left in the rest, only the root remains, which is how "C:\a" becomes "C:\".
  size_t keep = s == View<C>::npos ? 0 : s;
  p.resize(root + keep);
  return true;
}

template <typename C> bool IsAbsolute(View<C> p, bool narrow) {
  size_t i = 0;
  while (i < p.size() && p[i] == ' ') ++i;
  // The marker is looked for after the blanks, so " |C:\a" counts as absolute too.
  if (narrow && i < p.size() && p[i] == '|') ++i;
  p = p.substr(i);
  return IsUnc(p) || HasDriveRoot(p);
}

template <typename C> bool StartsWithUp(View<C> p) {
  return p.size() >= 3 && p[0] == '.' && p[1] == '.' && p[2] == '\\';
}

// The rule of MakeAbsolute on texts that carry no UTF-8 marker.
template <typename C> bool Absolute(Text<C>& path, View<C> base, bool waive) {
  // Unless waived, the base must be absolute or at least end in a backslash. A refused base leaves
  // the path as it was.
  if (!waive && !IsAbsolute(base, false) && (base.empty() || base.back() != '\\')) return false;
  View<C> p(path);
  if (IsUnc(p) || HasDriveRoot(p)) return false;
  Text<C> b(base);
  // Each leading "..\" takes one level off the base: "..\..\x" on "C:\a\b" gives "C:\x". A ".."
  // further inside the path is not resolved here.
  while (StartsWithUp(p)) {
    p.remove_prefix(3);
    GoUp(b);  // at the root the extra levels are simply dropped
  }
  View<C> bv(b);
  Text<C> result;
  if (!p.empty() && p[0] == '\\') {
    if (!HasDrive(bv)) return false;
    // A path from the root of the current drive takes only the drive from the base: "\x" on "D:\a"
    // becomes "D:\x".
    result = Text<C>(bv.substr(0, 2));
    result.append(p);
  } else if (HasDrive(p)) {
    if (!HasDrive(bv)) return false;
    // A drive-relative path keeps its own drive and borrows the base's directory: "C:x" on "D:\a"
    // becomes "C:\a\x".
    Text<C> prefix(p.substr(0, 2));
    prefix.append(bv.substr(2));
    result = Join(View<C>(prefix), p.substr(2));
  } else {
    result = Join(bv, p);
  }
  // An empty base with the check waived yields the same text, which is reported as no change.
  if (result == path) return false;
  path = std::move(result);
  return true;
}

template <typename C> bool ValidPath(View<C> p, uint32_t options) {
  if (options & kPathCheckTrim) {
    while (!p.empty() && (p.front() == ' ' || p.front() == '\t' || p.front() == '\r' || p.front() == '\n'))
      p.remove_prefix(1);
    while (!p.empty() && (p.back() == ' ' || p.back() == '\t' || p.back() == '\r' || p.back() == '\n'))
      p.remove_suffix(1);
  }
  // One enclosing pair of quotes is accepted and removed; any quote left after that is refused by
  // the character loop.
  if (p.size() >= 2 && p.front() == '"' && p.back() == '"') p = p.substr(1, p.size() - 2);
  if (p.empty()) return false;
  // "\\" is allowed only where a UNC path begins it.
  for (size_t i = 1; i + 1 < p.size(); ++i)
    if (p[i] == '\\' && p[i + 1] == '\\') return false;
  View<C> body = p;
  if (p.size() >= 2 && p[1] == ':') {
    if (!IsLetter(p[0])) return false;
    // The drive colon is skipped here so that the loop below can refuse every other colon.
    body = p.substr(2);
  }
  // The wildcard option allows both "*" and "?", the star option only "*".
  bool star_ok = options & (kPathCheckAllowStar | kPathCheckAllowWildcards);
  bool question_ok = options & kPathCheckAllowWildcards;
  for (C c : body) {
    switch (c) {
      case '/': case '"': case '<': case '>': case '|': case ';': case ':':
        return false;
      case '*':
        if (!star_ok) return false;
        break;
      case '?':
        if (!question_ok) return false;
        break;
      default:
        break;
    }
  }
  return true;
}

template <typename C> bool ValidFileName(View<C> n) {
  if (n.empty()) return false;
  // "." and ".." contain no refused character, so they need tests of their own.
  if (n.size() == 1 && n[0] == '.') return false;
  if (n.size() == 2 && n[0] == '.' && n[1] == '.') return false;
  for (C c : n) {
    switch (c) {
      case '/': case '"': case '<': case '>': case '|': case '*': case '?': case ';':
        return false;
      default:
        break;
    }
  }
  return true;
}

template <typename C> char16_t DriveLetter(View<C> p) {
  if (!HasDrive(p)) return 0;
  C c = p[0];
  // HasDrive has admitted only ASCII letters, so subtracting 32 gives the capital: "c" (99)
  // becomes "C" (67). Zero means no drive.
  return static_cast<char16_t>(c >= 'a' ? c - 32 : c);
}

template <typename C> bool StripTrailing(Text<C>& p, size_t skip) {
  // Texts of up to three characters are left alone, which protects "C:\". The skip discounts the
  // marker: "|C:\" has four characters but counts as three. The length test also keeps back() from
  // being called on an empty text.
  if (p.size() - skip > 3 && p.back() == '\\') {
    p.pop_back();
    return true;
  }
  return false;
}

// --- narrow UTF-8 marker handling ------------------------------------------

bool Marked(std::string_view s) { return !s.empty() && s[0] == '|'; }

std::string_view Unmarked(std::string_view s) { return Marked(s) ? s.substr(1) : s; }

// An unmarked narrow text (ANSI code page) as UTF-8.
std::string AnsiToUtf8(std::string_view s) {
  // ASCII bytes are the same in both encodings, so they need no conversion.
  if (IsAscii(s)) return std::string(s);
  return Utf16ToUtf8(ToWide(s));
}

// Brings two narrow texts to one encoding: both unmarked, with the answer
// telling whether they are UTF-8 (and the result must be marked).
bool Reconcile(std::string_view a, std::string_view b, std::string& ua, std::string& ub) {
  // If both texts are marked or both unmarked, they already agree and their bytes are copied as
  // they are. Only a mixed pair is converted, and its result is always UTF-8.
  bool am = Marked(a), bm = Marked(b);
  if (am == bm) {
    ua = std::string(Unmarked(a));
    ub = std::string(Unmarked(b));
    return am;
  }
  ua = am ? std::string(Unmarked(a)) : AnsiToUtf8(a);
  ub = bm ? std::string(Unmarked(b)) : AnsiToUtf8(b);
  return true;
}

String Mark(bool marked, std::string_view s) {
  if (!marked) return String(s);
  std::string r;
  r.reserve(s.size() + 1);
  r.push_back('|');
  r.append(s);
  return String(std::string_view(r));
}

}  // namespace

// The narrow index counts the marker, so "|C:\a" gives 3 and the result can be used on the
// caller's text directly.
int FindLastSeparator(std::string_view path) { return LastSeparator(path); }
int FindLastSeparator(wstring16_view path) { return LastSeparator(path); }

String DirectoryPart(std::string_view path) {
  // The marker sits before any separator, so it stays with the directory.
  return String(std::string_view(DirectoryOf(path)));
}
wstring16 DirectoryPart(wstring16_view path) { return DirectoryOf(path); }

String FilePart(std::string_view path) {
  std::string name = FileOf(path);
  // Cutting after a separator loses the marker, so it is added again. Without a separator the name
  // is the whole text and still has it.
  if (Marked(path) && !Marked(name)) return Mark(true, name);
  return String(std::string_view(name));
}
wstring16 FilePart(wstring16_view path) { return FileOf(path); }

String JoinPath(std::string_view first, std::string_view second) {
  std::string a, b;
  // Both markers must come off before joining, or the second one would end up in the middle of the
  // path.
  bool marked = Reconcile(first, second, a, b);
  return Mark(marked, Join<char>(a, b));
}
wstring16 JoinPath(wstring16_view first, wstring16_view second) { return Join(first, second); }

bool RemoveLastComponent(String& path) {
  std::string p = path.str();
  if (!RemoveLast(p)) return false;
  path = String(std::string_view(p));
  return true;
}
bool RemoveLastComponent(wstring16& path) { return RemoveLast(path); }

bool GoUpOneLevel(String& path) {
  bool marked = Marked(path.view());
  // The root tests look at the first characters, so a marker left in place would hide the drive or
  // UNC start.
  std::string p(Unmarked(path.view()));
  if (!GoUp(p)) return false;
  path = Mark(marked, p);
  return true;
}
bool GoUpOneLevel(wstring16& path) { return GoUp(path); }

bool IsAbsolutePath(std::string_view path) { return IsAbsolute(path, true); }
bool IsAbsolutePath(wstring16_view path) { return IsAbsolute(path, false); }

bool MakeAbsolute(String& path, std::string_view base, bool waive_base_check) {
  std::string p, b;
  // The work is done on converted copies, so a false answer leaves the caller's text and its
  // encoding untouched. An unmarked path with a marked base comes back marked.
  bool marked = Reconcile(path.view(), base, p, b);
  if (!Absolute(p, std::string_view(b), waive_base_check)) return false;
  path = Mark(marked, p);
  return true;
}
bool MakeAbsolute(wstring16& path, wstring16_view base, bool waive_base_check) {
  return Absolute(path, base, waive_base_check);
}

bool IsValidPath(std::string_view path, uint32_t options) {
  if (options & kPathCheckTrim) {
    // Leading blanks have to go before the marker test, which looks only at the first character.
    // Trailing ones are left to ValidPath.
    size_t i = path.find_first_not_of(" \t\r\n");
    path = i == std::string_view::npos ? std::string_view() : path.substr(i);
  }
  return ValidPath(Unmarked(path), options);
}
bool IsValidPath(wstring16_view path, uint32_t options) { return ValidPath(path, options); }

// Compares without regard to case and ignores any extension and the blanks before it: "NUL.txt"
// and "com1 .log" are reserved, "console" and "com" are not.
bool IsReservedDeviceName(wstring16_view name) {
  // The system looks only at the text before the first dot.
  wstring16_view base = name.substr(0, name.find(u'.'));
  while (!base.empty() && base.back() == u' ') base.remove_suffix(1);
  // The words must be given in lower case, because only the name is lowered.
  auto starts = [&base](std::u16string_view word) {
    if (base.size() < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
      if (AsciiLowerW(base[i]) != word[i]) return false;
    return true;
  };
  if (base.size() == 3) return starts(u"con") || starts(u"prn") || starts(u"aux") || starts(u"nul");
  if (base.size() != 4 || !(starts(u"com") || starts(u"lpt"))) return false;
  char16_t d = base[3];
  // Besides the ten digits, the superscript forms of 1, 2 and 3 count as port numbers.
  return (d >= u'0' && d <= u'9') || d == u'\u00B9' || d == u'\u00B2' || d == u'\u00B3';
}
bool IsReservedDeviceName(std::string_view name) { return IsReservedDeviceName(ToWide(name)); }

bool IsValidFileName(std::string_view name) { return ValidFileName(Unmarked(name)); }
bool IsValidFileName(wstring16_view name) { return ValidFileName(name); }

char16_t PathDriveLetter(std::string_view path) { return DriveLetter(Unmarked(path)); }
char16_t PathDriveLetter(wstring16_view path) { return DriveLetter(path); }

bool StripTrailingBackslash(String& path) {
  std::string p = path.str();
  if (!StripTrailing(p, Marked(p) ? 1 : 0)) return false;
  path = String(std::string_view(p));
  return true;
}
bool StripTrailingBackslash(wstring16& path) { return StripTrailing(path, 0); }

namespace {

// The components after the root: none "..", none a device name, no ":" and
// no control character anywhere.
bool SafeComponents(std::string_view text) {
  size_t start = 0;
  // The loop runs one step past the last character so that the final component, which no separator
  // ends, is checked as well.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size()) {
      // As a signed char, bytes from 128 up would be negative and be refused as control
      // characters.
      unsigned char c = static_cast<unsigned char>(text[i]);
      if (c < 32 || c == ':') return false;
      if (c != '\\' && c != '/') continue;
    }
    std::string_view part = text.substr(start, i - start);
    if (part == ".." || IsReservedDeviceName(part)) return false;
    start = i + 1;
  }
  return true;
}

}  // namespace

// Accepts only names relative to the target directory. A leading slash is refused here, a drive by
// the colon rule of SafeComponents. The marker comes off first because it would hide a leading
// slash.
bool IsSafeArchiveName(std::string_view name) {
  name = Unmarked(name);
  if (name.empty() || name[0] == '\\' || name[0] == '/') return false;
  return SafeComponents(name);
}

bool IsSafeArchiveDestination(std::string_view destination) {
  destination = Unmarked(destination);
  // A drive is allowed here, so it has to be removed before SafeComponents, which refuses every
  // colon. In "1:\x" the first character is no letter; the colon stays and the text is refused.
  if (destination.size() >= 2 && destination[1] == ':' && DriveLetter(destination)) {
    if (destination.size() > 2 && destination[2] != '\\') return false;  // "X:name" is relative to a drive
    destination.remove_prefix(2);
  }
  size_t root = 0;
  while (root < destination.size() && (destination[root] == '\\' || destination[root] == '/')) ++root;
  return SafeComponents(destination.substr(root));
}

namespace {

// The UNC prefix begins with the plain one, so code that tests for both must try the UNC prefix
// first.
constexpr std::u16string_view kExtendedPrefix = u"\\\\?\\";
constexpr std::u16string_view kExtendedUncPrefix = u"\\\\?\\UNC\\";

bool StartsWith(wstring16_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && std::u16string_view(text.data(), prefix.size()) == prefix;
}

bool IsSlash(char16_t c) { return c == u'\\' || c == u'/'; }

}  // namespace

// Gives paths of at least "from" characters the extended prefix; shorter, relative and already
// prefixed ones come back unchanged. The system does not normalise prefixed paths, so "/", "." and
// ".." must be resolved here first.
wstring16 ExtendedPath(wstring16_view path, size_t from) {
  wstring16 original(path);
  if (path.size() < 2 || path.size() < from) return original;
  if (IsSlash(path[0]) && IsSlash(path[1]) && path.size() > 2 && (path[2] == u'?' || path[2] == u'.')) {
    return original;  // already extended, or a device
  }
  bool unc = IsSlash(path[0]) && IsSlash(path[1]);
  bool drive = !unc && path.size() >= 3 && path[1] == u':' && IsSlash(path[2]) &&
               ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z'));
  if (!unc && !drive) return original;

  // Split into components; the root ("X:" or "server\share") is kept apart.
  std::vector<std::u16string_view> parts;
  size_t i = unc ? 2 : 3;
  // Server and share count as the root, so ".." cannot remove them. On a drive the root is not in
  // the list at all.
  size_t root_parts = unc ? 2 : 0;
  // Splitting drops empty components, so a final slash must be remembered separately.
  const bool trailing = IsSlash(path.back());
  while (i <= path.size()) {
    size_t j = i;
    while (j < path.size() && !IsSlash(path[j])) ++j;
    std::u16string_view part(path.data() + i, j - i);
    if (part.empty() || part == u".") {
      // folded
    } else if (part == u".." && parts.size() > root_parts) {
      // A ".." with nothing left to remove is dropped like an empty part: "C:\a\..\..\b" becomes
      // "\\?\C:\b".
      parts.pop_back();
    } else if (part != u"..") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  if (unc && parts.size() < 2) return original;  // no share: not a path the system can extend

  wstring16 out(unc ? kExtendedUncPrefix : kExtendedPrefix);
  if (drive) {
    out += path[0];
    out += u":\\";
  }
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += u'\\';
    out += parts[k];
  }
  // With no components the text is "\\?\C:\" and already ends in a backslash.
  if (trailing && !parts.empty()) out += u'\\';
  // A path that normalising made short again works as it is.
  size_t ordinary_size = out.size() - (unc ? kExtendedUncPrefix.size() - 2 : kExtendedPrefix.size());
  // The UNC prefix has 8 characters where the ordinary form has 2, so 6 are subtracted:
  // "\\?\UNC\srv\share\x" has 19 and counts as 13. For a drive it is the full 4. The short result
  // is the folded path, not the caller's text.
  if (ordinary_size < from) return OrdinaryPath(out);
  return out;
}

wstring16 OrdinaryPath(wstring16_view path) {
  if (StartsWith(path, kExtendedUncPrefix)) {
    wstring16 out(u"\\\\");
    out += wstring16(path.substr(kExtendedUncPrefix.size()));
    return out;
  }
  // Only a prefix followed by a drive can be removed; other extended names, such as volume names,
  // have no ordinary form and are returned as they are. The size test covers the index of the
  // colon.
  if (StartsWith(path, kExtendedPrefix) && path.size() >= kExtendedPrefix.size() + 2 &&
      path[kExtendedPrefix.size() + 1] == u':') {
    return wstring16(path.substr(kExtendedPrefix.size()));
  }
  return wstring16(path);
}

}  // namespace orv
