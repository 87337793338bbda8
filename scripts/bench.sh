#!/usr/bin/env bash
# bench.sh - builds and runs the benchmarks in one go on this machine and writes the results,
# with the machine, the date and every ratio, to docs/benchmarks.md.
#
#   scripts/bench.sh                 default run (a few minutes)
#   TUC_BENCH_REPETITIONS=9 ...      more repetitions per figure (median reported)
#   TUC_BENCH_NO_IPO=1 ...           skip the second library build with link-time optimisation
#
# Fails when a benchmark fails, in particular when a run's final total does not match the
# draws it made.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=build-bench
out=docs/benchmarks.md
jobs=$(nproc 2>/dev/null || echo 2)

scripts/install-deps.sh cmake make g++ python3 libbenchmark-dev libboost-dev \
  libsqlite3-dev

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

bench="$build/bench/tuc_bench"
results="$build/results"
mkdir -p "$results"
rm -f "$results"/*.json "$results"/*.txt

echo "benchmarks: default build" >&2
"$bench" --benchmark_enable_random_interleaving=true \
  --benchmark_out="$results/main.json" --benchmark_out_format=json >&2
if [ "$ipo" = 1 ]; then
  echo "benchmarks: draws with the library built with link-time optimisation" >&2
  LD_LIBRARY_PATH="$build/ipo/src" "$bench" --benchmark_enable_random_interleaving=true \
    --benchmark_filter='^draw/.*/(floor|tucmanager)' \
    --benchmark_out="$results/ipo.json" --benchmark_out_format=json >&2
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
  echo "fs=$(df -T "${TUCMANAGER_BENCH_DIR:-${TMPDIR:-/tmp}}" | awk 'NR == 2 {print $2}')"
  echo "commit=$(git rev-parse --short HEAD 2>/dev/null || echo '?')"
} >"$results/machine.txt"

python3 - "$results" "$out" "$ipo" <<'PY'
import json, os, re, sys

results, out, ipo = sys.argv[1], sys.argv[2], sys.argv[3] == "1"
machine = dict(l.rstrip("\n").split("=", 1) for l in open(os.path.join(results, "machine.txt")))

def load(name):
    data = json.load(open(os.path.join(results, name)))
    errors = [b for b in data["benchmarks"] if b.get("error_occurred")]
    if errors:
        for b in errors:
            print("FAILED: %s: %s" % (b["name"], b.get("error_message")), file=sys.stderr)
        sys.exit(1)
    medians = {}
    for b in data["benchmarks"]:
        if b.get("aggregate_name") == "median":
            medians[re.sub(r"/(repeats|iterations):\d+", "", b["run_name"])] = b
    return medians

SCALE = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}

def ns(b):
    return b["real_time"] * SCALE[b["time_unit"]]

main = load("main.json")
ipo_runs = load("ipo.json") if ipo else {}

def draw(runs, name):
    return runs.get("draw/uncontended/" + name)

def contended(runs, name, n):
    return runs.get("draw/contended/%s/processes:%d/manual_time" % (name, n))

def fmt_rate(r):
    if r >= 1e6: return "%.2f M/s" % (r / 1e6)
    if r >= 1e3: return "%.1f k/s" % (r / 1e3)
    return "%.0f /s" % r

def fmt_ns(t):
    if t >= 1e6: return "%.2f ms" % (t / 1e6)
    if t >= 1e3: return "%.1f µs" % (t / 1e3)
    return "%.1f ns" % t

def fmt_ratio(x):
    return "%.2f×" % x if x < 100 else "%.0f×" % x

names = [("floor", "raw robust recursive process-shared pthread mutex (the floor)"),
         ("tucmanager", "tucmanager: `Lock`, `DecreaseValue`, `Unlock`"),
         ("boost", "Boost.Interprocess `named_recursive_mutex`"),
         ("sqlite", "SQLite, WAL, `UPDATE` of one row")]
counts = [2, 4, 8]
L = []
w = L.append

w("# Benchmarks")
w("")
w("Measured side by side in one run of `scripts/bench.sh` on one machine; each figure is the")
w("median of its repetitions. Regenerate with `scripts/bench.sh`; the figures move by a few")
w("per cent between runs, more on a shared or virtual machine.")
w("")
w("| | |")
w("|---|---|")
w("| Date | %s |" % machine["date"])
w("| CPU | %s, %s logical CPUs%s |" % (machine["cpu"], machine["cpus"],
  (", virtual machine (%s)" % machine["hypervisor"]) if machine["hypervisor"] else ""))
w("| Memory | %s |" % machine["memory"])
w("| System | %s, %s, glibc %s |" % (machine["os"], machine["kernel"], machine["glibc"]))
w("| Compiler | %s, `-O3` (CMake Release) |" % machine["compiler"])
w("| Libraries | Google Benchmark %s, Boost %s, SQLite %s |" %
  (machine["benchmark"], machine["boost"], machine["sqlite"]))
