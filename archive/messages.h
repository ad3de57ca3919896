// The message table: every text the installer shows, in each language the
// product offers, fetched by number.
//
// Stored form (the end of the setup script):
//
//   language count L   byte        1 .. 200, else error 30
//   message count M    signed i32  1 .. 10,000, else error 31
//   L language names   texts (narrow, ANSI)
//   for message 0 .. M-1: L wide texts, one per language in list order
//
// Message texts are product data. Several are used as formats ("%d", "%s");
// they are filled by FormatMessage below, never by printf, so a text cannot
// make the engine read arguments it was not given.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "archive/message_ids.h"
#include "support/br_core.h"

namespace orv {

enum MessageError : int {
  kErrLanguageCount = 30,  // language count outside 1 .. 200
  kErrMessageCount = 31,   // message count outside 1 .. 10,000
};

constexpr int kMaxLanguages = 200;
constexpr int kMaxMessages = 10000;
// The numbers the engine asks for (kMsg..., kEngineMessageCount) are in
// message_ids.h.

struct MessageTable {
  Array<String> languages;  // narrow names, list order
  int message_count = 0;
  // Message m in language l is texts[m * languages.count() + l] (UTF-16).
  Array<String> texts;
  // The current language; set by the loader, changed by the language page.
  int current_language = 0;

  int language_count() const { return languages.count(); }
  // Sizes the table (all texts empty).
  void Resize(int language_count, int messages);
  // Null when the number or the language is outside the table.
  const String* Text(int number, int language) const;
  String* MutableText(int number, int language);
};

// The index of the language named exactly "English" (the last one when
// several are), else 0.
int InitialLanguage(const MessageTable& table);

// Turns every line break into CR LF (a lone LF or CR gets its partner, an
// LF CR pair is turned round, CR LF stays). Works on UTF-16 text.
void NormaliseLineBreaks(String& wide);
wstring16 NormaliseLineBreaks(wstring16_view wide);

// Message n in the current language of the process's table, with the
// placeholders replaced; empty for a number outside the table or a missing
// text. The stored text is never changed.
String GetMessage(int number);
// GetMessage in the ANSI code page; "?" for characters it lacks.
String GetMessageNarrow(int number);
// GetMessage as UTF-16 text. (The system header's GetMessage and
// FormatMessage macros make the table's own names unusable next to
// windows.h; these two are the names to use there.)
wstring16 MessageText(int number);

// Replaces "<product>", "<description>" and "<os>" (ignoring case) by the
// product name, the product description and the Windows folder, in force at
// the time of the call. A text that begins with a UTF-16 byte-order mark
// (FF FE or FE FF) is taken as UTF-16, any other as narrow.
void ReplacePlaceholders(String& text);
void ReplacePlaceholdersW(String& wide);
void ReplacePlaceholdersNarrow(String& narrow);
// The same with the three values given (UTF-16 or narrow texts); each
// placeholder is replaced once, a value that holds one is not scanned again.
void ReplacePlaceholdersWith(String& wide, const String& product_w, const String& description_w,
                             const String& os_w);
void ReplacePlaceholdersNarrowWith(String& narrow, const String& product, const String& description,
                                   const String& os);

// The Windows folder of the running system (GetWindowsDirectory); the host
// build answers "C:\Windows" unless a test set another one.
const String& WindowsFolder();     // narrow (ANSI)
const String& WindowsFolderW();    // UTF-16
void SetWindowsFolderForTesting(std::string_view folder);

// --- the safe message formatter ----------------------------------------------
//
// One argument of a message format. Each conversion of the format takes the
// next unused argument when it is of a matching kind:
//   integer   %d %i %u %x %X
//   character %c %s
//   text      %s %S (narrow or UTF-16 text); %c gives its first character
// with optional flags (- + 0 space #), a width and a precision of up to
// three digits each, and the size prefixes h l ll I64 w. "%%" is one "%".
// Anything else, a conversion of a kind that does not match the next
// argument included, stays as literal text and uses no argument; a
// conversion with no argument left stays literal too.
struct MessageArg {
  enum Kind { kInteger, kCharacter, kNarrowText, kWideText };
  Kind kind;
  int64_t number = 0;
  std::string_view narrow;
  wstring16_view wide;

