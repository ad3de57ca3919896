#include "archive/settings.h"
#include "support/scoped_win.h"

namespace orv {

namespace {

// A 64-bit product's files and registry paths must not be redirected into
// the 32-bit views, so the engine turns redirection off for the whole run
// (of the main thread, which does all of the installation's file work).
// Without WOW64 there is nothing to turn off, and the answer is false.
bool DisableRedirection() {
  ScopedFsRedirectionOff off;
  off.Keep();
  return off.active();
}

}  // namespace

ScriptLoadHooks DefaultScriptLoadHooks() {
  ScriptLoadHooks hooks;
  hooks.disable_redirection = DisableRedirection;
  return hooks;
}

}  // namespace orv
