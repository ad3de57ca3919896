/*
 * Answers the interface's questions from the shared installation state, read afresh at each call,
 * so that a change of language or settings shows in the next answer. The one value kept here is
 * the override of automatic mode, which wins over the script's setting once it has been set.
 */
#include "ui/ui_state.h"

#include "archive/archive.h"
#include "archive/install_state.h"

namespace orv {

static_assert(static_cast<int>(Page::kGreeting) == kLayoutGreeting && static_cast<int>(Page::kProgress) == kLayoutProgress &&
                  static_cast<int>(Page::kSummary) == kLayoutSummary,
              "Page follows the script's order of page layouts");

bool ProductFlag(Pf bit) { return State().settings.flag(bit); }

bool ProductFlag2(Pf2 bit) { return Has(ProductFlags2(), bit); }

namespace {
// -1: not yet set, the script's setting holds.
int g_automatic = -1;
}  // namespace

// Until SetAutomaticMode has been called, a change of the setting in the state takes effect here
// at once.
bool AutomaticMode() { return g_automatic < 0 ? State().settings.automatic : g_automatic != 0; }

void SetAutomaticMode(bool automatic) { g_automatic = automatic ? 1 : 0; }

bool Uninstalling() { return State().cmdline.uninstall; }

wstring16 Message(int n) { return MessageText(n); }

wstring16 FormattedMessage(int n, MessageArgs args) { return FormattedMessageText(n, args); }

std::vector<wstring16> LanguageNames() {
  std::vector<wstring16> names;
  for (const String& name : State().messages.languages) names.push_back(ToWide(name.view()));
  return names;
}

void SetCurrentLanguage(int index) {
  MessageTable& table = State().messages;
  // An index outside the table is ignored and the current language stays.
  if (index >= 0 && index < table.language_count()) table.current_language = index;
}

int PageLayout(Page page) {
  int index = static_cast<int>(page);
  if (index < 0 || index >= kPageLayoutCount) return 0;
  uint32_t layout = State().settings.page_layouts[index];
  // Codes above the side picture's all answer as the header band, so a stored 7 gives the same
  // layout as a 2.
  return layout <= kLayoutSidePicture ? static_cast<int>(layout) : static_cast<int>(kLayoutHeaderBand);
}

wstring16 HeaderTitle() { return State().settings.header_title.wstr(); }

int StepDelayMs() { return State().settings.step_delay; }

uint32_t ProgressPlacementCode() { return State().settings.progress_placement; }

bool BackgroundMaximized() { return State().settings.background_maximized; }

}  // namespace orv
