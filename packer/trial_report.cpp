/*
 * Turns the record of an installer's trial run into terminal text and JSON, and works out which
 * leftovers the product itself asked to keep. The order matters: DeclaredPermanent first collects
 * lower-cased paths, names and registry values from the install state, with the help of
 * InstalledPathOf and RegistryTextRecords, and MarkPermanent then sets the permanent flag on a
 * list of changes by looking them up. ReportText and ReportJson read that flag and change nothing,
 * so marking has to come before them. Both take their wording for runs and changes from the small
 * helpers at the top.
 */
#include "packer/trial_report.h"

#include <algorithm>
#include <cstdio>

#include "archive/option_bits.h"
#include "packer/extract.h"
#include "packer/trial_json.h"

namespace orv::trial {

namespace {

// Script texts are ANSI (Windows-1252).
std::string Utf8OfNarrow(const String& narrow) {
  // Registry paths from a UTF-16 export are held as UTF-8, so script text must be converted before
  // the two can be compared: the byte E9 (é) becomes U+00E9 and then C3 A9.
  String wide;
  wide.AssignNarrowToWide(narrow.view(), 1252);
  return Utf16ToUtf8(wide.wview());
}

// Strictly below: the folder itself does not count, and the backslash test keeps c:\p\v2 from
// passing as part of c:\p\v. Letter case is compared as given, so both sides must be lowered
// first, and the folder must come without a closing backslash. An empty folder matches nothing.
bool Below(std::string_view path, std::string_view folder) {
  return !folder.empty() && path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         path[folder.size()] == '\\';
}

std::string BaseName(std::string_view path) {
  size_t slash = path.rfind('\\');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// A registry text's root as the export names it.
std::string ExportedRoot(std::string_view key) {
  // Both texts of a pair end in a backslash, so a match covers a complete root name and the rest
  // of the key is simply appended: \HKCR\.v becomes HKEY_LOCAL_MACHINE\Software\Classes\.v.
  static const std::pair<const char*, const char*> kRoots[] = {
      {"\\HKLM\\", "HKEY_LOCAL_MACHINE\\"},
      {"\\HKCU\\", "HKEY_CURRENT_USER\\"},
      {"\\HKAU\\", "HKEY_CURRENT_USER\\"},  // every profile; the prefix has one
      {"\\HKCR\\", "HKEY_LOCAL_MACHINE\\Software\\Classes\\"},
      {"\\HKU\\", "HKEY_USERS\\"},
  };
  for (const auto& [root, exported] : kRoots)
    if (key.rfind(root, 0) == 0) return exported + std::string(key.substr(std::string_view(root).size()));
  // An unknown root gives an empty text, which makes DeclaredPermanent leave the record out.
  return "";
}

std::string Seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", s);
  return text;
}

// The code is what stands between ESC[ and m in a terminal colour sequence: 31 red, 32 green, 33
// yellow. The colour is reset after the text. Switched off, the text passes through unchanged.
struct Paint {
  bool on;
  std::string operator()(const char* code, const std::string& text) const {
    return on ? std::string("\033[") + code + "m" + text + "\033[0m" : text;
  }
};

// An added DWORD value gives, for example: added value HKEY_CURRENT_USER\Software\V : "Size" = 1
// (0x00000001). For a file, before and after hold digests, which stay out of the line.
std::string ChangeLine(const Change& c) {
  std::string line = std::string(KindName(c.kind)) + " " + ItemName(c.item) + " " + c.path;
  if (c.item == Change::Item::kValue) {
    line += " : " + (c.value_name.empty() ? std::string("(default)") : "\"" + c.value_name + "\"");
    if (c.kind == Change::Kind::kChanged) line += " = " + c.before + " -> " + c.after;
    else line += " = " + (c.kind == Change::Kind::kAdded ? c.after : c.before);
  } else if (c.item == Change::Item::kLink) {
    // A removed link has no after, so its old target is shown instead.
    line += " -> " + (c.after.empty() ? c.before : c.after);
  }
  return line;
}

std::string ChangeJson(const Change& c) {
  std::string out = "{\"change\":" + JsonQuote(KindName(c.kind)) + ",\"item\":" + JsonQuote(ItemName(c.item)) +
                    ",\"path\":" + JsonQuote(c.path);
  if (c.item == Change::Item::kValue) out += ",\"name\":" + JsonQuote(c.value_name);
  // Empty sides are left out, so an added item has no before. An empty registry text still
  // appears, because ShownData puts quotes around it.
  if (!c.before.empty()) out += ",\"before\":" + JsonQuote(c.before);
  if (!c.after.empty()) out += ",\"after\":" + JsonQuote(c.after);
  return out + ",\"permanent\":" + (c.permanent ? "true" : "false") + "}";
}

// Counts changes of whatever kind, removed ones too; links go in with the files.
std::string Counts(const std::vector<Change>& changes) {
  int files = 0, folders = 0, keys = 0, values = 0;
  for (const Change& c : changes) {
    if (c.item == Change::Item::kFile || c.item == Change::Item::kLink) ++files;
    if (c.item == Change::Item::kFolder) ++folders;
    if (c.item == Change::Item::kKey) ++keys;
    if (c.item == Change::Item::kValue) ++values;
  }
  return std::to_string(files) + " files, " + std::to_string(folders) + " folders, " + std::to_string(keys) +
         " registry keys, " + std::to_string(values) + " registry values";
}

std::string RunText(const RunOutcome& run) {
  // The tests come in this order because exit_code means something only for a run that both
  // started and ended.
  if (!run.ran) return "not run";
  if (run.timed_out) return "did not end within " + Seconds(run.seconds);
  return "exit code " + std::to_string(run.exit_code) + " in " + Seconds(run.seconds);
}

std::string RunJson(const RunOutcome& run, const std::string& command) {
  std::string out = "{\"command\":" + JsonQuote(command) + ",\"ran\":" + (run.ran ? "true" : "false");
  // A reader must allow for missing keys: a run that did not take place has no seconds, and one
  // that timed out has no exit_code. std::to_string writes six decimals, so 3.25 comes out as
  // 3.250000.
  if (run.ran) {
    out += ",\"seconds\":" + std::to_string(run.seconds) + ",\"timed_out\":" + (run.timed_out ? "true" : "false");
    if (!run.timed_out) out += ",\"exit_code\":" + std::to_string(run.exit_code);
    if (!run.hung_at.empty()) out += ",\"hung_at\":" + JsonQuote(run.hung_at);
  }
  return out + "}";
}

// Lists are shown whole up to this many lines on the terminal; --json has all.
constexpr size_t kShownLines = 200;

}  // namespace

// ExtractedPathOf gives a path with forward slashes whose first part names a target folder; that
// part is replaced by the folder in the prefix. InstallDir/data/settings.ini with install set to
// C:\P\V becomes C:\P\V\data\settings.ini. why_not is written only on failure, so success is told
// by the non-empty result and not by an empty why_not.
std::string InstalledPathOf(const FileRecord& record, const ScriptSettings& settings, const PrefixFolders& folders,
                            std::string& why_not) {
  std::string path, problem;
  if (!ExtractedPathOf(record, settings, path, problem)) {
    why_not = problem;
    return "";
  }
  // Without a slash, substr(0, npos) takes the entire path as the top folder and rest stays empty.
  size_t slash = path.find('/');
  std::string top = path.substr(0, slash), rest = slash == std::string::npos ? "" : path.substr(slash + 1);
  std::replace(rest.begin(), rest.end(), '/', '\\');
  std::string base;
  // The bases carry no closing backslash, because the join at the end adds one; hence C: for
  // Drive-C.
  if (top == "InstallDir") base = folders.install;
  else if (top == "UninstallDir")
    base = settings.uninstall_subdir.empty() ? folders.install
                                             : folders.install + "\\" + Utf8OfNarrow(settings.uninstall_subdir);
  else if (top == "SystemDir") base = folders.system;
  else if (top == "FontDir") base = folders.fonts;
  else if (top == "Drive-C") base = "C:";
  // Reached for a top folder outside the chain above, and also for a known one whose entry in
  // folders is empty; otherwise the result would start with a bare backslash.
  if (base.empty()) {
    why_not = "installed below " + top + ", a folder this check does not name";
    return "";
  }
  return rest.empty() ? base : base + "\\" + rest;
}

// Runs a small state machine over each line, where quoted tells whether a comma separates fields
// or belongs to the text. The state starts afresh with every line, so a quoted field cannot run
// over a line end.
std::vector<std::vector<std::string>> RegistryTextRecords(const std::string& text) {
  std::vector<std::vector<std::string>> records;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    // Starting with one field keeps fields.back() valid from the first character, and the text
    // after the last comma needs no extra step.
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
      char c = line[i];
      if (quoted) {
        // Inside quotes, two quotes in a row stand for one, and ++i steps over the second: "Hello,
        // ""you""" gives Hello, "you". This test must come before the one for a closing quote.
        if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') fields.back() += '"', ++i;
        else if (c == '"') quoted = false;
        else fields.back() += c;
      } else if (c == '"') {
        quoted = true;
      } else if (c == ',') {
        fields.emplace_back();
      } else {
        fields.back() += c;
      }
    }
    // Trimming comes after the quotes are gone, so blanks at the ends of a quoted field go too. It
    // also removes the \r that a CRLF line end leaves.
    for (std::string& f : fields) {
      size_t a = f.find_first_not_of(" \t\r"), b = f.find_last_not_of(" \t\r");
      f = a == std::string::npos ? "" : f.substr(a, b - a + 1);
    }
    // Blank lines are dropped; a line of nothing but commas has several fields and stays.
    if (fields.size() == 1 && fields[0].empty()) continue;
    records.push_back(std::move(fields));
  }
  return records;
}

