#!/usr/bin/env bash
# Whole-process benchmarks: times bookdecode against the floor program, linked dynamically
# and statically (and `wc -l` on the 256 MiB input), on inputs (a)-(f), counts the user
# instructions of the normal run with callgrind, measures peak memory with /usr/bin/time -v,
# counts system calls with strace, gives the page faults and file sizes of start-up, and prints
# each ratio against its target. Where Wine and a Windows build are there, the Windows program
# is timed against a minimal kernel32 program.
#
#   bench/run.sh [BUILD_FOLDER]      default: build-bench (a Release build)
#
# Every time is taken by bench/exec_timer from a program's exec to its exit, in pairs of runs
# of the program and a floor that alternate which goes first, on a pinned processor at the
# highest priority allowed; each ratio comes from one such series of pairs. The other
# measurements start the program through bench/stdin_from, which puts the input on standard
# input and then becomes the program, so that no shell is traced or measured.
#
# Environment: INPUTS selects inputs (default "a b c d e f"); KEEP_INPUTS=1 keeps the 256 MiB
# inputs afterwards (they are deleted otherwise); PAIRS sets the pairs of runs for each ratio of
# the small inputs (500: a run of (a) is short, and the ratio of such short runs is noisy with
# fewer), PAIRS_LARGE those of the 256 MiB inputs (10) and PAIRS_WINDOWS those under Wine (100);
# BENCH_CPU the processor the timed runs take (default: the highest this process may use);
# BASELINE names a folder holding another bookdecode (an earlier version, say) that the program
# is timed and counted against as well; WIN32_BUILD and WIN64_BUILD name folders holding a
# 32-bit and a 64-bit bookdecode.exe (Release builds) to time under Wine.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build-bench}" && pwd)
inputs_dir=$root/bench/inputs
program=$build/bookdecode
pairs_small=${PAIRS:-500}
pairs_large=${PAIRS_LARGE:-10}
pairs_windows=${PAIRS_WINDOWS:-100}
selected=${INPUTS:-a b c d e f}
# The Windows builds to time, 32-bit first.
windows_builds="${WIN32_BUILD:+$(cd "$WIN32_BUILD" && pwd)} ${WIN64_BUILD:+$(cd "$WIN64_BUILD" && pwd)}"
windows_builds=${windows_builds# }
windows_builds=${windows_builds% }
baseline=${BASELINE:+$(cd "$BASELINE" && pwd)/bookdecode}

for tool in strace python3 valgrind; do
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
}
trap cleanup EXIT
floor=$work/floor
static_floor=$work/static-floor
stdin_from=$work/stdin_from
${CC:-cc} -O2 -Wall -Wextra -Werror -o "$floor" "$root/bench/floor.c"
# The true limit: the floor linked statically, so that it needs no dynamic loader either.
${CC:-cc} -O2 -Wall -Wextra -Werror -static -o "$static_floor" "$root/bench/floor.c"
${CC:-cc} -O2 -Wall -Wextra -Werror -static -o "$stdin_from" "$root/bench/stdin_from.c"
exec_timer=$work/exec_timer
${CC:-cc} -O2 -Wall -Wextra -Werror -o "$exec_timer" "$root/bench/exec_timer.c"
# The file floor: the static floor that also does the job's file work (the book opened, the
# decoded file deleted, created and written, the closing lines), linked as a static
# position-independent executable as the program is, so that it pays the same address-space
# randomisation.
file_floor=$work/file-floor
${CC:-cc} -O2 -Wall -Wextra -Werror -DFILE_WORK -fPIE -static-pie -o "$file_floor" \
  "$root/bench/floor.c"
# The safe file floor: the file floor with the system calls of the program's safeties, so that
# the program's time beyond it is that of its own work.
safe_floor=$work/safe-file-floor
${CC:-cc} -O2 -Wall -Wextra -Werror -DFILE_WORK -DSAFE_WORK -fPIE -static-pie -o "$safe_floor" \
  "$root/bench/floor.c"
