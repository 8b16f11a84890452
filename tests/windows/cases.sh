#!/bin/sh
# Windows-only end-to-end cases for bookdecode.exe under Wine: the book file held by another
# process, the book file read-only, the decoded file replaced, the pause with redirected input,
# and the traceback's public name taken from the export directory.
#
# Usage: tests/windows/cases.sh PROGRAM.exe QUELB.EER   (the 32- or the 64-bit program)
# Expects WINEPREFIX and WINEDEBUG set (tests/windows/run.sh does that). The runs that end in a
# report have no error-text file, so the report is the fixed "Cannot open error file" message,
# whose "error # " number is the status's text index plus one and pins the status exactly:
# 16543 gives 160, 16520 gives 137, 16534 gives 151, the end of input (18525) gives 94.
set -u

program=$(cd "$(dirname "${1:?program}")" && pwd)/$(basename "$1")
error_file=${2:?error-text file}
book="Book of the Law.txt"
decoded="Book of the Law Decoded.txt"
limit=60  # seconds a run may take; a pause that waited would run into it
wine=${BOOKDECODE_WINE:-wine}  # the loader for this program (run.sh picks the 64-bit one)

work=$(mktemp -d "${TMPDIR:-/tmp}/bookdecode-windows-XXXXXX")
trap 'rm -rf "$work"' EXIT
passed=0
failed=0

pass() { passed=$((passed + 1)); echo "ok   $1"; }
fail() { failed=$((failed + 1)); echo "FAIL $1: $2"; }

# The bytes the program writes after its end-of-program pause text, and a report without an
# error-text file for a given error number, in full.
pause_text() { printf '\nProgram completed\nPress Enter to Continue.'; }
report_without_texts() {
  printf 'Cannot open error file "QUELB.EER", error # %s\r\n_qz_main.\r\n' "$1"
  pause_text
}

# 400 values, one letter per CR LF line, and the decoded file they make.
values() { awk 'BEGIN { for (k = 0; k < 400; k++) printf "%c\r\n", 65 + k % 26 }'; }
decoded_lines() {
  awk 'BEGIN { for (r = 0; r < 20; r++) {
                 for (c = 0; c < 20; c++) printf "%c", 65 + (r * 20 + c) % 26
                 printf "\r\n" } }'
}

# A fresh folder holding the book file.
new_folder() {
  folder=$(mktemp -d "$work/case-XXXXXX")
  printf 'In the beginning was the word.\r\n' >"$folder/$book"
  echo "$folder"
}

# run FOLDER INPUT OUT [PROGRAM]: runs the program in FOLDER with standard input from the file
# INPUT and standard output to OUT; prints the exit code.
run() {
  (cd "$1" && timeout "$limit" "$wine" "${4:-$program}" <"$2" >"$3" 2>/dev/null 3>&-)
  echo $?
}

# same_bytes CASE WHAT ACTUAL-FILE EXPECTED-FILE
same_bytes() {
  if cmp -s "$3" "$4"; then return 0; fi
  fail "$1" "$2 differs: got $(od -c "$3" | head -n 4 | tr -s ' ')"
  return 1
}

# The decoded file exists with other contents: it is replaced by exactly the 20 records, the
# run ends with exit code 0, and the pause does not wait, since its console read fails on a
# redirected file (a wait would run into the time limit).
case_replace() {
  name=decoded_file_replaced
  f=$(new_folder)
  awk 'BEGIN { for (i = 0; i < 1000; i++) printf "x" }' >"$f/$decoded"
  cp "$f/$book" "$work/book.orig"
  values >"$work/in"
  decoded_lines >"$work/want.decoded"
  pause_text >"$work/want.out"
  code=$(run "$f" "$work/in" "$work/out")
  [ "$code" = 0 ] || { fail "$name" "exit code $code, not 0"; return; }
  same_bytes "$name" "standard output" "$work/out" "$work/want.out" || return
  same_bytes "$name" "decoded file" "$f/$decoded" "$work/want.decoded" || return
  same_bytes "$name" "book file" "$f/$book" "$work/book.orig" || return
  pass "$name"
}

# A first instance holds the book file open without sharing, waiting at its first READ on a
# pipe; a second instance under the same Wine prefix fails to connect it with 16543.
case_sharing() {
  name=book_file_held_by_another_process
  f=$(new_folder)
  mkfifo "$work/fifo"
  exec 3<>"$work/fifo"  # keeps the pipe open, so the first instance waits for input
  # Only this script may hold the pipe's writing end, or the end of input never comes.
  (exec 3>&-
   cd "$f" && timeout "$limit" "$wine" "$program" <"$work/fifo" >"$work/first.out" 2>/dev/null
   echo $? >"$work/first.code") &
  holder=$!
  # The decoded file appears at statement 16, after the book file was connected.
  waited=0
  while [ ! -e "$f/$decoded" ] && [ "$waited" -lt $((limit * 5)) ]; do
    sleep 0.2
    waited=$((waited + 1))
  done
  if [ ! -e "$f/$decoded" ]; then
    exec 3>&-
    wait "$holder"
    fail "$name" "the first instance never connected its files"
    return
  fi
  : >"$work/empty"
  code=$(run "$f" "$work/empty" "$work/second.out")
  exec 3>&-  # end of input: the first instance now ends at its first READ
  wait "$holder"
  report_without_texts 160 >"$work/want.second"
  report_without_texts 94 >"$work/want.first"
  [ "$code" = 4 ] || { fail "$name" "second instance: exit code $code, not 4"; return; }
  same_bytes "$name" "second instance's output" "$work/second.out" "$work/want.second" || return
  [ "$(cat "$work/first.code")" = 4 ] || { fail "$name" "first instance did not end with 4"; return; }
  same_bytes "$name" "first instance's output" "$work/first.out" "$work/want.first" || return
  pass "$name"
}

