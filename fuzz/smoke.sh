#!/usr/bin/env bash
# Builds the two fuzz targets with clang (libFuzzer, ASan, UBSan) and runs
# each for FUZZ_SECONDS (60) seconds on the seed corpus made from the
# end-to-end cases.  Exits 0 when neither found a crash, a leak or a timeout.
#
#   FUZZ_SECONDS   seconds per target (default 60)
#   FUZZ_BUILD     build directory (default build/fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${FUZZ_SECONDS:-60}
build=${FUZZ_BUILD:-build/fuzz}

# A fresh machine may lack clang or its libFuzzer runtime.
if ! command -v clang++ >/dev/null || ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  echo "installing: clang libclang-rt-14-dev"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq || true
  apt-get install -y -qq clang libclang-rt-14-dev
fi

cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMAKE86_TESTS=OFF -DMAKE86_FUZZ=ON >/dev/null
cmake --build "$build" --target fuzz_makefile fuzz_arguments -j "$(nproc)" >/dev/null

scratch=$(mktemp -d "${TMPDIR:-/tmp}/make86-fuzz-smoke-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
python3 fuzz/make_corpus.py "$scratch/corpus"
"$root/fuzz/workdir.sh" "$scratch/work"
mkdir -p "$root/$build/artifacts"

run() {  # run NAME DICT: one fuzzer in the scratch work directory
  local name=$1 dict=$2
  (cd "$scratch/work" && "$root/$build/fuzz/$name" -max_total_time="$seconds" -timeout=25 \
      -rss_limit_mb=2048 -dict="$root/fuzz/$dict" -print_final_stats=1 \
      -artifact_prefix="$root/$build/artifacts/$name-" "$scratch/corpus/${name#fuzz_}") \
    >"$scratch/$name.log" 2>&1
}

status=0
run fuzz_makefile makefile.dict & makefile_job=$!
run fuzz_arguments arguments.dict & arguments_job=$!
passed=0
failed=0
for pair in "fuzz_makefile:$makefile_job" "fuzz_arguments:$arguments_job"; do
  name=${pair%%:*}
  if wait "${pair#*:}"; then
    passed=$((passed + 1))
    echo "ok   $name: $(grep -E '^stat::number_of_executed_units' "$scratch/$name.log" | awk '{print $2}') inputs in ${seconds}s"
  else
    failed=$((failed + 1))
    status=1
    echo "FAIL $name (artifacts in $build/artifacts):"
    tail -60 "$scratch/$name.log"
  fi
done
echo "fuzz: $passed passed, $failed failed"
exit $status
