#!/usr/bin/env bash
# The packages of `make package`, checked and run: shellcheck on every script and mandoc on the
# manual page; lintian --pedantic on the Debian packages, the source package with them;
# hardening-check and the shared libraries of the packaged program; the .deb unpacked with
# dpkg-deb -x and, as root, installed with dpkg -i and tested with autopkgtest; each Windows zip
# unpacked and its program run under Wine. Each decodes a sample of 400 letters on CR LF lines
# (demo/letters.txt, or one made here when it is missing) and, run where the book is missing,
# reports with the texts of its own quelb.eer, found along PATH or where the package puts it.
# Last, the packages are made once more elsewhere and compared (reproducible.sh). Adds one line
# per case to a stage's results file.
#
#   tests/package/run.sh TITLE PACKAGE_FOLDER RESULTS [WIN32_MISSING [WIN64_MISSING]]
#
# WIN32_MISSING and WIN64_MISSING say why a Windows program cannot run here (its zip is then
# skipped); empty when it can. WINEPREFIX names the Wine prefix to use.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
title=${1:?title}
packages=$(cd "${2:?package folder}" && pwd)
results=${3:?results file}
missing_32=${4:-}
missing_64=${5:-}

mkdir -p "$(dirname "$results")"
printf 'stage\t%s\n' "$title" >"$results"
pass() { printf 'pass\t%s\n' "$1" >>"$results"; }
fail() {  # the detail on one line
  local detail
  detail=$(printf '%s' "$2" | tr '\r\n\t' '   ')
  printf 'fail\t%s\t%s\n' "$1" "$detail" >>"$results"
  echo "FAIL $1: $detail"
}
skip() { printf 'skip\t%s\t%s\n' "$1" "$2" >>"$results"; }

work=$(mktemp -d "${TMPDIR:-/tmp}/bookdecode-package-XXXXXX")
trap 'rm -rf "$work"' EXIT
book="Book of the Law.txt"
decoded="Book of the Law Decoded.txt"
limit=60  # seconds a run may take

# The sample input and the decoded file it makes: one letter per line, 20 to a record.
if [ -f "$root/demo/letters.txt" ]; then
  cp "$root/demo/letters.txt" "$work/letters.txt"
else
  awk 'BEGIN { for (k = 0; k < 400; k++) printf "%c\r\n", 65 + (k * 7) % 26 }' >"$work/letters.txt"
fi
if ! awk 'BEGIN { RS = "\n" }
          { if ($0 !~ /^[A-Za-z0-9]\r$/) { print "line " NR " is not one letter and CR LF"; exit 1 }
            record = record substr($0, 1, 1)
            if (length(record) == 20) { printf "%s\r\n", record; record = "" } }
          END { if (NR != 400) { print NR " lines, not 400"; exit 1 } }' \
    "$work/letters.txt" >"$work/want.decoded"; then
  fail sample_input "$(head -n 1 "$work/want.decoded")"
  exit 1
fi
printf '\nProgram completed\nPress Enter to Continue.' >"$work/want.out"

# A fresh folder holding the book file.
new_folder() {
  local folder
  folder=$(mktemp -d "$work/run-XXXXXX")
  printf 'In the beginning was the word.\r\n' >"$folder/$book"
  echo "$folder"
}

# check_runs CASE COMMAND...: runs COMMAND in a folder with the book on the sample input (exit
# 0, the pause text, the whole decoded file), then in one without the book (exit 4 and the
# report of error 151 with its text and the traceback line). Neither folder holds quelb.eer.
check_runs() {
  local name=$1 f code
  shift
  f=$(new_folder)
  code=$(cd "$f" && timeout "$limit" "$@" <"$work/letters.txt" >"$work/out" 2>"$work/err"; echo $?)
  if [ "$code" != 0 ]; then fail "$name" "exit code $code, not 0: $(head -c 300 "$work/out")"; return; fi
  cmp -s "$work/out" "$work/want.out" || { fail "$name" "standard output: $(od -c "$work/out" | head -n 3)"; return; }
  cmp -s "$f/$decoded" "$work/want.decoded" || { fail "$name" "the decoded file differs"; return; }
  rm "$f/$book"
  code=$(cd "$f" && timeout "$limit" "$@" </dev/null >"$work/out" 2>"$work/err"; echo $?)
  if [ "$code" != 4 ]; then fail "$name" "without the book: exit code $code, not 4"; return; fi
  # The texts were found: the report starts with the error's text and ends with the traceback.
  head -c 11 "$work/out" | grep -qx 'Error 151: ' ||
    { fail "$name" "without the book: $(head -n 2 "$work/out")"; return; }
  tr -d '\r' <"$work/out" | grep -qx 'In routine _qz_main.' ||
    { fail "$name" "without the book: no traceback line in $(cat "$work/out")"; return; }
  [ ! -s "$work/err" ] || { fail "$name" "standard error: $(cat "$work/err")"; return; }
  pass "$name"
}

