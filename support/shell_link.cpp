// Text rules of shell links (portable).
#include "support/shell_link.h"

#include <string>

namespace orv {

int LinkShowCommand(uint32_t options) {
  // Minimized is tested first, so it wins when both flags are set.
  if (options & kLinkMinimized) return 7;  // SW_SHOWMINNOACTIVE
  if (options & kLinkMaximized) return 3;  // SW_SHOWMAXIMIZED
  return 1;                                // SW_SHOWNORMAL
}

wstring16 LinkWorkingFolder(wstring16_view folder) {
  size_t a = folder.find_first_not_of(u" \t\r\n");
  // Empty or all-blank text ends here, so the search from the end below must find a character.
  if (a == wstring16_view::npos) return {};
  size_t b = folder.find_last_not_of(u" \t\r\n");
  wstring16 out(folder.substr(a, b - a + 1));
  // "C:\" keeps its backslash, because "C:" alone means the current folder on that drive;
  // "C:\Tools\" becomes "C:\Tools".
  bool bare_drive_root = out.size() == 3 && out[1] == u':';
  if (!bare_drive_root && out.size() > 1 && out.back() == u'\\') out.pop_back();
  return out;
}

wstring16 LinkFilePath(wstring16_view path) {
  wstring16 out(path);
  constexpr wstring16_view kExt = u".lnk";
  // A path shorter than the extension must skip the loop, or the unsigned index would wrap below
  // zero.
  bool has = out.size() >= kExt.size();
  for (size_t i = 0; has && i < kExt.size(); ++i)
    has = AsciiLowerW(out[out.size() - kExt.size() + i]) == kExt[i];
  if (!has) out += u".LNK";
  return out;
}

// Answers empty text when all four fit, otherwise a sentence about the first one over its limit,
// in table order; a length equal to the limit passes.
wstring16 LinkTextTooLong(wstring16_view target, wstring16_view arguments, wstring16_view working_folder,
                          wstring16_view icon) {
  struct Text {
    const char* what;
    size_t length;
    size_t limit;
  };
  const Text texts[] = {{"target", target.size(), kLinkPathLimit},
                        {"working folder", working_folder.size(), kLinkPathLimit},
                        {"icon file", icon.size(), kLinkPathLimit},
                        {"arguments", arguments.size(), kLinkTextLimit}};
  for (const Text& t : texts) {
    if (t.length <= t.limit) continue;
    std::string sentence = std::string("The shortcut's ") + t.what + (t.what[0] == 'a' ? " are " : " is ") +
                           std::to_string(t.length) + " characters long; a shortcut holds at most " +
                           std::to_string(t.limit) + ".";
    // Widening char by char works because the sentence is pure ASCII.
    return wstring16(sentence.begin(), sentence.end());
  }
  return {};
}

}  // namespace orv
