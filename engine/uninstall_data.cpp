// Uninstall record: entries, and the text form of Uninstall.DAT.
#include "engine/uninstall_data.h"

#include <cstdlib>

namespace orv {

namespace {

constexpr std::string_view kCrLf = "\r\n";

// Section names, in the order they are written.
enum Section {
  // The file list stands before any bracketed heading, so it has no entry in kSectionNames. Its
  // value of -1 keeps it out of that array's index range, and the parser uses it as its starting
  // state.
  kFileList = -1,
  kStrings = 0,
  kAutoClose,
  kAssociations,
  kFirewall,
  kInf,
  kMsi,
  kRegistry,
  kRegistry2,
  kConditionalDelete,
  kSectionCount
};
// Indexed by Section, so the order here must match the enum. A new section needs a value before
// kSectionCount and its name at the same position.
constexpr std::string_view kSectionNames[kSectionCount] = {
    "[Strings]", "[AutoClose]", "[Associations]", "[Firewall]",         "[INF]",
    "[MSI]",     "[Registry]",  "[Registry2]",    "[ConditionalDelete]"};

constexpr std::string_view kAssociationSeparator = "~!~";


// Characters, not bytes: a UTF-8 path counts its code points.
int PathCharacters(std::string_view path) {
  // Text without the leading bar is counted in bytes. With the bar, the bar itself is left out and
  // UTF-8 continuation bytes (10xxxxxx) are skipped: "|C:\é" holds five bytes after the bar but
  // counts as 4.
  if (path.empty() || path[0] != '|') return static_cast<int>(path.size());
  int n = 0;
  for (size_t i = 1; i < path.size(); ++i)
    if ((static_cast<unsigned char>(path[i]) & 0xC0) != 0x80) ++n;
  return n;
}

bool AddEntry(UninstallRecord& record, std::string_view narrow, const wstring16* wide, UninstallEntryKind kind) {
  // Runs before anything is appended, so a refused path leaves both the list and the folder set as
  // they were. "C:\" counts 3 and is refused; "C:\a" counts 4 and passes.
  if (PathCharacters(narrow) <= 3) return false;
  switch (kind) {
    case UninstallEntryKind::kFolder: {
      // Both public entry points meet here: the key comes from the caller's wide text when there
      // is one, otherwise from the widened narrow path. Either way it is lower-cased, so "C:\App"
      // and "C:\APP" share a key.
      String key = String::FromWide(LowerCaseW(wide ? wstring16_view(*wide) : wstring16_view(ToWide(narrow))));
      if (record.folder_set.Contains(key)) return false;
      record.folder_set.Insert(key, true);
      record.folder_set.Rebalance();
      // The prefix goes out only after the duplicate check; written earlier, a refused folder
      // would leave a stray "~" in front of the next entry.
      record.file_list.AppendChar('~');
      break;
    }
    case UninstallEntryKind::kRegistryValue:
      record.file_list.AppendChar('!');
      break;
    // Files take no prefix and are not checked for duplicates, so a path added twice is listed
    // twice.
    case UninstallEntryKind::kFile:
      break;
  }
  record.file_list.Append(narrow);
  record.file_list.Append(kCrLf);
  return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trimmed(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Reads a signed decimal number at the start of a field (blanks allowed in
// front); anything else reads as 0. Saturates instead of overflowing.
long ParseNumber(std::string_view s) {
  s = Trimmed(s);
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  long value = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    // Once the value has nine significant digits, further digits are consumed but dropped:
    // "1234567890" reads as 123456789. The result stays within 999999999 either way, which fits a
    // 32-bit long.
    if (value < 100000000L) value = value * 10 + (s[i] - '0');
  }
  return negative ? -value : value;
}

// A line of the file: [begin, end) without its line end; next is where the
// following line starts. Line ends are CR, LF, CR LF and LF CR.
struct Line {
  size_t begin;
  size_t end;
  size_t next;
};

bool NextLine(std::string_view text, size_t pos, Line& line) {
  // Text that ends with a line end gives no extra empty line after it, while a last line without a
  // line end is still delivered.
  if (pos >= text.size()) return false;
  size_t i = pos;
  while (i < text.size() && text[i] != '\r' && text[i] != '\n') ++i;
  line.begin = pos;
  line.end = i;
  if (i < text.size()) {
    char first = text[i++];
    // Only the opposite character completes a pair. CR LF is therefore one line end, but LF LF is
    // two, which keeps empty lines countable.
    char pair = first == '\r' ? '\n' : '\r';
    if (i < text.size() && text[i] == pair) ++i;
  }
  line.next = i;
  return true;
}

int SectionOf(std::string_view trimmed) {
  for (int s = 0; s < kSectionCount; ++s)
    if (trimmed == kSectionNames[s]) return s;
  // This is -2, distinct from kFileList, and both are negative, so the caller's test for >= 0
  // accepts real section headings only.
  return kFileList - 1;  // not a section line
}

// A line that ends a [Strings] block: a new block or another section.
bool EndsMessageBlock(std::string_view trimmed) {
  if (!trimmed.empty() && trimmed[0] == '~') return true;
  // Starts after kStrings, so a "[Strings]" line does not end a block. The comparison is by
  // prefix, whereas SectionOf needs the whole trimmed line to match.
  for (int s = kStrings + 1; s < kSectionCount; ++s)
    if (trimmed.substr(0, kSectionNames[s].size()) == kSectionNames[s]) return true;
  return false;
}

// The number of a block line: its first run of digits, or 0 when it has
// none. Longer runs saturate above the valid range.
int BlockNumber(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && (line[i] < '0' || line[i] > '9')) ++i;
  int n = 0;
  for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
    n = n * 10 + (line[i] - '0');
    // The cap is applied after each digit, so the next multiplication cannot overflow an int. The
    // capped value is still far above the 1000 that the parser accepts.
    if (n > 100000) n = 100000;
  }
  return n;
}

void AppendSectionHead(String& out, int section) {
  // The text before a heading normally ends its own line already, so these two line ends show up
  // as two empty lines. The parser has to drop them again when it reads the file list and
  // [Registry2].
  out.Append("\r\n\r\n");
  out.Append(kSectionNames[section]);
  out.Append(kCrLf);
}

void AppendLines(String& out, int section, const StringArray& lines) {
  if (lines.empty()) return;
  AppendSectionHead(out, section);
  for (const String& line : lines) {
    out.Append(line);
    out.Append(kCrLf);
  }
}

void AppendUtf8(String& out, const String& wide) {
  std::string utf8 = Utf16ToUtf8(wide.wview());
  out.Append(utf8);
}

}  // namespace

bool AddUninstallEntry(UninstallRecord& record, std::string_view path, UninstallEntryKind kind) {
  return AddEntry(record, path, nullptr, kind);
}

bool AddUninstallEntryW(UninstallRecord& record, wstring16_view path, UninstallEntryKind kind) {
  if (static_cast<int>(path.size()) <= 3) return false;
  // The copy lets AddEntry build the folder key from the original wide text instead of converting
  // the narrow form back.
  wstring16 wide(path);
  String narrow = WideToNarrow(path);
  return AddEntry(record, narrow.view(), &wide, kind);
}

void ClearUninstallFiles(UninstallRecord& record) {
  record.file_list.Release();
  // Must be emptied together with the list. If old keys stayed, AddEntry would refuse a folder
  // that could not be removed, and it would be absent from the rewritten file.
  record.folder_set.Clear();
}

StringArray UninstallFileLines(const UninstallRecord& record) {
  StringArray lines;
  std::string_view text = record.file_list.view();
  Line line;
  for (size_t pos = 0; NextLine(text, pos, line); pos = line.next)
    lines.Add(String(text.substr(line.begin, line.end - line.begin)));
  return lines;
}

void AppendCsvField(String& out, std::string_view field) {
  // Blanks at the ends need quotes because the parser trims the whole line before splitting it; an
  // unquoted leading blank in the first field would be lost.
  bool quote = !field.empty() && (field.front() == ' ' || field.back() == ' ' || field.front() == '\'');
  for (char c : field) {
    if (c == ',' || c == '"' || c == '\t' || c == '\r' || c == '\n' || c == ';' || c == '|') {
      quote = true;
      break;
    }
  }
  if (!quote) {
    out.Append(field);
    return;
  }
  out.AppendChar('"');
  size_t from = 0;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '"') {
      // Copies up to and including the quote, then adds its twin. For a"b the first piece is a"
      // plus one more quote, from becomes 2, and the tail b follows the loop, giving "a""b" with
      // the enclosing quotes.
      out.Append(field.substr(from, i + 1 - from));  // the quote, then its double
      out.AppendChar('"');
      from = i + 1;
    }
  }
  out.Append(field.substr(from));
  out.AppendChar('"');
}

