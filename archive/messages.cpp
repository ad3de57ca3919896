/*
 * Stores the message texts by number and language and turns them into finished strings. A fetch
 * copies the current language's text out of the shared State(), replaces the product, description
 * and Windows-folder tokens in the copy, and the Format functions then fill its percent
 * conversions from typed arguments. Wide and narrow variants share one template for each step. The
 * token values come from the loaded script settings and a Windows folder looked up once, so both
 * settings and table must be in place before the first fetch.
 */
#include "archive/messages.h"

#include <string>

#include "archive/archive_errors.h"
#include "archive/install_state.h"
#include "support/text_format.h"

namespace orv {

// The platform's Windows folder (messages_win.cpp / messages_host.cpp).
wstring16 QueryWindowsFolder();

// Sizes the table for a new set of languages and messages and drops all earlier texts. A selected
// language that no longer exists falls back to index 0, which also covers a table without
// languages.
void MessageTable::Resize(int language_count, int messages) {
  languages.SetCount(language_count);
  message_count = messages;
  // Cleared before sizing because a text's index depends on the language count: a kept text could
  // end up under another number or language.
  texts.Clear();
  texts.SetCount(language_count * messages);
  if (current_language >= language_count) current_language = 0;
}

// Answers null for a number or language outside the table, so callers must test the result before
// using it. The pointer leads into the table and a later Resize makes it useless.
const String* MessageTable::Text(int number, int language) const {
  int l = languages.count();
  if (number < 0 || number >= message_count || language < 0 || language >= l) return nullptr;
  // All languages of one message lie side by side. With 3 languages, message 2 in language 1 is at
  // 2 * 3 + 1 = 7.
  int index = number * l + language;
  // The counts and the text array are separate members, so the index is checked against the array
  // itself too.
  return index < texts.count() ? &texts[index] : nullptr;
}

// Shares the bounds checks of Text(). Casting const away is sound because this method is called on
// a table that is not const.
String* MessageTable::MutableText(int number, int language) {
  return const_cast<String*>(static_cast<const MessageTable*>(this)->Text(number, language));
}

// The comparison is exact, including case. The loop does not stop at a match, so the last entry of
// that name wins; without one the answer is 0, also for an empty table, where 0 is no valid index.
int InitialLanguage(const MessageTable& table) {
  int found = 0;
  for (int i = 0; i < table.languages.count(); ++i)
    if (table.languages[i].view() == "English") found = i;
  return found;
}

// Turns every line break into CR LF. A CR and LF next to each other count as one break in either
// order, while two equal characters are two breaks: LF LF becomes CR LF CR LF.
wstring16 NormaliseLineBreaks(wstring16_view text) {
  wstring16 out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c == u'\r' || c == u'\n') {
      char16_t partner = c == u'\r' ? u'\n' : u'\r';
      if (i + 1 < text.size() && text[i + 1] == partner) ++i;  // CR LF stays, LF CR turns round
      out += u"\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

// Scans first and rebuilds the string only when some CR or LF stands outside a CR LF pair, so text
// already in order is left untouched.
void NormaliseLineBreaks(String& wide) {
  wstring16_view view = wide.wview();
  bool needed = false;
  for (size_t i = 0; i < view.size() && !needed; ++i) {
    if (view[i] == u'\n') needed = i == 0 || view[i - 1] != u'\r';
    else if (view[i] == u'\r') needed = i + 1 >= view.size() || view[i + 1] != u'\n';
  }
  if (needed) wide = String::FromWide(NormaliseLineBreaks(view));
}

// --- placeholders -------------------------------------------------------------

namespace {

// Tokens must be given in lower case, since only the text's side is folded, and only for A to Z.
// The caller keeps at within the text; beyond it the unsigned subtraction would wrap round.
template <class Ch>
bool MatchesCaseless(std::basic_string_view<Ch> text, size_t at, std::string_view token) {
  if (text.size() - at < token.size()) return false;
  for (size_t k = 0; k < token.size(); ++k) {
    Ch c = text[at + k];
    if (c >= 'A' && c <= 'Z') c = static_cast<Ch>(c + 32);
    if (c != static_cast<Ch>(token[k])) return false;
  }
  return true;
}

// One pass over the text: a replacement value is copied, never scanned, so a
// product name that itself contains "<os>" stays as it is.
template <class Ch>
std::basic_string<Ch> ReplaceTokens(std::basic_string_view<Ch> text, std::basic_string_view<Ch> product,
                                    std::basic_string_view<Ch> description, std::basic_string_view<Ch> os) {
  // No token is the beginning of another, so the order of the tests does not matter. The values
  // below must stay in the same order as the tokens.
  static constexpr std::string_view kTokens[3] = {"<product>", "<description>", "<os>"};
  const std::basic_string_view<Ch> values[3] = {product, description, os};
  std::basic_string<Ch> out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    bool replaced = false;
    if (text[i] == '<') {
      for (int t = 0; t < 3 && !replaced; ++t) {
        if (MatchesCaseless(text, i, kTokens[t])) {
          out.append(values[t]);
          i += kTokens[t].size();
          replaced = true;
        }
      }
    }
    // Also copies a "<" that starts no known token, so other bracketed text survives.
    if (!replaced) out += text[i++];
  }
  return out;
}

// A quick test that spares most texts the rebuild. On wide text it looks at raw bytes, so a
// character such as U+013C, which contains the byte 0x3C, also answers true; that costs one
// needless pass and changes no text.
bool HasToken(std::string_view bytes) {
  return bytes.find('<') != std::string_view::npos;
}

struct WindowsFolderCache {
  bool resolved = false;
  String narrow;
  String wide;
};

WindowsFolderCache& FolderCache() {
  static WindowsFolderCache cache;
  if (!cache.resolved) {
    // Set before the query, so the platform is asked once even when it answers with an empty
    // folder.
    cache.resolved = true;
    wstring16 folder = QueryWindowsFolder();
    cache.wide = String::FromWide(folder);
    cache.narrow.AssignWideToNarrow(folder, kCodePageAnsi);
  }
  return cache;
}

}  // namespace

const String& WindowsFolder() { return FolderCache().narrow; }
const String& WindowsFolderW() { return FolderCache().wide; }

// Goes through FolderCache() first, which marks the cache as resolved; otherwise the next read
// would overwrite the test folder with the real one.
void SetWindowsFolderForTesting(std::string_view folder) {
  WindowsFolderCache& cache = FolderCache();
  cache.narrow = String(folder);
  cache.wide = NarrowToWide(folder);
}

void ReplacePlaceholdersWith(String& wide, const String& product_w, const String& description_w,
                             const String& os_w) {
  if (!HasToken(wide.view())) return;
  wide = String::FromWide(ReplaceTokens<char16_t>(wide.wview(), product_w.wview(), description_w.wview(), os_w.wview()));
}

void ReplacePlaceholdersNarrowWith(String& narrow, const String& product, const String& description,
                                   const String& os) {
  if (!HasToken(narrow.view())) return;
  narrow = String(ReplaceTokens<char>(narrow.view(), product.view(), description.view(), os.view()));
}

// The settings are read at the time of the call. A token replaced before they are loaded is gone
// from the text and cannot be filled in later.
void ReplacePlaceholdersW(String& wide) {
  const ScriptSettings& s = State().settings;
  ReplacePlaceholdersWith(wide, s.product_name_w, s.description_w, WindowsFolderW());
}

void ReplacePlaceholdersNarrow(String& narrow) {
  const ScriptSettings& s = State().settings;
  ReplacePlaceholdersNarrowWith(narrow, s.product_name, s.description, WindowsFolder());
}

// The byte order mark decides: text beginning with FF FE or FE FF is handled as wide, everything
// else, including text under two bytes, as narrow.
void ReplacePlaceholders(String& text) {
  const uint8_t* b = text.bytes();
  bool wide = text.length() >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF));
  if (wide) ReplacePlaceholdersW(text);
  else ReplacePlaceholdersNarrow(text);
}