# Every timed program file is written the same way, by a copy: how a file was written decides
# how large the pages are that the page cache holds it in, and so how many page faults its runs
# take (a program file as the linker wrote it took 35 where a copy of it took 30 to 33).
same_footing() {
  local file
  for file in "$@"; do
    cp "$file" "$file.copy"
    mv "$file.copy" "$file"
  done
}
cp "$build/bookdecode" "$work/bookdecode"
program=$work/bookdecode
if [ -n "$baseline" ]; then
  cp "$baseline" "$work/baseline"
  baseline=$work/baseline
fi
same_footing "$floor" "$static_floor" "$file_floor" "$safe_floor"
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

# Times command A against command B, both WORDS... lists ended by "--", on input NAME with
# bench/exec_timer: PAIRS pairs, alternately A first and B first, each run timed from its
# release to its exit on a pinned processor. Writes A's and B's medians (microseconds), the
# ratio of the medians and the median of the pairs' ratios, tab-separated, to RESULT.
time_pair() {
  local name=$1 result=$2 pairs=$3
  shift 3
  local timer_args=(-n "$pairs" -w "$(( pairs < 20 ? 2 : 20 ))")
  [ -n "${BENCH_CPU:-}" ] && timer_args+=(-c "$BENCH_CPU")
  if [ "$name" = d ]; then
    # Through a pipe: stdin_from fills it, and both programs pay for stdin_from alike.
    local words=() word
    for word in "$@"; do
      if [ "$word" = -- ]; then words+=(-- "$stdin_from" -c 16 "$inputs_dir/d.txt"); else words+=("$word"); fi
    done
    set -- "${words[@]}"
  else
    timer_args+=(-i "$inputs_dir/$name.txt")
  fi
  if ! "$exec_timer" "${timer_args[@]}" "$@" >"$work/timer.log" 2>&1; then
    cat "$work/timer.log" >&2
    exit 1
  fi
  awk '/^A / {a = $2} /^B / {b = $2} /^ratio/ {r = $4; sub(",", "", r); p = $9}
       END {print a "\t" b "\t" r "\t" p}' "$work/timer.log" >"$result"
}
ratio() { python3 -c "print(f'{$1 / $2:.3f}')"; }
# "met" or "MISSED": whether VALUE is at most LIMIT.
verdict() { python3 -c "print('met' if $1 <= $2 else 'MISSED')"; }

# The targets: the ratio to the floor and to the static floor of each input, to the file floor
# of the normal run, the peak resident set size of every run, and the system calls and user
# instructions of the normal run.
ratio_target() {
  case $1 in a | c) echo 1.0 ;; b) echo 1.1 ;; *) echo "" ;; esac
}
static_ratio_target() {
  case $1 in c) echo 0.5 ;; *) echo 1.1 ;; esac
}
windows_target=1.1
file_floor_target=1.05
rss_target_kib=768
calls_target=47
instructions_target=260000

# Whether input NAME is one where start-up is the whole run: the file floor is timed there.
startup_input() { [ "$1" = a ] || [ "$1" = d ]; }

# Checks that the program (and, where it runs, the file floor) decoded input NAME as the floor
# does.
check_output() {
  bash -c "$(feed "$1" "$floor") >$(printf %q "$work/floor.out")"
  local decoders=("$program")
  if startup_input "$1"; then decoders=("$file_floor" "$safe_floor" "$program"); fi
  for decoder in "${decoders[@]}"; do
    rm -f "Book of the Law Decoded.txt"
    bash -c "$(feed "$1" "$decoder") >/dev/null"
    if ! cmp -s "Book of the Law Decoded.txt" "$work/floor.out"; then
      echo "run.sh: $(basename "$decoder") and the floor decode ($1) differently" >&2
      exit 1
    fi
  done
}

