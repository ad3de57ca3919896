/*
 * Turns the argument text into a CommandLineOptions value, or into the message that heads the
 * usage text. The text is first cut into atoms, each cut removing what it took from the front of
 * the string; the switches are then matched one by one, and quotes are stripped from their values
 * at that point. Atoms keep their quotes because some switches are recognised by the quote after
 * their colon. Options are written as the switches are met, so a rejected command line leaves the
 * earlier ones set.
 */
#include "app/command_line.h"

namespace orv {

namespace {

bool IsBlank(wchar16 c) { return c == u' ' || c == u'\r' || c == u'\n' || c == u'\t'; }

void TrimLeading(wstring16& s) {
  size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  s.erase(0, i);
}

// Takes the quoted section that starts at s[0] (a double quote): its inner
// text with doubled quotes collapsed; without a closing quote it runs to the
// end. The section is removed from s.
wstring16 TakeQuotedSection(wstring16& s) {
  wstring16 inner;
  // Starts past the opening quote, which the caller has already seen at s[0].
  size_t i = 1;
  while (i < s.size()) {
    if (s[i] == u'"') {
      // The pair is tested before a closing quote is assumed: "a ""b""" gives a "b", its last
      // quote being the closing one.
      if (i + 1 < s.size() && s[i + 1] == u'"') {
        inner.push_back(u'"');
        i += 2;
        continue;
      }
      ++i;  // closing quote
      break;
    }
    inner.push_back(s[i++]);
  }
  s.erase(0, i);
  return inner;
}

wchar16 Lower(wchar16 c) { return AsciiLowerW(c); }

bool StartsCaseless(const wstring16& s, std::u16string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (Lower(s[i]) != Lower(prefix[i])) return false;
  return true;
}

bool EqualsCaseless(const wstring16& s, std::u16string_view other) {
  return s.size() == other.size() && StartsCaseless(s, other);
}

void StripEnclosingQuotes(wstring16& s) {
  // The length test keeps a lone quote from counting as both the first and the last character. A
  // value such as "a b"c stays as it is, since it does not end in a quote.
  if (s.size() >= 2 && s.front() == u'"' && s.back() == u'"') s = s.substr(1, s.size() - 2);
}

void ReplaceAll(wstring16& s, std::u16string_view from, std::u16string_view to) {
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != wstring16::npos) {
    s.replace(pos, from.size(), to);
    // Moves past the inserted text, so a replacement is not searched again; three tildes become a
    // line break and one tilde. The searched text must not be empty, or the loop would not end.
    pos += to.size();
  }
}

// The value of /r:"..." and /bN:"...": the final quote (if any) removed and
// every backquote turned into a double quote.
wstring16 QuotedCommandValue(wstring16 rest) {
  // The opening quote was part of the switch match and is already cut off, so just the closing one
  // is left here.
  if (!rest.empty() && rest.back() == u'"') rest.pop_back();
  for (auto& c : rest)
    if (c == u'`') c = u'"';
  return rest;
}

void SetBoth(String& narrow, String& wide, const wstring16& value) {
  wide = String::FromWide(value);
  narrow = String(ToNarrow(value));
}

}  // namespace

// After the trimming the first character is not blank, so an empty result means the text is used
// up. An empty quoted section still gives an atom of two quotes.
wstring16 TakeCommandLineAtom(wstring16& text) {
  TrimLeading(text);
  wstring16 atom;
  while (!text.empty()) {
    if (text[0] == u'"') {
      wstring16 inner = TakeQuotedSection(text);
      atom.push_back(u'"');
      atom += inner;
      // The closing quote is added even when the text had none, so /d:"C:\My becomes /d:"C:\My"
      // and can be stripped like a complete value. The atom then goes on, as more characters may
      // follow the section.
      atom.push_back(u'"');
      continue;
    }
    wchar16 c = text[0];
    text.erase(0, 1);
    // The blank that ends the atom is dropped with it.
    if (IsBlank(c)) break;
    atom.push_back(c);
  }
  return atom;
}