bool SplitCsvLine(std::string_view line, StringArray& fields) {
  size_t i = 0;
  for (;;) {
    // Fields are added to whatever the array holds, and a false result leaves those read so far in
    // it, so callers pass an empty array and check the result first. An empty line gives one empty
    // field.
    String& field = fields.Add();
    if (i < line.size() && line[i] == '"') {
      ++i;
      for (;;) {
        if (i >= line.size()) return false;  // the quote does not close
        size_t q = line.find('"', i);
        if (q == std::string_view::npos) return false;
        field.Append(line.substr(i, q - i));
        i = q + 1;
        // Two quotes in a row stand for one literal quote and the field goes on; a single one
        // closes it.
        if (i < line.size() && line[i] == '"') {
          field.AppendChar('"');
          ++i;
          continue;
        }
        break;
      }
      if (i < line.size() && line[i] != ',') return false;
    } else {
      // An unquoted field runs to the next comma or the end of the line, and a quote in the middle
      // of it is ordinary text.
      size_t comma = line.find(',', i);
      size_t stop = comma == std::string_view::npos ? line.size() : comma;
      field.Append(line.substr(i, stop - i));
      i = stop;
    }
    if (i >= line.size()) return true;
    // A comma at the very end still opens another field: "a," gives "a" and an empty one.
    ++i;  // the comma
  }
}

