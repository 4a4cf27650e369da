#!/usr/bin/env bash
# Creates the working directory the fuzz targets run in: a default Makefile,
# a MAKEINIT file and a few sources, so that -f, MAKEINIT and suffix-rule
# inference find real files.  Usage: workdir.sh DIR
set -euo pipefail
mkdir -p "$1"
cd "$1"
printf 'all: prog.obj lib.obj\n\techo $@ $?\nprog.obj: prog.c\nlib.obj:\n\t$(CC) -c lib.c\n' >Makefile
printf 'CFLAGS = -O\n.SUFFIXES: .o .c\n.c.o:\n\tcc -c $<\n' >init.mk
: >empty.mk
touch prog.c lib.c gram.y doc.tex
