#!/usr/bin/env bash
# Builds LibYAML and utf8proc from Debian's source packages as static
# libraries for a MinGW-w64 target, with pkg-config files, into a cache
# folder that every later configure reuses. The sources are fetched with
# `apt-get source` (install-deps.sh adds the deb-src entry) and never kept in
# the repository. GoogleTest, for the unit tests, is built there too, from
# the sources that Debian's libgtest-dev installs (GTEST_SOURCE_DIR), and
# installed with its CMake package files for find_package(GTest).
#   build-windows-deps.sh <triplet> <prefix>
set -euo pipefail

triplet=$1
prefix=$2
work=$prefix/../src
cc=$triplet-gcc-posix
ar=$triplet-gcc-ar-posix

mkdir -p "$work" "$prefix/include" "$prefix/lib/pkgconfig"
cd "$work"
work=$(pwd)
# The source paths that LibYAML's assertions carry into the exe are cut to
# their part below the sources folder: the same exe from any checkout.
cflags="-O2 -Wno-unused-value -Wno-unused-parameter -ffile-prefix-map=$work/="
for package in libyaml utf8proc; do
  if ! ls -d "$package"-*/ >/dev/null 2>&1; then
    apt-get source -q --download-only "$package" >/dev/null 2>&1 ||
      apt-get source --download-only "$package"
    dpkg-source -x --no-check "$package"_*.dsc >/dev/null
  fi
done

yaml_dir=$(ls -d "$work"/libyaml-*/ | head -n 1)
yaml_version=$(sed -n 's/^AC_INIT(\[yaml\], \[\([0-9.]*\)\].*/\1/p' \
  "$yaml_dir/configure.ac" 2>/dev/null || true)
[ -n "$yaml_version" ] || yaml_version=0.2.5
IFS=. read -r major minor patch <<<"$yaml_version"

build=$prefix/build
rm -rf "$build" && mkdir -p "$build/yaml" "$build/utf8proc"

for source in "$yaml_dir"/src/*.c; do
  $cc $cflags -DYAML_DECLARE_STATIC \
    -DYAML_VERSION_MAJOR="$major" -DYAML_VERSION_MINOR="$minor" \
    -DYAML_VERSION_PATCH="$patch" -DYAML_VERSION_STRING="\"$yaml_version\"" \
    -I"$yaml_dir/include" -c "$source" -o "$build/yaml/$(basename "$source" .c).o"
done
rm -f "$prefix/lib/libyaml.a"
$ar rcs "$prefix/lib/libyaml.a" "$build"/yaml/*.o
cp "$yaml_dir/include/yaml.h" "$prefix/include/"

utf8proc_dir=$(ls -d "$work"/utf8proc-*/ | head -n 1)
$cc $cflags -DUTF8PROC_STATIC -c "$utf8proc_dir/utf8proc.c" \
  -o "$build/utf8proc/utf8proc.o"
rm -f "$prefix/lib/libutf8proc.a"
$ar rcs "$prefix/lib/libutf8proc.a" "$build/utf8proc/utf8proc.o"
cp "$utf8proc_dir/utf8proc.h" "$prefix/include/"
utf8proc_version=$(basename "$utf8proc_dir" | sed 's/^utf8proc-//')

cat >"$prefix/lib/pkgconfig/yaml-0.1.pc" <<PC
prefix=$prefix
Name: LibYAML
Description: Library to parse and emit YAML
Version: $yaml_version
Cflags: -I\${prefix}/include -DYAML_DECLARE_STATIC
Libs: -L\${prefix}/lib -lyaml
PC
cat >"$prefix/lib/pkgconfig/libutf8proc.pc" <<PC
prefix=$prefix
Name: libutf8proc
Description: UTF8 processing
Version: $utf8proc_version
Cflags: -I\${prefix}/include -DUTF8PROC_STATIC
Libs: -L\${prefix}/lib -lutf8proc
PC

# GoogleTest with the target's compilers given directly rather than through
# the toolchain file, which runs this script when the cache is incomplete.
gtest_source=${GTEST_SOURCE_DIR:-/usr/src/googletest}
gtest_flags=""
[ "$triplet" = i686-w64-mingw32 ] && gtest_flags="-msse2 -mfpmath=sse"
cmake -S "$gtest_source" -B "$build/googletest" -G "Unix Makefiles" \
  -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR="$triplet" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$triplet-g++-posix" \
  -DCMAKE_AR="$(command -v "$ar")" \
  -DCMAKE_RANLIB="$(command -v "$triplet-gcc-ranlib-posix")" \
  -DCMAKE_C_FLAGS="$gtest_flags" -DCMAKE_CXX_FLAGS="$gtest_flags" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON >/dev/null
cmake --build "$build/googletest" -j "$(nproc)" >/dev/null
cmake --install "$build/googletest" >/dev/null
gtest_version=$(sed -n 's/^set(GOOGLETEST_VERSION \([0-9.]*\)).*/\1/p' \
  "$gtest_source/CMakeLists.txt")

rm -rf "$build"
echo "build-windows-deps: LibYAML $yaml_version, utf8proc $utf8proc_version" \
     "and GoogleTest $gtest_version built for $triplet"
