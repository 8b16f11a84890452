#!/usr/bin/env bash
# Whole-process benchmarks: times bookdecode against the floor program, linked dynamically
# and statically (and `wc -l` on the 256 MiB input), with hyperfine on inputs (a)-(f),
# measures peak memory with /usr/bin/time -v, counts system calls with strace, gives the page
# faults and file sizes of start-up, and prints each ratio against its target. Where Wine and
# a Windows build are there, the Windows program is timed against a minimal kernel32 program.
#
#   bench/run.sh [BUILD_FOLDER]      default: build-bench (a Release build)
#
# Every command starts through bench/stdin_from, which puts the input on standard input and
# then becomes the program, so that no shell is timed, traced or measured.
#
# Environment: INPUTS selects inputs (default "a b c d e f"); KEEP_INPUTS=1 keeps the 256 MiB
# inputs afterwards (they are deleted otherwise); RUNS sets hyperfine's runs for the small
# inputs (1000: a run of (a) is short, and the ratio of two such short runs is noisy with
# fewer); WIN32_BUILD names a folder holding a 32-bit bookdecode.exe (a Release build) to time
# under Wine.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build-bench}" && pwd)
inputs_dir=$root/bench/inputs
program=$build/bookdecode
runs=${RUNS:-1000}
selected=${INPUTS:-a b c d e f}
windows_build=${WIN32_BUILD:+$(cd "$WIN32_BUILD" && pwd)}

for tool in hyperfine strace python3; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "run.sh: /usr/bin/time is missing" >&2; exit 1; }
[ -x "$program" ] || { echo "run.sh: no $program; build it first" >&2; exit 1; }
# shellcheck disable=SC2086
# (a) is always made: start-up, the Windows timing and the report use it.
python3 "$root/bench/make_inputs.py" a $selected

# The program runs in a folder of its own, where the book file exists.
work=$(mktemp -d)
cleanup() {
  rm -rf "$work"
  if [ "${KEEP_INPUTS:-0}" != 1 ]; then rm -f "$inputs_dir"/[bef].txt; fi
  if [ -n "${wine_started:-}" ]; then wineserver -k 2>/dev/null || true; fi
}
trap cleanup EXIT
floor=$work/floor
static_floor=$work/static-floor
stdin_from=$work/stdin_from
${CC:-cc} -O2 -Wall -Wextra -Werror -o "$floor" "$root/bench/floor.c"
# The true limit: the floor linked statically, so that it needs no dynamic loader either.
${CC:-cc} -O2 -Wall -Wextra -Werror -static -o "$static_floor" "$root/bench/floor.c"
${CC:-cc} -O2 -Wall -Wextra -Werror -static -o "$stdin_from" "$root/bench/stdin_from.c"
# The file floor: the static floor that also does the job's file work (the book opened, the
# decoded file deleted, created and written, the closing lines), linked as a static
# position-independent executable as the program is, so that it pays the same address-space
# randomisation.
file_floor=$work/file-floor
${CC:-cc} -O2 -Wall -Wextra -Werror -DFILE_WORK -fPIE -static-pie -o "$file_floor" \
  "$root/bench/floor.c"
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

# The targets: the median ratio to the floor and to the static floor of each input, the peak
# resident set size of every run, and the system calls of the normal run.
ratio_target() {
  case $1 in a | c) echo 1.0 ;; b) echo 1.1 ;; *) echo "" ;; esac
}
static_ratio_target() {
  case $1 in c) echo 0.5 ;; *) echo 1.1 ;; esac
}
windows_target=1.1
file_floor_target=1.1
rss_target_kib=768
calls_target=45

# Whether input NAME is one where start-up is the whole run: the file floor is timed there.
startup_input() { [ "$1" = a ] || [ "$1" = d ]; }

# Checks that the program (and, where it runs, the file floor) decoded input NAME as the floor
# does.
check_output() {
  bash -c "$(feed "$1" "$floor") >$(printf %q "$work/floor.out")"
  local decoders=("$program")
  if startup_input "$1"; then decoders=("$file_floor" "$program"); fi
  for decoder in "${decoders[@]}"; do
    rm -f "Book of the Law Decoded.txt"
    bash -c "$(feed "$1" "$decoder") >/dev/null"
    if ! cmp -s "Book of the Law Decoded.txt" "$work/floor.out"; then
      echo "run.sh: $(basename "$decoder") and the floor decode ($1) differently" >&2
      exit 1
    fi
  done
}

