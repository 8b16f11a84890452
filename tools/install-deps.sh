#!/usr/bin/env bash
# Installs the Debian packages a set of make targets needs, or says how to.
#
#   tools/install-deps.sh [--check | --list] SET...
#
# Sets:  run      building and running the program (make run, make install)
#        suite    the native and sanitized suites (make test-native, make test-sanitized):
#                 GoogleTest, man-db and groff to render the manual page in its test, strace
#                 to trace the system calls of a normal run, bindfs for a FUSE file system,
#                 which cannot rename without replacing, clang-query of clang-tools to find who
#                 writes the unit record's fields in its syntax tree
#        package  the Debian packages and the Windows zips (make package), with the build
#                 dependencies of the suite that dpkg-buildpackage runs (GoogleTest, man-db
#                 and strace)
#        package-checks the checks of the packages stage (make test-package): lintian,
#                 hardening-check of devscripts and autopkgtest check the Debian packages, and
#                 mandoc the manual page, shellcheck every script
#        test     every stage of make test: suite, package and package-checks, and clang,
#                 which builds the unit tests once more, and once with libc++ and GoogleTest
#                 from its sources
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
#        release  the chroots of other Debian releases (make test-release): debootstrap
#
# When a package is missing and this runs as root with apt-get at hand, it installs it (with
# its recommendations). Otherwise it prints the one command to run and exits with 1.
# `--check` only reports: exit 1 and the command when something is missing, and no install.
# `--list` prints the packages of the sets on one line, installed or not, and installs nothing.
#
# Another apt or dpkg at work holds the package lock: the install waits for it, up to
# BOOKDECODE_LOCK_WAIT seconds (600 unless set), and fails only then.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

check_only=0
list_only=0
case ${1:-} in
  --check) check_only=1; shift ;;
  --list) list_only=1; shift ;;
esac
lock_wait=${BOOKDECODE_LOCK_WAIT:-600}

# The Windows programs under Wine, with Wine's preloaders, which Debian ships apart: without
# them Wine reserves the fixed addresses of a Windows process too late, and now and then a
# process fails to start.
windows=(g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine32:i386 wine64 wine32-preloader:i386
  wine64-preloader)

wanted=()
for set in "$@"; do
  case $set in
    run) wanted+=(cmake ninja-build g++) ;;
    suite) wanted+=(cmake ninja-build g++ libgtest-dev man-db groff-base strace bindfs
                    clang-tools) ;;
    package) wanted+=(cmake ninja-build g++ dpkg-dev debhelper zip libgtest-dev man-db strace) ;;
    package-checks) wanted+=(lintian devscripts autopkgtest shellcheck mandoc) ;;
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
    release) wanted+=(debootstrap debian-archive-keyring) ;;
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
        "(run, suite, package, package-checks, test, windows, bench, fuzz, memcheck, ci, coverage,"\
      "cross-ARCH, release)" >&2
      exit 2
      ;;
  esac
done

if [ "$list_only" = 1 ]; then
  printf '%s\n' "${wanted[*]}"
  exit 0
fi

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
# apt-get install waits for the dpkg lock itself, for the time that is left. apt-get update
# does not wait for the lock of the package lists: while another holds it, the update is tried
# again every few seconds until the time is up. Other failures (the network) get three tries.
deadline=$((SECONDS + lock_wait))
log=$(mktemp)
trap 'rm -f "$log"' EXIT
failures=0
while :; do
  if apt-get update -qq 2>"$log" &&
    apt-get -o DPkg::Lock::Timeout=$((deadline > SECONDS ? deadline - SECONDS : 0)) \
      install -y -qq "${missing[@]}" >/dev/null 2>"$log"; then
    exit 0
  fi
  if grep -qE 'Could not get lock|Unable to acquire the dpkg frontend lock' "$log"; then
    if [ "$SECONDS" -ge "$deadline" ]; then
      cat "$log" >&2
      echo "Could not install ${missing[*]}: another apt or dpkg held the package lock for" \
        "$lock_wait seconds (BOOKDECODE_LOCK_WAIT)" >&2
      exit 1
    fi
    [ "${waiting:-}" ] || echo "Another apt or dpkg holds the package lock: waiting up to" \
      "$lock_wait seconds" >&2
    waiting=1
    sleep $((deadline - SECONDS < 3 ? deadline - SECONDS : 3))
    continue
  fi
  cat "$log" >&2
  failures=$((failures + 1))
  [ "$failures" = 3 ] && break
  sleep 5
done
echo "Could not install ${missing[*]}" >&2
exit 1
