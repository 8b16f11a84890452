#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for SECONDS (default 60), starting from
# the committed seeds; what a run adds to the corpus stays in fuzz/corpus-<target>/.
#
#   fuzz/run.sh [SECONDS]        FUZZ_BUILD: build folder (default build-fuzz)
#                                FUZZ_CXX: the compiler (default clang++)
#
# Prints the executions of each target and exits non-zero when a target found a crash or a
# broken invariant; the input that did it is kept beside the build as <target>-crash-*.
# Standard-input runs reach 200000 bytes, so a run crosses the 8192-byte refill many times.
# Then every whole-run input of the corpus and the seeds is replayed once against the built
# program as a real process (sanitized, in FUZZ_BUILD/program): it must not die by a signal,
# and its exit code and decoded file must be those of the in-process run.
# RESULTS names a test stage's results file to add each outcome to (tests/summary.sh).
set -euo pipefail
seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD:-build-fuzz}
case $build in /*) ;; *) build=$root/$build ;; esac
results=${RESULTS:-}
record() {  # record KIND NAME [DETAIL]
  [ -n "$results" ] || return 0
  if [ ! -f "$results" ]; then
    mkdir -p "$(dirname "$results")"
    printf 'stage\tfuzz (%ss per target)\n' "$seconds" >"$results"
  fi
  printf '%s\t%s\t%s\n' "$1" "$2" "${3:-}" >>"$results"
}
if ! command -v "${FUZZ_CXX:-clang++}" >/dev/null 2>&1; then
  echo "${FUZZ_CXX:-clang++} is missing: no fuzzing"
  record none - "${FUZZ_CXX:-clang++} is missing (apt-get install clang libclang-rt-14-dev)"
  exit 0
fi
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)

# A build's output is kept in a log and shown when it fails: Ninja prints the compiler's
# errors on standard output.
quiet() {  # quiet LOG COMMAND...
  local log=$1
  shift
  mkdir -p "$(dirname "$log")"
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    echo "fuzz/run.sh: failed: $*" >&2
    record fail build "$* failed; see $log"
    exit 1
  fi
}
quiet "$build/configure.log" cmake -S "$root/fuzz" -B "$build" "${generator[@]}" \
  -DCMAKE_CXX_COMPILER="${FUZZ_CXX:-clang++}"
quiet "$build/build.log" cmake --build "$build"

failed=0
# Says and records how one run went: outcome STATUS NAME LOG PASSED-TEXT FAILED-DETAIL.
outcome() {
  if [ "$1" -eq 0 ]; then
    echo "$2: $4"
    record pass "$2"
  else
    failed=1
    echo "$2: FAILED ${5:+$5 }(exit $1); see $3"
    record fail "$2" "exit $1${5:+ $5}; see $3"
    grep -E "ERROR|invariant broken|Test unit written" "$3" | head -n 5 || true
  fi
}

for target in whole_run error_file; do
  corpus=$root/fuzz/corpus-$target
  mkdir -p "$corpus"
  # The error-text target's inputs are whole files of 269 records of 152 bytes.
  max_len=200000
  [ "$target" = error_file ] && max_len=45000
  log=$build/$target.log
  status=0
  "$build/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len="$max_len" -len_control=0 -print_final_stats=1 \
    -artifact_prefix="$build/$target-" "$corpus" "$root/fuzz/seeds/$target" >"$log" 2>&1 ||
    status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  outcome "$status" "$target" "$log" "${runs:-?} executions in ${seconds}s, no crash" \
    "after ${runs:-?} executions"
done

# The replay against the real program.
program_build=$build/program
quiet "$build/program-configure.log" cmake -S "$root" -B "$program_build" "${generator[@]}" \
  -DCMAKE_BUILD_TYPE=Debug -DBOOKDECODE_SANITIZE=ON -DBOOKDECODE_TESTS=OFF -DBOOKDECODE_WERROR=ON
quiet "$build/program-build.log" cmake --build "$program_build" --target bookdecode
log=$build/whole_run-real.log
status=0
FUZZ_REAL_PROGRAM=$program_build/bookdecode "$build/whole_run_fuzz" -runs=0 -timeout=60 \
  -rss_limit_mb=2048 -artifact_prefix="$build/whole_run-real-" \
  "$root/fuzz/corpus-whole_run" "$root/fuzz/seeds/whole_run" >"$log" 2>&1 || status=$?
inputs=$(sed -n 's/^#\([0-9]*\)[[:space:]]*INITED.*/\1/p' "$log" | tail -n 1)
outcome "$status" "whole_run replayed against the real program" "$log" \
  "${inputs:-?} inputs replayed, all as in-process" ""
exit $failed
