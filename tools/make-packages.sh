#!/usr/bin/env bash
# Makes the packages of `make package` in PACKAGE_FOLDER, the same bytes from the same sources
# wherever and whenever they are built:
#   the source package bookdecode_VERSION.dsc and .tar.xz, and bookdecode_VERSION_amd64.deb and
#     bookdecode-dbgsym_VERSION_amd64.deb, made by dpkg-buildpackage from a copy of the tracked
#     sources (in PACKAGE_FOLDER/deb/, which also keeps the .changes, the .buildinfo and the
#     build log), which runs the suite unless DEB_BUILD_OPTIONS holds nocheck; a rebuild from
#     that source package gives the same .deb files;
#   bookdecode-VERSION-win32.zip and -win64.zip from the Windows build folders given (an empty
#     name: that zip is not made): the stripped .exe, quelb.eer, README.txt for Windows users
#     with CR LF (doc/windows-readme.txt and LICENSE), and the sample input and stand-in book of
#     demo/.
#
#   tools/make-packages.sh PACKAGE_FOLDER [WIN32_BUILD [WIN64_BUILD]]
#
# Every time stamp is SOURCE_DATE_EPOCH: the date of the newest entry of debian/changelog, as
# dpkg-buildpackage takes it, unless it is set already. JOBS sets dpkg-buildpackage's parallel
# jobs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "${1:?package folder}"
out=$(cd "$1" && pwd)
win32=${2:-}
win64=${3:-}
umask 022
export LC_ALL=C TZ=UTC

# shellcheck source=tools/source-tree.sh
. "$root/tools/source-tree.sh"
# One already set (as the tools of reproducible builds set it) is kept.
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(source_date_epoch "$root")}
export SOURCE_DATE_EPOCH

version=$(sed -n 's/^project(bookdecode VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
packaged=$(dpkg-parsechangelog -l "$root/debian/changelog" -SVersion)
if [ "$packaged" != "$version" ]; then
  echo "debian/changelog is at version $packaged, CMakeLists.txt at $version: add a changelog entry" >&2
  exit 1
fi

# The Debian packages, from the files of the work tree that git tracks or would track (outside
# git: every file but the build folders).
rm -rf "$out/deb"
src=$out/deb/bookdecode-$version
mkdir -p "$src"
copy_source_tree "$root" "$src"
if ! (cd "$src" && DEB_BUILD_OPTIONS="parallel=${JOBS:-$(nproc)} ${DEB_BUILD_OPTIONS:-}" \
      dpkg-buildpackage -us -uc) >"$out/deb/build.log" 2>&1; then
  tail -n 40 "$out/deb/build.log"
  echo "dpkg-buildpackage failed; see $out/deb/build.log" >&2
  exit 1
fi
rm -rf "$src"
mv "$out"/deb/*.deb "$out"/deb/*.dsc "$out"/deb/*.tar.xz "$out"/

# A Windows zip: one folder named after the zip, its entries sorted, every time stamp fixed and
# no owner recorded.
make_zip() {  # make_zip BUILD_FOLDER BITS
  local build=$1 bits=$2 name stage
  name=bookdecode-$version-win$bits
  stage=$out/zip-$bits
  rm -rf "$stage" && mkdir -p "$stage/$name"
  "$("$root/tools/mingw-tool.sh" "$build" strip)" -o "$stage/$name/bookdecode.exe" "$build/bookdecode.exe"
  cp "$build/quelb.eer" "$stage/$name/quelb.eer"
  cp "$build/README.txt" "$stage/$name/README.txt"  # made with CR LF at configure
  cp "$root/demo/letters.txt" "$root/demo/Book of the Law.txt" "$stage/$name/"
  chmod 755 "$stage/$name" "$stage/$name/bookdecode.exe"
  chmod 644 "$stage/$name/quelb.eer" "$stage/$name/README.txt" "$stage/$name/letters.txt" \
    "$stage/$name/Book of the Law.txt"
  find "$stage" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
  rm -f "$out/$name.zip"
  (cd "$stage" && find "$name" -type f | sort | zip -q -X -D "$out/$name.zip" -@)
  rm -rf "$stage"
}
[ -z "$win32" ] || make_zip "$win32" 32
[ -z "$win64" ] || make_zip "$win64" 64
for made in "$out"/*.dsc "$out"/*.tar.xz "$out"/*.deb "$out"/*.zip; do
  [ ! -f "$made" ] || echo "made $made"
done