# same_list CASE ACTUAL EXPECTED: the sorted file lists are equal.
same_list() {
  if [ "$2" = "$3" ]; then return 0; fi
  fail "$1" "holds [${2//$'\n'/ }], not [${3//$'\n'/ }]"
  return 1
}

# found PATTERN: the first file in the package folder whose name matches, or nothing.
found() {
  find "$packages" -maxdepth 1 -type f -name "$1" | sort | head -n 1
}

# Every shell script of the sources: shellcheck has nothing to say, not even a note.
if ! command -v shellcheck >/dev/null 2>&1; then
  skip shellcheck "shellcheck is not installed (package shellcheck)"
else
  scripts=()
  while IFS= read -r -d '' file; do
    case $file in
      *.sh) scripts+=("$file") ;;
      *) if head -n 1 "$root/$file" | grep -qE '^#!.*[/ ](ba)?sh$'; then scripts+=("$file"); fi ;;
    esac
  done < <(cd "$root" && find . \( -path ./.git -o -path './build*' -o -path './obj-*' \) -prune \
             -o -type f -print0)
  if (cd "$root" && shellcheck -x "${scripts[@]}") >"$work/shellcheck.log" 2>&1; then
    pass shellcheck
  else
    fail shellcheck "$(grep -E '^In |SC[0-9]+' "$work/shellcheck.log" | head -n 6)"
  fi
fi

# The manual page: mandoc's lint finds nothing, not even a matter of style.
if ! command -v mandoc >/dev/null 2>&1; then
  skip manual_page_lint "mandoc is not installed (package mandoc)"
elif mandoc -Tlint -W style "$root/doc/bookdecode.1" >"$work/mandoc.log" 2>&1; then
  pass manual_page_lint
else
  fail manual_page_lint "$(head -n 5 "$work/mandoc.log")"
fi

# The Debian packages and the source package: lintian finds nothing, pedantic tags included.
# LINTIAN_FAIL_ON=error,warning (as for another Debian release, whose lintian may ask for a
# newer policy than this one's) lets the other tags through, and lists them as a skip.
fail_on=${LINTIAN_FAIL_ON:-error,warning,info,pedantic}
mapfile -t debian_packages < <(find "$packages" -maxdepth 1 -type f \
  \( -name 'bookdecode*.deb' -o -name 'bookdecode*.dsc' \) | sort)
if ! command -v lintian >/dev/null 2>&1; then
  skip lintian "lintian is not installed (package lintian)"
elif [ "${#debian_packages[@]}" -lt 3 ]; then
  fail lintian "not the two bookdecode*.deb and the .dsc in $packages"
elif lintian --pedantic --display-info --fail-on "$fail_on" \
    "${debian_packages[@]}" >"$work/lintian.log" 2>&1; then
  pass lintian
  tags=$(grep -E '^[EWIP]: ' "$work/lintian.log" | sort -u | head -n 5 | paste -sd ';')
  [ -z "$tags" ] || skip lintian_other_tags "not failed on (LINTIAN_FAIL_ON=$fail_on): $tags"
else
  fail lintian "$(grep -E '^[EWIP]:' "$work/lintian.log" | head -n 5) $(tail -n 2 "$work/lintian.log")"
fi

# The program's package, unpacked.
deb=$(found 'bookdecode_*.deb')
if [ -z "$deb" ]; then
  fail deb "no bookdecode_*.deb in $packages"
else
  installed=$work/deb-root
  if dpkg-deb -x "$deb" "$installed"; then
    want="usr/bin/bookdecode
