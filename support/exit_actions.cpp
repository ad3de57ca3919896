/*
 * Keeps a fixed table of callbacks with their contexts, filled in order of adding and emptied by a
 * single run.
 */
#include "support/exit_actions.h"

namespace orv {

namespace {

constexpr int kMaxExitActions = 16;

struct Entry {
  ExitAction action;
  void* context;
};
Entry g_actions[kMaxExitActions] = {};
int g_count = 0;

}  // namespace

void AddExitAction(ExitAction action, void* context) {
  if (!action) return;
  for (int i = 0; i < g_count; ++i)
    if (g_actions[i].action == action && g_actions[i].context == context) return;
  if (g_count < kMaxExitActions) g_actions[g_count++] = {action, context};
}

void RemoveExitAction(ExitAction action, void* context) {
  for (int i = 0; i < g_count; ++i) {
    if (g_actions[i].action == action && g_actions[i].context == context) {
      // Moves the later entries down one place, so the remaining actions keep their order.
      for (int j = i + 1; j < g_count; ++j) g_actions[j - 1] = g_actions[j];
      --g_count;
      return;
    }
  }
}

void RunExitActions() {
  // Taken first: an action that ends the process again finds nothing left.
  int count = g_count;
  Entry actions[kMaxExitActions];
  for (int i = 0; i < count; ++i) actions[i] = g_actions[i];
  // The table is emptied before the first call, so an action added by a running one lands in the
  // table for the next run, not in this copy.
  g_count = 0;
  for (int i = 0; i < count; ++i) actions[i].action(actions[i].context);
}

}  // namespace orv
