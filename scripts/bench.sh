#!/usr/bin/env bash
# bench.sh - builds and runs the benchmarks in one go on this machine and writes the results,
# with the machine, the date and every ratio, to docs/benchmarks.md, and the charts beside it.
#
#   scripts/bench.sh                 default run (about ten minutes)
#   TUC_BENCH_PROCESSES=7 ...        fresh processes for the one-process figures
#   TUC_BENCH_REPETITIONS=7 ...      runs per contended figure (median reported)
#   TUC_BENCH_TAIL_REPETITIONS=3 ... latency and fairness runs per contender and count (merged)
#   TUC_BENCH_TAIL_MS=300 ...        milliseconds per latency or fairness run
#   TUC_BENCH_TAIL_COUNTS=1,2,...    numbers of processes of the latency and fairness runs
#   TUC_BENCH_DRAWS=2000000 ...      draws of all processes together per contended run
#   TUC_BENCH_SQLITE_DRAWS=40000 ... the same for SQLite
#   TUC_BENCH_TURN_DRAWS=200000 ...  draws per turn of the paired one-process runs
#   TUC_BENCH_NO_IPO=1 ...           skip the second library build with link-time optimisation
#   TUC_BENCH_SHARED=1 ...           (set by the script for its group-shared runs)
#   TUC_BENCH_PLOTS=0 ...            no charts (and no matplotlib needed)
#   TUC_BENCH_INSTRUCTIONS=0 ...     no instruction counts (and no valgrind needed)
#   TUC_BENCH_BUILD=DIR ...          build directory (build-bench)
#   TUC_BENCH_OUT=FILE ...           write the report to FILE instead; the charts go beside it
#
# scripts/bench-smoke.sh runs all of it for a few seconds with tiny counts, as the test command
# does, to show that every benchmark still runs and every total matches (its figures mean
# nothing).
#
# The report is written by scripts/bench_report.py from the results in build-bench/results,
# the charts by scripts/bench_plots.py.
#
# Fails when a benchmark fails, in particular when a run's final total does not match the
# draws it made.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${TUC_BENCH_BUILD:-build-bench}
out=${TUC_BENCH_OUT:-docs/benchmarks.md}
jobs=$(nproc 2>/dev/null || echo 2)
plots=1
[ "${TUC_BENCH_PLOTS:-1}" = 0 ] && plots=0
instructions=1
[ "${TUC_BENCH_INSTRUCTIONS:-1}" = 0 ] && instructions=0

scripts/install-deps.sh cmake make g++ python3 libbenchmark-dev libboost-dev \
  libsqlite3-dev strace
if [ "$instructions" = 1 ]; then scripts/install-deps.sh valgrind; fi
# The charts only: Debian's matplotlib, which belongs to the system's own python3.
if [ "$plots" = 1 ]; then
  scripts/install-deps.sh python3-matplotlib
  plotter=python3
  $plotter -c 'import matplotlib' 2>/dev/null || plotter=/usr/bin/python3
fi

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTUCMANAGER_BUILD_BENCHMARKS=ON \
  -DTUCMANAGER_BUILD_TESTS=OFF -DTUCMANAGER_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null

# The same library built with link-time optimisation, to show what it changes on the draw.
ipo=0
if [ -z "${TUC_BENCH_NO_IPO:-}" ]; then
  cmake -S . -B "$build/ipo" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=ON -DTUCMANAGER_BUILD_TESTS=OFF \
    -DTUCMANAGER_BUILD_TOOLS=OFF >/dev/null
  cmake --build "$build/ipo" -j "$jobs" --target tucmanager >/dev/null
  ipo=1
fi

