#!/usr/bin/env python3
"""Write the seed corpora of the fuzz targets from the end-to-end cases.

Usage: make_corpus.py OUTDIR

OUTDIR/makefile gets one input per makefile of a case (every `file` section
and `stdin` section of a run that reads a makefile): byte 0 holds the option
bits of fuzz_makefile.cpp taken from the run's arguments, the rest is the
makefile.  OUTDIR/arguments gets one input per run: the MAKEINIT bit, the
MAKEINIT value, then the arguments, NUL-separated, as fuzz_arguments.cpp
reads them.  Inputs larger than 64 KiB are left out.
"""

import hashlib
import os
import shlex
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import run_case  # noqa: E402

SIZE_LIMIT = 64 * 1024
CASES = os.path.join(HERE, "..", "tests", "e2e", "cases")


def option_bits(words):
    """The fuzz_makefile option byte for the option letters among words."""
    bits = 0
    for word in words:
        if not word.startswith(b"-") or word == b"-":
            continue
        letters = word[1:].lower()
        if b"r" in letters:
            bits |= 0x01
        if b"p" in letters:
            bits |= 0x02
        if b"d" in letters:
            level = letters[letters.index(b"d") + 1:letters.index(b"d") + 2]
            bits |= (int(level) if level.isdigit() and int(level) < 4 else 1) << 2
        if b"q" in letters:
            bits |= 0x10
        if b"t" in letters:
            bits |= 0x20
        if b"s" in letters or b"i" in letters:
            bits |= 0x40
    return bits


def args_of(run):
    words = []
    for section in run:
        if section.kind == "args" and section.generate is None:
            try:
                words += [run_case.decode_escapes(w) for w in shlex.split(section.body)]
            except ValueError:
                pass
    return words


def makeinit_of(run):
    for section in run:
        if section.kind == "env":
            for line in section.body.splitlines():
                if line.startswith("MAKEINIT="):
                    return run_case.decode_escapes(line[len("MAKEINIT="):])
    return None


def save(directory, data):
    if len(data) > SIZE_LIMIT:
        return False
    name = hashlib.sha1(data).hexdigest()
    with open(os.path.join(directory, name), "wb") as handle:
        handle.write(data)
    return True


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    makefile_dir = os.path.join(sys.argv[1], "makefile")
    arguments_dir = os.path.join(sys.argv[1], "arguments")
    os.makedirs(makefile_dir, exist_ok=True)
    os.makedirs(arguments_dir, exist_ok=True)
    counts = [0, 0]
    for root, _, files in sorted(os.walk(CASES)):
        for file_name in sorted(files):
            if not file_name.endswith(".case"):
                continue
            with open(os.path.join(root, file_name), encoding="utf-8") as handle:
                try:
                    sections = run_case.parse_case(handle.read())
                except run_case.CaseError:
                    continue
            for run in run_case.split_runs(sections):
                words = args_of(run)
                bits = bytes([option_bits(words)])
                for section in run:
                    if section.kind in ("file", "stdin") and section.generate is None:
                        counts[0] += save(makefile_dir, bits + run_case.decode_escapes(section.body))
                makeinit = makeinit_of(run)
                pieces = ([makeinit] if makeinit is not None else []) + words
                head = bytes([1 if makeinit is not None else 0])
                counts[1] += save(arguments_dir, head + b"\0".join(p.replace(b"/", b"_") for p in pieces))
    print("%d makefile seeds, %d argument seeds" % tuple(counts))
    return 0


if __name__ == "__main__":
    sys.exit(main())
