#!/usr/bin/env bash
# Installs the Debian packages a set of make targets needs, or says how to.
#
#   tools/install-deps.sh SET...
#
# Sets:  run      building and running the program (make run, make install)
#        package  the Debian packages and the Windows zips (make package), with the build
#                 dependencies of the suite that dpkg-buildpackage runs (GoogleTest, man-db
#                 and strace)
#        test     every stage of make test (man-db renders the manual page in its test,
#                 strace traces the system calls of a normal run, clang builds the unit tests
#                 once more, and once with libc++ and GoogleTest from its sources, clang-query
#                 of clang-tools finds who writes the unit record's fields in its syntax tree;
#                 lintian, hardening-check of devscripts and autopkgtest check the Debian
#                 packages, the scripts go through shellcheck and the manual page through
#                 mandoc; bindfs gives a FUSE file system, which cannot rename without replacing)
#        windows  the Windows programs under Wine, 32- and 64-bit (make test-windows)
#        bench    the benchmarks of make bench (Google Benchmark, strace, valgrind, GNU time
#                 and perf), and for its Windows rows what the windows set installs (Wine's
#                 preloaders included)
#        fuzz     the fuzz targets (make fuzz, make test-fuzz): clang and libFuzzer
#        memcheck valgrind, for make test-memcheck
#        ci       what CI adds: memcheck and fuzzing
#        coverage the coverage report of make coverage (gcovr)
#        cross-ARCH the build and tests for the Debian architecture ARCH under qemu-user
#                 (make test-cross): its cross compiler, qemu-user-static, and GoogleTest's
#                 sources, built with that compiler (tools/cross-targets.txt lists them)
#
# When a package is missing and this runs as root with apt-get at hand, it installs it (with
# its recommendations). Otherwise it prints the one command to run and exits with 1.
# `--check` only reports: exit 1 and the command when something is missing, and no install.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

check_only=0
if [ "${1:-}" = --check ]; then
  check_only=1
  shift
fi

# The Windows programs under Wine, with Wine's preloaders, which Debian ships apart: without
# them Wine reserves the fixed addresses of a Windows process too late, and now and then a
# process fails to start.
windows=(g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine32:i386 wine64 wine32-preloader:i386
  wine64-preloader)

wanted=()
for set in "$@"; do
  case $set in
    run) wanted+=(cmake ninja-build g++) ;;
    package) wanted+=(cmake ninja-build g++ dpkg-dev debhelper zip libgtest-dev man-db strace) ;;
    test) wanted+=(cmake ninja-build g++ clang clang-tools libc++-dev libc++abi-dev googletest
                   libgtest-dev man-db groff-base strace dpkg-dev debhelper zip lintian devscripts
                   autopkgtest shellcheck mandoc bindfs) ;;
    windows) wanted+=("${windows[@]}") ;;
    bench) wanted+=(cmake ninja-build g++ python3 libbenchmark-dev strace valgrind time
                    linux-perf "${windows[@]}") ;;
    fuzz) wanted+=(cmake ninja-build clang libclang-rt-14-dev) ;;
    memcheck) wanted+=(cmake ninja-build g++ libgtest-dev valgrind) ;;
    ci) wanted+=(libbenchmark-dev clang libclang-rt-14-dev valgrind) ;;
    coverage) wanted+=(gcovr) ;;
    cross-*)
      read -r triplet extra < <(awk -v arch="${set#cross-}" '$1 == arch { print $2, $5 }' \
        "$(dirname "$0")/cross-targets.txt") || true
      if [ -z "${triplet:-}" ]; then
        echo "install-deps.sh: no cross target '${set#cross-}' in tools/cross-targets.txt" >&2
        exit 2
      fi
      wanted+=(cmake ninja-build g++ "g++-$triplet" qemu-user-static googletest)
      [ "$extra" = - ] || wanted+=("$extra") ;;
    *)
      echo "install-deps.sh: unknown set '$set'" \
        "(run, package, test, windows, bench, fuzz, memcheck, ci, coverage, cross-ARCH)" >&2
      exit 2
      ;;
  esac
done

# Without dpkg this is not a Debian machine: nothing can be checked or installed here.
command -v dpkg-query >/dev/null 2>&1 || exit 0

missing=()
for pkg in "${wanted[@]}"; do
  case " ${missing[*]:-} " in *" $pkg "*) continue ;; esac
  [ "$(dpkg-query -W -f '${Status}' "$pkg" 2>/dev/null)" = "install ok installed" ] ||
    missing+=("$pkg")
done
[ "${#missing[@]}" -eq 0 ] && exit 0

# An :i386 package needs that architecture added first.
need_i386=0
case " ${missing[*]} " in *:i386\ *)
  dpkg --print-foreign-architectures | grep -qx i386 || need_i386=1 ;;
esac
command_line="apt-get install ${missing[*]}"
[ "$need_i386" = 0 ] || command_line="dpkg --add-architecture i386 && apt-get update && $command_line"

if [ "$check_only" = 1 ] || [ "$(id -u)" != 0 ] || ! command -v apt-get >/dev/null 2>&1; then
  echo "Missing packages: ${missing[*]}. Install them with:" >&2
  echo "  $command_line" >&2
  exit 1
fi

echo "Installing ${missing[*]}"
[ "$need_i386" = 0 ] || dpkg --add-architecture i386
for tries in 1 2 3; do
  if apt-get update -qq && apt-get install -y -qq "${missing[@]}" >/dev/null; then
    exit 0
  fi
  [ "$tries" = 3 ] || sleep 5
done
echo "Could not install ${missing[*]}" >&2
exit 1
