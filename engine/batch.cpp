// Composition of SETUPBAT.BAT and the choice of the script's batches: pure
// text rules, built and tested in both trees.
#include "engine/batch.h"

#include <optional>
#include <string>

#include "archive/install_state.h"
#include "archive/settings.h"
#include "support/version_compare.h"
#include "support/os_info.h"

namespace orv {

// Builds the bytes of a batch file in memory and decides which of the script's batches apply,
// without touching disk or processes. The installer's values become escaped SET lines in the order
// of this table, the script's text follows with its pauses taken out on request, and the whole is
// given a chcp line, CR LF line ends and its encoding. The encoding step chooses the chcp line,
// and the code page is later read back from that line, so the two must agree to the character.
// Apart from constant tables the functions share no state.
const BatchVariable kBatchVariables[kBatchVariableCount] = {
    {u"InstallDir", Variable::kInstallDir},
    {u"InstallDrive", Variable::kInstallDrive},
    {u"Bits", Variable::kBits},
    {u"UninstallDir", Variable::kUninstallDir},
    {u"SharedDir", Variable::kSharedDir},
    {u"InstallerFilepath", Variable::kInstallerFilepath},
    {u"InstallerDir", Variable::kInstallerDir},
    {u"InstallerFilename", Variable::kInstallerFilename},
    {u"InstallerDrive", Variable::kInstallerDrive},
    {u"SystemDir", Variable::kSystemDir},
    {u"DeviceDir", Variable::kDeviceDir},
    {u"MediaDir", Variable::kMediaDir},
    {u"FavoritesDir", Variable::kFavoritesDir},
    {u"FavoritesAllDir", Variable::kFavoritesAllDir},
    {u"FontDir", Variable::kFontDir},
    {u"DesktopDir", Variable::kDesktopDir},
    {u"DesktopAllDir", Variable::kDesktopAllDir},
    {u"DocumentDir", Variable::kDocumentDir},
    {u"DocumentAllDir", Variable::kDocumentAllDir},
    {u"ProductName", Variable::kProductName},
    {u"ProgramsDir", Variable::kProgramsDir},
    {u"StartMenuAllDir", Variable::kStartMenuAllDir},
    {u"StartMenuChosen", Variable::kStartMenuChosen},
    {u"StartMenuDir", Variable::kStartMenuDir},
    {u"SMProgramsDir", Variable::kSMProgramsDir},
    {u"SMProgramsAllDir", Variable::kSMProgramsAllDir},
    {u"StartupDir", Variable::kStartupDir},
    {u"StartupAllDir", Variable::kStartupAllDir},
    {u"BootDrive", Variable::kBootDrive},
    {u"CommonDir", Variable::kCommonDir},
    {u"Inetpub", Variable::kInetpub},
    {u"AppDataDir", Variable::kAppDataDir},
    {u"AppDataAllDir", Variable::kAppDataAllDir},
    {u"Version", Variable::kVersion},
    {u"OldVersion", Variable::kOldVersion},
    {u"OldVersionMajor", Variable::kOldVersionMajor},
    {u"OldVersionMinor", Variable::kOldVersionMinor},
};

namespace {

bool IsLineBreak(char16_t c) { return c == u'\r' || c == u'\n'; }
bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// Characters the interpreter acts on outside double quotes.
bool IsSpecialOutsideQuotes(char16_t c) {
  // The percent sign is missing here because it is doubled whether or not it stands in quotes.
  return c == u'&' || c == u'|' || c == u'<' || c == u'>' || c == u'^';
}

// Splits at every line break (CR LF, LF CR, lone CR, lone LF). A text that
// ends with a break gives an empty last line.
std::vector<wstring16_view> SplitLines(wstring16_view text) {
  // The pieces are views into the given text, so that text must outlive them.
  std::vector<wstring16_view> lines;
  size_t start = 0, i = 0;
  while (i < text.size()) {
    char16_t c = text[i];
    if (!IsLineBreak(c)) {
      ++i;
      continue;
    }
    lines.push_back(text.substr(start, i - start));
    char16_t pair = c == u'\r' ? u'\n' : u'\r';
    // A second break character is swallowed only when it differs from the first: CR LF is one
    // break, while LF LF is two and keeps its empty line.
    i += (i + 1 < text.size() && text[i + 1] == pair) ? 2 : 1;
    start = i;
  }
  lines.push_back(text.substr(start));
  return lines;
}

// Whether the word "pause" (any case) stands at i as a command name: the
// name ends at the line's end, a blank, a redirection or a separator.
bool PauseAt(wstring16_view line, size_t i) {
  const char16_t* pause = u"pause";
  // The subtraction is unsigned, so i must not be past the end of the line; SkipBlanksAndAt stops
  // at the size at the latest.
  if (line.size() - i < 5) return false;
  for (size_t k = 0; k < 5; ++k)
    if (AsciiLowerW(line[i + k]) != pause[k]) return false;
  // The check of the next character keeps longer names apart: "pause>nul" matches, "pauses" and
  // "pause.exe" do not.
  if (i + 5 == line.size()) return true;
  char16_t next = line[i + 5];
  return IsBlank(next) || next == u'>' || next == u'<' || next == u'&' || next == u'|' || next == u')';
}

size_t SkipBlanksAndAt(wstring16_view line, size_t i) {
  while (i < line.size() && (IsBlank(line[i]) || line[i] == u'@')) ++i;
  return i;
}

// Whether the word (lower case) ends at i (exclusive), standing alone.
bool WordBefore(wstring16_view line, size_t i, std::u16string_view word) {
  if (i < word.size()) return false;
  size_t start = i - word.size();
  for (size_t k = 0; k < word.size(); ++k)
    if (AsciiLowerW(line[start + k]) != word[k]) return false;
  // The character in front must be a blank or ")", so the "do" in "undo" does not count, while
  // ")else" does.
  return start == 0 || IsBlank(line[start - 1]) || line[start - 1] == u')';
}

// A line whose first command is PAUSE and that runs nothing else.
bool IsPauseLine(wstring16_view line) {
  size_t i = SkipBlanksAndAt(line, 0);
  if (!PauseAt(line, i)) return false;
  // A line with "&" or "|" is kept even when it starts with PAUSE, since dropping it would lose
  // the other commands; NeutralisePauses then turns "pause & echo x" into "type nul & echo x".
  return line.find(u'&') == wstring16_view::npos && line.find(u'|') == wstring16_view::npos;
}

// Every PAUSE that stands where a command begins becomes "type nul".
wstring16 NeutralisePauses(wstring16_view line) {
  wstring16 out;
  size_t i = 0;
  // Set while the next word would be a command name. For "if exist x (pause) else pause" it is set
  // at the start, after "(" and after "else ", which gives "if exist x (type nul) else type nul".
  bool command_start = true;
  while (i < line.size()) {
    if (command_start) {
      size_t at = SkipBlanksAndAt(line, i);
      out.append(line.substr(i, at - i));
      i = at;
      command_start = false;
      if (PauseAt(line, i)) {
        // A command has to remain here, because an empty place after "&" or inside parentheses
        // would be a syntax error. This one prints nothing and waits for nothing, and a
        // redirection after the PAUSE still fits behind it.
        out += u"type nul";
        i += 5;
        continue;
      }
      // Nothing may have been consumed, but command_start is now false, so the next round copies a
      // character and the loop moves on.
      continue;
    }
    char16_t c = line[i];
    out += c;
    ++i;
    if (c == u'&' || c == u'|' || c == u'(') {
      command_start = true;
    } else if (IsBlank(c) && (WordBefore(line, i - 1, u"do") || WordBefore(line, i - 1, u"else"))) {
      command_start = true;
    }
  }
  return out;
}

bool HasNonAscii(wstring16_view text) {
  for (char16_t c : text)
    if (c > 127) return true;
  return false;
}

}  // namespace

std::vector<std::pair<wstring16, wstring16>> BatchVariableValues(const InstallVariables& values) {
  std::vector<std::pair<wstring16, wstring16>> out;
  out.reserve(kBatchVariableCount);
  for (const BatchVariable& v : kBatchVariables) {
    // The drive is taken from the installer's full path instead of its own variable, whose form
    // lacks the colon.
    wstring16 value = v.id == Variable::kInstallerDrive
                          ? DriveWithColon(VariableValueW(Variable::kInstallerFilepath, values))
                          : VariableValueW(v.id, values);
    out.emplace_back(v.name, std::move(value));
  }
  return out;
}

wstring16 BatchSetLine(wstring16_view name, wstring16_view value) {
  wstring16 line = u"SET \"";
  line += name;
  line += u'=';
  // The opening quote puts the value in quoted state; every quote of the
  // value toggles it.
  bool quoted = true;
  for (char16_t c : value) {
    if (c == u'%') {
      line += u"%%";
    } else if (IsLineBreak(c)) {
      // Each break character is replaced by itself, so a CR LF in a value gives two blanks.
      line += u' ';
    } else if (c == u'"') {
      line += c;
      quoted = !quoted;
    } else {
      if (!quoted && IsSpecialOutsideQuotes(c)) line += u'^';
      line += c;
    }
  }
  line += u'"';
  return line;
}

bool IsBlankBatchText(wstring16_view text) {
  for (char16_t c : text)
    if (!IsBlank(c) && !IsLineBreak(c)) return false;
  return true;
}

wstring16 JoinBatchAddition(wstring16_view script_text, wstring16_view addition) {
  wstring16 out(script_text);
  if (addition.empty()) return out;
  // The break keeps the addition's first command from running on into the script's last line. The
  // test for empty comes first because back() needs a character.
  if (out.empty() || !IsLineBreak(out.back())) out += u"\r\n";
  out += addition;
  return out;
}

wstring16 RemovePauseLines(wstring16_view text) {
  wstring16 out;
  // Stays true until a line is kept, so dropped lines leave no break behind: "pause", "a",
  // "pause", "b" become "a" CR LF "b".
  bool first = true;
  for (wstring16_view line : SplitLines(text)) {
    if (IsPauseLine(line)) continue;
    if (!first) out += u"\r\n";
    out += NeutralisePauses(line);
    first = false;
  }
  return out;
}

wstring16 NormalizeLineEnds(wstring16_view text) {
  std::vector<wstring16_view> lines = SplitLines(text);
  wstring16 out;
  // Each lone break grows by one character and an unbroken tail gains two, which this size covers.
  out.reserve(text.size() + lines.size() + 2);
  for (size_t i = 0; i < lines.size(); ++i) {
    out += lines[i];
    // The last piece follows the final break (or is the unbroken tail).
    if (i + 1 < lines.size() || !lines[i].empty()) out += u"\r\n";
  }
  // Only an empty text gets here with nothing written.
  if (out.empty()) out = u"\r\n";
  return out;
}

bool SystemReadsUtf8Batches(const SystemFacts& facts) {
  // Version 6.0 fails the test, 6.1 and 10.0 pass it.
  return facts.is_nt() && (facts.major > 6 || (facts.major == 6 && facts.minor >= 1));
}

String EncodeBatchFile(wstring16_view text, bool utf8_capable) {
  const bool utf8 = utf8_capable && HasNonAscii(text);
  // The line goes first so that the code page is switched before any text that depends on it is
  // read. Its own "@" is needed because echoing is still on at that point. Plain ASCII text takes
  // the 1252 line even on a capable system.
  wstring16 whole = utf8 ? u"@chcp 65001 >nul\r\n" : u"@chcp 1252 >nul\r\n";
  whole += text;
  whole = NormalizeLineEnds(whole);
  if (utf8) {
    std::string bytes = Utf16ToUtf8(whole);
    return String::FromBytes(bytes.data(), bytes.size());
  }
  String bytes;
  // No best-fit look-alikes: a character 1252 lacks is written as "?".
  bytes.AssignWideToNarrow(whole, 1252, true);
  return bytes;
}

int BatchCodePage(std::string_view batch_file) {
  // The compared text is exactly 16 characters and must match the line EncodeBatchFile writes; a
  // shorter file simply compares unequal and counts as 1252.
  return batch_file.substr(0, 16) == "@chcp 65001 >nul" ? kCodePageUtf8 : 1252;
}

String ComposeBatchFile(const BatchComposition& in) {
  if (IsBlankBatchText(in.text)) return String();
  wstring16 text = u"@echo off\r\n";
  for (const auto& [name, value] : in.variables) {
    text += BatchSetLine(name, value);
    text += u"\r\n";
  }
  // Pauses are removed from the batch's own text only, so a variable value that contains the word
  // is left alone.
  text += in.remove_pauses ? RemovePauseLines(in.text) : in.text;
  return EncodeBatchFile(text, in.utf8_capable);
}

String BatchCaptureLogEntry(std::string_view label, std::string_view output) {
  String trimmed(output);
  trimmed.Trim(" \r\n\t");
  // Tested after trimming, so output of nothing but line breaks leaves no entry in the log.
  if (trimmed.empty()) return String();
  String entry("\r\nRunning ");
  entry.Append(label);
  entry.Append("...\r\n");
  AppendNarrow(entry, trimmed.view());
  entry.Append("\r\n\r\n");
  return entry;
}

wstring16 BatchCommandLine(wstring16_view interpreter, wstring16_view batch_path, wstring16_view capture_path,
                           bool without_input) {
  wstring16 line = u"\"";
  line += interpreter;
  // The first of the two quotes opens the outer pair, closed at the very end, and the second opens
  // the batch path. With input and capture redirected the tail reads /c ""C:\T\a.bat" < nul >
  // "C:\T\o.log"". The redirections lie inside the outer pair because the interpreter carries them
  // out; only standard output is captured.
  line += u"\" /d /v:off /c \"\"";
  line += batch_path;
  line += u'"';
  if (without_input) line += u" < nul";
  if (!capture_path.empty()) {
    line += u" > \"";
    line += capture_path;
    line += u'"';
  }
  line += u'"';
  return line;
}

// --- the script's batches -------------------------------------------------------

BatchRequest ScriptBatchRequest(ScriptBatch batch, const ScriptSettings& s, uint32_t flags2,
                                const CommandLineOptions& cmdline) {
  struct Row {
    const String ScriptSettings::*text;
    int addition;  // index into the command line's additions, -1 for none
    Pf hidden_bit;
    std::optional<Pf2> label_bit;  // none: never captured
    const char* label;
  };
  // The rows are indexed by the value of ScriptBatch, so they must stay in the order of its
  // enumerators.
  static const Row kRows[] = {
      {&ScriptSettings::pre_install_batch, 0, Pf::kHidePreInstallBatch, Pf2::kCapturePreInstallBatch,
       "Pre-Installation Batch"},
      {&ScriptSettings::upgrade_batch, -1, Pf::kHideUpgradeBatch, Pf2::kCaptureUpgradeBatch, "Upgrade Batch"},
      {&ScriptSettings::reinstall_batch, -1, Pf::kHideReinstallBatch, Pf2::kCaptureReinstallBatch, "Reinstall Batch"},
      {&ScriptSettings::post_install_batch, 1, Pf::kHidePostInstallBatch, Pf2::kCapturePostInstallBatch,
       "Post-Installation Batch"},
      {&ScriptSettings::exit_batch, 2, Pf::kHideExitBatch, std::nullopt, nullptr},
  };
  const Row& row = kRows[static_cast<int>(batch)];
  BatchRequest request;
  request.text = s.*row.text;
  if (row.addition >= 0) request.addition = cmdline.batch_additions[row.addition];
  request.hidden = s.flag(row.hidden_bit);
  // A row without a capture bit stops at the first test; its null label is never used, and the
  // request's label stays null, which means no capture.
  if (row.label_bit && Has(flags2, *row.label_bit)) request.label = row.label;
  return request;
}

bool UpgradeBatchApplies(bool previous_found, std::string_view previous_version, std::string_view product_version) {
  // An unknown version on either side rules the batch out before any comparison, since neither
  // could be called older.
  return previous_found && !previous_version.empty() && !product_version.empty() &&
         CompareVersions(previous_version, product_version) < 0;
}

bool ReinstallBatchApplies(bool previous_found, std::string_view previous_version, std::string_view product_version,
                           bool same_version_only) {
  if (!previous_found) return false;
  // Without the restriction the versions are not looked at, so an older installation can satisfy
  // both this rule and the one for the Upgrade batch.
  if (!same_version_only) return true;
  return CompareVersions(previous_version, product_version) == 0;
}

wstring16 InterpreterFolderTooLong(size_t folder_length) {
  // The limit itself is still allowed: 258 gives an empty text, 259 the sentence.
  if (folder_length <= kInterpreterFolderLimit) return {};
  std::string sentence = "The command interpreter cannot be started in a folder of " + std::to_string(folder_length) +
                         " characters; it takes at most " + std::to_string(kInterpreterFolderLimit) + ".";
  // Widening character by character is correct only because the sentence is pure ASCII.
  return wstring16(sentence.begin(), sentence.end());
}

}  // namespace orv
