#!/usr/bin/env bash
# The Windows half of `make test`: checks the 32-bit exe's resources and
# imports, then runs the unit tests, the end-to-end cases and the console
# check under Wine, in a throwaway prefix under build/.
#
# Wine runs the 32-bit exe only where the kernel runs 32-bit programs. Where
# it does not (a kernel booted without ia32 emulation), the same sources
# built for 64-bit Windows (preset windows-x64) run under wine64 instead.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
jobs=${JOBS:-2}
started=$(date +%s)

python3 tests/windows/pe_check.py build/windows/lol-locale.exe

if /usr/lib/wine/wine --version >/dev/null 2>&1; then
  loader=/usr/lib/wine/wine
  export WINESERVER=/usr/lib/wine/wineserver32
  bin=build/windows
  echo "test-windows: the 32-bit exe under wine"
else
  loader=/usr/lib/wine/wine64
  export WINESERVER=/usr/lib/wine/wineserver64
  bin=build/windows-x64
  echo "test-windows: this kernel runs no 32-bit programs;" \
       "testing the 64-bit build of the same sources under wine64"
  cmake --preset windows-x64 >/dev/null
  cmake --build --preset windows-x64 -j "$jobs" >/dev/null
fi
export WINELOADER=$loader
export WINEPREFIX=$root/build/wine-prefix
export WINEDEBUG=-all
# No Mono or Gecko installer dialogs while the prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml="

# A server left from an earlier run would outlive its deleted prefix.
[ -d "$WINEPREFIX" ] && { "$WINESERVER" -k >/dev/null 2>&1 || true; }
rm -rf "$WINEPREFIX"
"$loader" wineboot -i >/dev/null 2>&1
"$WINESERVER" -w
# One server for the whole run: each start of a program then takes a
# fraction of a second instead of seconds.
"$WINESERVER" -p
trap '"$WINESERVER" -k >/dev/null 2>&1 || true' EXIT

status=0
"$loader" "$bin/unit-tests.exe" --gtest_brief=1 || status=1
python3 tests/e2e/run.py --bin "$bin/lol-locale.exe" --wine "$loader" \
  --helper "$bin/hold-open.exe" || status=1
python3 tests/windows/console_check.py --bin "$bin/lol-locale.exe" \
  --probe "$bin/console-probe.exe" --wine "$loader" || status=1

echo "test-windows: $(($(date +%s) - started)) s"
exit $status
