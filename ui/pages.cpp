/*
 * Holds the window-free rules of the language and summary pages: which name is shown, which entry
 * is selected first and where the check boxes go.
 */
#include "ui/pages.h"

#include <algorithm>

namespace orv {

namespace {
bool IsTrimmed(char16_t c) { return c == u' ' || c == u'\r' || c == u'\n' || c == u'\t'; }
}  // namespace

wstring16 NativeLanguageName(wstring16_view name) {
  size_t paren = name.find(u'(');
  // The cut comes before the trimming, so the blank ahead of the parenthesis goes too.
  if (paren != wstring16_view::npos) name = name.substr(0, paren);
  while (!name.empty() && IsTrimmed(name.front())) name.remove_prefix(1);
  while (!name.empty() && IsTrimmed(name.back())) name.remove_suffix(1);
  return wstring16(name);
}

int PreselectedLanguage(const std::vector<wstring16>& entries, wstring16_view native_name) {
  // Entries carry a leading tab and must match whole, so the tab is added to both candidates.
  for (wstring16 wanted : {u"\t" + wstring16(native_name), wstring16(u"\tEnglish")}) {
    auto found = std::find(entries.begin(), entries.end(), wanted);
    if (found != entries.end()) return static_cast<int>(found - entries.begin());
  }
  // An empty list also gives 0, which then names no entry.
  return 0;
}

std::vector<SummaryBox> PlaceSummaryBoxes(int layout, bool application, bool first_document, bool second_document,
                                          bool view_log) {
  std::vector<SummaryBox> boxes;
  if (application) boxes.push_back({SummaryChoice::kApplication});
  if (first_document) boxes.push_back({SummaryChoice::kFirstDocument});
  if (second_document) boxes.push_back({SummaryChoice::kSecondDocument});
  if (view_log) boxes.push_back({SummaryChoice::kViewLog});
  int n = static_cast<int>(boxes.size());
  // Each absent box lowers the start by 7, half the step of 14, which keeps the column centred:
  // four boxes start at 32, one at 53.
  int x = 4, y = 32 + 7 * (4 - n);
  if (layout == 1) x = 102, y = 52;
  else if (layout != 0) x = 20, y = 78;
  for (SummaryBox& b : boxes) {
    b.x = x;
    b.y = y;
    y += 14;
  }
  return boxes;
}

// The box ends at 276 at the latest: x = 102 gives a width of 174.
int SummaryBoxWidth(int x) { return std::min(275, 276 - x); }

}  // namespace orv
