#!/usr/bin/env bash
# Whole-process benchmarks: times bookdecode against the floor program (and `wc -l` on the
# 256 MiB input) with hyperfine on inputs (a)-(d), measures peak memory with /usr/bin/time -v
# and counts system calls with strace, and prints each ratio.
#
#   bench/run.sh [BUILD_FOLDER]      default: build-bench (a Release build)
#
# Every command starts through bench/stdin_from, which puts the input on standard input and
# then becomes the program, so that no shell is timed, traced or measured.
#
# Environment: INPUTS selects inputs (default "a b c d"); KEEP_INPUTS=1 keeps the 256 MiB input
# afterwards (it is deleted otherwise); RUNS sets hyperfine's runs for the small inputs (1000:
# a run of (a) is short, and the ratio of two such short runs is noisy with fewer).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build-bench}" && pwd)
inputs_dir=$root/bench/inputs
program=$build/bookdecode
runs=${RUNS:-1000}
selected=${INPUTS:-a b c d}

for tool in hyperfine strace python3; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "run.sh: /usr/bin/time is missing" >&2; exit 1; }
[ -x "$program" ] || { echo "run.sh: no $program; build it first" >&2; exit 1; }
# shellcheck disable=SC2086
python3 "$root/bench/make_inputs.py" $selected

# The program runs in a folder of its own, where the book file exists.
work=$(mktemp -d)
cleanup() {
  rm -rf "$work"
  if [ "${KEEP_INPUTS:-0}" != 1 ]; then rm -f "$inputs_dir/b.txt"; fi
}
trap cleanup EXIT
floor=$work/floor
stdin_from=$work/stdin_from
${CC:-cc} -O2 -Wall -Wextra -Werror -o "$floor" "$root/bench/floor.c"
${CC:-cc} -O2 -Wall -Wextra -Werror -static -o "$stdin_from" "$root/bench/stdin_from.c"
: >"$work/Book of the Law.txt"
[ -f "$build/quelb.eer" ] && cp "$build/quelb.eer" "$work/"
cd "$work"

# The command line that runs the command WORDS... on input NAME; (d) comes through a pipe,
# 16 bytes a write.
feed() {
  local name=$1
  shift
  if [ "$name" = d ]; then
    set -- -c 16 "$inputs_dir/$name.txt" "$@"
  else
    set -- "$inputs_dir/$name.txt" "$@"
  fi
  printf '%q ' "$stdin_from" "$@"
}

# Pools the runs of hyperfine JSON exports by command: one line per command with its name,
# median and mean wall time, and mean processor time (user and system), tab-separated. On a
# shared machine the median is steadier than the mean, which a few runs delayed by other work
# pull up; processor time is less moved by other work than wall time.
pooled() {
  python3 - "$@" <<'EOF'
import json, statistics, sys
pool = {}
for export in sys.argv[1:]:
    for result in json.load(open(export))["results"]:
        runs = pool.setdefault(result["command"], {"wall": [], "cpu": []})
        runs["wall"] += result["times"]
        runs["cpu"] += [result["user"] + result["system"]] * len(result["times"])
for command, runs in pool.items():
    print(command, statistics.median(runs["wall"]), statistics.mean(runs["wall"]),
          statistics.mean(runs["cpu"]), sep="\t")
EOF
}
# Field FIELD (2 median, 3 mean, 4 processor time) of COMMAND in the pooled figures of NAME.
stat_of() { awk -F'\t' -v c="$2" -v f="$3" '$1 == c {print $f}' "$work/$1.stats"; }
ratio() { python3 -c "print(f'{$1 / $2:.3f}')"; }
# "met" or "MISSED": whether VALUE is at most LIMIT.
verdict() { python3 -c "print('met' if $1 <= $2 else 'MISSED')"; }

# The targets: the median ratio to the floor of each input, the peak resident set size of
# every run, and the system calls of the normal run.
ratio_target() {
  case $1 in a | c) echo 1.0 ;; b) echo 1.1 ;; *) echo "" ;; esac
}
rss_target_kib=768
calls_target=45

# Checks that the program decoded input NAME as the floor does.
check_output() {
  rm -f "Book of the Law Decoded.txt"
  bash -c "$(feed "$1" "$floor") >$(printf %q "$work/floor.out")"
  bash -c "$(feed "$1" "$program") >/dev/null"
  if ! cmp -s "Book of the Law Decoded.txt" "$work/floor.out"; then
    echo "run.sh: bookdecode and the floor decode ($1) differently" >&2
    exit 1
  fi
}

# Peak resident set size in KiB of the command WORDS... on input NAME, as GNU time reports
# it. The figure includes the pages of GNU time that its child holds until the exec (about
# 1 MiB: see the line for /bin/true), so it is an upper bound.
peak_kib() {
  local name=$1
  shift
  bash -c "$(printf '%q ' /usr/bin/time -v -o "$work/time.$name") $(feed "$name" "$@") >/dev/null"
  awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.$name"
}

