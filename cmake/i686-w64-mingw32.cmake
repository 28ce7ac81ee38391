# Cross-compiles the 32-bit Windows exe with Debian's MinGW-w64 (posix
# threads flavour). LibYAML and utf8proc come from Debian's source packages,
# built once for this target into build/windows-deps/ and found by pkg-config.
set(MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