// --- fetching -----------------------------------------------------------------

String GetMessage(int number) {
  const MessageTable& table = State().messages;
  const String* text = table.Text(number, table.current_language);
  if (!text || text->empty()) return String();
  // Work on a copy keeps the tokens in the table, so a later fetch sees changed settings or
  // another language.
  String copy = *text;
  ReplacePlaceholdersW(copy);
  return copy;
}

namespace {
String ToAnsi(wstring16_view wide) {
  String narrow;
  narrow.AssignWideToNarrow(wide, kCodePageAnsi, /*no_best_fit=*/true);
  return narrow;
}
}  // namespace

String GetMessageNarrow(int number) { return ToAnsi(GetMessage(number).wview()); }

// --- the safe formatter ---------------------------------------------------------

namespace {

// A conversion as found in the format. Only the parts listed in the header
// are recognised; the conversion handed to the formatter is made of those
// parts alone, so the format text never reaches it.
struct Conversion {
  std::string flags;
  // -1 means not given. For the precision this differs from 0: "%.s" has precision 0 and prints no
  // text.
  int width = -1;
  int precision = -1;
  bool wide_integer = false;  // ll or I64
  char type = 0;
  size_t length = 0;          // characters of the format consumed, "%" included
};

// Reads the conversion whose "%" stands at position at. On false, c may be partly filled and must
// not be used. For "%-5.2s" it gives flag "-", width 5, precision 2, type s and length 6.
template <class Ch>
bool ParseConversion(std::basic_string_view<Ch> f, size_t at, Conversion& c) {
  size_t i = at + 1;
  auto is = [&](char ch) { return i < f.size() && f[i] == static_cast<Ch>(ch); };
  auto digit = [&]() { return i < f.size() && f[i] >= '0' && f[i] <= '9'; };
  while (i < f.size() && c.flags.size() < 5 &&
         (is('-') || is('+') || is(' ') || is('0') || is('#')))
    c.flags += static_cast<char>(f[i++]);
  auto number = [&](int& out) {
    int n = 0, digits = 0;
    while (digit()) {
      // At most three digits, so width and precision stay within 999 and n cannot overflow.
      if (++digits > 3) return false;
      n = n * 10 + (f[i++] - '0');
    }
    out = n;
    return true;
  };
  if (digit() && !number(c.width)) return false;
  if (is('.')) {
    ++i;
    if (!number(c.precision)) return false;
  }
  // Only the 64-bit sizes are remembered. A single l, h or w is skipped and has no effect on the
  // output.
  if (is('I') && i + 2 < f.size() && f[i + 1] == '6' && f[i + 2] == '4') { i += 3; c.wide_integer = true; }
  else if (is('l') && i + 1 < f.size() && f[i + 1] == 'l') { i += 2; c.wide_integer = true; }
  else if (is('l') || is('h') || is('w')) ++i;
  if (i >= f.size()) return false;
  Ch t = f[i];
  if (t != 'd' && t != 'i' && t != 'u' && t != 'x' && t != 'X' && t != 'c' && t != 's' && t != 'S')
    return false;
  c.type = static_cast<char>(t);
  c.length = i + 1 - at;
  return true;
}

// Keeps an argument from being printed as something it is not: an integer is refused for %s and
// %c, text for %d. Fill then leaves the conversion in the text as it stands.
bool Accepts(const Conversion& c, MessageArg::Kind kind) {
  switch (kind) {
    case MessageArg::kInteger: return c.type == 'd' || c.type == 'i' || c.type == 'u' || c.type == 'x' || c.type == 'X';
    case MessageArg::kCharacter: return c.type == 'c' || c.type == 's' || c.type == 'S';
    case MessageArg::kNarrowText:
    case MessageArg::kWideText: return c.type == 's' || c.type == 'S' || c.type == 'c';
  }
  return false;
}

// The formatter's output as a std::string.
class IntegerSink final : public FormatSink {
 public:
  void Put(const char* text, size_t n) override { text_.append(text, n); }
  void Repeat(char c, size_t n) override { text_.append(n, c); }
  std::string& text() { return text_; }