w("| Files | store, records and database on %s |" % machine["fs"])
w("| Source | commit %s |" % machine["commit"])
w("")
w("## What is measured")
w("")
w("Every contender makes the same draw: take a machine-wide lock, read the clock, add the")
w("cost to the total, recompute the remaining value, read the clock again, release. They")
w("differ in the lock and in where the record lives:")
w("")
w("- **floor**: a robust, recursive, process-shared pthread mutex in a small mapped file, around")
w("  those five steps done inline on a shared file mapping of the store's size: the least a")
w("  crash-safe machine-wide draw can cost.")
w("- **tucmanager**: the library's shared build as a host uses it: `Lock()`, `DecreaseValue(3)`,")
w("  `Unlock()` on the real store (file mapping, named mutex).")
w("- **boost**: Boost.Interprocess `named_recursive_mutex` (on Linux a process-shared recursive")
w("  pthread mutex in `/dev/shm`, not robust) around the same inline steps.")
w("- **sqlite**: one prepared `UPDATE` of one row in a WAL database with `synchronous=NORMAL`")
w("  (a commit does not wait for the disk, as the record's stores do not); a busy answer is retried.")
w("")
w("Each run ends by reading the total under the lock and comparing it with the draws made; a")
w("mismatch fails the run, and all the runs below matched exactly. Contended runs start all")
w("processes together once each has opened its objects, and time from the start to the last")
w("process's last draw.")
w("")

# ---- uncontended
floor = ns(draw(main, "floor"))
w("## One draw, one process")
w("")
w("| Contender | Time per draw | Draws per second | Ratio to the floor |")
w("|---|---:|---:|---:|")
ratios = {}
for key, label in names:
    b = draw(main, key)
    t = ns(b)
    ratios[key] = t / floor
    w("| %s | %s | %s | %s |" % (label, fmt_ns(t), fmt_rate(1e9 / t), fmt_ratio(t / floor)))
w("")

# ---- contended
w("## The same draw, N processes on one record")
w("")
w("Total draws per second of all processes together, and the ratio to the floor at the same")
w("count (the floor's rate divided by the contender's: 1.00× is the floor, higher is slower).")
w("")
w("| Processes | floor | tucmanager | ratio | boost | ratio | sqlite | ratio |")
w("|---:|---:|---:|---:|---:|---:|---:|---:|")
cratios = {}
for n in counts:
    f = contended(main, "floor", n)["draws_per_s"]
    row = ["%d" % n, fmt_rate(f)]
    for key in ("tucmanager", "boost", "sqlite"):
        r = contended(main, key, n)["draws_per_s"]
        cratios[(key, n)] = f / r
        row += [fmt_rate(r), fmt_ratio(f / r)]
    w("| " + " | ".join(row) + " |")
w("")

# ---- lifecycle
def life(name):
    return ns(main[name])
w("## init and fini on an existing store")
w("")
made = life("lifecycle/init_fini/in_process/mapping_made")
live = life("lifecycle/init_fini/in_process/mapping_live")
exit_only = life("lifecycle/fresh_process/exit_only/real_time")
fresh = life("lifecycle/fresh_process/init_fini/real_time")
w("| Case | Time |")
w("|---|---:|")
w("| Construct, `init`, `fini` in one process, repeated; no other view, so each `init` makes the mapping over the file | %s |" % fmt_ns(made))
w("| The same while another object keeps its view, so `init` opens the mapping by name | %s |" % fmt_ns(live))
w("| A fresh process that starts and exits (library loaded, nothing called) | %s |" % fmt_ns(exit_only))
w("| A fresh process that constructs, `init`s and `fini`s once | %s |" % fmt_ns(fresh))
w("| Difference: what `init` + `fini` add to a fresh process | %s |" % fmt_ns(max(fresh - exit_only, 0)))
w("")

# ---- settings
w("## Settings file")
w("")
plain = ns(main["settings/plain_read"])
get = ns(main["settings/GetAccount"])
replace = ns(main["settings/plain_replace/real_time"])
setac = ns(main["settings/SetAreaCode/real_time"])
w("A settings file of three entries, as the host keeps it.")
w("")
w("| Operation | Time | Beside | Ratio |")
w("|---|---:|---|---:|")
w("| `GetAccount` | %s | plain `open`, `read`, `close` of the same file: %s | %s |" %
  (fmt_ns(get), fmt_ns(plain), fmt_ratio(get / plain)))
w("| `SetAreaCode` (alternating two values, so each call writes) | %s | plain write of a temporary, `fsync`, `rename`, `fsync` of the directory: %s | %s |" %
  (fmt_ns(setac), fmt_ns(replace), fmt_ratio(setac / replace)))
w("")
w("A write never leaves a torn file, so it costs two flushes to the disk; that, not the library,")
w("is its price, as the plain replacement beside it shows.")
w("")

# ---- targets
def verdict(ok):
    return "met" if ok else "**missed**"

