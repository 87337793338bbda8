#!/usr/bin/env bash
# bench-smoke.sh - the benchmarks for a few seconds with tiny counts, as a stage of the test
# command: every benchmark still builds and runs, and every contender's total matches the draws
# it made (scripts/bench.sh fails otherwise). The figures are not judged; no charts are drawn
# and no instructions counted.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
TUC_BENCH_BUILD=build-bench-smoke TUC_BENCH_OUT=build-bench-smoke/benchmarks.md \
  TUC_BENCH_PLOTS=0 TUC_BENCH_INSTRUCTIONS=0 TUC_BENCH_NO_IPO=1 \
  TUC_BENCH_PROCESSES=1 TUC_BENCH_REPETITIONS=2 TUC_BENCH_DRAWS=20000 TUC_BENCH_SQLITE_DRAWS=200 TUC_BENCH_TURN_DRAWS=2000 \
  TUC_BENCH_TAIL_REPETITIONS=1 TUC_BENCH_TAIL_MS=10 BENCHMARK_MIN_TIME=0.001 \
  scripts/bench.sh
