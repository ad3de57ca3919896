#include "support/br_core.h"

namespace orv {

// The host tree has no Windows folder; tests that care set their own.
wstring16 QueryWindowsFolder() { return u"C:\\Windows"; }

}  // namespace orv
