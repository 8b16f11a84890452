#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for SECONDS (default 60), starting from
# the committed seeds; what a run adds to the corpus stays in fuzz/corpus-<target>/.
#
#   fuzz/run.sh [SECONDS]        FUZZ_BUILD: build folder (default build-fuzz)
#                                FUZZ_CXX: the compiler (default clang++)
#
# Prints the executions of each target and exits non-zero when a target found a crash or a
# broken invariant; the input that did it is kept beside the build as <target>-crash-*.
set -euo pipefail
seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD:-build-fuzz}
case $build in /*) ;; *) build=$root/$build ;; esac
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)

cmake -S "$root/fuzz" -B "$build" "${generator[@]}" -DCMAKE_CXX_COMPILER="${FUZZ_CXX:-clang++}" >/dev/null
cmake --build "$build" >/dev/null

failed=0
for target in whole_run error_file; do
  corpus=$root/fuzz/corpus-$target
  mkdir -p "$corpus"
  # The error-text target's inputs are whole files of 269 records of 152 bytes.
  max_len=20000
  [ "$target" = error_file ] && max_len=45000
  log=$build/$target.log
  status=0
  "$build/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len="$max_len" -len_control=0 -print_final_stats=1 \
    -artifact_prefix="$build/$target-" "$corpus" "$root/fuzz/seeds/$target" >"$log" 2>&1 ||
    status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  if [ "$status" -eq 0 ]; then
    echo "$target: ${runs:-?} executions in ${seconds}s, no crash"
  else
    failed=1
    echo "$target: FAILED after ${runs:-?} executions (exit $status); see $log"
    grep -E "ERROR|invariant broken|Test unit written" "$log" | head -n 5 || true
  fi
done
exit $failed