# The machine's load as the run starts and ends: other work on a shared machine shows there.
load_start=$(cut -d' ' -f1-3 /proc/loadavg)
bench="$build/bench/tuc_bench"
results="$build/results"
mkdir -p "$results"
rm -f "$results"/*.json "$results"/*.txt

# One-process draws depend on where the address space happens to put the mutex, the record
# and the stack (the same build moves by a third between processes on some machines), so they
# run in several fresh processes and the report takes the median over the processes.
processes=${TUC_BENCH_PROCESSES:-7}
single='^draw/(uncontended|paired|part)/'
run_single() {  # library directory, file prefix, count
  local k
  for k in $(seq 1 "$3"); do
    LD_LIBRARY_PATH="$1" TUC_BENCH_REPETITIONS=3 "$bench" --benchmark_filter="$single" \
      --benchmark_enable_random_interleaving=true \
      --benchmark_out="$results/$2-$k.json" --benchmark_out_format=json >/dev/null
  done
}
echo "benchmarks: one process, $processes times" >&2
run_single "$build/src" single "$processes"
echo "benchmarks: contended, init and fini, settings" >&2
"$bench" --benchmark_filter="-$single" --benchmark_enable_random_interleaving=true \
  --benchmark_out="$results/main.json" --benchmark_out_format=json >&2
if [ "$ipo" = 1 ]; then
  echo "benchmarks: the draw with the library built with link-time optimisation" >&2
  run_single "$build/ipo/src" ipo-single "$processes"
  LD_LIBRARY_PATH="$build/ipo/src" "$bench" --benchmark_filter='^draw/contended/tucmanager' \
    --benchmark_enable_random_interleaving=true \
    --benchmark_out="$results/ipo.json" --benchmark_out_format=json >&2
fi
# The same draws on a store shared with a group (TUCMANAGER_SHARE_GROUP, files 0660 and
# directories 2770 of the caller's group), as the members of a share group draw.
echo "benchmarks: the draw on a group-shared store" >&2
TUC_BENCH_SHARED=1 run_single "$build/src" shared-single "$processes"
TUC_BENCH_SHARED=1 "$bench" --benchmark_filter='^draw/contended/tucmanager/processes:(4|32)/' \
  --benchmark_enable_random_interleaving=true \
  --benchmark_out="$results/shared.json" --benchmark_out_format=json >&2
echo "latency and fairness, every draw timed or every process counted" >&2
"$bench" --tails "$results/tails.json"
echo "system calls of a start, under strace" >&2
"$bench" --start-syscalls "$results/start.json"
# Instructions per draw and per half of it, for the floor and the library, under callgrind:
# the loop with a million and with no draws, the difference over a million.
if [ "$instructions" = 1 ]; then
  echo "instructions per draw, under callgrind" >&2
  count_ir() {  # contender, draws, part
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$bench" --draw-loop "$1" "$2" "$3" \
      2>&1 | sed -n 's/.*Collected : *//p'
  }
  for contender in floor tucmanager; do
    for part in draw lock_unlock steps; do
      echo "$contender $part $(count_ir $contender 1000000 $part) $(count_ir $contender 0 $part)"
    done
  done >"$results/instructions.txt"
fi
echo "crash check" >&2
"$bench" --crash-check | tee "$results/crash.txt" >&2

# What the report says about the machine.
{
  echo "date=$(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
  echo "cpus=$(nproc)"
  echo "hypervisor=$(lscpu 2>/dev/null | sed -n 's/^Hypervisor vendor: *//p')"
  echo "memory=$(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo)"
  echo "kernel=$(uname -sr)"
  echo "os=$(. /etc/os-release 2>/dev/null && echo "${PRETTY_NAME:-unknown}")"
  echo "compiler=$(c++ --version | head -1)"
  echo "glibc=$(ldd --version | head -1 | sed 's/.* //')"
  echo "benchmark=$(dpkg-query -W -f='${Version}' libbenchmark-dev 2>/dev/null || echo '?')"
  echo "boost=$(dpkg-query -W -f='${Version}' libboost-dev 2>/dev/null || echo '?')"
  echo "sqlite=$(dpkg-query -W -f='${Version}' libsqlite3-dev 2>/dev/null || echo '?')"
  echo "clocksource=$(cat /sys/devices/system/clocksource/clocksource0/current_clocksource 2>/dev/null || echo '?')"
  echo "load_start=$load_start"
  echo "load_end=$(cut -d' ' -f1-3 /proc/loadavg)"
  echo "fs=$(df -T "${TUCMANAGER_BENCH_DIR:-${TMPDIR:-/tmp}}" | awk 'NR == 2 {print $2}')"
  echo "commit=$(git rev-parse --short HEAD 2>/dev/null || echo '?')"
} >"$results/machine.txt"

if [ "$plots" = 1 ]; then
  "$plotter" scripts/bench_plots.py "$results" "$(dirname "$out")"
fi
python3 scripts/bench_report.py "$results" "$out" "$ipo" "$processes" "$plots"
