#!/usr/bin/env python3
"""Writes the benchmark inputs into a folder (default bench/inputs/, which is git-ignored).

a.txt  the normal run: 400 one-letter records ending in CR LF
b.txt  400 values, each followed by a blank and a 640 KiB record tail (256 MiB in all)
c.txt  400 values, each preceded by 25,000 empty records (about 20 MB)
d.txt  the same bytes as a.txt; the harness sends it through a pipe in small chunks
e.txt  400 quoted values, each an apostrophe, a letter, 640 KiB and the closing apostrophe
f.txt  400 unquoted values of 640 KiB each, with no separator inside (256 MiB in all)

Only the inputs named on the command line are written (all when none is named); an input
whose file already has the expected size is kept.
"""
import os
import sys

VALUES = 400
TAIL = 640 * 1024  # 640 KiB
EMPTY_RECORDS = 25_000


def letter(i):
    return bytes([ord("a") + i % 26])


def records_a():
    for i in range(VALUES):
        yield letter(i) + b"\r\n"


def records_b():
    # The tail has no CR, so the whole of it is the rest of the value's record.
    pattern = b"the quick brown fox jumps over the lazy dog "
    tail = (b" " + pattern * (TAIL // len(pattern) + 1))[:TAIL]
    for i in range(VALUES):
        yield letter(i) + tail + b"\r\n"


def records_e():
    # Blanks, commas and slashes are ordinary bytes inside quotes; the value ends at the
    # closing apostrophe.
    pattern = b"the quick, brown fox jumps over the lazy/dog "
    body = (pattern * (TAIL // len(pattern) + 1))[:TAIL]
    for i in range(VALUES):
        yield b"'" + letter(i) + body + b"'\r\n"


def records_f():
    pattern = b"thequickbrownfoxjumpsoverthelazydog"
    tail = (pattern * (TAIL // len(pattern) + 1))[:TAIL]
    for i in range(VALUES):
        yield letter(i) + tail + b"\r\n"


def records_c():
    empty = b"\r\n" * EMPTY_RECORDS
    for i in range(VALUES):
        yield empty + letter(i) + b"\r\n"


INPUTS = {
    "a": (records_a, VALUES * 3),
    "b": (records_b, VALUES * (1 + TAIL + 2)),
    "c": (records_c, VALUES * (2 * EMPTY_RECORDS + 3)),
    "d": (records_a, VALUES * 3),
    "e": (records_e, VALUES * (1 + 1 + TAIL + 1 + 2)),
    "f": (records_f, VALUES * (1 + TAIL + 2)),
}


def main():
    args = sys.argv[1:]
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "inputs")
    if args and args[0] == "--out":
        folder, args = args[1], args[2:]
    os.makedirs(folder, exist_ok=True)
    for name in args or sorted(INPUTS):
        make, size = INPUTS[name]
        path = os.path.join(folder, name + ".txt")
        if os.path.exists(path) and os.path.getsize(path) == size:
            continue
        with open(path, "wb") as out:
            for record in make():
                out.write(record)
        assert os.path.getsize(path) == size, path
        print(f"wrote {path} ({size} bytes)")


if __name__ == "__main__":
    main()