usr/share/bookdecode/quelb.eer
usr/share/doc/bookdecode/README.md.gz
usr/share/doc/bookdecode/changelog.gz
usr/share/doc/bookdecode/copyright
usr/share/man/man1/bookdecode.1.gz"
    have=$(cd "$installed" && find . -type f | sed 's|^\./||' | sort)
    if same_list deb_contents "$have" "$(echo "$want" | sort)"; then
      version=$(sed -n 's/^project(bookdecode VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
      if [ "$(dpkg-deb -f "$deb" Package)" != bookdecode ]; then
        fail deb_contents "package name $(dpkg-deb -f "$deb" Package)"
      elif [ "$(dpkg-deb -f "$deb" Version)" != "$version" ]; then
        fail deb_contents "version $(dpkg-deb -f "$deb" Version), not the project's $version"
      elif ! gzip -dc "$installed/usr/share/doc/bookdecode/README.md.gz" | cmp -s - "$root/README.md"; then
        fail deb_contents "README.md differs from the repository's"
      elif ! gzip -dc "$installed/usr/share/man/man1/bookdecode.1.gz" | cmp -s - "$root/doc/bookdecode.1"; then
        fail deb_contents "the manual page differs from doc/bookdecode.1"
      elif readelf -S "$installed/usr/bin/bookdecode" | grep -qE '\.symtab|\.debug_'; then
        fail deb_contents "usr/bin/bookdecode is not stripped"
      else
        pass deb_contents
      fi
    fi
    # The symbols of the program are in its -dbgsym package, under its build id.
    dbgsym=$(found 'bookdecode-dbgsym_*.deb')
    build_id=$(readelf -n "$installed/usr/bin/bookdecode" 2>/dev/null | sed -n 's/.*Build ID: *//p')
    if [ -z "$dbgsym" ]; then
      fail deb_dbgsym "no bookdecode-dbgsym_*.deb in $packages"
    elif [ -z "$build_id" ]; then
      fail deb_dbgsym "usr/bin/bookdecode carries no build id"
    elif dpkg-deb -c "$dbgsym" >"$work/dbgsym.list" &&
      grep -q "usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug\$" "$work/dbgsym.list"; then
      pass deb_dbgsym
    else
      fail deb_dbgsym "no usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug in $(basename "$dbgsym")"
    fi
    # Hardened as Debian's programs are: hardening-check finds every protection it knows. Its
    # control-flow check reads the CET marking, which the linker gives a program only when
    # every object linked into it has it, the C library's start files included.
    program=$installed/usr/bin/bookdecode
    if ! command -v hardening-check >/dev/null 2>&1; then
      skip deb_hardening "hardening-check is not installed (package devscripts)"
    else
      hardening-check "$program" >"$work/hardening.log" 2>&1
      # Each processor's own control-flow protection: x86's marking, checked below, and
      # arm64's branch protection, which a newer hardening-check looks for on every processor.
      elsewhere='Control flow integrity'
      [ "$(dpkg --print-architecture)" = arm64 ] || elsewhere="$elsewhere|Branch Protection"
      if grep -vE "$elsewhere" "$work/hardening.log" | grep -q ': no'; then
        fail deb_hardening "$(grep -vE "$elsewhere" "$work/hardening.log" | grep ': no' | tr -s ' ')"
      else
        pass deb_hardening
      fi
      unmarked=
      for start in Scrt1.o crti.o crtn.o; do
        readelf -n "$(gcc -print-file-name="$start")" 2>/dev/null | grep -q 'x86 feature: IBT, SHSTK' ||
          unmarked="$unmarked $start"
      done
      if grep -q 'Control flow integrity: yes' "$work/hardening.log"; then
        pass deb_control_flow_marking
      elif [ -n "$unmarked" ]; then
        skip deb_control_flow_marking "the C library's start files here carry no CET marking (${unmarked# }), so no program linked with them can"
      else
        fail deb_control_flow_marking "$(grep 'Control flow' "$work/hardening.log" | tr -s ' ')"
      fi
    fi
    # Linked dynamically, as Debian's programs are, and depending on what it links with: the
    # shared libraries it names are those of the packages in Depends, from ${shlibs:Depends}.
    needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
    depends=$(dpkg-deb -f "$deb" Depends)
    # The package of each library the loader finds for it, by the path the loader gave or, on a
    # system whose /lib is a link to /usr/lib, by the path through the link's target.
    owners=
    while read -r library path; do
      owner=$(dpkg -S "$path" 2>/dev/null | sed -n '1s/:.*//p')
      [ -n "$owner" ] ||
        owner=$(dpkg -S "$(readlink -f "${path%/*}")/${path##*/}" 2>/dev/null | sed -n '1s/:.*//p')
      owners="$owners $owner"
      [ -n "${owners##* }" ] || owners="$owners ($library:unowned)"
    done < <(ldd "$program" 2>/dev/null | sed -n 's/^[[:space:]]*\([^ ]*\) => \(\/[^ ]*\).*/\1 \2/p')
    if ! readelf -lW "$program" | grep -q 'Requesting program interpreter'; then
      fail deb_shared_libraries "usr/bin/bookdecode is linked statically"
    elif [ -z "$needed" ]; then
      fail deb_shared_libraries "usr/bin/bookdecode names no shared library"
    else
      missing=
      for owner in $owners; do
        case ", $depends," in *", $owner "*|*", $owner,"*) ;; *) missing="$missing $owner" ;; esac
      done
      if [ -n "$missing" ]; then
        fail deb_shared_libraries "needs $needed but Depends ($depends) lacks$missing"
      else
        pass deb_shared_libraries
      fi
    fi
    # Run by name through PATH, the way an installed program is, with the folder of its error
    # texts on PATH as well (only the installed package has them in /usr/share). PATH is kept
    # short: one of 256 characters or more is not searched.
    check_runs deb_runs_from_path \
      env PATH="$installed/usr/bin:$installed/usr/share/bookdecode:/usr/bin:/bin" bookdecode
  else
    fail deb "dpkg-deb -x $deb failed"
  fi
