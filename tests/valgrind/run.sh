#!/usr/bin/env bash
# The end-to-end tests with every run of the program under valgrind's memcheck (see
# tests/valgrind/memcheck), as a test stage of its own (see tests/summary.sh). Skipped, with a
# note, when valgrind is not installed.
#
#   tests/valgrind/run.sh [BUILD]    BUILD: a native build folder, neither sanitized nor with
#                                    the program linked statically (default build-memcheck,
#                                    configured and built here when missing)
#   RESULTS: the stage's results file (default BUILD/memcheck-results.txt); ctest's output goes
#   to BUILD/memcheck.log, and the log of a run that memcheck failed to BUILD/memcheck-logs/.
#
# Memcheck follows the heap through the C library's shared object, so the program it watches
# must be linked dynamically.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-build-memcheck}
case $build in /*) ;; *) build=$root/$build ;; esac
results=${RESULTS:-$build/memcheck-results.txt}
title="memcheck ($(basename "$build"))"
if ! command -v valgrind >/dev/null 2>&1; then
  echo "valgrind is not installed: the memcheck run is skipped"
  mkdir -p "$(dirname "$results")"
  printf 'stage\t%s\nnone\t-\tvalgrind is not installed (apt-get install valgrind)\n' "$title" \
    >"$results"
  exit 0
fi
if [ $# -eq 0 ]; then
  generator=()
  command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
  cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBOOKDECODE_STATIC_PIE=OFF -DBOOKDECODE_TEST_SLOWDOWN=20 -DBOOKDECODE_WERROR=ON >/dev/null
  cmake --build "$build" >/dev/null
fi
if grep -q '^BOOKDECODE_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
  echo "$build is built with the sanitizers, which do not run under valgrind" >&2
  exit 2
fi
if ! grep -q '^BOOKDECODE_STATIC_PIE:BOOL=OFF' "$build/CMakeCache.txt" 2>/dev/null; then
  echo "$build links the program statically; memcheck needs -DBOOKDECODE_STATIC_PIE=OFF" >&2
  exit 2
fi
# The logs of the runs go to the build folder (a failed run's stays there), in a folder that
# the cases run as nobody may write too.
export MEMCHECK_LOGS="$build/memcheck-logs"
mkdir -p "$MEMCHECK_LOGS"
chmod 1777 "$MEMCHECK_LOGS"
export BOOKDECODE_RUNNER="$root/tests/valgrind/memcheck"
export BOOKDECODE_MEMCHECK=1 BOOKDECODE_HOST_PATH="$PATH"
exec "$root/tests/run-ctest.sh" "$title" "$build" "$results" "$build/memcheck.log" -L e2e