# The book file carries the read-only attribute: connecting it for reading and writing fails
# with 16520. Wine keeps the attribute as the file's Unix write permission, which does not stop
# root, so as root the run is made as the unprivileged user nobody, in a prefix of its own.
case_read_only() {
  name=book_file_read_only
  f=$(new_folder)
  (cd "$f" && wine cmd /c attrib +r "$book" >/dev/null 2>&1)
  if [ -w "$f/$book" ] && [ "$(id -u)" != 0 ]; then
    fail "$name" "attrib +r left the book file writable"
    return
  fi
  [ "$(stat -c %A "$f/$book")" = -r--r--r-- ] || { fail "$name" "no read-only attribute"; return; }
  cp "$f/$book" "$work/book.orig"
  : >"$work/empty"
  if [ "$(id -u)" = 0 ]; then
    if ! command -v setpriv >/dev/null 2>&1; then
      echo "skip $name: running as root and setpriv is missing"
      return
    fi
    # nobody may not reach the build folder (a checkout under a private folder), so the
    # program and the prefix go into the work folder, which everyone may enter.
    prefix="$work/prefix-nobody"
    cp "$program" "$work/nobody.exe"
    mkdir -p "$prefix" && chown nobody "$prefix" "$f" "$f/$book" &&
      chmod 755 "$work" && chmod 644 "$work/nobody.exe"
    # The new prefix is prepared first, so that the timed run is the program's alone.
    (cd "$work" && HOME="$prefix" WINEPREFIX="$prefix" timeout 300 \
       setpriv --reuid=65534 --regid=65534 --clear-groups wineboot --init >/dev/null 2>&1)
    code=$(cd "$f" && HOME="$prefix" WINEPREFIX="$prefix" timeout "$limit" \
             setpriv --reuid=65534 --regid=65534 --clear-groups \
             "$wine" "$work/nobody.exe" <"$work/empty" >"$work/ro.out" 2>/dev/null
           echo $?)
  else
    code=$(run "$f" "$work/empty" "$work/ro.out")
  fi
  report_without_texts 137 >"$work/want.ro"
  [ "$code" = 4 ] || { fail "$name" "exit code $code, not 4"; return; }
  same_bytes "$name" "standard output" "$work/ro.out" "$work/want.ro" || return
  same_bytes "$name" "book file" "$f/$book" "$work/book.orig" || return
  [ ! -e "$f/$decoded" ] || { fail "$name" "the decoded file was made"; return; }
  pass "$name"
}

# The traceback names "_qz_main" from the program's export directory: with the directory, the
# report of a missing book file (16534) ends with the name, and with the error texts the name
# follows the fragment of a routine found exactly (record 259), not that of a nearest name; in
# a copy of the program whose header no longer points at the directory, the names cannot be
# read and no name is shown.
case_traceback() {
  name=traceback_names_qz_main_from_exports
  f=$(new_folder)
  rm "$f/$book"
  : >"$work/empty"
  report_without_texts 151 >"$work/want.tb"
  code=$(run "$f" "$work/empty" "$work/tb.out")
  [ "$code" = 4 ] || { fail "$name" "exit code $code, not 4"; return; }
  same_bytes "$name" "standard output" "$work/tb.out" "$work/want.tb" || return

  cp "$error_file" "$f/quelb.eer"
  exact=$(dd if="$error_file" bs=152 skip=259 count=1 2>/dev/null | tr '\000' '\n' | head -n 1)
  { printf '\r\n%s_qz_main.\r\n' "$exact"; pause_text; } >"$work/want.tail"
  code=$(run "$f" "$work/empty" "$work/texts.out")
  [ "$code" = 4 ] || { fail "$name" "with texts: exit code $code, not 4"; return; }
  tail -c "$(wc -c <"$work/want.tail")" "$work/texts.out" >"$work/texts.tail"
  same_bytes "$name" "end of the report with texts" "$work/texts.tail" "$work/want.tail" || return
  rm "$f/quelb.eer"

  # Clear the export entry of the data directories: 96 bytes into the optional header of a
  # 32-bit image (PE32), 112 into that of a 64-bit one (PE32+), whose image base is 8 bytes
  # and whose four stack and heap sizes are 8 bytes each.
  stripped="$work/noexports.exe"
  cp "$program" "$stripped"
  pe=$(od -An -tu4 -j60 -N4 "$stripped" | tr -d ' ')
  magic=$(od -An -tx2 -j$((pe + 24)) -N2 "$stripped" | tr -d ' ')
  case $magic in
    010b) exports=96 ;;
    020b) exports=112 ;;
    *) fail "$name" "not a PE image (magic $magic)"; return ;;
  esac
  printf '\000\000\000\000\000\000\000\000' |
    dd of="$stripped" bs=1 seek=$((pe + 24 + exports)) conv=notrunc 2>/dev/null
  { printf 'Cannot open error file "QUELB.EER", error # 151.\r\n'; pause_text; } >"$work/want.nx"
  code=$(run "$f" "$work/empty" "$work/nx.out" "$stripped")
  [ "$code" = 4 ] || { fail "$name" "without exports: exit code $code, not 4"; return; }
  same_bytes "$name" "output without exports" "$work/nx.out" "$work/want.nx" || return
  pass "$name"
}

case_replace
case_sharing
case_read_only
case_traceback

echo "Windows-only cases: $passed passed, $failed failed"
[ "$failed" = 0 ]
