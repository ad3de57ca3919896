// The self-removal batch's text (portable).
#include "uninstall/self_removal.h"

#include "engine/uninstall_data.h"
#include "support/path.h"

namespace orv {

namespace {

// Windows-1252 holds every character below 256 except the five unassigned
// places of the 0x80 row, and a few above 255 at 0x80..0x9F.
bool InCodePage1252(wchar16 c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return true;
  static const char16_t kUpper[] = u"\u20AC\u201A\u0192\u201E\u2026\u2020\u2021\u02C6\u2030\u0160\u2039\u0152"
                                   u"\u017D\u2018\u2019\u201C\u201D\u2022\u2013\u2014\u02DC\u2122\u0161\u203A"
                                   u"\u0153\u017E\u0178";
  // U+0080 to U+009F are looked up here too and are refused, because the table holds the
  // characters' Unicode values and not their code page bytes.
  for (const char16_t* p = kUpper; *p; ++p) {
    if (*p == c) return true;
  }
  return false;
}

bool Writable(wstring16_view path, bool utf8_capable) {
  // An empty text counts as unwritable, so a program that is not set ends up left out just like a
  // path that cannot be encoded.
  if (path.empty()) return false;
  for (wchar16 c : path) {
    // A line break would end the command; these never belong in a path.
    if (c == u'\r' || c == u'\n' || c == u'"' || c == 0) return false;
    if (!utf8_capable && !InCodePage1252(c)) return false;
  }
  return true;
}

void AppendLine(wstring16& text, wstring16_view line) {
  text.append(line);
  text.append(u"\r\n");
}

// Escapes nothing itself: `quoted` must come from BatchPathText, which has refused quotes and line
// breaks and doubled each "%". The tail goes after the closing quote.
void AppendCommand(wstring16& text, wstring16_view command, wstring16_view quoted, wstring16_view tail = {}) {
  wstring16 line(command);
  line.append(u" \"");
  line.append(quoted);
  line.append(u"\"");
  line.append(tail);
  AppendLine(text, line);
}

}  // namespace

wstring16 BatchPathText(wstring16_view path, bool utf8_capable, const ShortPathFunction& short_path) {
  wstring16 chosen(path);
  const bool deep = chosen.size() >= kPathLimit;
  // The short form may cure either trouble, length or characters, so it is asked for once for
  // both.
  if ((deep || !Writable(chosen, utf8_capable)) && short_path) chosen = short_path(path);
  // The length is measured again because shortening may have been enough: 20 levels of an
  // 18-character name are 2 + 20 * 19 = 382 characters, but 2 + 20 * 9 = 182 in short form, which
  // needs no prefix.
  if (chosen.size() >= kPathLimit) chosen = ExtendedPath(chosen);
  // Checked again because a path without a short form comes back unchanged and may still hold a
  // character the batch cannot.
  if (!Writable(chosen, utf8_capable)) return wstring16();
  wstring16 out;
  for (wchar16 c : chosen) {
    out.push_back(c);
    // Doubled last, so that the short form lookup and the length test see the real name.
    if (c == u'%') out.push_back(u'%');
  }
  return out;
}

wstring16 SelfRemovalBatchText(const SelfRemovalPlan& plan, const ShortPathFunction& short_path) {
  wstring16 text;
  AppendLine(text, u"@echo off");
  wstring16 program = BatchPathText(plan.program, plan.utf8_capable, short_path);
  // Without a writable program the whole loop is dropped, its labels and counter included.
  if (!program.empty()) {
    AppendLine(text, u"SET \"OrvTries=0\"");
    AppendLine(text, u":Repeat");
    AppendCommand(text, u"del", program);
    AppendCommand(text, u"if not exist", program, u" goto Removed");
    AppendLine(text, u"set /a OrvTries+=1");
    // The counter is raised before this test, so 30 tries mean 30 del lines run with 29 waits
    // between them. The single "%" is meant to be expanded here.
    wstring16 bound = u"if %OrvTries% GEQ " + ToWide(std::to_string(plan.tries)) + u" goto Removed";
    AppendLine(text, bound);
    AppendLine(text, u"ping -n 2 127.0.0.1 >nul");
    AppendLine(text, u"goto Repeat");
    AppendLine(text, u":Removed");
  }
  AppendLine(text, u"ping -n 4 127.0.0.1 >nul");
  if (!plan.install_dir.empty()) {
    wstring16 subdir = plan.uninstall_subdir;
    while (!subdir.empty() && (subdir.back() == u'\\' || subdir.back() == u'/')) subdir.pop_back();
    // Innermost first, since rd takes only an empty folder: "Uninstall\Data" gives a line for
    // Data, then one for Uninstall. A level that cannot be written is skipped and the walk goes on
    // upwards.
    for (int lines = 0; !subdir.empty() && lines < kSelfRemovalFolderLines; ++lines) {
      wstring16 folder = BatchPathText(JoinPath(plan.install_dir, subdir), plan.utf8_capable, short_path);
      if (!folder.empty()) AppendCommand(text, u"rd", folder);
      if (!RemoveLastComponent(subdir)) break;
      while (!subdir.empty() && subdir.back() == u'\\') subdir.pop_back();
    }
    wstring16 folder = BatchPathText(plan.install_dir, plan.utf8_capable, short_path);
    if (!folder.empty()) AppendCommand(text, u"rd", folder);
    for (const wstring16& parent : plan.parent_folders) {
      wstring16 line = BatchPathText(parent, plan.utf8_capable, short_path);
      if (!line.empty()) AppendCommand(text, u"rd", line);
    }
  }
  // Has to stay the last line: the interpreter reads a batch from its file as it runs, so nothing
  // after this would be found.
  wstring16 batch = BatchPathText(plan.batch_path, plan.utf8_capable, short_path);
  if (!batch.empty()) AppendCommand(text, u"del", batch);
  return text;
}

bool IsRegisteredUninstaller(wstring16_view running, wstring16_view registered, wstring16_view uninstall_dir) {
  if (running.empty()) return false;
  wstring16 run = LowerCaseW(running);
  if (!registered.empty() && run == LowerCaseW(registered)) return true;
  if (uninstall_dir.empty()) return false;
  wstring16 folder = LowerCaseW(uninstall_dir);
  while (!folder.empty() && folder.back() == u'\\') folder.pop_back();
  // The added separator keeps C:\App\Ux\setup.exe from passing as a file inside C:\App\U.
  folder.push_back(u'\\');
  return run.size() > folder.size() && run.compare(0, folder.size(), folder) == 0;
}

}  // namespace orv
