#!/usr/bin/env bash
# What every build of the Makefile does: configures a build folder when it needs it, then
# builds targets in it.
#
#   tools/cmake-build.sh FOLDER TARGETS [CONFIGURE_OPTION...]
#
# FOLDER is configured when it has no build files yet, or was configured without warnings as
# errors, which every build made here treats them as; a new folder gets Ninja when it is
# installed. A folder configured with another toolchain file than the one given (or with one
# that is gone) is configured afresh. TARGETS is a blank-separated list, empty for everything. JOBS sets the build's
# jobs; with Ninja only what the compiler says is shown.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
folder=${1:?build folder}
read -ra targets <<<"${2:-}"
shift 2

configured() {
  { [ -f "$folder/build.ninja" ] || [ -f "$folder/Makefile" ]; } &&
    grep -qx 'BOOKDECODE_WERROR:BOOL=ON' "$folder/CMakeCache.txt"
}

toolchain=
for option in "$@"; do
  case $option in -DCMAKE_TOOLCHAIN_FILE=*) toolchain=$(realpath -m "${option#*=}") ;; esac
done
if [ -f "$folder/CMakeCache.txt" ]; then
  cached=$(sed -n 's/^CMAKE_TOOLCHAIN_FILE:[A-Z]*=//p' "$folder/CMakeCache.txt")
  if [ "$cached" != "$toolchain" ] || { [ -n "$cached" ] && [ ! -f "$cached" ]; }; then
    rm -rf "$folder/CMakeCache.txt" "$folder/CMakeFiles"
  fi
fi

if ! configured; then
  generator=()
  if [ ! -f "$folder/CMakeCache.txt" ] && command -v ninja >/dev/null; then generator=(-G Ninja); fi
  cmake -S "$root" -B "$folder" "${generator[@]}" --log-level=WARNING \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBOOKDECODE_WERROR=ON "$@"
fi
build=(cmake --build "$folder" -j "${JOBS:-$(nproc)}")
if [ "${#targets[@]}" -gt 0 ]; then build+=(--target "${targets[@]}"); fi
if [ -f "$folder/build.ninja" ]; then build+=(-- --quiet); fi
"${build[@]}" | { grep -v '^ninja: no work to do\.$' || true; }
