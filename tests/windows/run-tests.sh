#!/usr/bin/env bash
# The Windows half of `make test`: checks the 32-bit exe's resources and
# imports, then runs under Wine, in a throwaway prefix under build/:
#   - the 32-bit build (the exe players run): the unit tests, the end-to-end
#     cases that a 32-bit build can change (run.py --i686), the console
#     session and runs out of memory (memory.py);
#   - the x86-64 build of the same sources under wine64: the unit tests, the
#     whole end-to-end set and the console session.
# Each part prints its counts on a line of its own; any failure fails.
#
# Wine's 32-bit loader is a 32-bit Linux program. Where the kernel runs none
# (built without ia32 emulation: "Exec format error"), this script has them
# run by qemu-i386-static through binfmt_misc, registering it when it is
# not registered (as root), and fails when it cannot.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
jobs=${JOBS:-2}
started=$(date +%s)
wine32=/usr/lib/wine/wine
wine64=/usr/lib/wine/wine64
binfmt=/proc/sys/fs/binfmt_misc
qemu=/usr/bin/qemu-i386-static

python3 tests/windows/pe_check.py build/windows/lol-locale.exe

# Has i386 ELF programs (static or dynamic executables) run by qemu: the
# pattern and mask of qemu's own binfmt configuration for i386. F opens qemu
# now, so that it also serves programs in other mount namespaces.
register_qemu() {
  local magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
  local mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  printf '%s' ":qemu-i386:M::$magic:$mask:$qemu:F" >"$binfmt/register"
}

# Makes 32-bit programs start, or says in one line what is missing.
start_32bit() {
  "$wine32" --version >/dev/null 2>&1 && return 0
  local missing=""
  if [ ! -x "$wine32" ]; then
    missing="Wine's 32-bit loader ($wine32; run scripts/install-deps.sh)"
  elif [ -e "$binfmt/qemu-i386" ]; then
    missing="a working qemu-i386 handler (the registered one fails: see $binfmt/qemu-i386)"
  elif [ ! -x "$qemu" ]; then
    missing="$qemu (run scripts/install-deps.sh as root, or apt-get install qemu-user-static)"
  elif [ "$(id -u)" -ne 0 ]; then
    missing="a binfmt_misc handler for i386 programs (run make test-windows as root once to register $qemu)"
  elif [ ! -e "$binfmt/register" ] &&
       ! mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null; then
    missing="binfmt_misc (this kernel has none to mount; boot one with CONFIG_BINFMT_MISC or CONFIG_IA32_EMULATION)"
  elif ! register_qemu 2>/dev/null || ! "$wine32" --version >/dev/null 2>&1; then
    missing="a qemu-i386 handler that starts wine32 (registering $qemu in $binfmt failed)"
  else
    echo "test-windows: this kernel runs no 32-bit programs;" \
         "registered $qemu for them in $binfmt"
    return 0
  fi
  echo "test-windows: cannot run the 32-bit exe: missing $missing" >&2
  return 1
}

start_32bit
# Under qemu, each map of memory without an address searches the emulated
# address space page by page, and 32-bit Wine maps a lot: with the whole
# 4 GiB a program takes a minute to start, with the 2 GiB that a Windows
# program has (and Wine's own reservations, which end at 0x82000000) a few
# seconds. Programs that run natively never read this.
export QEMU_RESERVED_VA=0x82000000

cmake --preset windows-x64 >/dev/null
cmake --build --preset windows-x64 -j "$jobs" >/dev/null

