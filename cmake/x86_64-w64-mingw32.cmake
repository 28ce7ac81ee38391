# The same program for 64-bit Windows. Only the tests use it: on a kernel
# without 32-bit user mode, wine cannot start the 32-bit exe, but the 64-bit
# build of the same sources runs under wine64.
set(MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
