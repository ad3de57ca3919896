// The window helper's executable, carried inside orvanta-pack when the build
// had a mingw-w64 compiler (packer/CMakeLists.txt); empty otherwise.
#include "packer/window_helper/embedded_helper.h"

#ifdef ORV_WINDOW_HELPER_EXE
// .incbin takes the bytes of the file as they were at build time; the build
// recompiles this file whenever the helper changes.
asm(".section .rodata\n"
    ".balign 16\n"
    ".globl orv_window_helper_begin\n"
    "orv_window_helper_begin:\n"
    ".incbin \"" ORV_WINDOW_HELPER_EXE "\"\n"
    ".globl orv_window_helper_end\n"
    "orv_window_helper_end:\n"
    ".previous\n");
extern "C" const unsigned char orv_window_helper_begin[];
extern "C" const unsigned char orv_window_helper_end[];

namespace orv {
std::span<const unsigned char> EmbeddedWindowHelper() {
  return {orv_window_helper_begin, static_cast<size_t>(orv_window_helper_end - orv_window_helper_begin)};
}
}  // namespace orv
#else
namespace orv {
std::span<const unsigned char> EmbeddedWindowHelper() { return {}; }
}  // namespace orv
#endif
