// Portable half of the registry layer: the root table, the two textual key
// forms, and the byte layouts of text and list values. No system calls, so
// the rules are tested on the host as well.
#include "support/registry.h"

#include <cstring>
#include <string>

namespace orv {

namespace {

// Converts between registry data and text. A text naming a key is matched against this constant
// table, row by row in its order; the Split functions cut the matched root off the caller's string
// in place and answer the root. Values go through UTF-16 both ways: writers convert narrow text
// first and then add the zeros, while readers copy the bytes into units, remove the closing zero,
// and narrow last. No state is kept between calls.
const RegistryRootName kRoots[kRegistryRootCount] = {
    {RegistryRoot::kLocalMachine, "HKEY_LOCAL_MACHINE", "HKLM", "\\HKLM\\", u"\\HKLM\\"},
    {RegistryRoot::kCurrentUser, "HKEY_CURRENT_USER", "HKCU", "\\HKCU\\", u"\\HKCU\\"},
    {RegistryRoot::kClassesRoot, "HKEY_CLASSES_ROOT", "HKCR", "\\HKCR\\", u"\\HKCR\\"},
    {RegistryRoot::kUsers, "HKEY_USERS", "HKU", "\\HKU\\", u"\\HKU\\"},
    {RegistryRoot::kCurrentConfig, "HKEY_CURRENT_CONFIG", "HKCC", "\\HKCC\\", u"\\HKCC\\"},
    {RegistryRoot::kDynData, "HKEY_DYN_DATA", "HKDD", "\\HKDD\\", u"\\HKDD\\"},
};

// Does `text` begin with the ASCII `name`, ASCII case folded?
template <typename Ch>
bool StartsWithAsciiCaseless(std::basic_string_view<Ch> text, std::string_view name) {
  // Keeps text[i] in range in the loop below.
  if (text.size() < name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    Ch c = text[i];
    // Only A to Z are folded, so a non-ASCII unit has to match exactly and never does, the names
    // being ASCII.
    if (c >= Ch('A') && c <= Ch('Z')) c = Ch(c + 32);
    if (c != Ch(AsciiLower(name[i]))) return false;
  }
  return true;
}

// The root-name split on a text: answers the root and how many units to
// remove from the front, or kNone.
template <typename Ch>
RegistryRoot MatchRootName(std::basic_string_view<Ch> text, size_t& consumed) {
  // The skipped backslash counts as consumed: "\HKLM\Software" gives 1 + 4 + 1 = 6, which leaves
  // "Software".
  size_t lead = (!text.empty() && text[0] == Ch('\\')) ? 1 : 0;
  std::basic_string_view<Ch> rest = text.substr(lead);
  for (const RegistryRootName& row : kRoots) {
    for (std::string_view name : {std::string_view(row.long_name), std::string_view(row.short_name)}) {
      if (!StartsWithAsciiCaseless(rest, name)) continue;
      if (rest.size() == name.size()) {
        consumed = lead + name.size();
        return row.root;
      }
      // A name counts only as a whole path component, so "HKLMSoftware" matches nothing. The
      // end-of-text case was handled above, so this index is valid.
      if (rest[name.size()] == Ch('\\')) {
        consumed = lead + name.size() + 1;
        return row.root;
      }
    }
  }
  return RegistryRoot::kNone;
}

// Halving the byte count drops an odd last byte: 5 bytes give 2 units. Copying also means data
// needs no 2-byte alignment, and it is not touched when there is no whole unit.
wstring16 ReadUnits(const void* data, size_t bytes) {
  wstring16 units(bytes / 2, u'\0');
  if (!units.empty()) std::memcpy(units.data(), data, units.size() * 2);
  return units;
}

}  // namespace

// On a 64-bit system 0x80000002 becomes 0xFFFFFFFF80000002; without the signed step it would be
// zero-extended and differ from the system's own handle.
RegistryHandle RootHandle(RegistryRoot root) {
  // The system defines the predefined handles as sign-extended 32-bit values.
  return reinterpret_cast<RegistryHandle>(static_cast<intptr_t>(static_cast<int32_t>(root)));
}

// Compares handle values only, so a handle obtained by opening a root key is not recognised as
// that root.
RegistryRoot RootOfHandle(RegistryHandle handle) {
  for (const RegistryRootName& row : kRoots)
    if (RootHandle(row.root) == handle) return row.root;
  return RegistryRoot::kNone;
}

// The index goes straight into the table and must be 0 to kRegistryRootCount - 1.
const RegistryRootName& RegistryRootAt(int index) { return kRoots[index]; }

const char* RootPathName(RegistryHandle handle) {
  RegistryRoot root = RootOfHandle(handle);
  if (root == RegistryRoot::kNone || root == RegistryRoot::kDynData) return nullptr;
  for (const RegistryRootName& row : kRoots)
    if (row.root == root) return row.long_name;
  // Not reached in practice, since RootOfHandle takes its answer from the same table.
  return nullptr;
}

RegistryRoot SplitPrefixPathW(String& path_w) {
  wstring16_view path = path_w.wview();
  for (const RegistryRootName& row : kRoots) {
    if (StartsWithAsciiCaseless(path, row.prefix)) {
      path_w.RemoveFirstW(static_cast<int>(std::strlen(row.prefix)));
      return row.root;
    }
  }
  // "\HKLM" alone names the root itself. Only the whole text is accepted: a
  // path such as "\HKLMSoftware" names no root rather than HKLM\oftware.
  for (const RegistryRootName& row : kRoots) {
    // Drops the trailing backslash: "\HKLM\" becomes "\HKLM".
    std::string_view bare(row.prefix, std::strlen(row.prefix) - 1);
    if (path.size() == bare.size() && StartsWithAsciiCaseless(path, bare)) {
      path_w.Clear();
      return row.root;
    }
  }
  return RegistryRoot::kNone;
}

RegistryRoot SplitRootPath(String& path) {
  std::string_view text = path.view();
  bool marked = !text.empty() && text[0] == '|';
  size_t consumed = 0;
  // The marker is hidden from the match, so consumed counts from the character after it:
  // "|HKLM\Software" gives 5, and deleting 5 from position 1 leaves "|Software".
  RegistryRoot root = MatchRootName(text.substr(marked ? 1 : 0), consumed);
  if (root == RegistryRoot::kNone) return root;
  if (marked) {
    // Keep the UTF-8 marker in front of what remains.
    path.Delete(1, static_cast<int>(consumed));
    // For "|HKLM" only the marker would remain; the rest is then handed back as plain empty text.
    if (path.length() == 1) path.Clear();
  } else {
    path.RemoveFirst(static_cast<int>(consumed));
  }
  return root;
}

RegistryRoot SplitRootPathW(String& path_w) {
  size_t consumed = 0;
  RegistryRoot root = MatchRootName(path_w.wview(), consumed);
  if (root != RegistryRoot::kNone) path_w.RemoveFirstW(static_cast<int>(consumed));
  return root;
}

// An empty sub-key returns the base unchanged, with no backslash added.
String JoinKeyPathW(const String& base_w, wstring16_view sub_key) {
  String out = base_w;
  if (sub_key.empty()) return out;
  // "X\" and "\Y" join to "X\Y\". With an empty base the sub-key's leading backslash stays.
  if (sub_key[0] == u'\\' && out.wlength() > 0 && out.AtW(out.wlength() - 1) == u'\\') sub_key.remove_prefix(1);
  out.AppendW(sub_key);
  if (out.wlength() == 0 || out.AtW(out.wlength() - 1) != u'\\') out.AppendWChar(u'\\');
  return out;
}

// "A\B\" gives the head "A\B" and an empty tail. Without a backslash both outputs keep their old
// content.
bool SplitAtLastBackslashW(wstring16_view path, String& head_w, String& tail_w) {
  size_t pos = path.rfind(u'\\');
  if (pos == wstring16_view::npos) return false;
  head_w.AssignW(path.substr(0, pos));
  tail_w.AssignW(path.substr(pos + 1));
  return true;
}

String BuildMultiStringW(const StringArray& items_w, bool quote) {
  String out;
  for (const String& item : items_w) {
    if (quote) out.AppendWChar(u'"');
    out.AppendW(item.wview());
    if (quote) out.AppendWChar(u'"');
    out.AppendWChar(0);
  }
  // Items "a" and "b" give a, 0, b, 0, 0; an empty list gives this single zero.
  out.AppendWChar(0);
  return out;
}

String BuildMultiStringFromNarrow(const StringArray& items, bool quote) {
  StringArray wide;
  for (const String& item : items) wide.Add(String::FromWide(ToWide(item.view())));
  return BuildMultiStringW(wide, quote);
}

// Items are added to out without clearing it. For a, 0, 0, b, 0, 0 the last zero goes, and the
// zeros at 1, 2 and 4 end "a", "" and "b".
void ParseMultiString(const void* data, size_t bytes, bool wide, bool unquote, StringArray& out) {
  wstring16 units = ReadUnits(data, bytes);
  // The final zero ends the list; every zero before it ends one item.
  if (!units.empty() && units.back() == 0) units.pop_back();
  size_t start = 0;
  auto add = [&](size_t end) {
    String item = String::FromWide(wstring16_view(units).substr(start, end - start));
    // Quotes are stripped while the item is still UTF-16, before any narrowing.
    if (unquote) item.StripQuotesW();
    out.Add(wide ? item : WideToNarrow(item.wview()));
  };
  for (size_t i = 0; i < units.size(); ++i) {
    if (units[i] == 0) {
      add(i);
      start = i + 1;
    }
  }
  // Catches an item with no zero left behind it: a, 0 loses its only zero above, and "a" is added
  // here.
  if (start < units.size()) add(units.size());
}

String TextValueBytesW(wstring16_view text) {
  String out;
  out.AppendW(text);
  // The empty test must come first, because back() needs at least one unit.
  if (text.empty() || text.back() != 0) out.AppendWChar(0);
  return out;
}

String TextValueBytesFromNarrow(std::string_view text) { return TextValueBytesW(ToWide(text)); }

String TextFromValueBytes(const void* data, size_t bytes, bool wide, bool keep_zero) {
  wstring16 units = ReadUnits(data, bytes);
  bool had_zero = !units.empty() && units.back() == 0;
  // Removed before conversion and put back afterwards if wanted, so the narrowing never sees it.
  // Further zeros stay in the text.
  if (had_zero) units.pop_back();
  if (wide) {
    String out = String::FromWide(units);
    if (had_zero && keep_zero) out.AppendWChar(0);
    return out;
  }
  String out = WideToNarrow(units);
  // The explicit length is needed, as a zero-terminated reading of this literal would be empty.
  if (had_zero && keep_zero) out.Append("\0", 1);
  return out;
}

int32_t ParseRegistryInteger(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
  bool negative = false;
  // Either sign is stepped over, but only "-" sets the flag.
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  uint32_t value = 0;  // wraps like the system's 32-bit arithmetic
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10u + uint32_t(text[i] - '0');
  // Negating as unsigned avoids signed overflow: "-2147483648" comes out exact, and "4294967295"
  // gives -1.
  return static_cast<int32_t>(negative ? 0u - value : value);
}

String MissingKeyMessageW(wstring16_view program, wstring16_view key_path, wstring16_view value_name) {
  String out;
  out.AppendW(u"The following registry key is required by ");
  out.AppendW(program);
  out.AppendW(u", but is invalid or does not exist:\n\n");
  // Nothing is put between path and value name, so key_path must bring its own trailing backslash,
  // as RegistryKey::path() does.
  out.AppendW(key_path);
  out.AppendW(value_name);
  out.AppendW(
      u"\n\nIf you have tried moving this program to a different computer by copying files, this will not "
      u"work.  This program must be reinstalled.");
  return out;
}

String RegistryValue::AsText() const {
  String out;
  switch (kind) {
    case kInteger: out.AppendFormat("%d", static_cast<int>(integer)); break;
    // Fifteen significant digits keep 0.1 as "0.1"; seventeen would show 0.10000000000000001.
    case kReal: out.AppendFormat("%.15g", real); break;
    // Text is passed on as held, so UTF-16 or raw bytes stay that way.
    case kText: out = text; break;
    case kEmpty: break;
  }
  return out;
}

}  // namespace orv
