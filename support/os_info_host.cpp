#include "support/os_info.h"

namespace orv {

// The host tree has no Windows to ask: its description is empty (class
// "other") unless a test puts facts in place.
SystemFacts GatherSystemFacts() { return SystemFacts{}; }

}  // namespace orv
