// File installation: destinations and the overwrite decision (portable).
#include "engine/file_install.h"

#include "support/version_compare.h"
#include "support/path.h"

namespace orv {

namespace {

// Works out where a file record is to be installed and whether it may replace what is there, and
// holds small helpers for fonts, folder checks and progress. ResolveDestination turns a record and
// the folders into a path. DecideOverwrite then weighs the record against an ExistingFile and
// answers an outcome with its log text, which ListsFont reads to choose the fonts to list.
// StatusLinePacer keeps its state between calls and limits how often a status line is shown.
bool IsBlankText(std::string_view s) {
  for (char c : s)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  return true;
}

// The reason is appended directly to the path, so it must begin with a space and bring its own
// line end.
void Skip(OverwriteDecision& d, std::string_view path, std::string_view reason) {
  d.outcome = Overwrite::kSkip;
  d.log.Append(path);
  d.log.Append(reason);
}

}  // namespace

// The range test relies on the numeric order of the kinds: a kind numbered between kFileVersioned
// and kFileApplet counts as a product file without being named here.
bool IsProductFileKind(uint32_t kind) { return kind == kFileNormal || kind == kFileStartup || (kind >= kFileVersioned && kind <= kFileApplet); }

// The rules are tried in order: an explicit destination with a folder, then the uninstall folder
// flag, then the folder that belongs to the kind. The first that applies decides.
Destination ResolveDestination(const FileRecord& record, const DestinationFolders& folders, const ExpandFunction& expand) {
  Destination out;
  std::string_view name = record.name.view();
  String destination = record.destination;
  // A destination without a folder only renames the file.
  if (!destination.empty() && destination.Find('\\') < 0) {
    // A destination of tool.exe replaces the name, and the folder is then chosen as if none had
    // been given. The view points into the record and not the local copy, which is emptied on the
    // next line.
    name = record.destination.view();
    destination.Release();
  }
  if (record.kind == kFileShared && folders.portable_shared) destination.Release();

  if (!destination.empty()) {
    // Expansion comes first because the expanded text may already be a full path. What is still
    // relative is then taken from the shared folder for shared files and from the installation
    // folder for others.
    if (expand) expand(destination);
    MakeAbsolute(destination, record.kind == kFileShared ? folders.shared_dir.view() : folders.install_dir.view());
    if (destination.EndsWith("\\")) destination = JoinPath(destination.view(), FilePart(name).view());
    out.path = std::move(destination);
    out.under_install_dir = true;
    out.valid = true;
    return out;
  }
  if (record.flags & kFileFlagUninstallFolder) {
    out.path = JoinPath(folders.uninstall_dir.view(), name);
    out.valid = true;
    return out;
  }
  switch (record.kind) {
    case kFileNormal:
    case kFileStartup:
    case kFileVersioned:
    case kFileDriver:
    case kFilePackage:
    case kFileApplet:
      out.path = JoinPath(folders.install_dir.view(), name);
      out.under_install_dir = true;
      break;
    case kFileShared:
      out.path = JoinPath(folders.shared_dir.view(), name);
      break;
    case kFileFont:
      out.path = JoinPath(folders.fonts_dir.view(), name);
      break;
    case kFileSystem:
    case kFileComServer:
    case kFileTypeLibrary:
      out.path = JoinPath(folders.system_dir.view(), name);
      break;
    default:
      // A kind with no folder of its own returns without valid being set, so callers must test it
      // before using the path.
      return out;
  }
  out.valid = true;
  return out;
}

namespace {

// Quotes inside the text are doubled so that its end can still be found: a"b becomes "a""b".
void AppendQuoted(String& out, std::string_view text) {
  out.AppendChar('"');
  for (char c : text) {
    if (c == '"') out.AppendChar('"');
    out.AppendChar(c);
  }
  out.AppendChar('"');
}

}  // namespace

// Each entry ends with a space, as in "Demo" "demo.ttf" followed by a blank, so entries can be
// strung together without a separator.
String FontListEntry(const FileRecord& record) {
  String entry;
  AppendQuoted(entry, record.text1.view());
  entry.AppendChar(' ');
  AppendQuoted(entry, record.name.view());
  entry.AppendChar(' ');
  return entry;
}

// The record's overwrite mode is judged first and the rule of its kind second. Passing the mode is
// not enough: a file that passes kOverwriteIfPresent can still be skipped for its version or date.
OverwriteDecision DecideOverwrite(const FileRecord& record, std::string_view path, ExistingFile& existing) {
  OverwriteDecision d;

  switch (OverwriteModeOf(record.flags)) {
    case kOverwriteNever:
      d.outcome = Overwrite::kSkipSilently;
      return d;
    case kOverwriteIfMissing:
      if (existing.Exists()) {
        Skip(d, path, " was not installed because it already exists.\r\n");
        return d;
      }
      break;
    case kOverwriteIfPresent:
      if (!existing.Exists()) {
        Skip(d, path, " was not installed because it does not already exist.\r\n");
        return d;
      }
      break;
    case kOverwriteUnlessNewer: {
      DateTime current;
      // A record lacking either date or time cannot prove the existing file newer, so this mode
      // then lets it pass. Equal dates pass as well.
      bool record_date_set = record.date.has_date() && record.date.has_time();
      if (record_date_set && existing.LastWriteDate(current) && CompareFileDates(current, record.date) > 0) {
        Skip(d, path, " was not installed because the existing file is newer.\r\n");
        return d;
      }
      break;
    }
    default:
      break;
  }

  switch (record.kind) {
    case kFileShared:
    case kFileFont: {
      if (!existing.Exists()) break;
      d.existed_before = true;
      DateTime current;
      // Only an equal date counts as up to date here. A shared file or font with any other date is
      // replaced, even if the existing one is newer.
      if (existing.LastWriteDate(current) && CompareFileDates(current, record.date) == 0) {
        Skip(d, path, " is up to date.\r\n");
        return d;
      }
      d.log.Append(path);
      d.log.Append(" is out of date and will be replaced.\r\n");
      break;
    }
    case kFileSystem:
    case kFileComServer:
    case kFileTypeLibrary:
    case kFileVersioned: {
      if (!existing.Exists()) break;
      d.existed_before = true;
      String reason;
      String current_version;
      // Versions are compared only when both sides have one, and an equal version is skipped.
      // Otherwise the date below decides alone.
      if (!IsBlankText(record.text1.view()) && existing.VersionText(current_version)) {
        if (CompareVersions(record.text1.view(), current_version.view()) <= 0) {
          d.outcome = Overwrite::kSkip;
          d.log.Append(path);
          d.log.AppendFormat(" was not installed because its version (%s) is not newer than %s\r\n",
                             record.text1.c_str(), current_version.c_str());
          return d;
        }
        reason.AppendFormat("its version (%s) is newer than %s", record.text1.c_str(), current_version.c_str());
      }
      DateTime current;
      if (existing.LastWriteDate(current)) {
        String ours = FileDateText(record.date), theirs = FileDateText(current);
        // A newer version does not settle the matter: the date must be newer too, and an equal
        // date is skipped. When both hold, the reasons are joined with "and".
        if (CompareFileDates(record.date, current) <= 0) {
          d.outcome = Overwrite::kSkip;
          d.log.Append(path);
          d.log.AppendFormat(" was not installed because its date (%s) is not newer than %s.\r\n", ours.c_str(),
                             theirs.c_str());
          return d;
        }
        if (!reason.empty()) reason.Append(" and ");
        reason.AppendFormat("its date (%s) is newer than %s", ours.c_str(), theirs.c_str());
      }
      d.log.Append(path);
      // No reason means that neither version nor date of the existing file could be used, and the
      // file is then replaced.
      if (reason.empty()) {
        d.log.Append(" is out of date and will be replaced.\r\n");
      } else {
        d.log.Append(" needs replacement because ");
        d.log.Append(reason);
        d.log.Append("\r\n");
      }
      break;
    }
    default:
      break;
  }
  return d;
}

// False for the modes that make the outcome depend on the existing file or forbid writing, and for
// the four kinds that DecideOverwrite compares by version.
bool CreatesInPlaceWhenNew(const FileRecord& record) {
  switch (OverwriteModeOf(record.flags)) {
    case kOverwriteIfMissing:
    case kOverwriteUnlessNewer:
    case kOverwriteNever:
    case kOverwriteIfPresent:
      return false;
    default:
      break;
  }
  return record.kind != kFileSystem && record.kind != kFileComServer && record.kind != kFileTypeLibrary &&
         record.kind != kFileVersioned;
}

// Judges the text alone, with exact case, and expects root without a closing backslash. With root
// C:\App, C:\App\data passes, while C:\Apple and C:\App itself do not.
bool NamedBelowFolder(wstring16_view folder, wstring16_view root) {
  if (root.empty() || folder.size() <= root.size() + 1 || folder.substr(0, root.size()) != root ||
      folder[root.size()] != u'\\')
    return false;
  bool ordinary = false;
  // The loop runs one past the end so that the last part is judged too. A part needs a character
  // other than dot and space, so C:\App\..\x and a closing backslash are refused.
  for (size_t i = root.size() + 1; i <= folder.size(); ++i) {
    if (i == folder.size() || folder[i] == u'\\') {
      if (!ordinary) return false;
      ordinary = false;
    } else if (folder[i] == u'/') {
      return false;
    } else if (folder[i] != u'.' && folder[i] != u' ') {
      ordinary = true;
    }
  }
  return true;
}

int FileInstallPercent(int i, int n) {
  if (n <= 0) return 28;
  if (i > n) i = n;
  // Maps the files onto 28 to 90 percent: 1 of 4 gives 28 + 15 = 43. The product is formed in 64
  // bits so that a large i cannot overflow.
  return 28 + static_cast<int>(62LL * i / n);
}

bool StatusLinePacer::Offer(uint32_t now) {
  // The unsigned difference stays right when the clock wraps round. With an interval of 100 and a
  // line shown at 1000, an offer at 1050 is held back as pending and one at 1100 is shown.
  if (holds_offer_ && now - shown_at_ < interval_) {
    pending_ = true;
    return false;
  }
  holds_offer_ = true;
  shown_at_ = now;
  pending_ = false;
  return true;
}

// Answers true once for a held-back line whose interval has passed, and restarts the interval as
// if the line had been offered now.
bool StatusLinePacer::PendingDue(uint32_t now) {
  if (!pending_ || now - shown_at_ < interval_) return false;
  shown_at_ = now;
  pending_ = false;
  return true;
}

// Hands over the pending state without regard to the interval and clears it, so a second call
// answers false.
bool StatusLinePacer::TakePending() {
  bool was = pending_;
  pending_ = false;
  return was;
}

// Forgets the last offer, so the next one is granted at once whatever the time, and a line still
// held back is dropped.
void StatusLinePacer::LineTaken() {
  holds_offer_ = false;
  pending_ = false;
}

// A skipped font is left out because this run did not write it, and a permanent one because of its
// flag.
bool ListsFont(const FileRecord& record, const OverwriteDecision& decision) {
  return record.kind == kFileFont && !(record.flags & kFileFlagPermanent) && decision.outcome == Overwrite::kWrite;
}

}  // namespace orv
