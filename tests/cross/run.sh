#!/usr/bin/env bash
# Cross-builds the program and its tests for another Debian architecture and runs them under
# qemu-user, as one test stage (see tests/summary.sh).
#
#   tests/cross/run.sh ARCH BUILD RESULTS [CTEST-ARGS...]
#
# ARCH is one of tools/cross-targets.txt. BUILD is configured with cmake/toolchain-linux-cross.cmake
# and qemu-user as CMAKE_CROSSCOMPILING_EMULATOR, through which ctest runs every test program
# and the tests start the program. GoogleTest is built from Debian's sources (/usr/src/googletest)
# with the same cross compiler into BUILD/googletest. ctest's output goes to BUILD/ctest.log;
# CTEST-ARGS choose the tests (-L unit: the unit tests alone).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
arch=${1:?Debian architecture}
build=${2:?build folder}
results=${3:?results file}
shift 3

read -r triplet qemu libraries < <(awk -v arch="$arch" '$1 == arch { print $2, $3, $4 }' \
  "$root/tools/cross-targets.txt") || true
if [ -z "${triplet:-}" ]; then
  echo "test-cross: unknown architecture '$arch'; one of:" \
    "$(awk '$1 !~ /^#/ { printf " %s", $1 }' "$root/tools/cross-targets.txt")" >&2
  exit 2
fi
"$root/tools/install-deps.sh" "cross-$arch"

rm -f "$results"
title="$arch under qemu-user ($build)"
[ $# = 0 ] || title="$arch under qemu-user, ctest $* ($build)"
mkdir -p "$build" "$(dirname "$results")"
build=$(cd "$build" && pwd)
log=$build/build.log
: >"$log"
toolchain=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-linux-cross.cmake"
  -DBOOKDECODE_CROSS_TRIPLET="$triplet")
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)

# What a failed build leaves is a failed stage with its log, never a missing one.
build_failed() {
  printf 'stage\t%s\nfail\tbuild\t%s; see %s\n' "$title" "$1" "$log" >"$results"
  tail -n 30 "$log"
  "$root/tests/summary.sh" --stage "$results"
  exit 1
}

# GoogleTest for the target, once.
gtest=$build/googletest
if [ ! -f "$gtest/install/lib/cmake/GTest/GTestConfig.cmake" ]; then
  echo "Building GoogleTest for $arch from /usr/src/googletest"
  {
    cmake -S /usr/src/googletest -B "$gtest/build" "${generator[@]}" "${toolchain[@]}" \
      -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON \
      -DCMAKE_INSTALL_PREFIX="$gtest/install" &&
      cmake --build "$gtest/build" -j "${JOBS:-$(nproc)}" &&
      cmake --install "$gtest/build"
  } >>"$log" 2>&1 || build_failed "GoogleTest did not build"
fi

# The program and the tests, with warnings as errors like every build of the Makefile; the
# error texts are looked for last in a data folder of the build's own that nothing fills.
emulator="qemu-$qemu-static;-L;$libraries"
if ! grep -qx 'BOOKDECODE_WERROR:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
  cmake -S "$root" -B "$build" "${generator[@]}" "${toolchain[@]}" \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$emulator" -DGTest_DIR="$gtest/install/lib/cmake/GTest" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBOOKDECODE_WERROR=ON \
    -DBOOKDECODE_DATA_DIR="$build/share/bookdecode" -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
    >>"$log" 2>&1 || build_failed "the configure failed"
  # Which link the program got, and why.
  sed -n 's/^-- \(bookdecode is linked .*\)/\1/p' "$log"
fi
cmake --build "$build" -j "${JOBS:-$(nproc)}" >>"$log" 2>&1 || build_failed "the build failed"

"$root/tests/run-ctest.sh" "$title" "$build" "$results" "$build/ctest.log" "$@"