 private:
  std::string text_;
};

std::string FormatInteger(const Conversion& c, int64_t value) {
  FormatSpec spec;
  for (char f : c.flags) {
    spec.left |= f == '-';
    spec.plus |= f == '+';
    spec.space |= f == ' ';
    spec.alt |= f == '#';
    spec.zero |= f == '0';
  }
  spec.width = c.width < 0 ? 0 : c.width;
  spec.precision = c.precision;
  spec.type = c.type == 'i' ? 'd' : c.type;
  IntegerSink out;
  if (spec.type == 'd') {
    // Negating in unsigned arithmetic also works for the lowest 64-bit value, whose positive
    // counterpart does not fit int64_t. For -5 the cast gives 2^64 - 5, and 0 minus that is 5.
    const uint64_t magnitude = static_cast<uint64_t>(value);
    FormatIntegerArgument(out, spec, value < 0 ? 0 - magnitude : magnitude, value < 0);
  } else {
    // Without a 64-bit size a value of the 32-bit range prints as the 32-bit
    // unsigned number, as it would from an int argument.
    uint64_t u = static_cast<uint64_t>(value);
    // So -1 prints as 4294967295 under %u, but as the full 64-bit number under %llu.
    if (!c.wide_integer && value >= INT32_MIN && value <= UINT32_MAX) u = static_cast<uint32_t>(value);
    FormatIntegerArgument(out, spec, u, false);
  }
  return std::move(out.text());
}

// Width and precision of a text conversion, in characters of the output.
template <class Ch>
void AppendText(std::basic_string<Ch>& out, const Conversion& c, std::basic_string_view<Ch> text) {
  // The precision cuts before the width pads: "%5.2s" with "abcd" gives three spaces and "ab". The
  // width never shortens a text, and padding is done with spaces even when the 0 flag is set.
  if (c.precision >= 0 && text.size() > static_cast<size_t>(c.precision)) text = text.substr(0, c.precision);
  size_t pad = c.width > 0 && text.size() < static_cast<size_t>(c.width) ? c.width - text.size() : 0;
  bool left = c.flags.find('-') != std::string::npos;
  if (!left) out.append(pad, static_cast<Ch>(' '));
  out.append(text);
  if (left) out.append(pad, static_cast<Ch>(' '));
}

template <class Ch>
std::basic_string<Ch> TextOf(const MessageArg& a);

template <>
std::basic_string<char16_t> TextOf<char16_t>(const MessageArg& a) {
  switch (a.kind) {
    case MessageArg::kWideText: return wstring16(a.wide);
    case MessageArg::kNarrowText: return ToWide(a.narrow);
    case MessageArg::kCharacter: return wstring16(1, static_cast<char16_t>(a.number));
    default: return wstring16();
  }
}

template <>
std::basic_string<char> TextOf<char>(const MessageArg& a) {
  switch (a.kind) {
    case MessageArg::kNarrowText: return std::string(a.narrow);
    case MessageArg::kWideText: return ToNarrow(a.wide);
    case MessageArg::kCharacter: {
      char16_t u = static_cast<char16_t>(a.number);
      // Up to 0xFF the value is taken directly as the output byte, without a conversion; higher
      // characters go through ToNarrow.
      if (u < 0x100) return std::string(1, static_cast<char>(u));
      return ToNarrow(wstring16_view(&u, 1));
    }
    default: return std::string();
  }
}

// Arguments are used strictly in order, one for each conversion that is filled. Surplus arguments
// are ignored, and conversions left without one stay visible: "%s and %s" with the single argument
// "A" gives "A and %s".
template <class Ch>
std::basic_string<Ch> Fill(std::basic_string_view<Ch> f, MessageArgs args) {
  std::basic_string<Ch> out;
  out.reserve(f.size() + 32);
  const MessageArg* next = args.begin();
  for (size_t i = 0; i < f.size();) {
    if (f[i] != '%') { out += f[i++]; continue; }
    if (i + 1 < f.size() && f[i + 1] == '%') { out += static_cast<Ch>('%'); i += 2; continue; }
    Conversion c;
    if (!ParseConversion(f, i, c) || next == args.end() || !Accepts(c, next->kind)) {
      // Not a conversion the engine gave an argument for: literal text.
      out += f[i++];
      continue;
    }
    if (c.type == 'c' || c.type == 's' || c.type == 'S') {
      std::basic_string<Ch> text = TextOf<Ch>(*next);
      if (c.type == 'c' && text.size() > 1) text.resize(1);  // a drive given as "D" or "D:\"
      AppendText<Ch>(out, c, text);
    } else {
      std::string digits = FormatInteger(c, next->number);
      for (char d : digits) out += static_cast<Ch>(d);
    }
    ++next;
    i += c.length;
  }
  return out;
}

}  // namespace

wstring16 FormatMessageText(wstring16_view format, MessageArgs args) { return Fill<char16_t>(format, args); }

std::string FormatMessageTextNarrow(std::string_view format, MessageArgs args) { return Fill<char>(format, args); }

// Tokens are replaced before the conversions are filled, so "<os>" inside an argument stays as it
// is. A message that is missing or empty gives an empty result whatever the arguments.
String FormatMessage(int number, MessageArgs args) {
  String format = GetMessage(number);
  return String::FromWide(FormatMessageText(format.wview(), args));
}

wstring16 FormattedMessageText(int number, MessageArgs args) { return FormatMessage(number, args).wstr(); }

wstring16 MessageText(int number) { return GetMessage(number).wstr(); }

// Formats in UTF-16 and converts the finished text once, so width and precision count UTF-16
// units, not narrow bytes.
String FormatMessageNarrow(int number, MessageArgs args) {
  return ToAnsi(FormatMessage(number, args).wview());
}

// The text is looked up when the source is called, not here, so it follows the language current at
// that time. Its conversion for the error code is still unfilled.
void UseMessageTableForCorruptMessage() {
  SetCorruptMessageSource([]() { return GetMessageNarrow(kMsgCorruptInstaller); });
}

}  // namespace orv
