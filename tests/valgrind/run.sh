#!/usr/bin/env bash
# The end-to-end tests with every run of the program under valgrind's memcheck (see
# tests/valgrind/memcheck). Skipped, with a note, when valgrind is not installed.
#
#   tests/valgrind/run.sh [BUILD]    BUILD: a native build folder that is not sanitized
#                                    (default build)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-build}
case $build in /*) ;; *) build=$root/$build ;; esac
if ! command -v valgrind >/dev/null 2>&1; then
  echo "valgrind is not installed: the memcheck run is skipped"
  exit 0
fi
if grep -q '^BOOKDECODE_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
  echo "$build is built with the sanitizers, which do not run under valgrind" >&2
  exit 2
fi
export BOOKDECODE_RUNNER="$root/tests/valgrind/memcheck"
export BOOKDECODE_MEMCHECK=1
status=0
for test in "$build"/tests/*_e2e_test; do
  echo "== $(basename "$test") under memcheck"
  "$test" --gtest_brief=1 || status=1
done
exit $status
