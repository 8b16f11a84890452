#!/usr/bin/env bash
# The suite on another Debian release, in a clean chroot of it made with debootstrap, as four
# test stages (see tests/summary.sh):
#   12-RELEASE-1-chroot     the chroot made or reused, `make run < demo/letters.txt`, the
#                           installs waiting for the package lock, and the Debian package
#                           built as a user who is not root, its suite included
#   12-RELEASE-2-native     make test-native
#   12-RELEASE-3-sanitized  make test-sanitized
#   12-RELEASE-4-packages   that package checked: lintian, hardening-check, autopkgtest...
#                           (tests/package/run.sh)
#
#   tests/release/run.sh RELEASE CHROOT STAGES
#
# RELEASE is bookworm, trixie or sid (unstable); CHROOT the folder that keeps the chroot from
# one run to the next. It is made from the Debian archive this machine's apt uses (MIRROR names
# another) with only what the suite needs; the rest is installed in it by tools/install-deps.sh
# as the make targets ask. A snapshot of the archive may have release files whose validity has
# run out: they are accepted. The sources are copied into the chroot (CHROOT/src), and the
# stages run there as root, the package build as the user `builder`. The chroot runs in a
# mount and process namespace of its own, with its tree as the root of that namespace rather
# than a changed root: so the tests that make user and mount namespaces run there too, and
# nothing stays mounted once it ends. PACKAGES=no leaves out the package build and its checks.
#
# It needs root and debootstrap (installed when missing); without them each stage is recorded
# as not run, with the reason.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
release=${1:?Debian release: bookworm, trixie or sid}
chroot=${2:?chroot folder}
stages=${3:?stages folder}
[ "$release" = unstable ] && release=sid

case $release in
  bookworm) name="Debian 12 (bookworm)" ;;
  trixie) name="Debian 13 (trixie)" ;;
  sid) name="Debian unstable (sid)" ;;
  *) name="Debian $release" ;;
esac
mkdir -p "$stages" "$(dirname "$chroot")"
stages=$(cd "$stages" && pwd)
chroot=$(cd "$(dirname "$chroot")" && pwd)/$(basename "$chroot")
results=$stages/12-$release-1-chroot.txt
stage_names=(1-chroot 2-native 3-sanitized 4-packages)
stage_titles=("the chroot, make run and the package build" "native (build)"
  "sanitized (build-asan)" "packages (build-packages)")
for i in 0 1 2 3; do rm -f "$stages/12-$release-${stage_names[$i]}.txt"; done
printf 'stage\t%s: %s\n' "$name" "${stage_titles[0]}" >"$results"

# not_run REASON: every stage is recorded as not run, for that reason.
not_run() {
  local i
  for i in 0 1 2 3; do
    printf 'stage\t%s: %s\nnone\t-\t%s\n' "$name" "${stage_titles[$i]}" "$1" \
      >"$stages/12-$release-${stage_names[$i]}.txt"
  done
  echo "$name: not run: $1" >&2
  exit 0
}

if [ "$(id -u)" != 0 ]; then
  not_run "needs root: debootstrap makes the chroot, and the stages run in it with mounts of their own"
fi
if ! "$root/tools/install-deps.sh" release >&2; then
  not_run "debootstrap is missing: $("$root/tools/install-deps.sh" --check release 2>&1 | sed -n 's/^  //p')"
fi
if ! unshare --mount --propagation private true 2>/dev/null; then
  not_run "no mount namespace can be made here (unshare --mount failed)"
fi

