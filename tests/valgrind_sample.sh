#!/usr/bin/env bash
# Runs a sample of the end-to-end cases with make86 under valgrind's memcheck;
# any invalid read or write, use of an uninitialised value or bad free makes
# the run exit 99 and print a report on stderr, which fails its case.
#
#   tests/valgrind_sample.sh [BINARY] [COUNT]
#
# BINARY defaults to build/release/make86; COUNT (default 40) cases are taken
# evenly from the sorted list, leaving out those whose timing a slow run would
# change (signals) and those of huge generated inputs.  Leaks are not errors:
# records live until the process ends by design.
set -euo pipefail
cd "$(dirname "$0")/.."
binary=$(realpath "${1:-build/release/make86}")
count=${2:-40}
command -v valgrind >/dev/null || { echo "valgrind is not installed (apt-get install valgrind)"; exit 1; }

mapfile -t eligible < <(
  find tests/e2e/cases -name '*.case' | sort |
  while read -r case_file; do
    grep -qE '^=== (signal|ulimit-v|argv0 .*/)' "$case_file" && continue
    grep -qE 'range\([0-9]{5,}\)|\* [0-9]{6,}' "$case_file" && continue
    echo "$case_file"
  done)
total=${#eligible[@]}
[ "$total" -gt 0 ] || { echo "no cases found"; exit 1; }
step=$(( total > count ? total / count : 1 ))
sample=()
for ((i = 0; i < total && ${#sample[@]} < count; i += step)); do sample+=("${eligible[$i]}"); done

wrapper="valgrind -q --tool=memcheck --error-exitcode=99 --leak-check=no --track-origins=yes"
log=$(mktemp -d "${TMPDIR:-/tmp}/make86-valgrind-XXXXXX")
trap 'rm -rf "$log"' EXIT
printf '%s\n' "${sample[@]}" |
  xargs -P "$(nproc)" -I{} sh -c 'python3 tests/e2e/run_case.py --binary "$1" --wrapper "$2" "$3" >"$4/$(echo "$3" | tr / _).log" 2>&1 || true' \
    sh "$binary" "$wrapper" {} "$log"

passed=0
failed=0
for case_file in "${sample[@]}"; do
  result="$log/$(echo "$case_file" | tr / _).log"
  if grep -q '^PASS' "$result"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    cat "$result"
  fi
done
echo "valgrind: $passed passed, $failed failed (of $total eligible cases)"
[ "$failed" -eq 0 ]
