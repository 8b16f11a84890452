#!/usr/bin/env bash
# The packages made once more, from a copy of the same sources at another, longer path and at a
# later time, must have the same bytes as those of `make package`. Adds one line per package to
# a stage's results file.
#
#   tests/package/reproducible.sh PACKAGE_FOLDER RESULTS
#
# SOURCE_DATE_EPOCH is the time of the last commit for both builds; the copy holds the work
# tree's files as they are, committed or not.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
packages=$(cd "${1:?package folder}" && pwd)
results=${2:?results file}
pass() { printf 'pass\t%s\n' "$1" >>"$results"; }
fail() { printf 'fail\t%s\t%s\n' "$1" "$2" >>"$results"; echo "FAIL $1: $2"; }

first=$(cd "$packages" && ls -1 -- *.deb *.zip 2>/dev/null)
if [ -z "$first" ]; then
  fail reproducible "no package in $packages to compare"
  exit 0
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/bookdecode-again-XXXXXX")
trap 'rm -rf "$work"' EXIT
copy=$work/somewhere/else/entirely/bookdecode
mkdir -p "$copy"
# shellcheck source=tools/source-tree.sh
. "$root/tools/source-tree.sh"
copy_source_tree "$root" "$copy"
SOURCE_DATE_EPOCH=$(source_date_epoch "$root")
export SOURCE_DATE_EPOCH
sleep 1  # a later wall-clock second than any of the first build's
if ! make -C "$copy" --no-print-directory package PKG_DIR="$work/second" >"$work/second.log" 2>&1; then
  fail reproducible "the second make package failed: $(tail -n 5 "$work/second.log" | tr '\n\t' '  ')"
  exit 0
fi
for name in $first; do
  if [ ! -f "$work/second/$name" ]; then
    fail "reproducible_$name" "the second build made no $name"
  elif cmp -s "$packages/$name" "$work/second/$name"; then
    pass "reproducible_$name"
  else
    fail "reproducible_$name" "differs from the one built at $copy ($(cmp "$packages/$name" "$work/second/$name" | head -n 1)); diffoscope shows how"
  fi
done
