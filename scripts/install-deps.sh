#!/usr/bin/env bash
# Installs the Debian packages that a make target needs and that are not
# installed yet, by tier; quick and silent when everything is present.
#   install-deps.sh tool      the Linux tool: compiler, CMake, LibYAML, utf8proc
#   install-deps.sh tests     the tool, and its Linux tests, fuzz targets and
#                             benchmarks: GoogleTest, Google Benchmark,
#                             yaml-cpp, clang with libFuzzer, clang-format,
#                             valgrind, Python
#   install-deps.sh windows   the tool's 32-bit exe and its tests under Wine:
#                             MinGW-w64, Wine with the i386 architecture
#                             (and qemu-user-static where the kernel runs no
#                             32-bit programs), tmux, GoogleTest's sources,
#                             and the deb-src entry from which `apt-get
#                             source` fetches LibYAML and utf8proc; dpkg-dev
#                             (which brings xz-utils) unpacks them, and the
#                             GCC sources that scripts/notices.py fetches
#                             itself at dist time (`apt-get download`, no
#                             root needed)
# Several tiers may be named at once; none names them all.
#
# As root the missing packages are installed. As anyone else nothing is
# installed: each tier that lacks something prints the command that would
# install it, and the script fails; when nothing is missing it says nothing
# and succeeds, so the build goes on.
set -euo pipefail

tool_packages=(cmake make g++ pkg-config libyaml-dev libutf8proc-dev)
tests_packages=("${tool_packages[@]}"
  libgtest-dev libbenchmark-dev libyaml-cpp-dev
  clang libclang-rt-14-dev clang-format valgrind python3 time)
windows_packages=(cmake make pkg-config python3 libgtest-dev dpkg-dev tmux
  g++-mingw-w64-i686-posix mingw-w64-i686-dev binutils-mingw-w64-i686
  g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64
  wine wine64 wine32:i386)

tiers=("$@")
[ ${#tiers[@]} -gt 0 ] || tiers=(tool tests windows)
for tier in "${tiers[@]}"; do
  case $tier in
    tool | tests | windows) ;;
    *) echo "usage: install-deps.sh [tool] [tests] [windows]" >&2; exit 2 ;;
  esac
done

is_installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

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
has_sources() {
  [ "$(cat "$sources_file" 2>/dev/null)" = "$sources_text" ] &&
    # apt-get source needs the source index, not only the entry.
    compgen -G '/var/lib/apt/lists/*_source_Sources*' >/dev/null
}

# Wine's 32-bit loader is a 32-bit program. Where the kernel runs none (built
# without ia32 emulation) it starts only through qemu-user-static, which
# tests/windows/run-tests.sh registers for i386 programs. Asked again once
# wine32 is installed.
needs_emulator() {
  [ -x /usr/lib/wine/wine ] && ! /usr/lib/wine/wine --version >/dev/null 2>&1 &&
    ! is_installed qemu-user-static
}

# What each named tier lacks: its packages, and for the Windows tier the i386
# architecture and the deb-src entry.
declare -A lacking
need_i386=0
need_sources=0
for tier in "${tiers[@]}"; do
  declare -n wanted="${tier}_packages"
  missing=()
  for p in "${wanted[@]}"; do
    is_installed "$p" || missing+=("$p")
  done
  if [ "$tier" = windows ]; then
    needs_emulator && missing+=(qemu-user-static)
    dpkg --print-foreign-architectures | grep -qx i386 || need_i386=1
    has_sources || need_sources=1
  fi
  lacking[$tier]="${missing[*]}"
  unset -n wanted
done

all_missing=()
for tier in "${tiers[@]}"; do
  # shellcheck disable=SC2206  # package names hold no spaces
  all_missing+=(${lacking[$tier]})
done
[ ${#all_missing[@]} -eq 0 ] && [ $need_i386 -eq 0 ] && [ $need_sources -eq 0 ] &&
  exit 0

if [ "$(id -u)" -ne 0 ]; then
  for tier in "${tiers[@]}"; do
    commands=()
    if [ "$tier" = windows ] && [ $need_i386 -eq 1 ]; then
      commands+=("dpkg --add-architecture i386")
    fi
    if [ "$tier" = windows ] && [ $need_sources -eq 1 ]; then
      commands+=("(add deb-src entries as in $sources_file)")
    fi
    if [ -n "${lacking[$tier]}" ]; then
      commands+=("apt-get install ${lacking[$tier]}")
    fi
    if [ ${#commands[@]} -gt 0 ]; then
      joined=$(printf ' && %s' "${commands[@]}")
      echo "install-deps: the $tier tier needs, as root: apt-get update${joined}" >&2
    fi
  done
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
if [ ${#all_missing[@]} -gt 0 ]; then
  # One package may be wanted by several tiers.
  readarray -t unique < <(printf '%s\n' "${all_missing[@]}" | sort -u)
  echo "install-deps: installing ${unique[*]}"
  apt-get install -y -q --no-install-recommends "${unique[@]}"
fi
# Whether wine32 runs can only be asked once it is installed.
if [[ " ${tiers[*]} " == *" windows "* ]] && needs_emulator; then
  echo "install-deps: this kernel runs no 32-bit programs;" \
       "installing qemu-user-static for wine32"
  apt-get install -y -q --no-install-recommends qemu-user-static
fi