# One prefix for both builds, made by wine64 with its 32-bit half; one server
# (the 64-bit one serves 32-bit programs too) for the whole run: each start
# of a program then takes a fraction of a second instead of seconds.
export WINESERVER=/usr/lib/wine/wineserver64
export WINEPREFIX=$root/build/wine-prefix
export WINEDEBUG=-all
# Wine keeps a Windows file name as the Unix locale's bytes, and its system
# texts in the locale's language. Under POSIX (a new account's locale on
# Debian) no name with Chinese characters can be made, and the tests' files
# have such names; under another language the texts that the end-to-end
# cases expect would be worded otherwise. C.UTF-8 comes with every Debian.
export LC_ALL=C.UTF-8
# No Mono or Gecko installer dialogs while the prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml="
# A server left from an earlier run would outlive its deleted prefix.
[ -d "$WINEPREFIX" ] && { "$WINESERVER" -k >/dev/null 2>&1 || true; }
rm -rf "$WINEPREFIX"
WINELOADER=$wine64 "$wine64" wineboot -i >/dev/null 2>&1
"$WINESERVER" -w
"$WINESERVER" -p
trap '"$WINESERVER" -k >/dev/null 2>&1 || true' EXIT
# The first program of a server starts Wine's services (wineboot --init),
# which then outlive it: started here by a 64-bit program, they take no
# output of a test along, and they do not start from an emulated 32-bit
# program (the 64-bit wineboot once crashed so).
WINELOADER=$wine64 "$wine64" cmd /c exit </dev/null >/dev/null 2>&1
echo "test-windows: prefix made in $(($(date +%s) - started)) s"

status=0
summary=()

# Runs one part and adds its counts to the summary: "<part>: N passed,
# M failed, K skipped (S s)", from the part's own result (counts.py): the
# harness's last counts line, or with --xml FILE the XML report that
# GoogleTest writes to FILE. The output goes to a file and is shown after:
# the Wine services that a program starts keep a pipe open after it ends.
part() {
  local name=$1 xml=""
  shift
  if [ "$1" = --xml ]; then
    xml=$2
    shift 2
    rm -f "$xml"
  fi
  local log=build/test-windows-part.log begin=$SECONDS rc=0
  "$@" >"$log" 2>&1 || rc=$?
  cat "$log"
  local counts
  counts=$(python3 tests/windows/counts.py "$log" "$rc" ${xml:+"$xml"})
  [ "$rc" -eq 0 ] || status=1
  summary+=("test-windows: $name: $counts ($((SECONDS - begin)) s)")
}

# The unit tests of one build under its loader, counted from their report.
unit_tests() {
  local name=$1 loader=$2 exe=$3 xml=build/test-windows-unit-tests.xml
  part "$name" --xml "$xml" "$loader" "$exe" --gtest_brief=1 \
    "--gtest_output=xml:$xml"
}

# The 32-bit exe, as players run it.
export WINELOADER=$wine32
bin=build/windows
unit_tests "i686 unit tests" "$wine32" "$bin/unit-tests.exe"
part "i686 end-to-end (--i686 cases)" python3 tests/e2e/run.py --i686 \
  --bin "$bin/lol-locale.exe" --wine "$wine32" --helper "$bin/hold-open.exe" \
  --pipe-helper "$bin/full-pipe.exe"
part "i686 console" python3 tests/windows/console_check.py \
  --bin "$bin/lol-locale.exe" --probe "$bin/console-probe.exe" --wine "$wine32"
# The tool with its heap limited (heap-limited.exe, a test build): memory
# runs out at limits up to the peak of a run and at each allocation of one,
# the runs in prefixes of their own made from this one, jobs at a time;
# "Not enough memory." is Wine's text for ERROR_NOT_ENOUGH_MEMORY.
part "i686 out of memory" python3 tests/e2e/memory.py --wine "$wine32" \
  --wine64 "$wine64" -j "$jobs" --bin "$bin/heap-limited.exe" \
  --memory-text "Not enough memory."

# The same sources for x86-64 under wine64: everything.
export WINELOADER=$wine64
bin=build/windows-x64
unit_tests "x86-64 unit tests" "$wine64" "$bin/unit-tests.exe"
part "x86-64 end-to-end" python3 tests/e2e/run.py \
  --bin "$bin/lol-locale.exe" --wine "$wine64" --helper "$bin/hold-open.exe" \
  --pipe-helper "$bin/full-pipe.exe"
part "x86-64 console" python3 tests/windows/console_check.py \
  --bin "$bin/lol-locale.exe" --probe "$bin/console-probe.exe" --wine "$wine64"

printf '%s\n' "${summary[@]}"
echo "test-windows: $([ $status -eq 0 ] && echo passed || echo FAILED)" \
     "in $(($(date +%s) - started)) s"
exit $status