// Gathers the declarations in the lower-cased form that MarkPermanent looks up. What cannot be
// named here, such as a file in an unknown folder or a key with an unknown root, is left out and
// so covers no leftover.
Permanent DeclaredPermanent(const InstallState& state, const std::vector<FileRecord>& files,
                            const PrefixFolders& folders) {
  Permanent p;
  p.below = Lower(folders.install);
  for (const FileRecord& f : files) {
    if (!(f.flags & kFileFlagPermanent)) continue;
    std::string why_not;
    std::string path = InstalledPathOf(f, state.settings, folders, why_not);
    if (!path.empty()) p.paths.push_back(Lower(path));
  }
  for (int i = 0; i < state.lists.shortcuts.count(); ++i) {
    const ShortcutItem& s = state.lists.shortcuts[i];
    // The list holds the bare shortcut name, while the file on disk ends in .lnk. No folder is
    // recorded, so the match is by file name.
    if (s.keep) p.shortcuts.push_back(Lower(Utf16ToUtf8(s.name.wview())) + ".lnk");
  }
  if (Has(state.settings.product_flags, Pf::kUninstallerKeepsLog)) p.names.push_back("install.log");
  for (const auto& record : RegistryTextRecords(Utf8OfNarrow(state.settings.registry_text))) {
    // A record counts when it has exactly six fields and the last is 1; the size test comes first
    // because a record may have a single field. Field 0 is the key and field 1 the value name. An
    // empty name leaves a closing backslash, the same text MarkPermanent builds for a default
    // value.
    if (record.size() != 6 || record[5] != "1") continue;
    std::string key = ExportedRoot(record[0]);
    if (!key.empty()) p.values.push_back(Lower(key + "\\" + record[1]));
  }
  return p;
}

