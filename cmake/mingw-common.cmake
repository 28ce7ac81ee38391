# Shared part of the MinGW-w64 toolchain files; MINGW_TRIPLET names the target.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${MINGW_TRIPLET})

set(CMAKE_C_COMPILER ${MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLET}-windres)
set(CMAKE_AR ${MINGW_TRIPLET}-gcc-ar-posix)
set(CMAKE_RANLIB ${MINGW_TRIPLET}-gcc-ranlib-posix)

set(mingw_deps_prefix
    ${CMAKE_CURRENT_LIST_DIR}/../build/windows-deps/${MINGW_TRIPLET})
get_filename_component(mingw_deps_prefix ${mingw_deps_prefix} ABSOLUTE)
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLET} ${mingw_deps_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The toolchain file is read again for every try-compile: build the
# libraries only when their cache is missing.
if(NOT EXISTS ${mingw_deps_prefix}/lib/pkgconfig/yaml-0.1.pc
   OR NOT EXISTS ${mingw_deps_prefix}/lib/pkgconfig/libutf8proc.pc
   OR NOT EXISTS ${mingw_deps_prefix}/lib/cmake/GTest/GTestConfig.cmake)
  execute_process(
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/../scripts/build-windows-deps.sh
            ${MINGW_TRIPLET} ${mingw_deps_prefix}
    RESULT_VARIABLE deps_result)
  if(NOT deps_result EQUAL 0)
    message(FATAL_ERROR "building LibYAML, utf8proc and GoogleTest for ${MINGW_TRIPLET} failed")
  endif()
endif()
set(ENV{PKG_CONFIG_LIBDIR} ${mingw_deps_prefix}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# No libgcc, libstdc++ or libwinpthread DLLs beside the exe: everything but
# the system's own DLLs is linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