# Times the command A against B on input NAME (time_pair) and prints the ratio of their medians,
# the median of the pairs' ratios, and the ratio against TARGET when one is given.
ratio_line() {
  local name=$1 label_a=$2 label_b=$3 target=$4 pairs=$5
  shift 5
  time_pair "$name" "$work/pair" "$pairs" "$@"
  local a b r p
  IFS=$'\t' read -r a b r p <"$work/pair"
  echo "  $label_a / $label_b: $r ($a us / $b us, medians of $pairs pairs; median of the pairs'" \
    "ratios $p)${target:+ target at most $target: $(verdict "$r" "$target")}"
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
  # A run of (a) or (d) takes half a millisecond, one of the 256 MiB inputs about 80.
  pairs=$pairs_small
  case $name in b | e | f) pairs=$pairs_large ;; esac
  ratio_line "$name" bookdecode floor "$(ratio_target "$name")" "$pairs" \
    -- "$program" -- "$floor"
  ratio_line "$name" bookdecode "static floor" "$(static_ratio_target "$name")" "$pairs" \
    -- "$program" -- "$static_floor"
  # Where start-up is the whole time, the program is also set against the file floor.
  if startup_input "$name"; then
    ratio_line "$name" bookdecode "file floor" "$file_floor_target" "$pairs" \
      -- "$program" -- "$file_floor"
    echo "  (file floor / static floor: the file work alone; safe file floor / file floor: the"
    echo "  system calls of the safeties; bookdecode / safe file floor: the program's own work)"
    ratio_line "$name" "file floor" "static floor" "" "$pairs" -- "$file_floor" -- "$static_floor"
    ratio_line "$name" "safe file floor" "file floor" "" "$pairs" -- "$safe_floor" -- "$file_floor"
    ratio_line "$name" bookdecode "safe file floor" "" "$pairs" -- "$program" -- "$safe_floor"
  fi
  if [ "$name" = b ]; then
    ratio_line b bookdecode "wc -l" "" "$pairs" -- "$program" -- /usr/bin/wc -l
  fi
  if [ -n "$baseline" ]; then
    ratio_line "$name" bookdecode baseline "" "$pairs" -- "$program" -- "$baseline"
  fi
  check_output "$name"
  rss=$(peak_kib "$name" "$program")
  echo "  peak RSS: bookdecode $rss KiB, floor" \
    "$(peak_kib "$name" "$floor") KiB, /bin/true $(peak_kib "$name" /bin/true) KiB;" \
    "target at most $rss_target_kib KiB: $(verdict "$rss" "$rss_target_kib")"
  count_calls "$name"
done

# The user instructions of a normal run, from its start to its exit, with an old decoded file
# present: the figure that does not move with the machine's load.
echo "== user instructions of input (a) (callgrind, start to exit)"
instructions_of() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" <"$inputs_dir/a.txt" \
    2>&1 >/dev/null | awk '/Collected :/ {print $NF}'
}
: >"Book of the Law Decoded.txt"
program_instructions=$(instructions_of "$program")
file_floor_instructions=$(instructions_of "$file_floor")
echo "  bookdecode $program_instructions, file floor $file_floor_instructions" \
  "($(ratio "$program_instructions" "$file_floor_instructions") of it)," \
  "safe file floor $(instructions_of "$safe_floor"), static floor $(instructions_of "$static_floor");" \
  "target at most $instructions_target: $(verdict "$program_instructions" "$instructions_target")"
if [ -n "$baseline" ]; then echo "  baseline $(instructions_of "$baseline")"; fi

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

