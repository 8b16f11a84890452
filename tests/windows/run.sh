#!/bin/sh
# Runs the end-to-end suite against a Windows build under Wine, then the Windows-only cases,
# as one test stage (see tests/summary.sh).
#
# Usage: tests/windows/run.sh TITLE NATIVE_BUILD WINDOWS_BUILD RESULTS
# The native build folder holds the end-to-end tests (the ctest label e2e); each runs against
# WINDOWS_BUILD/bookdecode.exe through Wine. The Wine prefix lives inside the Windows build
# folder, so the user's own ~/.wine is never touched. ctest's output goes to
# WINDOWS_BUILD/ctest.log; each test's result, skips with their reasons, goes to RESULTS.
set -u

here=$(cd "$(dirname "$0")" && pwd)
title=${1:?title}
native=$(cd "${2:?native build folder}" && pwd)
windows=$(cd "${3:?Windows build folder}" && pwd)
results=${4:?results file}

built="$windows/bookdecode.exe"
for need in "$built" "$windows/quelb.eer"; do
  [ -f "$need" ] || { echo "missing $need" >&2; exit 2; }
done
# The program looks for quelb.eer in its own folder last; the cases run a copy in a folder of
# its own, so that only the current folder and PATH give it the texts, as each case sets up.
mkdir -p "$windows/alone"
cp "$built" "$windows/alone/bookdecode.exe"
program="$windows/alone/bookdecode.exe"
# Whether the program is a 64-bit one (PE32+).
pe=$(od -An -tu4 -j60 -N4 "$program" | tr -d ' ')
pe64=no
[ "$(od -An -tx2 -j$((pe + 24)) -N2 "$program" | tr -d ' ')" = 020b ] && pe64=yes

export WINEPREFIX="$windows/wineprefix"
# Nothing of the caller's Wine settings: WINEARCH=win32 would refuse the 64-bit prefix,
# WINEPATH would add folders to the program's search path, and with a display Wine starts its
# desktop and shows a crash in a dialog that waits.
unset WINEARCH WINEPATH DISPLAY WAYLAND_DISPLAY
# Wine's own errors reach standard error, where every case expects nothing, so a run that Wine
# fails to start shows why; its notes on functions it does not implement stay out.
export WINEDEBUG=fixme-all
# No Mono or Gecko installers and no desktop menu entries: a console program needs none.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# A prefix left by an earlier run is kept, unless it cannot run a 64-bit program (one made
# 32-bit by a WINEARCH=win32 of that run): that one is made afresh.
if [ -f "$WINEPREFIX/system.reg" ] && [ "$pe64" = yes ] &&
  ! grep -qx '#arch=win64' "$WINEPREFIX/system.reg"; then
  wineserver -k 2>/dev/null
  rm -rf "$WINEPREFIX"
fi
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "Preparing the Wine prefix $WINEPREFIX"
  wineboot --init >/dev/null 2>&1 || { echo "wineboot failed" >&2; exit 2; }
  wineserver --wait
fi

# One server for all the runs; it ends by itself ten minutes after the last one. A run that
# found none would start its own, under whatever limit the test has set: with a file-size
# limit of a few bytes, that server cannot write the prefix's files and the run fails before
# the program starts.
wineserver --persistent=600 2>/dev/null

# One list of cases, two runners: the native end-to-end tests, pointed at the .exe.
BOOKDECODE_WINE=$(command -v wine) || { echo "wine not found" >&2; exit 2; }
# A 64-bit program (PE32+) started by that loader runs as a child of Wine's start.exe, which
# would take the signals the tests send; the 64-bit loader runs it as the process itself.
if [ "$pe64" = yes ]; then
  BOOKDECODE_WINE=$(command -v wine64 || command -v /usr/lib/wine/wine64) ||
    { echo "the 64-bit Wine loader (wine64) not found" >&2; exit 2; }
fi
export BOOKDECODE_WINE BOOKDECODE_HOST_PATH="$PATH"
# One run before the cases, so that the server and Wine's own services are up before a dozen
# runs start at once.
"$BOOKDECODE_WINE" "$program" --version </dev/null >/dev/null 2>&1 || true
# The cases that keep one Wine server busy for long (2 GiB of reads, runs back to back) go
# after the others, one at a time: beside a dozen other runs they wait on the server until
# their time is up.
heavy='ValueOf2GiB|BackToBackRuns'
BOOKDECODE_RUNNER="$here/wine-runner.sh" BOOKDECODE_PROGRAM="$program" STAGE_LINE=no \
  "$here/../run-ctest.sh" "$title" "$native" "$results" "$windows/ctest.log" -L e2e -E "$heavy"
BOOKDECODE_RUNNER="$here/wine-runner.sh" BOOKDECODE_PROGRAM="$program" STAGE_LINE=no JOBS=1 \
  "$here/../run-ctest.sh" "$title" "$native" "$results" "$windows/ctest-heavy.log" -L e2e \
  -R "$heavy"

# The Windows-only cases print "ok NAME", "FAIL NAME: WHY" or "skip NAME: WHY".
"$here/cases.sh" "$program" "$windows/quelb.eer" >"$windows/cases.log" 2>&1
status=$?
awk '
  $1 == "ok" { print "pass\t" $2; next }
  $1 == "FAIL" || $1 == "skip" {
    name = $2; sub(/:$/, "", name)
    why = $0; sub(/^[^:]*: /, "", why)
    print ($1 == "FAIL" ? "fail" : "skip") "\t" name "\t" why
  }
' "$windows/cases.log" >>"$results"
if [ "$status" != 0 ] && ! grep -q '^FAIL' "$windows/cases.log"; then
  printf 'fail\tWindows-only cases\tended with %s; see %s\n' "$status" "$windows/cases.log" \
    >>"$results"
fi
grep '^FAIL' "$windows/cases.log"
"$here/../summary.sh" --stage "$results"
