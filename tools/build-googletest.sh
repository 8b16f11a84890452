#!/usr/bin/env bash
# Builds GoogleTest from Debian's sources (/usr/src/googletest, package googletest) once, into
# FOLDER/install, with the compilers and flags that CMAKE-OPTIONS give: for a build whose C++
# library differs from the one Debian's libgtest-dev was built with (libc++).
#
#   tools/build-googletest.sh FOLDER [CMAKE-OPTION...]
set -euo pipefail
folder=${1:?folder}
shift
[ ! -f "$folder/install/lib/cmake/GTest/GTestConfig.cmake" ] || exit 0
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S /usr/src/googletest -B "$folder/build" "${generator[@]}" --log-level=WARNING "$@" \
  -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON \
  -DCMAKE_INSTALL_PREFIX="$(realpath -m "$folder/install")"
cmake --build "$folder/build" -j "${JOBS:-$(nproc)}" >/dev/null
cmake --install "$folder/build" >/dev/null