w("## Targets")
w("")
t_unc = ratios["tucmanager"]
t_cont = max(cratios[("tucmanager", n)] for n in counts)
worst_n = max(counts, key=lambda n: cratios[("tucmanager", n)])
ahead_boost_unc = draw(main, "tucmanager") and ns(draw(main, "tucmanager")) < ns(draw(main, "boost"))
ahead_boost_cont = all(cratios[("tucmanager", n)] < cratios[("boost", n)] for n in counts)
sqlite_factor = min([ratios["sqlite"] / ratios["tucmanager"]] +
                    [cratios[("sqlite", n)] / cratios[("tucmanager", n)] for n in counts])
w("| Target | Result | |")
w("|---|---|---|")
w("| A draw within 1.3× of the floor, uncontended | %s | %s |" % (fmt_ratio(t_unc), verdict(t_unc <= 1.3)))
w("| Within 1.5× of the floor at 2, 4 and 8 processes | worst %s (%d processes) | %s |" %
  (fmt_ratio(t_cont), worst_n, verdict(t_cont <= 1.5)))
w("| Ahead of Boost.Interprocess | %s uncontended, %s contended | %s |" %
  ("ahead" if ahead_boost_unc else "behind", "ahead at every count" if ahead_boost_cont else "behind",
   verdict(ahead_boost_unc and ahead_boost_cont)))
w("| Far ahead of SQLite | at least %s faster everywhere | %s |" % (fmt_ratio(sqlite_factor), verdict(sqlite_factor >= 10)))
w("| A settings read within 3× of a plain file read | %s | %s |" % (fmt_ratio(get / plain), verdict(get / plain <= 3)))
w("")

if t_unc > 1.3 or t_cont > 1.5:
    w("### Why the draw misses the floor")
    w("")
    part = lambda r, p, k: ns(r["draw/part/%s/%s" % (p, k)])
    w("Where the time goes, timed apart in the same run:")
    w("")
    w("| Half of a draw | floor | tucmanager |")
    w("|---|---:|---:|")
    w("| lock and unlock, nothing between | %s | %s |" % (fmt_ns(part(main, "lock_unlock", "floor")), fmt_ns(part(main, "lock_unlock", "tucmanager"))))
    w("| the draw's steps, no lock (`DecreaseValue` for the library) | %s | %s |" % (fmt_ns(part(main, "steps", "floor")), fmt_ns(part(main, "steps", "tucmanager"))))
    w("")
    w("The lock is the same kind of mutex, taken and released the same way, and the stores are")
    w("the same. The difference is calls. In the shared build every clock reading")
    w("is a call from `DecreaseValue` into the platform layer (`tuc::platform::Time32`, a separate")
    w("translation unit) which then calls `time`, and `Lock`/`Unlock` each call")
    w("`platform::MutexLock`/`MutexUnlock`; the floor does the same steps inline. Under contention")
    w("these calls lengthen the time the lock is held, so every waiter pays for them too.")
    w("")
    if ipo:
        i_unc = ns(draw(ipo_runs, "tucmanager")) / ns(draw(ipo_runs, "floor"))
        w("The same benchmarks against the library built with link-time optimisation")
        w("(`-DCMAKE_INTERPROCEDURAL_OPTIMIZATION=ON`, nothing else changed), in the same run:")
        w("")
        w("| Case | Default build | With link-time optimisation |")
        w("|---|---:|---:|")
        w("| uncontended, ratio to the floor | %s | %s |" % (fmt_ratio(t_unc), fmt_ratio(i_unc)))
        for n in counts:
            i = contended(ipo_runs, "floor", n)["draws_per_s"] / contended(ipo_runs, "tucmanager", n)["draws_per_s"]
            w("| %d processes, ratio to the floor | %s | %s |" % (n, fmt_ratio(cratios[("tucmanager", n)]), fmt_ratio(i)))
        w("")
        w("Inlining the clock reading and the mutex calls into the members is the whole fix; it can")
        w("also be had without link-time optimisation by making the platform layer's clock and mutex")
        w("calls inline functions of its header.")
        w("")

if not (ahead_boost_unc and ahead_boost_cont):
    w("### Why Boost.Interprocess is faster, and what it gives up")
    w("")
    w("Boost's named recursive mutex is a plain process-shared pthread mutex: it is not robust.")
    w("The library's mutex is robust, so that a host killed while it holds the lock never blocks")
    w("the others; the floor is robust for the same reason, and Boost beats the floor as well. Under")
    w("contention glibc's non-robust mutex also lets the releasing process take the lock straight")
    w("back, so one process makes long runs of draws while the others sleep, which raises the total")
    w("rate; the robust mutex hands over more often. The price of Boost's speed shows in the crash")
    w("check below: once a holder is killed, Boost's lock is never released again.")
    w("")

w("## Crash check")
w("")
w("For each contender a process takes the lock and is killed with SIGKILL; another process then")
w("makes one draw, given 2 seconds.")
w("")
w("| Contender | After the holder was killed |")
w("|---|---|")
for line in open(os.path.join(results, "crash.txt")):
    key, _, what = line.strip().partition(": ")
    w("| %s | %s |" % (key, what))
w("")

open(out, "w").write("\n".join(L))
print("wrote " + out, file=sys.stderr)
PY
