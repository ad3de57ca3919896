#include "archive/settings.h"

namespace orv {

// The host tree (tests, the packaging tool) has no platform steps: the
// callers that need them install their own.
ScriptLoadHooks DefaultScriptLoadHooks() { return ScriptLoadHooks(); }

}  // namespace orv
