#!/usr/bin/env bash
# Runs ctest in a build folder as one test stage: ctest's output goes to a log file, each test
# adds a line to the stage's results (see tests/summary.sh), and the stage's counts are printed.
# When a test fails, its output is printed as well.
#
#   tests/run-ctest.sh TITLE BUILD RESULTS LOG [CTEST-ARGS...]
#
# RESULTS is started afresh with TITLE unless it already names this stage (a stage may add
# more results after these). STAGE_LINE=no leaves out the counts. JOBS sets ctest's parallel runs (default: the processor count).
# Its own files go beside LOG, never into a temporary folder: a caller's /tmp may be one that
# only root may write.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
title=${1:?title}
build=${2:?build folder}
results=${3:?results file}
log=${4:?log file}
shift 4
junit=${log%.log}.xml
mkdir -p "$(dirname "$results")" "$(dirname "$log")"
[ "$(head -n 1 "$results" 2>/dev/null)" = "$(printf 'stage\t%s' "$title")" ] ||
  printf 'stage\t%s\n' "$title" >"$results"

rm -f "$junit"
ctest --test-dir "$build" --output-on-failure --output-junit "$(realpath -m "$junit")" \
  -j "${JOBS:-$(nproc)}" "$@" >"$log" 2>&1
status=$?
if [ ! -s "$junit" ]; then
  printf 'fail\tctest in %s\tctest ran no test (exit %s); see %s\n' "$build" "$status" "$log" \
    >>"$results"
  tail -n 20 "$log"
  "$here/summary.sh" --stage "$results"
  exit 1
fi

# One line per test case: pass NAME, fail NAME DETAIL, or skip NAME REASON. A test skipped by
# GoogleTest gives its reason on the line after "FILE:LINE: Skipped"; the output of a failed
# test goes to a second file, printed below.
failures=${log%.log}-failures.txt
: >"$failures"
awk -v logfile="$log" -v failures="$failures" '
  function attr(line, key,   m) {
    if (match(line, " " key "=\"[^\"]*\"")) {
      m = substr(line, RSTART + length(key) + 3, RLENGTH - length(key) - 4)
      return unescape(m)
    }
    return ""
  }
  function unescape(s) {
    gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s); gsub(/&quot;/, "\"", s)
    gsub(/&apos;/, "'\''", s); gsub(/&amp;/, "\\&", s)
    return s
  }
  function take(line) {
    line = unescape(line)
    if (after_skipped) { if (reason == "") reason = line; after_skipped = 0 }
    if (line ~ /: Skipped$/) after_skipped = 1
    if (status == "fail") print "    " line >failures
  }
  /<testcase / {
    name = attr($0, "name"); status = attr($0, "status")
    sub(/ +# GetParam\(\) = .*$/, "", name)
    reason = ""; message = ""; after_skipped = 0; in_out = 0
    if (status == "fail") print "--- " name " failed:" >failures
    next
  }
  /<skipped message=/ { message = attr($0, "message") }
  /<failure message=/ { message = attr($0, "message") }
  /<system-out>/ {
    in_out = 1
    sub(/^.*<system-out>/, "")
  }
  in_out {
    done = sub(/<\/system-out>.*$/, "")
    if (!done || $0 != "") take($0)
    if (done) in_out = 0
    next
  }
  /<\/testcase>/ {
    if (status == "run") {
      print "pass\t" name
    } else if (status == "fail") {
      print "fail\t" name "\t" (message != "" ? message "; " : "") "output in " logfile
    } else {
      if (reason == "") reason = (message != "" ? message : status)
      print "skip\t" name "\t" reason
    }
  }
' "$junit" >>"$results" || printf 'fail\tresults of ctest in %s\tcould not be read from %s\n' "$build" "$junit" >>"$results"

if [ "$status" != 0 ] && ! grep -q '^fail' "$results"; then
  printf 'fail\tctest in %s\tctest ended with %s; see %s\n' "$build" "$status" "$log" >>"$results"
  tail -n 20 "$log"
fi
if [ -s "$failures" ]; then
  cat "$failures"
  echo "(the whole ctest output is in $log)"
fi
rm -f "$failures"
if [ "${STAGE_LINE:-yes}" = no ]; then
  ! grep -q '^fail' "$results"
else
  "$here/summary.sh" --stage "$results"
fi
