#!/bin/sh
# CI's benchmark smoke run: the generator's own tests, then every tool once on
# every shape at N = 1,000 with its result checked (no timing limits).
#   bench/smoke.sh [MAKE86]      (default build/release/make86)
set -eu
cd "$(dirname "$0")/.."
python3 -m unittest bench/test_generate.py
python3 bench/run.py --smoke "${1:-build/release/make86}"