// Works in two passes. The first settles files, links and values from the declarations. The second
// derives folders and keys from those flags, so the two cannot be merged: an item later in the
// list would still be unmarked. Removed items keep the flag they came with.
void MarkPermanent(std::vector<Change>& changes, const Permanent& p) {
  auto listed = [](const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
  };
  for (Change& c : changes) {
    if (c.kind == Change::Kind::kRemoved) continue;
    const std::string path = Lower(c.path);
    // A declared path or a kept shortcut's name is enough by itself. A name from p.names must also
    // lie below the installation folder, so an install.log elsewhere is not covered.
    if (c.item == Change::Item::kFile || c.item == Change::Item::kLink)
      c.permanent = listed(p.paths, path) || listed(p.shortcuts, BaseName(path)) ||
                    (listed(p.names, BaseName(path)) && Below(path, p.below));
    else if (c.item == Change::Item::kValue)
      c.permanent = listed(p.values, path + "\\" + Lower(c.value_name));
  }
  // A folder or key that holds only what is meant to stay is meant to stay.
  for (Change& c : changes) {
    if (c.kind == Change::Kind::kRemoved || (c.item != Change::Item::kFolder && c.item != Change::Item::kKey)) continue;
    const std::string path = Lower(c.path);
    // With data\settings.ini permanent and app.exe not, C:\P\V\data sees only kept and is marked,
    // while C:\P\V sees both and is not. An empty folder sees neither and is not marked.
    bool kept = false, other = false;
    for (const Change& d : changes) {
      // Nested folders and keys are passed over because Below reaches any depth, so what they hold
      // is looked at directly.
      if (&d == &c || d.item == Change::Item::kFolder || d.item == Change::Item::kKey) continue;
      const std::string inner = Lower(d.path);
      // A registry value carries the path of its own key, so an equal path counts as inside too.
      if (inner != path && !Below(inner, path)) continue;
      (d.permanent ? kept : other) = true;
    }
    c.permanent = kept && !other;
  }
}

