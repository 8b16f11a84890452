#!/usr/bin/env bash
# The packages made once more must have the same bytes as those of `make package`: by `make
# package` from a copy of the same sources at another, longer path and at a later time, and
# the .deb files by dpkg-buildpackage from the source package `make package` made, unpacked
# with dpkg-source -x. Both rebuilds are made with nocheck (DEB_BUILD_OPTIONS, and for the
# rebuild from the source package the build profile too): the suite at build time must not
# change what is packaged. Adds one line per package to a stage's results file.
#
#   tests/package/reproducible.sh PACKAGE_FOLDER RESULTS
#
# The copy holds the work tree's files as they are, committed or not.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
packages=$(cd "${1:?package folder}" && pwd)
results=${2:?results file}
pass() { printf 'pass\t%s\n' "$1" >>"$results"; }
fail() { printf 'fail\t%s\t%s\n' "$1" "$2" >>"$results"; echo "FAIL $1: $2"; }

first=$(find "$packages" -maxdepth 1 -type f \
  \( -name '*.deb' -o -name '*.zip' -o -name '*.dsc' -o -name '*.tar.xz' \) -printf '%f\n' | sort)
if [ -z "$first" ]; then
  fail reproducible "no package in $packages to compare"
  exit 0
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/bookdecode-again-XXXXXX")
trap 'rm -rf "$work"' EXIT
# same_bytes CASE FIRST SECOND
same_bytes() {
  if [ ! -f "$3" ]; then
    fail "$1" "the rebuild made no $(basename "$3")"
  elif cmp -s "$2" "$3"; then
    pass "$1"
  else
    fail "$1" "$3 differs ($(cmp "$2" "$3" | head -n 1)); diffoscope shows how"
  fi
}

copy=$work/somewhere/else/entirely/bookdecode
mkdir -p "$copy"
# shellcheck source=tools/source-tree.sh
. "$root/tools/source-tree.sh"
copy_source_tree "$root" "$copy"
sleep 1  # a later wall-clock second than any of the first build's
if ! DEB_BUILD_OPTIONS="nocheck ${DEB_BUILD_OPTIONS:-}" make -C "$copy" --no-print-directory package \
    PKG_DIR="$work/second" >"$work/second.log" 2>&1; then
  fail reproducible "the second make package failed: $(tail -n 5 "$work/second.log" | tr '\n\t' '  ')"
else
  for name in $first; do
    same_bytes "reproducible_$name" "$packages/$name" "$work/second/$name"
  done
fi

dsc=$(find "$packages" -maxdepth 1 -name '*.dsc' | head -n 1)
if [ -z "$dsc" ]; then
  fail rebuilt_from_dsc "no .dsc in $packages"
  exit 0
fi
unpacked=$work/from-dsc/$(basename "$dsc" .dsc | tr _ -)
mkdir -p "$work/from-dsc"
if ! dpkg-source -x "$dsc" "$unpacked" >"$work/dsc.log" 2>&1; then
  fail rebuilt_from_dsc "dpkg-source -x $(basename "$dsc") failed: $(tail -n 3 "$work/dsc.log" | tr '\n\t' '  ')"
  exit 0
fi
if ! (cd "$unpacked" && DEB_BUILD_OPTIONS="nocheck parallel=${JOBS:-$(nproc)}" \
      dpkg-buildpackage -us -uc -b -Pnocheck) >"$work/dsc.log" 2>&1; then
  fail rebuilt_from_dsc "dpkg-buildpackage failed: $(tail -n 5 "$work/dsc.log" | tr '\n\t' '  ')"
  exit 0
fi
for name in $first; do
  case $name in *.deb) same_bytes "rebuilt_from_dsc_$name" "$packages/$name" "$work/from-dsc/$name" ;; esac
done
