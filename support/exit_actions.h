// Actions that must run however the process ends: at the orderly end and on
// the fatal path alike (the end of a restore point that was begun, say).
// The installer's end of the process runs them once, in the order they were
// added.
#pragma once

namespace orv {

using ExitAction = void (*)(void* context);

// At most 16 actions; a pair already added is not added again.
void AddExitAction(ExitAction action, void* context);
void RemoveExitAction(ExitAction action, void* context);
// Runs every action once and forgets them.
void RunExitActions();

}  // namespace orv
