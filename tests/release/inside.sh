#!/usr/bin/env bash
# The stages of tests/release/run.sh, run inside the chroot as root from the copy of the
# sources in /src. Adds to the first stage's results in RESULTS and writes the others there.
#
#   tests/release/inside.sh NAME RELEASE RESULTS
#
# NAME heads the title of each stage ("Debian 13 (trixie)"). PACKAGES=no leaves out the
# package build and its checks.
set -uo pipefail
name=${1:?release name}
release=${2:?release}
out=${3:?results folder}
cd /src || exit 1
results=$out/12-$release-1-chroot.txt
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

pass() { printf 'pass\t%s\n' "$1" >>"$results"; }
fail() {
  printf 'fail\t%s\t%s\n' "$1" "$(printf '%s' "$2" | tr '\r\n\t' '   ')" >>"$results"
  echo "FAIL $1: $2"
}

# stage_results FILE STAGE: a stage's results, its title headed by the release's name.
stage_results() {
  local file=$1 to=$out/12-$release-$2.txt
  if [ -f "$file" ]; then
    awk -v name="$name" 'NR == 1 { sub(/^stage\t/, "stage\t" name ": ") } { print }' "$file" >"$to"
  fi
}

# The README's first command on the sample input: the 20 lines of the letters, the pause, 0.
echo "== $name: make run < demo/letters.txt"
tr -d '\r\n' <demo/letters.txt | fold -w 20 | awk '{ printf "%s\r\n", $0 }' >"$work/want.decoded"
rm -f "demo/Book of the Law Decoded.txt"
code=0
make run <demo/letters.txt >"$work/run.log" 2>&1 || code=$?
if [ "$code" != 0 ]; then
  tail -n 20 "$work/run.log"
  fail make_run_sample_input "exit code $code: $(tail -n 3 "$work/run.log")"
elif ! cmp -s "demo/Book of the Law Decoded.txt" "$work/want.decoded"; then
  fail make_run_sample_input "the decoded file differs from the letters 20 to a line"
elif [ "$(tail -c 24 "$work/run.log")" != "Press Enter to Continue." ]; then
  fail make_run_sample_input "no end-of-program pause: $(tail -n 2 "$work/run.log")"
else
  pass make_run_sample_input
fi

# Installs beside another apt at work. A holder is a real apt-get that keeps a lock for SECONDS
# while its hook sleeps: `apt-get install` the dpkg frontend lock (its DPkg::Pre-Invoke hook),
# `apt-get update` the lock of the package lists (its APT::Update::Pre-Invoke hook). mandoc, of
# the packages stage's tools, is removed before each case, so that each has something to
# install. A lock held for 20 seconds outlasts a few quick tries of an install that does not
# wait.
apt-get update -qq >/dev/null 2>&1
holder=
hold() {  # hold frontend|lists SECONDS: returns once the holder has its lock
  rm -f "$work/held"
  if [ "$1" = frontend ]; then
    apt-get -o "DPkg::Pre-Invoke::=touch $work/held; sleep $2" install --reinstall -y -qq make \
      >"$work/holder.log" 2>&1 &
  else
    apt-get -o "APT::Update::Pre-Invoke::=touch $work/held; sleep $2" update -qq \
      >"$work/holder.log" 2>&1 &
  fi
  holder=$!
  for _ in $(seq 600); do
    [ -f "$work/held" ] && return 0
    kill -0 "$holder" 2>/dev/null || break
    sleep 0.1
  done
  echo "the holder never took its lock: $(tail -n 2 "$work/holder.log")"
  return 1
}
without_mandoc() {
  dpkg-query -W -f '${Status}' mandoc 2>/dev/null | grep -q 'install ok installed' || return 0
  apt-get purge -y -qq mandoc >/dev/null 2>&1
}
# lock_case CASE LOCK HELD WAIT WANT: an install of the package-checks set with BOOKDECODE_LOCK_WAIT
# set to WAIT while LOCK is held for HELD seconds; WANT is "installed" (after the holder let
# go) or "gave up" (before it did, saying why).
lock_case() {
  local case=$1 lock=$2 held=$3 wait=$4 want=$5 start code elapsed
  without_mandoc
  if ! hold "$lock" "$held" >"$work/hold.txt"; then
    fail "$case" "$(cat "$work/hold.txt")"
    return
  fi
  start=$SECONDS
  code=0
  BOOKDECODE_LOCK_WAIT=$wait tools/install-deps.sh package-checks >"$work/install.log" 2>&1 ||
    code=$?
  elapsed=$((SECONDS - start))
  kill -0 "$holder" 2>/dev/null && still_held=yes || still_held=no
  wait "$holder"
  if [ "$want" = installed ]; then
    if [ "$code" != 0 ]; then
      fail "$case" "exit code $code after $elapsed s: $(tail -n 3 "$work/install.log")"
    elif [ "$still_held" = yes ] || ! dpkg-query -W -f '${Status}' mandoc | grep -q 'ok installed'; then
      fail "$case" "ended while the lock was held, or mandoc is not installed"
    else
      pass "$case"
    fi
  elif [ "$code" = 0 ] || [ "$still_held" = no ]; then
    fail "$case" "exit code $code after $elapsed s, the lock held $held s: not given up in time"
  elif ! grep -q "held the package lock for $wait seconds" "$work/install.log"; then
    fail "$case" "no reason given: $(tail -n 2 "$work/install.log")"
  else
    pass "$case"
  fi
  echo "$case: exit code $code after $elapsed s with the $lock lock held for $held s"
}
echo "== $name: installs while another apt holds the package lock"
lock_case install_gives_up_on_a_held_dpkg_lock_after_its_wait frontend 15 3 "gave up"
lock_case install_waits_for_the_dpkg_lock frontend 20 600 installed
lock_case install_waits_for_the_package_lists_lock lists 20 600 installed