# Prints the median ratio of command A to command B in the pooled figures of NAME, with the
# ratio of their processor times, and against TARGET when one is given.
ratio_line() {
  local name=$1 a=$2 b=$3 target=${4:-} r
  r=$(ratio "$(stat_of "$name" "$a" 2)" "$(stat_of "$name" "$b" 2)")
  echo "  median ratio $a / $b: $r" \
    "(processor time: $(ratio "$(stat_of "$name" "$a" 4)" "$(stat_of "$name" "$b" 4)"))" \
    "${target:+target at most $target: $(verdict "$r" "$target")}"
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
    e) title="(e) 400 quoted values of 640 KiB each";;
    f) title="(f) 400 unquoted values of 640 KiB each";;
    *) echo "run.sh: unknown input $name" >&2; exit 1;;
  esac
  echo "== $title"
  commands=(-n bookdecode "$(feed "$name" "$program")" -n floor "$(feed "$name" "$floor")"
    -n "static floor" "$(feed "$name" "$static_floor")")
  floor_first=(-n "static floor" "$(feed "$name" "$static_floor")"
    -n floor "$(feed "$name" "$floor")" -n bookdecode "$(feed "$name" "$program")")
  # Where start-up is the whole time, the program is also set against the file floor.
  if startup_input "$name"; then
    commands+=(-n "file floor" "$(feed "$name" "$file_floor")")
    floor_first=(-n "file floor" "$(feed "$name" "$file_floor")" "${floor_first[@]}")
  fi
  rounds=${ROUNDS:-5}
  hyperfine_args=(-N --warmup 20 --runs "$(( (runs + rounds - 1) / rounds ))" --style basic)
  case $name in
    b | e | f)
      if [ "$name" = b ]; then
        commands+=(-n "wc -l" "$(feed b /usr/bin/wc -l)")
        floor_first+=(-n "wc -l" "$(feed b /usr/bin/wc -l)")
      fi
      rounds=4
      hyperfine_args=(-N --warmup 2 --runs 10 --style basic)
      ;;
  esac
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
  ratio_line "$name" bookdecode floor "$(ratio_target "$name")"
  ratio_line "$name" bookdecode "static floor" "$(static_ratio_target "$name")"
  if startup_input "$name"; then
    ratio_line "$name" bookdecode "file floor" "$file_floor_target"
    echo "  (file floor / static floor: the file work alone)"
    ratio_line "$name" "file floor" "static floor"
  fi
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

