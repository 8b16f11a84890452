#!/bin/sh
# Runs the end-to-end suite against the Windows build under Wine, then the Windows-only cases.
#
# Usage: tests/windows/run.sh NATIVE_BUILD WINDOWS_BUILD
# The native build folder holds the end-to-end test executables; each runs every one of its
# cases against WINDOWS_BUILD/bookdecode.exe through Wine. The Wine prefix lives inside the
# Windows build folder, so the user's own ~/.wine is never touched.
set -u

here=$(cd "$(dirname "$0")" && pwd)
native=$(cd "${1:?native build folder}" && pwd)
windows=$(cd "${2:?Windows build folder}" && pwd)

program="$windows/bookdecode.exe"
for need in "$program" "$windows/quelb.eer"; do
  [ -f "$need" ] || { echo "missing $need" >&2; exit 2; }
done

export WINEPREFIX="$windows/wineprefix"
export WINEDEBUG=-all
# No Mono or Gecko installers and no desktop menu entries: a console program needs none.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "Preparing the Wine prefix $WINEPREFIX"
  wineboot --init >/dev/null 2>&1 || { echo "wineboot failed" >&2; exit 2; }
  wineserver --wait
fi

# One server for all the runs (each run would otherwise start its own); it ends by itself
# a few seconds after the last one.
wineserver --persistent=5 2>/dev/null

failed=0

# One list of cases, two runners: the native end-to-end executables, pointed at the .exe.
BOOKDECODE_WINE=$(command -v wine) || { echo "wine not found" >&2; exit 2; }
export BOOKDECODE_WINE BOOKDECODE_HOST_PATH="$PATH"
found=0
for test in "$native"/tests/*_e2e_test; do
  [ -x "$test" ] || continue
  found=1
  echo "== $(basename "$test") against bookdecode.exe under Wine"
  BOOKDECODE_RUNNER="$here/wine-runner.sh" BOOKDECODE_PROGRAM="$program" "$test" || failed=1
done
if [ "$found" = 0 ]; then
  echo "no end-to-end test executables in $native" >&2
  failed=1
fi

echo "== Windows-only cases"
"$here/cases.sh" "$program" "$windows/quelb.eer" || failed=1

if [ "$failed" = 0 ]; then echo "Windows tests passed"; else echo "Windows tests FAILED"; fi
exit "$failed"