  MessageArg(int v) : kind(kInteger), number(v) {}                       // NOLINT
  MessageArg(unsigned v) : kind(kInteger), number(v) {}                  // NOLINT
  MessageArg(long v) : kind(kInteger), number(v) {}                      // NOLINT
  MessageArg(long long v) : kind(kInteger), number(v) {}                 // NOLINT
  MessageArg(unsigned long long v) : kind(kInteger), number(static_cast<int64_t>(v)) {}  // NOLINT
  MessageArg(char c) : kind(kCharacter), number(static_cast<unsigned char>(c)) {}        // NOLINT
  MessageArg(char16_t c) : kind(kCharacter), number(c) {}                // NOLINT
  MessageArg(const char* t) : kind(kNarrowText), narrow(t ? t : "") {}   // NOLINT
  MessageArg(std::string_view t) : kind(kNarrowText), narrow(t) {}       // NOLINT
  MessageArg(const std::string& t) : kind(kNarrowText), narrow(t) {}     // NOLINT
  MessageArg(const char16_t* t) : kind(kWideText), wide(t ? t : u"") {}  // NOLINT
  MessageArg(wstring16_view t) : kind(kWideText), wide(t) {}             // NOLINT
  MessageArg(const wstring16& t) : kind(kWideText), wide(t) {}           // NOLINT
  // A String may hold either form; say which.
  static MessageArg Narrow(const String& s) { return MessageArg(s.view()); }
  static MessageArg Wide(const String& s) { return MessageArg(s.wview()); }
};
using MessageArgs = std::initializer_list<MessageArg>;

// Fills a UTF-16 format. Narrow text arguments are converted by the
// library's rule ("|" marks UTF-8, else ANSI).
wstring16 FormatMessageText(wstring16_view format, MessageArgs args);
// Fills a narrow format. UTF-16 text arguments are converted by the
// library's rule (ASCII unchanged, other text "|" + UTF-8).
std::string FormatMessageTextNarrow(std::string_view format, MessageArgs args);
// Message n (GetMessage) filled with the arguments, as a UTF-16 String.
String FormatMessage(int number, MessageArgs args);
// FormatMessage as UTF-16 text.
wstring16 FormattedMessageText(int number, MessageArgs args);
// The same in the ANSI code page ("?" for characters it lacks).
String FormatMessageNarrow(int number, MessageArgs args);

// Installs kMsgCorruptInstaller as the corrupt-installer text source once a
// table is loaded (archive_errors.h).
void UseMessageTableForCorruptMessage();

// --- the row description of the table ---------------------------------------
// V is a script visitor (archive/settings_layout.h).
template <class V>
int VisitMessageTable(V& v, MessageTable& t) {
  int languages = t.languages.count();
  if (int code = v.Count8(languages, 1, kMaxLanguages, kErrLanguageCount, "language_count")) return code;
  int messages = t.message_count;
  if (int code = v.Count32(messages, 1, kMaxMessages, kErrMessageCount, "message_count")) return code;
  // A table that cannot fit in what is left of the script is damaged; it
  // ends at the end marker anyway, so do not allocate it first.
  if (int code = v.Expect(int64_t(languages) * messages * 2 + languages + 4)) return code;
  if (v.reading()) t.Resize(languages, messages);
  else if (int code = v.Check(t.texts.count() == languages * messages, kErrMessageCount)) return code;
  for (int l = 0; l < languages; ++l)
    if (int code = v.Text(t.languages[l], "language")) return code;
  for (int m = 0; m < messages; ++m)
    for (int l = 0; l < languages; ++l)
      if (String* text = t.MutableText(m, l)) {
        if (int code = v.MessageText(*text, "message")) return code;
      } else {
        return kErrMessageCount;
      }
  if (v.reading()) t.current_language = InitialLanguage(t);
  return 0;
}

}  // namespace orv