echo "== $name: the suite"
make test-native
stage_results build/stages/1-native.txt 2-native
make test-sanitized
stage_results build/stages/2-sanitized.txt 3-sanitized

if [ "${PACKAGES:-yes}" = no ]; then
  printf 'stage\t%s: packages (build-packages)\nnone\t-\t%s\n' "$name" "PACKAGES=no" \
    >"$out/12-$release-4-packages.txt"
  exit 0
fi

# The Debian package, built as Debian builds it: by a user who is not root, from a copy of the
# sources of its own, with dpkg-buildpackage running the suite.
echo "== $name: the Debian package, built by the user builder"
tools/install-deps.sh package package-checks || fail package_tools "not installed"
id builder >/dev/null 2>&1 || useradd --create-home --shell /bin/bash builder
tree=/home/builder/bookdecode
rm -rf "$tree" && mkdir -p "$tree"
# shellcheck source=tools/source-tree.sh
. tools/source-tree.sh
copy_source_tree /src "$tree"
chown -R builder:builder "$tree"
code=0
setpriv --reuid=builder --regid=builder --init-groups \
  env -i PATH=/usr/bin:/bin HOME=/home/builder LANG=C.UTF-8 JOBS="${JOBS:-2}" \
  make -C "$tree" package >"$work/package.log" 2>&1 || code=$?
tests_line=$(grep -E 'tests passed|tests failed' "$tree/build-packages/deb/build.log" 2>/dev/null | tail -n 1)
echo "dpkg-buildpackage as builder: exit code $code; its suite: ${tests_line:-no ctest line}"
if [ "$code" = 0 ]; then
  pass package_built_by_a_user_with_its_suite
else
  tail -n 30 "$work/package.log"
  fail package_built_by_a_user_with_its_suite "make package as builder: exit code $code; ${tests_line:-}"
  exit 1
fi
no_windows="this chroot has no Windows cross compiler"
LINTIAN_FAIL_ON=error,warning tests/package/run.sh "$name: packages (build-packages)" "$tree/build-packages" \
  "$out/12-$release-4-packages.txt" "$no_windows" "$no_windows"
# What hardening-check says of the packaged program, and the CET marking of the start files.
dpkg-deb -x "$(ls "$tree"/build-packages/bookdecode_*.deb)" "$work/deb"
hardening-check "$work/deb/usr/bin/bookdecode" || true
for start in Scrt1.o crti.o crtn.o; do
  echo "$start: $(readelf -n "$(gcc -print-file-name="$start")" 2>/dev/null |
    sed -n 's/^ *Properties: *//p' | paste -sd ';')"
done
