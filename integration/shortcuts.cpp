// Text rules of the shortcut step (portable).
#include "integration/shortcuts.h"

namespace orv {

namespace {

// Text of nothing but white space gives an empty string. White space inside the text is kept.
wstring16 Trimmed(wstring16_view text) {
  size_t a = text.find_first_not_of(u" \t\r\n");
  if (a == wstring16_view::npos) return {};
  size_t b = text.find_last_not_of(u" \t\r\n");
  return wstring16(text.substr(a, b - a + 1));
}

// The first double-quoted part of `text`: its inner text and where the part
// begins and ends (after the closing quote, or the end of the text).
bool FirstQuoted(wstring16_view text, wstring16& inner, size_t& begin, size_t& end) {
  // A quote that is never closed takes everything to the end of the text, and `end` is then the
  // text's size. When there is no quote, `inner` and `end` keep their values.
  begin = text.find(u'"');
  if (begin == wstring16_view::npos) return false;
  size_t close = text.find(u'"', begin + 1);
  inner = wstring16(text.substr(begin + 1, (close == wstring16_view::npos ? text.size() : close) - begin - 1));
  end = close == wstring16_view::npos ? text.size() : close + 1;
  return true;
}

}  // namespace

// With ~"C:\A B\x.exe" /s the target becomes C:\A B\x.exe and the arguments become /s. Without the
// leading ~" both strings stay untouched.
bool TakeTargetFromArguments(wstring16& arguments, wstring16& target) {
  if (arguments.size() < 2 || arguments[0] != u'~' || arguments[1] != u'"') return false;
  wstring16 rest = arguments.substr(1);
  wstring16 inner;
  size_t begin = 0, end = 0;
  // The result needs no test, because `rest` starts with the quote checked above.
  FirstQuoted(rest, inner, begin, end);
  target = Trimmed(inner);
  arguments = Trimmed(wstring16_view(rest).substr(end));
  return true;
}

// /a "x.exe" /b gives program x.exe and the arguments from both sides of it. Without quotes the
// whole command is the program, spaces included. `command` must not view the storage of `program`,
// which is overwritten while `command` is still being read.
void SplitPinCommand(wstring16_view command, wstring16& program, wstring16& arguments) {
  wstring16 inner;
  size_t begin = 0, end = 0;
  if (FirstQuoted(command, inner, begin, end)) {
    program = Trimmed(inner);
    wstring16 rest(command.substr(0, begin));
    rest += command.substr(end);
    arguments = Trimmed(rest);
  } else {
    program = Trimmed(command);
    arguments.clear();
  }
}

// Base "License" and count 2 give "License2.txt", or "License.txt" for an only page.
wstring16 PageCopyName(wstring16_view base, int count, bool only_page) {
  wstring16 name(base);
  if (!only_page) name += ToWide(std::to_string(count));
  return name + u".txt";
}

// The pattern must stay in lower case, since only the path's characters are folded. Its outer
// backslashes make it match a whole folder name.
bool IsTaskbarPinEntry(std::string_view path) {
  constexpr std::string_view kPinned = "\\user pinned\\";
  if (path.size() < kPinned.size()) return false;
  for (size_t i = 0; i + kPinned.size() <= path.size(); ++i) {
    size_t k = 0;
    while (k < kPinned.size() && AsciiLower(path[i + k]) == kPinned[k]) ++k;
    if (k == kPinned.size()) return true;
  }
  return false;
}

}  // namespace orv
