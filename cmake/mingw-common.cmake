# The part the mingw-w64 toolchain files share: the compilers of the target
# ORV_MINGW_ARCH (i686 or x86_64) with the posix thread model, and zlib
# linked statically: the import library would make the programs depend on a
# zlib1.dll that Windows does not have (and that could be planted next to a
# downloaded installer).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${ORV_MINGW_ARCH})
set(ORV_MINGW_TRIPLE ${ORV_MINGW_ARCH}-w64-mingw32)
set(CMAKE_C_COMPILER ${ORV_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORV_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ORV_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${ORV_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(ZLIB_LIBRARY /usr/${ORV_MINGW_TRIPLE}/lib/libz.a CACHE FILEPATH "static zlib" FORCE)
set(ZLIB_INCLUDE_DIR /usr/${ORV_MINGW_TRIPLE}/include CACHE PATH "zlib headers" FORCE)