wstring16 UninstallMessage(const UninstallRecord& record, int number, wstring16_view argument) {
  const String* text = record.messages.Lookup(number);
  wstring16 out = text ? wstring16(text->wview()) : wstring16();
  size_t at = out.find(u"%s");
  // One replacement only; a "%s" inside the argument is not expanded. With the default empty
  // argument the placeholder simply disappears.
  if (at != wstring16::npos) out.replace(at, 2, argument);
  return out;
}

String BuildUninstallText(const UninstallRecord& record) {
  String out;
  out.Reserve(record.file_list.length() + 4096);
  out.Append(record.file_list);

  AppendSectionHead(out, kStrings);
  for (int number : kUninstallMessageNumbers) {
    out.AppendFormat("~%d\r\n", number);
    // A number without a text still gets its block, with an empty body. Messages whose numbers are
    // not in kUninstallMessageNumbers are not written.
    if (const String* text = record.messages.Lookup(number)) AppendUtf8(out, *text);
    out.Append(kCrLf);
  }
  out.AppendFormat("~%d\r\n", kHeaderBandBlock);
  AppendUtf8(out, record.header_band);
  out.Append(kCrLf);

  if (!record.auto_close.empty()) {
    AppendSectionHead(out, kAutoClose);
    for (const AutoCloseEntry& e : record.auto_close) {
      AppendCsvField(out, e.class_pattern.view());
      out.AppendChar(',');
      AppendCsvField(out, e.title_pattern.view());
      out.AppendChar(',');
      AppendCsvField(out, e.program.view());
      // The flags are not stored; the parser derives them again from the action.
      out.AppendFormat(",%d\r\n", e.action);
    }
  }
  if (!record.associations.empty()) {
    AppendSectionHead(out, kAssociations);
    for (const UninstallAssociation& a : record.associations) {
      out.Append(a.extension);
      out.Append(kAssociationSeparator);
      out.Append(a.type_name);
      out.Append(kAssociationSeparator);
      out.Append(a.verb);
      out.Append(kCrLf);
    }
  }
  AppendLines(out, kFirewall, record.firewall);
  AppendLines(out, kInf, record.drivers);
  AppendLines(out, kMsi, record.msi);
  AppendLines(out, kRegistry, record.registry);
  if (!record.script_registry.empty()) {
    AppendSectionHead(out, kRegistry2);
    out.Append(record.script_registry);
    // Completes the last line when the text does not end with one, keeping the rule that
    // script_registry consists of whole lines.
    if (!record.script_registry.EndsWith(kCrLf)) out.Append(kCrLf);
  }
  bool any_deletion = false;
  for (const FileDeletion& d : record.deletions) {
    if (!(d.flags & kDeletionUninstallPass)) continue;
    // The heading waits for the first item that qualifies, because the array may hold only items
    // of other passes, and then the section must not appear.
    if (!any_deletion) AppendSectionHead(out, kConditionalDelete);
    any_deletion = true;
    AppendCsvField(out, d.pattern.view());
    out.AppendFormat(",%d,", d.condition);
    AppendCsvField(out, d.value.view());
    out.AppendFormat(",%u\r\n", static_cast<unsigned>(d.flags));
  }
  return out;
}

