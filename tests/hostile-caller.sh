#!/usr/bin/env bash
# The native suite started by a hostile caller, as two test stages (see tests/summary.sh): a
# copy of the sources in a checkout path with blanks and letters beyond ASCII, built and tested
# with a long PATH, umask 077, TMPDIR a private folder of mode 0700, no HOME, 61 descriptors
# left open by the parent and a /tmp of mode 0755 that only root may write (a tmpfs in a mount
# namespace of the stage's own). The suite runs twice there: as root in the C locale, and as
# the user nobody in a UTF-8 locale. Each stage's counts must equal those of the plain run:
# as nobody, the cases that need root are skipped with their reason, and are counted as skips.
#
#   tests/hostile-caller.sh WORK RESULTS-ROOT RESULTS-NOBODY [PLAIN-RESULTS]
#
# WORK keeps the copy and its build between runs. PLAIN-RESULTS is the results file of the
# plain native run, whose counts each stage must have; without it the counts are not compared.
# HOSTILE_PATH_LENGTH sets the length of the caller's PATH (default 740), HOSTILE_DESCRIPTORS
# the number of descriptors it leaves open (default 61). Needs root: the mount namespace and
# the change of user are root's.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
nobody=65534

# The checkout as the suite sees it: under the namespace's /tmp, reached through a bind mount
# of WORK/tree, so that nobody may reach it wherever WORK lies.
checkout="/tmp/a caller’s checkout, ü ß/bookdecode éçà"

if [ "${1:-}" = --inside ]; then
  # In the mount namespace, as root: the hostile /tmp, the checkout in it, and both runs. The
  # tmpfs is filled at WORK/mnt and then moved over /tmp, since WORK may itself lie in /tmp.
  work=$2 path=$3
  mkdir -p "$work/mnt"
  mount -t tmpfs -o mode=0755 bookdecode-hostile-tmp "$work/mnt" || exit 1
  mkdir -p "$work/mnt/${checkout#/tmp/}" "$work/mnt/private"
  mount --bind "$work/tree" "$work/mnt/${checkout#/tmp/}" || exit 1
  mount --move "$work/mnt" /tmp || exit 1
  build="$checkout/build"
  as_nobody=(setpriv "--reuid=$nobody" "--regid=$nobody" --clear-groups)

  # The caller: descriptors 3 to 63 open and inherited, then its environment alone.
  for fd in $(seq 3 $((2 + ${HOSTILE_DESCRIPTORS:-61}))); do eval "exec $fd</dev/null"; done
  caller() {  # caller LOCALE TMPDIR COMMAND...
    local locale=$1 tmpdir=$2
    shift 2
    (umask 077 && exec env -i PATH="$path" LC_ALL="$locale" LANG="$locale" TMPDIR="$tmpdir" \
      JOBS="${JOBS:-}" STAGE_LINE=no "$@")
  }
  mkdir -m 0700 /tmp/private/root /tmp/private/nobody
  chown $nobody:$nobody /tmp/private/nobody

  # The build is nobody's, as the copy is. What the runs leave is in the build folder, which
  # both users may write, and which is WORK/tree/build outside the namespace.
  echo "Building in $build as nobody"
  caller C.UTF-8 /tmp/private/nobody "${as_nobody[@]}" \
    "$checkout/tools/cmake-build.sh" "$build" "" "-DBOOKDECODE_DATA_DIR=$build/share/bookdecode" \
    >"$build/hostile-build.log" 2>&1 || { tail -n 30 "$build/hostile-build.log"; exit 1; }
  rm -f "$build/stage-root.txt" "$build/stage-nobody.txt"
  echo "The suite as root in the C locale (its log: $work/tree/build/ctest-root.log)"
  caller C /tmp/private/root "$checkout/tests/run-ctest.sh" \
    "hostile caller: root, C locale" "$build" "$build/stage-root.txt" "$build/ctest-root.log"
  chown -R $nobody:$nobody "$checkout"
  echo "The suite as nobody in a UTF-8 locale (its log: $work/tree/build/ctest-nobody.log)"
  caller C.UTF-8 /tmp/private/nobody "${as_nobody[@]}" "$checkout/tests/run-ctest.sh" \
    "hostile caller: nobody, UTF-8 locale" "$build" "$build/stage-nobody.txt" \
    "$build/ctest-nobody.log"
  exit 0
fi

work=${1:?work folder}
results_root=${2:?results file of the run as root}
results_nobody=${3:?results file of the run as nobody}
plain=${4:-}
mkdir -p "$work" "$(dirname "$results_root")" "$(dirname "$results_nobody")"
work=$(cd "$work" && pwd)
rm -f "$results_root" "$results_nobody"

not_run() {  # not_run REASON: both stages are recorded as not run
  printf 'stage\thostile caller: root, C locale\nnone\t-\t%s\n' "$1" >"$results_root"
  printf 'stage\thostile caller: nobody, UTF-8 locale\nnone\t-\t%s\n' "$1" >"$results_nobody"
  echo "hostile caller: not run: $1"
}
if [ "$(id -u)" != 0 ]; then
  not_run "needs root, to make a mount namespace and to become nobody"
  exit 0
fi
if ! unshare -m --propagation private true 2>/dev/null; then
  not_run "no mount namespace can be made here"
  exit 0
fi

# A PATH of the length asked for: folders that do not exist, then the system's.
system_path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
length=${HOSTILE_PATH_LENGTH:-740}
path=$system_path
n=0
while [ $((${#path} + 25)) -le "$length" ]; do
  n=$((n + 1))
  path=$(printf '/opt/caller-tool-%03d/bin' "$n"):$path
done
pad=$((length - ${#path} - 2))
[ "$pad" -lt 1 ] || path=/$(printf '%*s' "$pad" '' | tr ' ' p):$path
echo "The caller's PATH has ${#path} characters"

# A fresh copy of the sources that keeps their times, so that the build redoes only what
# changed; nobody's, as a checkout of that user would be.
# shellcheck source=tools/source-tree.sh
. "$root/tools/source-tree.sh"
mkdir -p "$work/tree/build"
find "$work/tree" -mindepth 1 -maxdepth 1 ! -name build -exec rm -rf {} +
copy_source_tree "$root" "$work/tree"
chown -R $nobody:$nobody "$work/tree"

rm -f "$work/tree/build/stage-root.txt" "$work/tree/build/stage-nobody.txt"
unshare -m --propagation private "$0" --inside "$work" "$path"
if [ ! -f "$work/tree/build/stage-root.txt" ] || [ ! -f "$work/tree/build/stage-nobody.txt" ]; then
  echo "hostile caller: the runs did not finish" >&2
  exit 1
fi
# The logs the results name are in WORK/tree here.
sed "s|$checkout|$work/tree|g" "$work/tree/build/stage-root.txt" >"$results_root"
sed "s|$checkout|$work/tree|g" "$work/tree/build/stage-nobody.txt" >"$results_nobody"

# The counts of each stage beside those of the plain run. As nobody, a case the plain run
# passed may be skipped (it needs root), but nothing may fail or go missing.
if [ -n "$plain" ]; then
  "$here/summary.sh" --same-counts "$plain" "$results_root"
  "$here/summary.sh" --same-counts "$plain" "$results_nobody" rootless
fi
status=0
for results in "$results_root" "$results_nobody"; do
  "$here/summary.sh" --stage "$results" || status=1
done
exit $status
