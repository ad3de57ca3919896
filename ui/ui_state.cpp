#include "ui/ui_state.h"

#include "archive/archive.h"
#include "archive/install_state.h"

namespace orv {

static_assert(static_cast<int>(Page::kGreeting) == kLayoutGreeting && static_cast<int>(Page::kProgress) == kLayoutProgress &&
                  static_cast<int>(Page::kSummary) == kLayoutSummary,
              "Page follows the script's order of page layouts");

bool ProductFlag(int bit) { return bit >= 0 && bit < 64 && State().settings.flag(bit); }

bool ProductFlag2(int bit) { return bit >= 0 && bit < 32 && ((ProductFlags2() >> bit) & 1); }

bool AutomaticMode() { return State().settings.automatic; }

bool Uninstalling() { return State().cmdline.uninstall; }

wstring16 Message(int n) { return GetMessage(n).wstr(); }

wstring16 FormattedMessage(int n, MessageArgs args) { return FormatMessage(n, args).wstr(); }

int PageLayout(Page page) {
  int index = static_cast<int>(page);
  if (index < 0 || index >= kPageLayoutCount) return 0;
  uint32_t layout = State().settings.page_layouts[index];
  return layout <= kLayoutSidePicture ? static_cast<int>(layout) : static_cast<int>(kLayoutHeaderBand);
}

wstring16 HeaderTitle() { return State().settings.header_title.wstr(); }

int StepDelayMs() { return State().settings.step_delay; }

uint32_t ProgressPlacementCode() { return State().settings.progress_placement; }

bool BackgroundMaximized() { return State().settings.background_maximized; }

}  // namespace orv
