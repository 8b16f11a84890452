#!/usr/bin/env bash
# Sums up test stages from their results files.
#
#   tests/summary.sh RESULTS...        every stage's counts, each skip and failure with its
#                                      reason, then the totals alone on the last line:
#                                      "N passed, N failed, N skipped"
#   tests/summary.sh --stage RESULTS   one stage's counts on one line
#   tests/summary.sh --same-counts PLAIN RESULTS [rootless]
#                                      adds a failure to RESULTS unless its counts are those
#                                      of PLAIN, the same suite run plainly; "rootless": a
#                                      case that passed there may be skipped here (it needs
#                                      root), but none may fail or go missing
#
# A results file starts with "stage<TAB>TITLE"; each further line is "pass<TAB>NAME",
# "fail<TAB>NAME<TAB>DETAIL", "skip<TAB>NAME<TAB>REASON", or "none<TAB>-<TAB>REASON" for a
# stage that could not run (counted as one skip). A missing file is a stage that did not
# finish, counted as one failure. Exits with 1 when anything failed.
set -uo pipefail

count() {  # count FILE KIND
  awk -F'\t' -v kind="$2" '$1 == kind { n++ } END { print n + 0 }' "$1"
}

title_of() {  # title_of FILE
  local title
  title=$(awk -F'\t' 'NR == 1 && $1 == "stage" { print $2 }' "$1" 2>/dev/null)
  echo "${title:-$(basename "${1%.txt}")}"
}

stage_line() {  # stage_line FILE: prints "TITLE: counts" and sets p, f, s
  local file=$1 title
  title=$(title_of "$file")
  if [ ! -f "$file" ]; then
    p=0 f=1 s=0
    printf '%s: did not finish (see its output above)\n' "$title"
    return
  fi
  p=$(count "$file" pass) f=$(count "$file" fail) s=$(($(count "$file" skip) + $(count "$file" none)))
  if [ "$(count "$file" none)" != 0 ]; then
    printf '%s: not run: %s\n' "$title" "$(awk -F'\t' '$1 == "none" { print $3; exit }' "$file")"
  else
    printf '%s: %s passed, %s failed, %s skipped\n' "$title" "$p" "$f" "$s"
  fi
}

if [ "${1:-}" = --same-counts ]; then
  plain=${2:?plain results} results=${3:?results}
  stage_line "$plain" >/dev/null
  pp=$p pf=$f ps=$s
  stage_line "$results" >/dev/null
  same=no
  [ "$p $f $s" != "$pp $pf $ps" ] || same=yes
  if [ "${4:-}" = rootless ] && [ "$f" = "$pf" ] && [ $((p + s)) = $((pp + ps)) ]; then same=yes; fi
  [ "$same" = yes ] || printf 'fail\tthe counts of the plain run\there %s passed, %s failed, %s skipped; plainly %s passed, %s failed, %s skipped\n' \
    "$p" "$f" "$s" "$pp" "$pf" "$ps" >>"$results"
  exit 0
fi

if [ "${1:-}" = --stage ]; then
  stage_line "${2:?results file}"
  [ "$f" = 0 ]
  exit
fi

passed=0 failed=0 skipped=0
echo
echo "==================== Summary of every test stage ===================="
for file in "$@"; do
  line=$(stage_line "$file")
  stage_line "$file" >/dev/null
  printf '  %s\n' "$line"
  passed=$((passed + p)) failed=$((failed + f)) skipped=$((skipped + s))
done

if [ "$skipped" != 0 ]; then
  echo "Skipped:"
  for file in "$@"; do
    [ -f "$file" ] || continue
    title=$(title_of "$file")
    awk -F'\t' -v title="$title" '
      $1 == "skip" { print "  " title ": " $2 ": " $3 }
      $1 == "none" { print "  " title ": the whole stage: " $3 }' "$file"
  done
fi
if [ "$failed" != 0 ]; then
  echo "Failed:"
  for file in "$@"; do
    title=$(title_of "$file")
    if [ ! -f "$file" ]; then
      echo "  $title: the stage did not finish"
      continue
    fi
    awk -F'\t' -v title="$title" '$1 == "fail" { print "  " title ": " $2 " (" $3 ")" }' "$file"
  done
fi
echo "$passed passed, $failed failed, $skipped skipped"
[ "$failed" = 0 ]
