#!/usr/bin/env bash
# test-fuzz.sh - builds the libFuzzer targets with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer (build-fuzz) and runs each one for a bounded time from its corpus
# in fuzz/corpus/<target>, all at once. A crash, a sanitizer report, a leak, a hang or a failed
# check in any target fails the run; the input that did it is kept and named.
#
#   TUC_FUZZ_SECONDS=25   time per target (they run side by side)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${TUC_FUZZ_SECONDS:-25}
build=build-fuzz
jobs=$(nproc 2>/dev/null || echo 2)

scripts/install-deps.sh fuzz

CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTUCMANAGER_BUILD_FUZZERS=ON -DTUCMANAGER_BUILD_TESTS=OFF -DTUCMANAGER_BUILD_TOOLS=OFF \
  >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null

# The store target writes files for every input: a memory file system keeps that fast.
run="$build/run"
rm -rf "$run"
mkdir -p "$run"
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  scratch=$(mktemp -d /dev/shm/tucfuzz.XXXXXX)
else
  scratch=$(mktemp -d "$root/$run/tmp.XXXXXX")
fi
trap 'rm -rf "$scratch"' EXIT

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

targets=()
for corpus in fuzz/corpus/*/; do
  name=$(basename "$corpus")
  [ -x "$build/fuzz/fuzz_$name" ] && targets+=("$name")
done
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets were built" >&2; exit 1; }

pids=()
for name in "${targets[@]}"; do
  mkdir -p "$run/$name/corpus" "$scratch/$name"
  (
    cd "$run/$name"
    # New inputs go to the working corpus; the committed one is only read.
    TMPDIR="$scratch/$name" "$root/$build/fuzz/fuzz_$name" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
      -print_final_stats=1 -artifact_prefix="$root/$run/$name/" \
      corpus "$root/fuzz/corpus/$name" >log 2>&1
  ) &
  pids+=($!)
done

failed=0
for k in "${!targets[@]}"; do
  name=${targets[$k]}
  log="$run/$name/log"
  if wait "${pids[$k]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1)
    echo "fuzz_$name: passed, ${runs:-?} inputs in ${seconds}s, $cov"
  else
    failed=1
    echo "fuzz_$name: FAILED" >&2
    tail -n 40 "$log" >&2
    ls "$run/$name"/crash-* "$run/$name"/leak-* "$run/$name"/timeout-* "$run/$name"/oom-* \
      2>/dev/null | sed 's/^/  input kept: /' >&2 || true
  fi
done
exit $failed