fi

# The program's package, installed with dpkg -i: from an empty folder, with only the system's
# folders on PATH, a missing book is reported with the real text of error 151 from
# /usr/share/bookdecode/quelb.eer; a quelb.eer in the current folder still comes first. A
# bookdecode that was not installed before is removed again.
if [ -z "$deb" ]; then
  :
elif [ "$(id -u)" != 0 ] || ! command -v dpkg >/dev/null 2>&1; then
  skip deb_installed "dpkg -i needs root"
  skip autopkgtest "autopkgtest -- null installs the package: it needs root"
else
  was_installed=$(dpkg-query -W -f '${Status}' bookdecode 2>/dev/null | grep -c 'install ok installed')
  if ! dpkg -i "$deb" >"$work/dpkg.log" 2>&1; then
    fail deb_installed "dpkg -i failed: $(tail -n 3 "$work/dpkg.log")"
  else
    empty=$(mktemp -d "$work/empty-XXXXXX")
    code=$(cd "$empty" && env -i PATH=/usr/bin:/bin timeout "$limit" bookdecode </dev/null >"$work/out" 2>"$work/err"; echo $?)
    if [ "$code" != 4 ]; then
      fail deb_installed "exit code $code, not 4: $(head -c 200 "$work/out")"
    elif ! head -n 1 "$work/out" | grep -q '^Error 151: File not found'; then
      fail deb_installed "no text of error 151 from /usr/share/bookdecode: $(head -n 2 "$work/out")"
    elif [ -n "$(ls -A "$empty")" ]; then
      fail deb_installed "files left in the empty folder: $(ls -A "$empty")"
    else
      pass deb_installed
    fi
    # The installed texts with the text of error 151 (record 150) changed, in the current folder.
    cp /usr/share/bookdecode/quelb.eer "$empty/quelb.eer"
    printf 'Error 151: Planted text\0' | dd of="$empty/quelb.eer" bs=1 seek=$((150 * 152)) conv=notrunc status=none
    code=$(cd "$empty" && env -i PATH=/usr/bin:/bin timeout "$limit" bookdecode </dev/null >"$work/out" 2>"$work/err"; echo $?)
    if [ "$code" = 4 ] && head -n 1 "$work/out" | grep -q '^Error 151: Planted text'; then
      pass deb_installed_current_folder_first
    else
      fail deb_installed_current_folder_first "exit code $code: $(head -n 2 "$work/out")"
    fi
    # The as-installed tests of debian/tests, run by autopkgtest on this machine.
    if ! command -v autopkgtest >/dev/null 2>&1; then
      skip autopkgtest "autopkgtest is not installed (package autopkgtest)"
    elif timeout 600 autopkgtest "$deb" "$root" -- null >"$work/autopkgtest.log" 2>&1; then
      pass autopkgtest
    else
      fail autopkgtest "$(grep -E '^(FAIL|installed-program |E: |autopkgtest .*(error|ERROR))' "$work/autopkgtest.log" | head -n 5)"
    fi
    [ "$was_installed" = 1 ] || dpkg --purge bookdecode >/dev/null 2>&1 || true
  fi