void ParseUninstallText(std::string_view text, UninstallRecord& record) {
  int section = kFileList;
  Line line;
  size_t pos = 0;
  while (NextLine(text, pos, line)) {
    // Advanced before the line is handled, so each break or continue below moves on. The [Strings]
    // case moves it further, past a whole block.
    pos = line.next;
    std::string_view trimmed = Trimmed(text.substr(line.begin, line.end - line.begin));
    int switched = SectionOf(trimmed);
    if (switched >= 0) {
      section = switched;
      continue;
    }
    switch (section) {
      case kFileList:
        // Empty lines are kept here, including the two in front of the next heading. "C:\a.txt"
        // followed by those two is cut back to a single line end by the loop at the end of this
        // function.
        record.file_list.Append(trimmed);
        record.file_list.Append(kCrLf);
        break;
      case kStrings: {
        if (trimmed.empty() || trimmed[0] != '~') break;
        int number = BlockNumber(trimmed);
        // The block runs up to the next line that starts a block or a section.
        size_t block_begin = pos;
        size_t block_end = pos;
        Line next;
        while (NextLine(text, block_end, next)) {
          if (EndsMessageBlock(Trimmed(text.substr(next.begin, next.end - next.begin)))) break;
          // Moves only past lines that belong to the block, so the line that ended it is read
          // again by the outer loop as a new block or heading.
          block_end = next.next;
        }
        pos = block_end;
        // Checked after pos has moved, so the text of a block with an unusable number is skipped
        // along with its number line.
        if (number < 1 || number > 1000) break;
        // Taken from the raw text, so line breaks and indentation inside a message survive; only
        // blanks and line ends at its tail are cut.
        std::string_view body = text.substr(block_begin, block_end - block_begin);
        while (!body.empty() && IsBlank(body.back())) body.remove_suffix(1);
        String wide = String::FromWide(Utf8ToUtf16(body));
        if (number == kHeaderBandBlock)
          record.header_band = std::move(wide);
        else
          record.messages.Insert(number, wide);
        break;
      }
      case kAutoClose: {
        StringArray fields;
        // The entry is added only after the line has proved to have exactly four fields, so an
        // empty or malformed line leaves no half-filled entry behind.
        if (!SplitCsvLine(trimmed, fields) || fields.count() != 4) break;
        AutoCloseEntry& e = record.auto_close.Add();
        e.class_pattern = std::move(fields[0]);
        e.title_pattern = std::move(fields[1]);
        e.program = std::move(fields[2]);
        e.action = static_cast<int>(ParseNumber(fields[3].view()));
        // Any action other than 2 selects the first pass, including one that does not read as a
        // number and so becomes 0.
        e.flags = e.action == 2 ? kAutoCloseSecondUninstallPass : kAutoCloseFirstUninstallPass;
        break;
      }
      case kAssociations: {
        size_t first = trimmed.find(kAssociationSeparator);
        if (first == std::string_view::npos) break;
        // For ".txt~!~TextFile~!~open", first is 4 and rest starts at 7; second is then 8 within
        // rest, and the verb starts at 11 there. A further separator would stay part of the verb.
        std::string_view rest = trimmed.substr(first + kAssociationSeparator.size());
        size_t second = rest.find(kAssociationSeparator);
        if (second == std::string_view::npos) break;
        std::string_view extension = trimmed.substr(0, first);
        std::string_view type_name = rest.substr(0, second);
        std::string_view verb = rest.substr(second + kAssociationSeparator.size());
        if (extension.empty() || type_name.empty() || verb.empty()) break;
        UninstallAssociation& a = record.associations.Add();
        a.extension = String(extension);
        a.type_name = String(type_name);
        a.verb = String(verb);
        break;
      }
      case kFirewall:
      case kInf:
      case kMsi:
      case kRegistry: {
        // Drops the empty lines in front of the next heading, which would otherwise become
        // entries.
        if (trimmed.empty()) break;
        StringArray& list = section == kFirewall ? record.firewall
                            : section == kInf    ? record.drivers
                            : section == kMsi    ? record.msi
                                                 : record.registry;
        list.Add(String(trimmed));
        break;
      }
      case kRegistry2:
        record.script_registry.Append(trimmed);
        record.script_registry.Append(kCrLf);
        break;
      case kConditionalDelete: {
        StringArray fields;
        if (!SplitCsvLine(trimmed, fields) || fields.count() != 4) break;
        FileDeletion& d = record.deletions.Add();
        d.pattern = std::move(fields[0]);
        d.condition = static_cast<int8_t>(ParseNumber(fields[1].view()));
        d.value = std::move(fields[2]);
        // The flags are restored as stored, since BuildUninstallText writes an item again only if
        // its kDeletionUninstallPass bit is set.
        d.flags = static_cast<uint8_t>(ParseNumber(fields[3].view()));
        break;
      }
    }
  }
  // The empty lines that separate the file list and [Registry2] from the
  // next section belong to neither; without this the texts would grow by them
  // each time the uninstaller writes the file again.
  for (String* text : {&record.file_list, &record.script_registry}) {
    while (text->Equals(kCrLf) || text->EndsWith("\r\n\r\n")) text->RemoveLast(2);
  }
}

}  // namespace orv