std::vector<wstring16> SplitCommandLineAtoms(wstring16 text) {
  std::vector<wstring16> atoms;
  while (atoms.size() < kMaxCommandLineAtoms) {
    wstring16 atom = TakeCommandLineAtom(text);
    if (atom.empty()) break;
    atoms.push_back(std::move(atom));
  }
  return atoms;
}

CommandLineResult ParseCommandLine(wstring16_view arguments, CommandLineOptions& o) {
  CommandLineResult result;
  for (wstring16& atom : SplitCommandLineAtoms(wstring16(arguments))) {
    // Indexing is valid because the splitter returns no empty atoms.
    if (atom[0] != u'/' && atom[0] != u'-') {
      result.ok = false;
      result.usage_message = u"Unexpected command line parameter:\n" + atom;
      return result;
    }
    wstring16 a = atom.substr(1);
    if (EqualsCaseless(a, u"a")) {
      o.automatic = true;
    } else if (StartsCaseless(a, u"D:")) {
      wstring16 rest = a.substr(2);
      StripEnclosingQuotes(rest);
      SetBoth(o.install_dir, o.install_dir_w, rest);
    } else if (StartsCaseless(a, u"N:")) {
      wstring16 rest = a.substr(2);
      StripEnclosingQuotes(rest);
      SetBoth(o.product_name, o.product_name_w, rest);
    } else if (StartsCaseless(a, u"U")) {
      o.uninstall = true;
      wstring16 rest = a.substr(1);
      if (!rest.empty() && rest[0] == u':') {
        rest.erase(0, 1);
        StripEnclosingQuotes(rest);
        o.uninstall_product = String(ToNarrow(rest));
      }
    } else if (StartsCaseless(a, u"R:\"")) {
      o.run_after_install = String(ToNarrow(QuotedCommandValue(a.substr(3))));
    } else if (a.size() >= 4 && StartsCaseless(a, u"B") && a[1] >= u'1' && a[1] <= u'3' && a[2] == u':' &&
               a[3] == u'"') {
      wstring16 value = QuotedCommandValue(a.substr(4));
      ReplaceAll(value, u"~~", u"\r\n");
      // The digits 1 to 3 select elements 0 to 2.
      o.batch_additions[a[1] - u'1'] = String(ToNarrow(value));
    } else if (EqualsCaseless(a, u"MIN")) {
      o.minimized = true;
    } else if (!a.empty()) {
      result.ok = false;
      result.usage_message = u"Illegal command line atom:\n" + a;
      return result;
    }
    // An atom that was only "/" or "-" is ignored.
  }
  // Checked after the loop, so a bad atom is reported first: "/u /zz" complains about zz, not
  // about the product name.
  if (o.uninstall && o.uninstall_product.empty()) {
    result.ok = false;
    result.usage_message = u"Product name required";
  }
  return result;
}

wstring16 FormatUsageText(wstring16_view message, wstring16_view program) {
  wstring16 text(message);
  text += u"\r\n\r\nUsage:\r\n";
  text += program;
  text +=
      u" [/a] [/b1:\"commands\"] [/b2:\"commands\"] [/b3:\"commands\"] [/d:\"dir\"] [/n:\"name\"] "
      u"[/u:\"name\"] [/r:\"program\"]\r\n\r\n"
      u"/a                  \tAutomatic mode.\r\n"
      u"/d:\"dir\"        \tOverride installation directory.\r\n"
      u"/b1:\"commands\"\tAdd commands to the end of the Pre-Installation Batch.\r\n"
      u"/b2:\"commands\"\tAdd commands to the end of the Post-Installation Batch.\r\n"
      u"/b3:\"commands\"\tAdd commands to the end of the Installation-Exit Batch.\r\n"
      u"/n:\"name\"\tOverride product name.\r\n"
      u"/u:\"name\"\tUninstall product by name.\r\n"
      u"/r:\"program\"\tRun the specified program after a successful installation.";
  return text;
}

wstring16 FileNamePart(wstring16_view path) {
  // The colon counts as a separator, so C:setup.exe gives setup.exe. A path that ends in a
  // separator gives an empty name.
  size_t pos = path.find_last_of(u"\\/:");
  return wstring16(pos == wstring16_view::npos ? path : path.substr(pos + 1));
}

}  // namespace orv
