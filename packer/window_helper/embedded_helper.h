// The window helper that orvanta-pack test runs inside Wine to read and
// press the installer's windows (the line protocol of tests/tools/uiprobe.cpp).
#pragma once

#include <span>

namespace orv {

// The helper's executable as built with orvanta-pack; empty when the build
// had no mingw-w64 compiler (the helper is then looked for beside the tool).
std::span<const unsigned char> EmbeddedWindowHelper();

}  // namespace orv