# Start-up: the page faults of a normal run and the size of each program file. perf counts
# the faults of the program alone once it has started (the launcher's few are the same for
# every program); without perf, GNU time's count includes those of its own child before the
# exec.
echo "== start-up: page faults of input (a) and file sizes"
faults_of() {
  if perf stat -e page-faults true >/dev/null 2>&1; then
    bash -c "$(printf '%q ' perf stat -x, -r 200 -e page-faults -o "$work/faults") $(feed a "$@") >/dev/null"
    awk -F, '$3 == "page-faults" {print $1}' "$work/faults"
  else
    bash -c "$(printf '%q ' /usr/bin/time -v -o "$work/faults") $(feed a "$@") >/dev/null"
    awk -F': ' '/Minor \(reclaiming a frame\) page faults/ {print $2}' "$work/faults"
  fi
}
for pair in "bookdecode:$program" "static floor:$static_floor" "floor:$floor"; do
  label=${pair%%:*} file=${pair#*:}
  echo "  $label: $(faults_of "$file") page faults, file $(stat -c %s "$file") bytes" \
    "($(size "$file" | awk 'NR == 2 {printf "text %s, data %s, bss %s", $1, $2, $3}'))"
done

# The Windows program under Wine against a minimal kernel32 program doing the same job, on
# input (a): both start through the same Wine, so the ratio is that of the programs.
windows_exe=${windows_build:+$windows_build/bookdecode.exe}
windows_cc=
if [ -n "$windows_exe" ] && [ -f "$windows_exe" ]; then
  windows_cc=$("$root/tools/mingw-tool.sh" "$windows_build" gcc)
fi
if [ -n "$windows_cc" ] && command -v wine >/dev/null && command -v "$windows_cc" >/dev/null; then
  echo "== Windows: $windows_exe under Wine against a minimal kernel32 program, input (a)"
  win_floor=$work/floor_win32.exe
  "$windows_cc" -O2 -Wall -Wextra -Werror -nostdlib -e _entry@0 -o "$win_floor" \
    "$root/bench/floor_win32.c" -lkernel32
  win_file_floor=$work/file_floor_win32.exe
  "$windows_cc" -O2 -Wall -Wextra -Werror -DFILE_WORK -nostdlib -e _entry@0 \
    -o "$win_file_floor" "$root/bench/floor_win32.c" -lkernel32
  cp "$windows_exe" "$work/bookdecode.exe"
  [ -f "$(dirname "$windows_exe")/quelb.eer" ] && cp "$(dirname "$windows_exe")/quelb.eer" "$work/"
  export WINEPREFIX=${WINEPREFIX:-$windows_build/wineprefix} WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot --init >/dev/null 2>&1
    wineserver --wait
  fi
  # One Wine server for all the runs, as a desktop session has, so that no run pays its start.
  # (One already running for the prefix is kept: wineserver then refuses to start another.)
  wineserver --persistent=300 2>/dev/null || true
  wine_started=1
  wine=$(command -v wine)
  rm -f "Book of the Law Decoded.txt"
  bash -c "$(feed a "$wine" "$work/bookdecode.exe") >/dev/null"
  bash -c "$(feed a "$wine" "$win_floor") >$(printf %q "$work/floor_win32.out")"
  if ! cmp -s "Book of the Law Decoded.txt" "$work/floor_win32.out"; then
    echo "run.sh: bookdecode.exe and the kernel32 floor decode (a) differently" >&2
    exit 1
  fi
  jsons=()
  for ((round = 0; round < 4; round++)); do
    json=$work/windows.$round.json
    jsons+=("$json")
    order=(-n bookdecode.exe "$(feed a "$wine" "$work/bookdecode.exe")"
      -n "kernel32 floor" "$(feed a "$wine" "$win_floor")"
      -n "kernel32 file floor" "$(feed a "$wine" "$win_file_floor")")
    if [ $((round % 2)) = 1 ]; then
      order=(-n "kernel32 file floor" "$(feed a "$wine" "$win_file_floor")"
        -n "kernel32 floor" "$(feed a "$wine" "$win_floor")"
        -n bookdecode.exe "$(feed a "$wine" "$work/bookdecode.exe")")
    fi
    if ! hyperfine -N --warmup 5 --runs 25 --style basic --export-json "$json" "${order[@]}" \
      >"$work/windows.log" 2>&1; then
      cat "$work/windows.log" >&2
      exit 1
    fi
  done
  pooled "${jsons[@]}" >"$work/windows.stats"
  awk -F'\t' '{printf "  %.2f ms median, %.2f ms mean: %s\n", $2 * 1000, $3 * 1000, $1}' \
    "$work/windows.stats"
  ratio_line windows bookdecode.exe "kernel32 floor" "$windows_target"
  ratio_line windows bookdecode.exe "kernel32 file floor" "$file_floor_target"
else
  echo "== Windows: not timed (needs WIN32_BUILD with bookdecode.exe, wine and its MinGW-w64 C compiler)"
fi

# A failing run (the input ends after 399 values): the report's writes.
echo "== a report: input (a) cut after 399 values"
head -c $((399 * 3)) "$inputs_dir/a.txt" >"$work/short.txt"
status=0
strace -qq -o "$work/trace.short" -e trace=write "$stdin_from" "$work/short.txt" "$program" \
  >/dev/null || status=$?
echo "  exit code $status; writes: $(grep -o '^write([0-9]*' "$work/trace.short" | sort |
  uniq -c | awk '{printf "%s fd %s; ", $1, substr($2, 7)}')"