# The Windows program of the build folder BUILD (32- or 64-bit) under Wine against a minimal
# kernel32 program doing the same job, built with the same MinGW-w64 target, on input (a).
time_windows() {
  local windows_build=$1
  local windows_exe=$windows_build/bookdecode.exe windows_cc entry
  # A relative toolchain file of the build folder is named from the source folder.
  if [ ! -f "$windows_exe" ] || ! windows_cc=$(cd "$root" && tools/mingw-tool.sh "$windows_build" gcc) ||
    ! command -v wine >/dev/null || ! command -v "$windows_cc" >/dev/null; then
    echo "== Windows: $windows_build not timed (needs bookdecode.exe there, wine and its MinGW-w64 C compiler)"
    return
  fi
  echo "== Windows: $windows_exe under Wine against a minimal kernel32 program, input (a)"
  # The 32-bit entry symbol carries a leading underscore and its argument bytes.
  case $windows_cc in i686-*) entry=_entry@0 ;; *) entry=entry ;; esac
  local win_floor=$work/floor_win32.exe win_file_floor=$work/file_floor_win32.exe
  "$windows_cc" -O2 -Wall -Wextra -Werror -nostdlib -e "$entry" -o "$win_floor" \
    "$root/bench/floor_win32.c" -lkernel32
  "$windows_cc" -O2 -Wall -Wextra -Werror -DFILE_WORK -nostdlib -e "$entry" \
    -o "$win_file_floor" "$root/bench/floor_win32.c" -lkernel32
  cp "$windows_exe" "$work/bookdecode.exe"
  same_footing "$win_floor" "$win_file_floor"
  [ -f "$windows_build/quelb.eer" ] && cp "$windows_build/quelb.eer" "$work/"
  # Each build's own prefix, unless the caller names one.
  local prefix=${WINEPREFIX:-$windows_build/wineprefix}
  export WINEPREFIX=$prefix WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot --init >/dev/null 2>&1
    wineserver --wait
  fi
  # One Wine server for all the runs, as a desktop session has, so that no run pays its start.
  # (One already running for the prefix is kept: wineserver then refuses to start another.)
  wineserver --persistent=300 2>/dev/null || true
  local wine
  wine=$(command -v wine)
  rm -f "Book of the Law Decoded.txt"
  bash -c "$(feed a "$wine" "$work/bookdecode.exe") >/dev/null"
  bash -c "$(feed a "$wine" "$win_floor") >$(printf %q "$work/floor_win32.out")"
  if ! cmp -s "Book of the Law Decoded.txt" "$work/floor_win32.out"; then
    echo "run.sh: bookdecode.exe and the kernel32 floor decode (a) differently" >&2
    exit 1
  fi
  # Every run starts through the same Wine, so the ratio is that of the programs.
  ratio_line a bookdecode.exe "kernel32 floor" "$windows_target" "$pairs_windows" \
    -- "$wine" "$work/bookdecode.exe" -- "$wine" "$win_floor"
  ratio_line a bookdecode.exe "kernel32 file floor" "$file_floor_target" "$pairs_windows" \
    -- "$wine" "$work/bookdecode.exe" -- "$wine" "$win_file_floor"
  wineserver -k 2>/dev/null || true
  if [ -z "$caller_wineprefix" ]; then unset WINEPREFIX; fi
}
caller_wineprefix=${WINEPREFIX:-}
if [ -z "$windows_builds" ]; then
  echo "== Windows: not timed (needs WIN32_BUILD or WIN64_BUILD with bookdecode.exe, wine and its MinGW-w64 C compiler)"
fi
for windows_build in $windows_builds; do
  time_windows "$windows_build"
done

# A failing run (the input ends after 399 values): the report's writes.
echo "== a report: input (a) cut after 399 values"
head -c $((399 * 3)) "$inputs_dir/a.txt" >"$work/short.txt"
status=0
strace -qq -o "$work/trace.short" -e trace=write "$stdin_from" "$work/short.txt" "$program" \
  >/dev/null || status=$?
echo "  exit code $status; writes: $(grep -o '^write([0-9]*' "$work/trace.short" | sort |
  uniq -c | awk '{printf "%s fd %s; ", $1, substr($2, 7)}')"
