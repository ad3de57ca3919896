# Cross-compiling toolchain: 64-bit Windows. Not the engine's target (the
# engine is a 32-bit program): the Windows unit tests are built with it only
# on a machine that cannot run 32-bit programs, so that they still run there,
# under Wine's 64-bit loader.
set(ORV_MINGW_ARCH x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