fi

# The Windows zips.
prefix_ready=0
for bits in 32 64; do
  missing=$missing_32
  [ "$bits" = 64 ] && missing=$missing_64
  zip=$(found "bookdecode-*-win$bits.zip")
  if [ -n "$missing" ]; then
    skip "zip_win$bits" "the $bits-bit program cannot run here: $missing"
    continue
  fi
  if [ -z "$zip" ]; then
    fail "zip_win$bits" "no bookdecode-*-win$bits.zip in $packages"
    continue
  fi
  unpacked=$work/zip-$bits
  mkdir -p "$unpacked"
  (cd "$unpacked" && cmake -E tar xf "$zip") || { fail "zip_win$bits" "cannot unpack $zip"; continue; }
  top=$(basename "$zip" .zip)
  have=$(cd "$unpacked" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
  same_list "zip_win${bits}_contents" "$have" \
    "$(printf '%s\n' "$top/$book" "$top/README.txt" "$top/bookdecode.exe" "$top/letters.txt" \
        "$top/quelb.eer")" || continue
  # README.txt for Windows users, then the licence, each LF preceded by a CR; the sample input
  # and the stand-in book as demo/ has them.
  if ! { cat "$root/doc/windows-readme.txt"; echo; cat "$root/LICENSE"; } | sed 's/$/\r/' |
      cmp -s - "$unpacked/$top/README.txt"; then
    fail "zip_win${bits}_contents" "README.txt is not doc/windows-readme.txt and LICENSE with CR LF line ends"
  elif ! cmp -s "$root/demo/letters.txt" "$unpacked/$top/letters.txt" ||
      ! cmp -s "$root/demo/$book" "$unpacked/$top/$book"; then
    fail "zip_win${bits}_contents" "letters.txt or $book differs from demo/"
  else
    pass "zip_win${bits}_contents"
  fi

  if [ "$prefix_ready" = 0 ]; then
    export WINEPREFIX=${WINEPREFIX:-$work/wineprefix} WINEDEBUG=-all
    unset WINEARCH WINEPATH DISPLAY WAYLAND_DISPLAY  # as tests/windows/run.sh does
    export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      wineboot --init >/dev/null 2>&1
      wineserver --wait
    fi
    wineserver --persistent=10 2>/dev/null
    prefix_ready=1
  fi
  # The program's folder on the Windows search path (Z: is Wine's drive for the Unix root).
  # The 64-bit loader runs a 64-bit program itself, not through start.exe.
  loader=wine
  [ "$bits" = 64 ] && loader=$(command -v wine64 || command -v /usr/lib/wine/wine64 || echo wine)
  folder=$unpacked/$top
  check_runs "zip_win${bits}_runs_from_path" \
    env WINEPATH="Z:${folder//\//\\}" "$loader" "$unpacked/$top/bookdecode.exe"
  # Started by its full name from another folder, with its folder not on PATH: the texts are
  # found beside the .exe.
  check_runs "zip_win${bits}_finds_its_own_texts" "$loader" "$unpacked/$top/bookdecode.exe"
  # As README.txt says to run it: in the unpacked folder, on its own sample input.
  code=$(cd "$folder" && timeout "$limit" "$loader" ./bookdecode.exe <letters.txt >"$work/out" 2>"$work/err"; echo $?)
  if [ "$code" != 0 ]; then
    fail "zip_win${bits}_sample_in_its_folder" "exit code $code, not 0: $(head -c 300 "$work/out")"
  elif ! cmp -s "$folder/$decoded" "$work/want.decoded"; then
    fail "zip_win${bits}_sample_in_its_folder" "the decoded file differs"
  else
    pass "zip_win${bits}_sample_in_its_folder"
  fi
done

"$root/tests/package/reproducible.sh" "$packages" "$results"

"$root/tests/summary.sh" --stage "$results"
