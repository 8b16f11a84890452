#!/bin/sh
# Names a MinGW-w64 tool (g++, gcc, strip, ...) of a Windows build: of the toolchain file given,
# or of the one the build folder given was configured with. Only the toolchain files name the
# MinGW-w64 targets.
#
#   tools/mingw-tool.sh TOOLCHAIN_FILE|BUILD_FOLDER TOOL
set -eu
toolchain=$1
if [ -d "$toolchain" ]; then
  toolchain=$(sed -n 's/^CMAKE_TOOLCHAIN_FILE:[A-Z]*=//p' "$toolchain/CMakeCache.txt")
fi
triple=$(sed -n 's/^set(BOOKDECODE_MINGW_TRIPLE \(.*\))$/\1/p' "$toolchain")
[ -n "$triple" ] || { echo "mingw-tool.sh: $toolchain names no MinGW-w64 target" >&2; exit 1; }
echo "$triple-$2"