# The first source of Debian's own archive in apt's configuration: the URI of a deb entry whose
# suite is this system's release or one of Debian's suite names, from one-line .list files and
# deb822 .sources files alike. Its Signed-By keyring, if it names a file, goes with it.
configured_archive() {
  local codename
  # shellcheck source=/dev/null
  codename=$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")
  cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources \
    2>/dev/null | awk -v codename="$codename" '
    function debian_suite(suite) {
      sub(/-(updates|backports|proposed-updates)$/, "", suite)
      return suite == codename || suite ~ /^(oldoldstable|oldstable|stable|testing|unstable|sid)$/
    }
    function consider(uris, suites, keyring,   u, s, n, m, i, j) {
      n = split(uris, u, " "); m = split(suites, s, " ")
      for (i = 1; i <= n; i++) {
        if (u[i] ~ /security/) continue
        for (j = 1; j <= m; j++)
          if (debian_suite(s[j])) { print u[i], (keyring ~ /^\// ? keyring : "-"); found = 1; exit }
      }
    }
    # A deb822 stanza ends at a blank line.
    /^[ \t]*$/ { if (deb) consider(uris, suites, keyring); deb = 0; uris = suites = keyring = ""; next }
    /^[ \t]*#/ { next }
    /^Types:/ { deb = ($0 ~ /[: ]deb( |$)/) }
    /^URIs:/ { sub(/^URIs:[ \t]*/, ""); uris = $0 }
    /^Suites:/ { sub(/^Suites:[ \t]*/, ""); suites = $0 }
    /^Signed-By:/ { sub(/^Signed-By:[ \t]*/, ""); keyring = $0 }
    /^deb[ \t]/ {
      line = $0; sub(/^deb[ \t]+/, "", line)
      key = ""
      if (line ~ /^\[/) {
        options = substr(line, 2, index(line, "]") - 2); line = substr(line, index(line, "]") + 1)
        if (match(options, /signed-by=[^ ]+/)) key = substr(options, RSTART + 10, RLENGTH - 10)
      }
      split(line, word, " ")
      consider(word[1], word[2], key)
    }
    END { if (deb && !found) consider(uris, suites, keyring) }'
}

read -r archive keyring < <(configured_archive) || true
archive=${MIRROR:-${archive:-http://deb.debian.org/debian}}
[ -n "${keyring:-}" ] && [ "$keyring" != - ] && [ -f "$keyring" ] ||
  keyring=/usr/share/keyrings/debian-archive-keyring.gpg
# make, which the README's commands start with, and what they need.
packages="make $("$root/tools/install-deps.sh" --list run suite)"
wanted="$release $archive $packages"

pass() { printf 'pass\t%s\n' "$1" >>"$results"; }
fail() {
  printf 'fail\t%s\t%s\n' "$1" "$(printf '%s' "$2" | tr '\r\n\t' '   ')" >>"$results"
  echo "FAIL $1: $2"
}

# The chroot, made once for this release, archive and set of packages. debootstrap runs in a
# mount namespace of its own, so that a run cut short leaves nothing mounted inside the tree
# that is then removed.
marker=$chroot/.bookdecode-chroot
log=$chroot.log
if [ -f "$marker" ] && [ "$(cat "$marker")" = "$wanted" ]; then
  echo "== $name: the chroot in $chroot (from $archive), made before"
  pass "chroot_reused"
else
  echo "== $name: making a chroot with debootstrap in $chroot (from $archive)"
  rm -rf --one-file-system "$chroot" "$chroot.new"
  start=$SECONDS
  if unshare --mount --propagation private debootstrap --variant=minbase --keyring="$keyring" \
      --include="${packages// /,}" "$release" "$chroot.new" "$archive" >"$log" 2>&1; then
    # The archive's release files are taken as valid after their date, as apt here takes them:
    # a snapshot of the archive keeps the dates it was signed with.
    echo 'Acquire::Check-Valid-Until "false";' >"$chroot.new/etc/apt/apt.conf.d/99bookdecode-archive"
    echo "$wanted" >"$chroot.new/.bookdecode-chroot"
    mv "$chroot.new" "$chroot"
    echo "made in $((SECONDS - start)) s"
    pass "chroot_made"
  else
    tail -n 20 "$log"
    fail chroot_made "debootstrap $release from $archive failed; see $log"
    for i in 1 2 3; do
      printf 'stage\t%s: %s\nnone\t-\tno chroot\n' "$name" "${stage_titles[$i]}" \
        >"$stages/12-$release-${stage_names[$i]}.txt"
    done
    "$root/tests/summary.sh" --stage "$results"
    exit 1
  fi
fi

# A fresh copy of the sources; the build folders of the last run stay, so only what changed is
# built again.
# shellcheck source=tools/source-tree.sh
. "$root/tools/source-tree.sh"
mkdir -p "$chroot/src" "$chroot/results"
find "$chroot/src" -mindepth 1 -maxdepth 1 ! -name 'build*' -exec rm -rf --one-file-system {} +
copy_source_tree "$root" "$chroot/src"
# man-db's index of the manual pages, which nothing here reads, is not rebuilt at every install.
rm -f "$chroot/var/lib/man-db/auto-update"

# Into the chroot: its tree becomes the root of a new mount namespace (pivot_root), with /proc
# of a new process namespace, the machine's /dev and /sys, and the stages folder as /results.
# shellcheck disable=SC2016 # the words expand in the shell started here, from its arguments
unshare --mount --pid --fork --propagation private /bin/sh -euc '
  tree=$1
  shift
  mount --bind "$tree" "$tree"
  mount -t proc proc "$tree/proc"
  mount --rbind /dev "$tree/dev"
  mount --rbind /sys "$tree/sys"
  mount --bind "$2" "$tree/results"
  cp /etc/resolv.conf "$tree/etc/resolv.conf" 2>/dev/null || true
  cd "$tree"
  mkdir -p .old-root
  pivot_root . .old-root
  cd /
  umount -l /.old-root
  rmdir /.old-root
  exec /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LANG=C.UTF-8 TERM=dumb DEBIAN_FRONTEND=noninteractive JOBS="$3" \
    PACKAGES="$4" /bin/bash /src/tests/release/inside.sh "$1" "$5" /results
' sh "$chroot" "$name" "$stages" "${JOBS:-$(nproc)}" "${PACKAGES:-yes}" "$release"
status=$?
[ "$status" = 0 ] || [ -f "$stages/12-$release-2-native.txt" ] ||
  fail chroot_run "the run in the chroot ended with $status"

# The counts of every stage of this release.
ok=0
for i in 0 1 2 3; do
  file=$stages/12-$release-${stage_names[$i]}.txt
  [ -f "$file" ] || printf 'stage\t%s: %s\nfail\tstage\tdid not finish\n' "$name" "${stage_titles[$i]}" >"$file"
  "$root/tests/summary.sh" --stage "$file" || ok=1
done
exit "$ok"