std::string ReportText(const Report& r, bool colour) {
  Paint paint{colour};
  std::string out;
  auto line = [&out](const std::string& text) { out += text + "\n"; };
  line("orvanta-pack test: " + r.installer + (r.product.empty() ? "" : " (" + r.product + " " + r.version + ")") +
       ", in a " + std::to_string(r.prefix_bits) + "-bit Windows prefix under " + r.folder);
  if (!r.damage.empty()) line("  archive check: " + paint("31", r.damage));
  for (const BoxSeen& b : r.boxes)
    line("  box during the " + b.stage + ": \"" + b.title + "\": " + b.text +
         (b.error_code >= 0 ? " [error code " + std::to_string(b.error_code) + "]" : "") +
         (b.pressed.empty() ? "" : " (answered " + b.pressed + ")"));
  line("Installation:   " + r.install_command + "  ->  " + RunText(r.install));
  if (!r.install.hung_at.empty()) line("  where it hung: " + r.install.hung_at);
  // What the installation made is shown only when it ended and the archive check found nothing.
  // ReportJson writes these fields regardless.
  if (r.install.ran && !r.install.timed_out && r.damage.empty()) {
    line("Files:          " + std::to_string(r.files_right) + " of " + std::to_string(r.files_total) +
         " in place byte for byte" + (r.install_folder.empty() ? "" : " (installation folder " + r.install_folder + ")") +
         (r.files_unchecked ? ", " + std::to_string(r.files_unchecked) + " not checked" : ""));
    for (const std::string& p : r.file_problems) line("  " + paint("31", p));
    line("Made:           " + Counts(r.made));
    // shown goes on counting past the limit, which gives the remainder: 250 changes print 200
    // lines and then "and 50 more".
    size_t shown = 0;
    for (const Change& c : r.made)
      if (shown++ < kShownLines) line("  " + ChangeLine(c));
    if (shown > kShownLines) line("  ... and " + std::to_string(shown - kShownLines) + " more (all in --json)");
    line("Shortcuts:      " + std::to_string(r.shortcuts.size()));
    for (const ShortcutSeen& s : r.shortcuts)
      line("  " + s.path + "\n    target \"" + s.target + "\", arguments \"" + s.arguments + "\", working folder \"" +
           s.working_folder + "\"" + (s.permanent ? " (kept)" : ""));
    line("Associations:   " + std::to_string(r.associations.size()));
    for (const AssociationSeen& a : r.associations)
      line("  " + a.extension + " -> " + a.type + (a.command.empty() ? "" : ": " + a.command));
    if (r.entry_key.empty()) {
      line("Installed programs: no entry");
    } else {
      line("Installed programs: " + r.entry_key);
      for (const auto& [name, value] : r.entry_values) line("  " + name + " = " + value);
    }
  }
  // A command that was not run still gets its line, ending in "not run"; with neither command nor
  // run the section is missing.
  if (!r.uninstall_command.empty() || r.uninstall.ran) {
    line("Uninstallation: " + r.uninstall_command + "  ->  " + RunText(r.uninstall) +
         (r.self_removal_waited ? ", self-removal finished" : ""));
    if (!r.uninstall.hung_at.empty()) line("  where it hung: " + r.uninstall.hung_at);
  }
  if (r.compared) {
    int permanent = 0;
    for (const Change& c : r.leftovers) permanent += c.permanent;
    line("Left behind:    " + std::to_string(r.leftovers.size()) +
         (permanent ? " (" + std::to_string(permanent) + " declared permanent)" : "") + ": " + Counts(r.leftovers));
    // Unlike the list of things made, leftovers are not cut at kShownLines.
    for (const Change& c : r.leftovers)
      line("  " + (c.permanent ? paint("33", ChangeLine(c) + "  [permanent]") : paint("31", ChangeLine(c))));
  }
  if (!r.screenshots.empty()) {
    line("Screenshots:    " + std::to_string(r.screenshots.size()));
    for (const std::string& s : r.screenshots) line("  " + s);
  }
  std::string stages;
  // Builds a list such as "first 3.20 s, second 1.05 s". The total after it comes from r.seconds
  // and is not summed from the stages.
  for (const auto& [name, s] : r.stages) stages += (stages.empty() ? "" : ", ") + name + " " + Seconds(s);
  line("Durations:      " + stages + "; " + Seconds(r.seconds) + " in all");
  // The verdict rests on r.problems alone: a leftover or a wrong file fails the test only if an
  // entry was made there for it.
  if (r.passed()) {
    line("Result:         " + paint("32", "PASSED"));
  } else {
    line("Result:         " + paint("31", "FAILED"));
    for (const std::string& p : r.problems) line("  - " + p);
  }
  return out;
}