# Prints the system calls of one run of the program on input NAME: reads of standard
# input, writes by handle, and strace -c's total.
count_calls() {
  local name=$1 log=$work/trace.$1 summary=$work/summary.$1
  bash -c "$(feed "$name" strace -qq -o "$log" -e trace=read,write "$program") >/dev/null"
  bash -c "$(feed "$name" strace -qq -c -o "$summary" "$program") >/dev/null"
  local size reads writes total
  size=$(stat -c %s "$inputs_dir/$name.txt")
  reads=$(grep -c '^read(0,' "$log" || true)
  writes=$(grep -o '^write([0-9]*' "$log" | sort | uniq -c | awk '{printf "%s fd %s; ", $1, substr($2, 7)}')
  total=$(awk '$NF == "total" {print $4}' "$summary")
  echo "  system calls: $reads reads of standard input for $size bytes" \
    "($(( (size + 8191) / 8192 )) buffers of 8192), writes: ${writes}all calls: $total" \
    "$([ "$name" = a ] && echo "(target at most $calls_target: $(verdict "$total" "$calls_target"))")"
}

for name in $selected; do
  case $name in
    a) title="(a) 400 one-letter records";;
    b) title="(b) 400 values each with a 640 KiB tail";;
    c) title="(c) 400 values each after 25,000 empty records";;
    d) title="(d) as (a), through a pipe in 16-byte writes";;
    *) echo "run.sh: unknown input $name" >&2; exit 1;;
  esac
  echo "== $title"
  commands=(-n bookdecode "$(feed "$name" "$program")" -n floor "$(feed "$name" "$floor")")
  floor_first=(-n floor "$(feed "$name" "$floor")" -n bookdecode "$(feed "$name" "$program")")
  rounds=${ROUNDS:-5}
  hyperfine_args=(-N --warmup 20 --runs "$(( (runs + rounds - 1) / rounds ))" --style basic)
  if [ "$name" = b ]; then
    commands+=(-n "wc -l" "$(feed b /usr/bin/wc -l)")
    rounds=1
    hyperfine_args=(-N --warmup 2 --runs 15 --style basic)
  fi
  # The runs are split into rounds that take the two programs in turn first, so that a change
  # of the machine's load during the measurement weighs on both alike; the figures pool the
  # runs of all rounds.
  jsons=()
  for ((round = 0; round < rounds; round++)); do
    json=$work/$name.$round.json
    jsons+=("$json")
    order=("${commands[@]}")
    if [ $((round % 2)) = 1 ]; then order=("${floor_first[@]}"); fi
    if ! hyperfine "${hyperfine_args[@]}" --export-json "$json" "${order[@]}" \
      >"$work/$name.log" 2>&1; then
      cat "$work/$name.log" >&2
      exit 1
    fi
  done
  pooled "${jsons[@]}" >"$work/$name.stats"
  awk -F'\t' '{printf "  %.2f ms median, %.2f ms mean: %s\n", $2 * 1000, $3 * 1000, $1}' \
    "$work/$name.stats"
  r=$(ratio "$(stat_of "$name" bookdecode 2)" "$(stat_of "$name" floor 2)")
  target=$(ratio_target "$name")
  echo "  median ratio bookdecode / floor: $r" \
    "(processor time: $(ratio "$(stat_of "$name" bookdecode 4)" "$(stat_of "$name" floor 4)"))" \
    "${target:+target at most $target: $(verdict "$r" "$target")}"
  if [ "$name" = b ]; then
    echo "  median ratio bookdecode / wc -l: $(ratio "$(stat_of b bookdecode 2)" "$(stat_of b "wc -l" 2)")"
  fi
  check_output "$name"
  rss=$(peak_kib "$name" "$program")
  echo "  peak RSS: bookdecode $rss KiB, floor" \
    "$(peak_kib "$name" "$floor") KiB, /bin/true $(peak_kib "$name" /bin/true) KiB;" \
    "target at most $rss_target_kib KiB: $(verdict "$rss" "$rss_target_kib")"
  count_calls "$name"
done

# A failing run (the input ends after 399 values): the report's writes.
echo "== a report: input (a) cut after 399 values"
head -c $((399 * 3)) "$inputs_dir/a.txt" >"$work/short.txt"
status=0
strace -qq -o "$work/trace.short" -e trace=write "$stdin_from" "$work/short.txt" "$program" \
  >/dev/null || status=$?
echo "  exit code $status; writes: $(grep -o '^write([0-9]*' "$work/trace.short" | sort |
  uniq -c | awk '{printf "%s fd %s; ", $1, substr($2, 7)}')"
