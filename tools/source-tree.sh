# shellcheck shell=bash
# Shell functions for the scripts that build the packages from a copy of the sources, so that
# the package builds and their reproducibility check copy and date the tree the same way.
# Sourced by tools/make-packages.sh and tests/package/reproducible.sh.

# Copies the files of the work tree ROOT that git tracks or would track into DEST (outside
# git: every file but the build folders).
copy_source_tree() {  # copy_source_tree ROOT DEST
  local root=$1 dest=$2
  if git -C "$root" rev-parse --git-dir >/dev/null 2>&1; then
    (cd "$root" && git ls-files -z --cached --others --exclude-standard |
      tar --null --ignore-failed-read -T - -cf - 2>/dev/null) | tar -xf - -C "$dest"
  else
    (cd "$root" && tar --exclude='./build*' --exclude=./obj-\* -cf - .) | tar -xf - -C "$dest"
  fi
}

# The time every package file is dated with: that of the newest entry of debian/changelog, as
# dpkg-buildpackage takes it, so that a rebuild from the source package dates its files alike.
source_date_epoch() {  # source_date_epoch ROOT
  dpkg-parsechangelog -l "$1/debian/changelog" -STimestamp
}
