#!/usr/bin/env bash
# Runs the native suite in a coverage build and prints line, function and branch coverage per
# run-time file; the HTML report goes to BUILD/coverage/index.html. A measure for developers:
# there is no threshold, and the exit status is that of the suite.
#
#   tools/coverage.sh BUILD
#
# The end-to-end runs count too: the coverage build writes its data before the program's
# _Exit and before a signal is raised again. Runs made as another user (nobody, when the
# suite runs as root) write into the same data files, so the folders of the data files are
# opened to everyone and the suite runs with umask 0, which leaves new data files writable by
# all. A folder on the way to the build that nobody may enter keeps those runs out.
set -uo pipefail
build=${1:?build folder}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "$build")

# Data of earlier runs would add up with this one; notes of sources that are gone are stale.
find "$build" -name '*.gcda' -delete
find "$build" -name '*.gcno' -print | while read -r notes; do
  source=${notes#"$build"/CMakeFiles/*.dir/}
  case $notes in "$build"/CMakeFiles/*) [ -e "$root/${source%.gcno}" ] || rm -f "$notes" ;; esac
done
find "$build" -name '*.gcno' -printf '%h\n' | sort -u | xargs -r chmod a+rwx
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null &&
  ! setpriv --reuid=65534 --regid=65534 --clear-groups test -w "$build/CMakeFiles/qzrt.dir/diag" 2>/dev/null; then
  echo "coverage: the user nobody cannot reach $build; its runs are not counted." >&2
fi

echo "== coverage: the native suite ($build)"
log=$build/ctest.log
# What the data writes could not do (a run under a file-size limit cannot write its data)
# goes here, not to the standard error that the tests check.
export GCOV_ERROR_FILE=$build/coverage/gcov-errors.log
mkdir -p "$build/coverage" && rm -f "$GCOV_ERROR_FILE"
(umask 000 && ctest --test-dir "$build" --output-on-failure -j "${JOBS:-$(nproc)}" >"$log" 2>&1)
status=$?
grep -E '^[0-9]+% tests passed|tests failed out of' "$log" || tail -n 5 "$log"
[ "$status" = 0 ] || echo "coverage: some tests failed (see $log); the figures count the runs made." >&2

# The run-time: the decoding pass, its layers and the system backends, not the test backend.
filters=(--filter "$root/(pass|listio|units|diag|platform)/" --exclude "$root/platform/test_os\.")
summary=$build/coverage/summary.json
# Data written from inside a routine (before _Exit, before a signal is raised again, in a
# forked child) can make gcov derive a negative count for a branch it does not count itself;
# such a line is passed over rather than ending the report.
# Run from the build folder, so that any file gcov leaves stays there.
(cd "$build" && gcovr --root "$root" --object-directory "$build" "${filters[@]}" --gcov-ignore-parse-errors \
  --exclude-unreachable-branches --json-summary "$summary" \
  --html-details "$build/coverage/index.html" "$build") >"$build/coverage/gcovr.log" 2>&1 || {
  cat "$build/coverage/gcovr.log"
  exit 1
}

python3 - "$summary" <<'PY'
import json, sys

data = json.load(open(sys.argv[1]))

def figure(covered, total):
    return f"{covered:5}/{total:<5} {100.0 * covered / total:5.1f}%" if total else f"{'-':>19}"

print(f"{'file':32} {'lines':>19} {'functions':>19} {'branches':>19}")
for f in sorted(data["files"], key=lambda f: f["filename"]):
    print(f"{f['filename']:32} {figure(f['line_covered'], f['line_total'])} "
          f"{figure(f['function_covered'], f['function_total'])} "
          f"{figure(f['branch_covered'], f['branch_total'])}")
print(f"{'total':32} {figure(data['line_covered'], data['line_total'])} "
      f"{figure(data['function_covered'], data['function_total'])} "
      f"{figure(data['branch_covered'], data['branch_total'])}")
PY
echo "HTML report: $build/coverage/index.html"
exit "$status"
