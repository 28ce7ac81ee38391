#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the benchmarks
# need and that are not installed yet. Quick and silent when everything is
# present.
#   install-deps.sh        everything: `make test`, `make dist`, `make bench`
#   install-deps.sh tool   only what building the Linux tool needs: `make run`
#
# The Windows build adds MinGW-w64, Wine (wine32 needs the i386 architecture)
# and the deb-src entry from which `apt-get source` fetches LibYAML and
# utf8proc to be compiled for Windows.
set -euo pipefail

packages=(
  cmake make g++ pkg-config python3
  libyaml-dev libutf8proc-dev
  libgtest-dev libbenchmark-dev libyaml-cpp-dev time
  g++-mingw-w64-i686-posix mingw-w64-i686-dev binutils-mingw-w64-i686
  g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64
  wine wine64 wine32:i386 dpkg-dev tmux
  clang libclang-rt-14-dev valgrind
)
tool_packages=(cmake make g++ pkg-config libyaml-dev libutf8proc-dev)
scope=${1:-all}
case $scope in
  all) ;;
  tool) packages=("${tool_packages[@]}") ;;
  *) echo "usage: install-deps.sh [tool]" >&2; exit 2 ;;
esac

# The deb-src entry mirrors the machine's own Debian entries, so sources come
# from wherever its packages come from.
if [ -f /etc/apt/sources.list.d/debian.sources ]; then
  sources_file=/etc/apt/sources.list.d/lol-locale-deb-src.sources
  sources_text=$(sed 's/^Types: deb$/Types: deb-src/' \
                 /etc/apt/sources.list.d/debian.sources)
else
  sources_file=/etc/apt/sources.list.d/lol-locale-deb-src.list
  sources_text=$(grep -E '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /')
fi

# Wine's 32-bit loader is a 32-bit program. Where the kernel runs none (built
# without ia32 emulation) it starts only through qemu-user-static, which
# tests/windows/run-tests.sh registers for i386 programs. Asked again once
# wine32 is installed.
needs_emulator() {
  [ -x /usr/lib/wine/wine ] && ! /usr/lib/wine/wine --version >/dev/null 2>&1 &&
    ! dpkg-query -W -f='${Status}' qemu-user-static 2>/dev/null |
      grep -q 'install ok installed'
}
if needs_emulator; then
  packages+=(qemu-user-static)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
need_i386=0
need_sources=0
if [ "$scope" = all ]; then
  dpkg --print-foreign-architectures | grep -qx i386 || need_i386=1
  [ "$(cat "$sources_file" 2>/dev/null)" = "$sources_text" ] || need_sources=1
  # apt-get source needs the source index, not only the entry.
  compgen -G '/var/lib/apt/lists/*_source_Sources*' >/dev/null || need_sources=1
fi

[ ${#missing[@]} -eq 0 ] && [ $need_i386 -eq 0 ] && [ $need_sources -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing: ${missing[*]}" \
       "$([ $need_i386 -eq 1 ] && echo 'the i386 architecture')" \
       "$([ $need_sources -eq 1 ] && echo "$sources_file")" \
       "(run as root to install them)" >&2
  exit 1
fi
if [ $need_i386 -eq 1 ]; then
  echo "install-deps: adding the i386 architecture for wine32"
  dpkg --add-architecture i386
fi
if [ $need_sources -eq 1 ]; then
  echo "install-deps: adding $sources_file"
  printf '%s\n' "$sources_text" >"$sources_file"
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
if needs_emulator; then
  echo "install-deps: this kernel runs no 32-bit programs;" \
       "installing qemu-user-static for wine32"
  apt-get install -y -q --no-install-recommends qemu-user-static
fi
