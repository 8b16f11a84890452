#!/usr/bin/env bash
# Runs a command on a loaded machine: one busy loop per processor for as long as it runs, so
# that every test process waits its turn as it would beside other work. The command's exit
# status is this script's.
#
#   tests/under-load.sh COMMAND [ARGS...]      HOGS: the number of busy loops (default nproc)
set -uo pipefail
hogs=${HOGS:-$(nproc)}
pids=()
stop() {
  [ "${#pids[@]}" = 0 ] || kill "${pids[@]}" 2>/dev/null
  wait "${pids[@]}" 2>/dev/null
  pids=()
}
trap stop EXIT
trap 'exit 130' INT TERM
for _ in $(seq "$hogs"); do
  # A loop of the shell's own: nothing to install, and it never sleeps.
  bash -c 'while :; do :; done' &
  pids+=("$!")
done
echo "under load: $hogs busy loops beside: $*"
"$@"
