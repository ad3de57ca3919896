/*
 * Holds the single InstallState, built on first use; references taken before ResetStateForTesting
 * must not be used after it.
 */
#include "archive/install_state.h"

#include <memory>

namespace orv {

namespace {
std::unique_ptr<InstallState>& Instance() {
  static std::unique_ptr<InstallState> state = std::make_unique<InstallState>();
  return state;
}
}  // namespace

InstallState& State() { return *Instance(); }

void ResetStateForTesting() { Instance() = std::make_unique<InstallState>(); }

}  // namespace orv
