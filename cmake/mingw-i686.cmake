# Cross-compiling toolchain: 32-bit Windows, the engine's target.
set(ORV_MINGW_ARCH i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
