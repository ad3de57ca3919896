// Cleaning the pending restart operations (portable).
#include "engine/pending_operations.h"

#include "engine/uninstall_data.h"

namespace orv {

namespace {

wstring16 WithoutPrefix(const wstring16& path) {
  size_t i = 0;
  while (i < path.size() && (path[i] == u'\\' || path[i] == u'?' || path[i] == u'!')) ++i;
  return path.substr(i);
}

String LowerKey(const wstring16& path) { return WideToNarrow(LowerCaseW(path)); }

}  // namespace

PendingCleaning CleanPendingOperations(std::vector<wstring16>& entries, const PathSetLookup& in_set) {
  PendingCleaning result;
  if (entries.empty()) return result;
  // The loop takes whole pairs only; without this, a last source with no partner would be dropped
  // from the rebuilt list.
  if (entries.size() % 2) entries.emplace_back();
  std::vector<wstring16> kept;
  kept.reserve(entries.size());
  for (size_t i = 0; i + 1 < entries.size(); i += 2) {
    const wstring16& source = entries[i];
    const wstring16& target = entries[i + 1];
    bool remove = false;
    // A move is judged by its target alone: one whose source is in the set but whose target is not
    // stays.
    if (!target.empty()) {
      wstring16 bare = WithoutPrefix(target);
      if (in_set(LowerKey(bare))) {
        remove = true;
        String line = FormatNarrow("File \"%s\" was removed from the list of pending moves.\r\n",
                                   WideToNarrow(bare).c_str());
        result.log_lines.push_back(line);
        // Taken from the source, since the target names the installed file, which must not reach
        // the recycle bin.
        wstring16 waiting = WithoutPrefix(source);
        if (!waiting.empty()) result.waiting_sources.push_back(waiting);
      }
    } else {
      wstring16 bare = WithoutPrefix(source);
      if (bare.empty() || in_set(LowerKey(bare))) {
        remove = true;
        String line = FormatNarrow("File \"%s\" was removed from the list of pending deletions.\r\n",
                                   WideToNarrow(bare).c_str());
        result.log_lines.push_back(line);
      }
    }
    if (remove) {
      result.changed = true;
    } else {
      // Kept texts go back with their prefixes; the bare forms serve only the lookup, the log and
      // the waiting sources.
      kept.push_back(source);
      kept.push_back(target);
    }
  }
  entries.swap(kept);
  return result;
}

}  // namespace orv
