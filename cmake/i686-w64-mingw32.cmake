# Cross-compiles the 32-bit Windows exe with Debian's MinGW-w64 (posix
# threads flavour). LibYAML and utf8proc come from Debian's source packages,
# built once for this target into build/windows-deps/ and found by pkg-config.
set(MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

# Doubles in SSE2 registers, not the x87's 80-bit ones: number conversions and
# comparisons then round exactly as on every other build. Every PC that runs
# the game client has SSE2.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