// The JSON is put together by hand: texts go through JsonQuote, numbers and booleans are written
// directly. The last key, "seconds", has no comma after it, so a new key belongs before it.
std::string ReportJson(const Report& r) {
  auto list = [](const std::vector<Change>& changes) {
    std::string out = "[";
    // The comma goes before each element but the first, so an empty list comes out as [].
    for (size_t i = 0; i < changes.size(); ++i) out += (i ? "," : "") + ChangeJson(changes[i]);
    return out + "]";
  };
  auto texts = [](const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + JsonQuote(items[i]);
    return out + "]";
  };
  std::string out = "{\n";
  out += "  \"installer\": " + JsonQuote(r.installer) + ",\n";
  out += "  \"product\": " + JsonQuote(r.product) + ",\n  \"version\": " + JsonQuote(r.version) + ",\n";
  out += "  \"passed\": " + std::string(r.passed() ? "true" : "false") + ",\n";
  out += "  \"problems\": " + texts(r.problems) + ",\n";
  out += "  \"folder\": " + JsonQuote(r.folder) + ",\n  \"prefix_bits\": " + std::to_string(r.prefix_bits) + ",\n";
  // This key exists only when damage was found; the other top-level keys are written every time.
  if (!r.damage.empty()) out += "  \"damage\": " + JsonQuote(r.damage) + ",\n";
  out += "  \"boxes\": [";
  for (size_t i = 0; i < r.boxes.size(); ++i) {
    const BoxSeen& b = r.boxes[i];
    // The std::string is needed: without it, + would be applied to two character pointers, which
    // does not compile.
    out += std::string(i ? "," : "") + "{\"stage\":" + JsonQuote(b.stage) + ",\"title\":" + JsonQuote(b.title) +
           ",\"text\":" + JsonQuote(b.text) + (b.error_code >= 0 ? ",\"error_code\":" + std::to_string(b.error_code) : "") +
           ",\"pressed\":" + JsonQuote(b.pressed) + "}";
  }
  out += "],\n";
  out += "  \"installation\": " + RunJson(r.install, r.install_command) + ",\n";
  out += "  \"installation_folder\": " + JsonQuote(r.install_folder) + ",\n";
  out += "  \"files\": {\"total\":" + std::to_string(r.files_total) + ",\"right\":" + std::to_string(r.files_right) +
         ",\"not_checked\":" + std::to_string(r.files_unchecked) + ",\"problems\":" + texts(r.file_problems) + "},\n";
  out += "  \"made\": " + list(r.made) + ",\n";
  out += "  \"shortcuts\": [";
  for (size_t i = 0; i < r.shortcuts.size(); ++i) {
    const ShortcutSeen& s = r.shortcuts[i];
    out += std::string(i ? "," : "") + "{\"path\":" + JsonQuote(s.path) + ",\"target\":" + JsonQuote(s.target) +
           ",\"arguments\":" + JsonQuote(s.arguments) + ",\"working_folder\":" + JsonQuote(s.working_folder) +
           ",\"kept\":" + (s.permanent ? "true" : "false") + "}";
  }
  out += "],\n  \"associations\": [";
  for (size_t i = 0; i < r.associations.size(); ++i) {
    const AssociationSeen& a = r.associations[i];
    out += std::string(i ? "," : "") + "{\"extension\":" + JsonQuote(a.extension) + ",\"type\":" + JsonQuote(a.type) +
           ",\"command\":" + JsonQuote(a.command) + "}";
  }
  out += "],\n  \"installed_programs_entry\": ";
  // No entry is written as null, which differs from an entry without values: that one keeps its
  // key and an empty object.
  if (r.entry_key.empty()) {
    out += "null,\n";
  } else {
    out += "{\"key\":" + JsonQuote(r.entry_key) + ",\"values\":{";
    for (size_t i = 0; i < r.entry_values.size(); ++i)
      out += std::string(i ? "," : "") + JsonQuote(r.entry_values[i].first) + ":" + JsonQuote(r.entry_values[i].second);
    out += "}},\n";
  }
  out += "  \"uninstallation\": " + RunJson(r.uninstall, r.uninstall_command) + ",\n";
  out += "  \"self_removal_finished\": " + std::string(r.self_removal_waited ? "true" : "false") + ",\n";
  out += "  \"leftovers\": " + list(r.leftovers) + ",\n";
  out += "  \"screenshots\": " + texts(r.screenshots) + ",\n";
  out += "  \"durations\": {";
  // Stage names become the keys of the object, in the order of r.stages.
  for (size_t i = 0; i < r.stages.size(); ++i)
    out += std::string(i ? "," : "") + JsonQuote(r.stages[i].first) + ":" + std::to_string(r.stages[i].second);
  out += "},\n  \"seconds\": " + std::to_string(r.seconds) + "\n}\n";
  return out;
}

}  // namespace orv::trial
