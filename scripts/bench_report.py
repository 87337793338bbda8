#!/usr/bin/env python3
"""bench_report.py RESULTS OUT IPO PROCESSES PLOTS - writes the report OUT (docs/benchmarks.md)
from one run of scripts/bench.sh: the machine (RESULTS/machine.txt), the benchmark results (the
JSON files of RESULTS), the latency and fairness runs (RESULTS/tails.json), the system calls
of a start (RESULTS/start.json), the crash check (RESULTS/crash.txt) and every ratio to the
floor.

IPO is 1 when the run also measured the library built with link-time optimisation; PROCESSES
is the number of fresh processes the one-process figures were taken in; PLOTS is 1 when
scripts/bench_plots.py drew the charts beside OUT. Exits non-zero when a benchmark failed.
"""
import glob, json, math, os, re, statistics, sys

results, out, ipo, processes = sys.argv[1], sys.argv[2], sys.argv[3] == "1", int(sys.argv[4])
plots = len(sys.argv) > 5 and sys.argv[5] == "1"
# The start's targets: its system calls with another view live, and its time beside the floor's.
MOST_START_CALLS, MOST_START_RATIO = 24, 2.0
machine = dict(l.rstrip("\n").split("=", 1) for l in open(os.path.join(results, "machine.txt")))
SCALE = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}

def load(path):
    data = json.load(open(path))
    errors = [b for b in data["benchmarks"] if b.get("error_occurred")]
    for b in errors:
        print("FAILED: %s: %s" % (b["name"], b.get("error_message")), file=sys.stderr)
    if errors:
        sys.exit(1)
    medians = {}
    for b in data["benchmarks"]:
        if b.get("aggregate_name") == "median":
            key = re.sub(r"/(repeats|iterations):\d+", "", b["run_name"])
            key = re.sub(r"/(manual_time|real_time)$", "", key)
            medians[key] = b
    return medians

def load_many(prefix):
    runs = [load(f) for f in sorted(glob.glob(os.path.join(results, prefix + "-*.json")))]
    if not runs:
        sys.exit("no results for " + prefix)
    return runs

def ns(b):
    return b["real_time"] * SCALE[b["time_unit"]]

class Spread:
    """One figure measured in several processes: the median and the range."""
    def __init__(self, values):
        self.values = sorted(values)
        self.median = statistics.median(self.values)
        self.low, self.high = self.values[0], self.values[-1]

def over(runs, name, value):
    return Spread([value(r[name]) for r in runs])

main = load(os.path.join(results, "main.json"))
single = load_many("single")
ipo_single = load_many("ipo-single") if ipo else None
ipo_main = load(os.path.join(results, "ipo.json")) if ipo else None
shared_single = load_many("shared-single")
shared_main = load(os.path.join(results, "shared.json"))
tails = json.load(open(os.path.join(results, "tails.json")))
start = json.load(open(os.path.join(results, "start.json")))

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

def fmt_range(sp, f):
    return "%s (%s – %s)" % (f(sp.median), f(sp.low), f(sp.high))

names = [("floor", "the floor: raw robust recursive process-shared pthread mutex"),
         ("tucmanager", "tucmanager: `Lock`, `DecreaseValue`, `Unlock`"),
         ("boost", "Boost.Interprocess `named_recursive_mutex`"),
         ("sqlite", "SQLite, WAL, `UPDATE` of one row")]
def contended_counts(name):
    found = [int(m.group(1)) for m in
             (re.fullmatch(r"draw/contended/%s/processes:(\d+)" % name, k) for k in main) if m]
    return sorted(found)

counts = contended_counts("tucmanager")
sqlite_counts = contended_counts("sqlite")
cpus = int(machine["cpus"])
# Processes beside the parent that each get a CPU of their own (bench/process.cpp, CpuFor).
pinned_up_to = cpus - 1
L = []
w = L.append

def contended(runs, name, n):
    return runs["draw/contended/%s/processes:%d" % (name, n)]

def uncontended_ratio(runs, name):
    return over(runs, "draw/paired/" + name, lambda b: b["ratio"])

w("# Benchmarks")
w("")
w("Measured side by side in one run of `scripts/bench.sh` on one machine. Regenerate with")
w("`scripts/bench.sh`.")
w("")
load_start, load_end = machine.get("load_start", "?"), machine.get("load_end", "?")
def load1(text):
    try:
        return float(text.split()[0])
    except (ValueError, IndexError):
        return 0.0
shared = max(load1(load_start), load1(load_end)) > 1.0
w("| | |")
w("|---|---|")
w("| Date | %s |" % machine["date"])
w("| CPU | %s, %s logical CPUs%s |" % (machine["cpu"], machine["cpus"],
  (", virtual machine (%s)" % machine["hypervisor"]) if machine["hypervisor"] else ""))
w("| Memory | %s |" % machine["memory"])
w("| System | %s, %s, glibc %s |" % (machine["os"], machine["kernel"], machine["glibc"]))
w("| Compiler | %s, `-O3` (CMake Release), the library's shared build |" % machine["compiler"])
w("| Libraries | Google Benchmark %s, Boost %s, SQLite %s |" %
  (machine["benchmark"], machine["boost"], machine["sqlite"]))
w("| Files | store, records and database on %s |" % machine["fs"])
w("| Clock source | %s |" % machine.get("clocksource", "?"))
w("| Load average (1, 5, 15 min) | %s at the start, %s at the end |" % (load_start, load_end))
w("| Source | commit %s |" % machine["commit"])
w("")
if shared:
    w("**The run was on a shared machine**: other work kept the load average above 1 (see above),")
    w("so absolute figures are lower and noisier than on a quiet machine. The ratios come from")
    w("runs paired in time (below), which other work touches alike, and are the figures to")
    w("read; the charts and the latency tails carry the other work's noise too.")
    w("")
if plots:
    w("![Throughput by number of processes](bench-throughput.svg)")
    w("")
    w("![99th percentile of one draw by number of processes](bench-p99.svg)")
    w("")
w("## What is measured")
w("")
w("Every contender makes the same draw: take a machine-wide lock, read the clock, add the")
w("cost to the total, recompute the remaining value, read the clock again, release. They")
w("differ in the lock and in where the record lives:")
w("")
w("- **floor**: a robust, recursive, process-shared pthread mutex in a small mapped file, around")
w("  those steps done inline on a shared file mapping of the store's size: the least a")
w("  crash-safe machine-wide draw can cost.")
w("- **tucmanager**: the library's shared build as a host uses it: `Lock()`, `DecreaseValue(3)`,")
w("  `Unlock()` on the real store (file mapping, named mutex).")
w("- **boost**: Boost.Interprocess `named_recursive_mutex` (on Linux a process-shared recursive")
w("  pthread mutex in `/dev/shm`, not robust) around the same inline steps.")
w("- **sqlite**: one prepared `UPDATE` of one row in a WAL database with `synchronous=NORMAL`")
w("  (a commit does not wait for the disk, as the record's stores do not); a busy answer is retried.")
w("")
w("How, so that the figures hold on a shared or virtual machine:")
w("")
w("- Every run ends by reading the total under the lock and comparing it with the draws made;")
w("  a mismatch fails the run. Every run below matched exactly.")
w("- Ratios to the floor come from pairs: the floor and the contender in turn, in the same")
w("  process, in short alternating turns (one process) or alternating runs (contended), so")
w("  that the machine's drift touches both alike.")
w("- One-process figures depend on where the address space happens to place the mutex, the")
w("  record and the stack: the same build can differ by a third from one process to the next.")
w("  They are therefore measured in %d fresh processes; a figure is the median over the" % processes)
w("  processes (each itself a median of repetitions), with the range beside it.")
w("- Contended runs start all processes together once each has opened its objects and time from")
w("  the start to the last process's last draw; each figure is the median of the runs.")
w("- **Pinning**: while the processes of a run fit on the CPUs beside the parent's (up to %d" % pinned_up_to)
w("  here), each is pinned to a CPU of its own, so the figures measure the lock rather than the")
w("  scheduler. A run with more processes than that pins none of them: the scheduler shares the")
w("  CPUs out, as on a busy server with many workers, rather than a fixed pinning stacking")
w("  some processes on one CPU. `TUC_BENCH_PIN=0` turns pinning off everywhere.")
w("")

# ---- one process
w("## One draw, one process")
w("")
w("Median over %d processes, and the range over them." % processes)
w("")
w("| Contender | Time per draw | Draws per second | Ratio to the floor, paired |")
w("|---|---:|---:|---:|")
ratio1 = {}
for key, label in names:
    t = over(single, "draw/uncontended/" + key, ns)
    if key == "floor":
        r = "1.00×"
    else:
        ratio1[key] = uncontended_ratio(single, key)
        r = fmt_range(ratio1[key], fmt_ratio)
    w("| %s | %s | %s | %s |" % (label, fmt_range(t, fmt_ns), fmt_rate(1e9 / t.median), r))
w("")

# ---- contended
w("## The same draw, N processes on one record")
w("")
w("Total draws per second of all processes together. Each contender's ratio is the floor's")
w("rate divided by the contender's, in runs paired with the floor at the same count (1.00× is")
w("the floor, higher is slower); the floor's column is its rate in the pairs with tucmanager.")
w("SQLite runs up to %d processes only: its busy writers sleep for milliseconds, and past that" % max(sqlite_counts))
w("they would only lengthen the run.")
w("")
w("| Processes | floor | tucmanager | ratio | boost | ratio | sqlite | ratio |")
w("|---:|---:|---:|---:|---:|---:|---:|---:|")
ratioN = {}
for n in counts:
    row = ["%d" % n, fmt_rate(contended(main, "tucmanager", n)["floor_draws_per_s"])]
    for key in ("tucmanager", "boost", "sqlite"):
        if key == "sqlite" and n not in sqlite_counts:
            row += ["–", "–"]
            continue
        b = contended(main, key, n)
        ratioN[(key, n)] = b["ratio"]
        row += [fmt_rate(b["draws_per_s"]), fmt_ratio(b["ratio"])]
    w("| " + " | ".join(row) + " |")
w("")

# ---- latency
tail_runs = {(r["contender"], r["processes"]): r for r in tails["runs"]}
tail_counts = sorted({r["processes"] for r in tails["runs"]})
clock = tails["clock"]
w("## Latency of one draw, lock wait included")
w("")
w("Every draw timed on its own, from before `Lock` to after `Unlock`, in runs of their own: timing")
w("each draw slows the draws, so these runs give no throughput. The clock is")
w("`clock_gettime(CLOCK_MONOTONIC)`, which the C library reads in user space (the vDSO, clock")
w("source `%s`) without a system call; two readings with nothing between differ by %s" % (machine.get("clocksource", "?"), fmt_ns(clock["p50"])))
w("(median; %s at the least, %s at the 99th percentile), and every figure below carries that" % (fmt_ns(clock["min"]), fmt_ns(clock["p99"])))
w("once. Each process keeps its own histogram (buckets of a sixteenth of an octave, so a")
w("percentile is within 3 %%; the maximum is exact); the parent merges the processes of %d runs" % tails["repetitions"])
w("of %d ms per contender and count, the contenders in turn. The maximum is one draw of" % tails["ms"])
w("millions, and on a shared or virtual machine it is where a descheduled process shows.")
w("")
w("| Processes | Contender | p50 | p99 | p99.9 | max | p99 ratio to the floor |")
w("|---:|---|---:|---:|---:|---:|---:|")
p99ratio = {}
for n in tail_counts:
    floor_p99 = tail_runs[("floor", n)]["p99"]
    for key in ("floor", "tucmanager", "boost"):
        r = tail_runs[(key, n)]
        p99ratio[(key, n)] = r["p99"] / floor_p99
        w("| %d | %s | %s | %s | %s | %s | %s |" % (n, key, fmt_ns(r["p50"]), fmt_ns(r["p99"]),
          fmt_ns(r["p999"]), fmt_ns(r["max"]), "1.00×" if key == "floor" else fmt_ratio(p99ratio[(key, n)])))
w("")

# ---- fairness
def shares(run):
    """The least and the most served process of a counted run, as shares of the mean, and the
    share of the run that the least served process spent waiting for a CPU."""
    mean = sum(run["draws"]) / len(run["draws"])
    least = min(range(len(run["draws"])), key=lambda i: run["draws"][i])
    queued = [q / (tails["ms"] * 1e6) for q in run.get("queued_ns", [0] * len(run["draws"]))]
    return run["draws"][least] / mean, max(run["draws"]) / mean, (queued[least], statistics.mean(queued))

fair = {}
for n in tail_counts:
    for key in ("floor", "tucmanager", "boost"):
        counted = tail_runs[(key, n)]["counted"]
        worst = min(counted, key=lambda c: shares(c)[0])
        least, _, queued = shares(worst)
        most = max(shares(c)[1] for c in counted)
        rate = statistics.median(c["draws_per_s"] for c in counted)
        fair[(key, n)] = (least, most, rate, queued)
fair_counts = [n for n in tail_counts if n > 1]
w("## Fairness: draws per process in a fixed time")
w("")
w("Every process draws from one start to one end, %d ms later, counting its draws (the clock" % tails["ms"])
w("read once per 64 draws). Per contender: the least and the most served process as a share of")
w("the mean, the worst of %d runs (1.00 is an even share); in brackets, the share of the span" % tails["repetitions"])
w("that the least served process and, after the slash, all processes on average spent waiting")
w("on a run queue for a CPU (`/proc/self/schedstat`), which tells a process kept from the CPU")
w("from one kept from the lock; and all processes' draws per second (median of the runs).")
w("")
w("| Processes | floor: least – most | rate | tucmanager: least – most | rate | boost: least – most | rate |")
w("|---:|---:|---:|---:|---:|---:|---:|")
for n in fair_counts:
    row = ["%d" % n]
    for key in ("floor", "tucmanager", "boost"):
        least, most, rate, queued = fair[(key, n)]
        row += ["%.2f (%.0f / %.0f %%) – %.2f" % (least, queued[0] * 100, queued[1] * 100, most), fmt_rate(rate)]
    w("| " + " | ".join(row) + " |")
w("")

# ---- start
def calls_of(mode):
    return start[mode]

def minus(a, b):
    names_ = set(a) | set(b)
    return {k: a.get(k, 0) - b.get(k, 0) for k in names_ if a.get(k, 0) - b.get(k, 0) != 0}

none = calls_of("none")
start_cases = [
    ("floor's start: open and map the mutex file and the store file, unmap both", minus(calls_of("floor"), none)),
    ("construct, `init`, `fini`, another view live", minus(calls_of("initfini_live"), none)),
    ("construct, `init`, `fini`, no other view", minus(calls_of("initfini"), none)),
    ("the same once more in the same process, another view live", minus(calls_of("twice_live"), calls_of("initfini_live"))),
    ("the same once more in the same process, no other view", minus(calls_of("twice"), calls_of("initfini"))),
]
live_calls = sum(start_cases[1][1].values())
floor_calls = sum(start_cases[0][1].values())
w("## Start: construct, init and fini on an existing store")
w("")
w("### System calls")
w("")
w("As `strace -f -c` counts them for a fresh process of `bench/tuc_bench_process.cpp` (the")
w("dynamic loader included), less the same process that only starts and exits: what the")
w("constructor, `init` and `fini` add. \"Another view live\" is a store that the benchmark")
w("process keeps initialised meanwhile, as another host would.")
w("")
w("| Case | System calls |")
w("|---|---:|")
for label, calls in start_cases:
    w("| %s | %d |" % (label, sum(calls.values())))
w("")
w("By call, for a fresh process:")
w("")
all_names = sorted(set(start_cases[0][1]) | set(start_cases[1][1]) | set(start_cases[2][1]))
w("| Call | floor | another view live | no other view |")
w("|---|---:|---:|---:|")
for name in all_names:
    w("| `%s` | %d | %d | %d |" % (name, start_cases[0][1].get(name, 0), start_cases[1][1].get(name, 0), start_cases[2][1].get(name, 0)))
w("")
made = ns(main["lifecycle/init_fini/in_process/mapping_made"])
live = ns(main["lifecycle/init_fini/in_process/mapping_live"])
floor_in = ns(main["lifecycle/floor/in_process"])
exit_only = ns(main["lifecycle/fresh_process/exit_only"])
fresh = ns(main["lifecycle/fresh_process/init_fini"])
fresh_live = ns(main["lifecycle/fresh_process/init_fini_live"])
fresh_floor = ns(main["lifecycle/fresh_process/floor"])
w("### Time")
w("")
w("| Case | Time | The floor's start | Ratio |")
w("|---|---:|---:|---:|")
w("| In one process, repeated, another view live (`init` opens the mapping by name) | %s | %s | %s |" % (fmt_ns(live), fmt_ns(floor_in), fmt_ratio(live / floor_in)))
w("| In one process, repeated, no other view (each `init` makes the mapping over the file) | %s | %s | %s |" % (fmt_ns(made), fmt_ns(floor_in), fmt_ratio(made / floor_in)))
w("| A fresh process that starts and exits (library loaded, nothing called) | %s | | |" % fmt_ns(exit_only))
for label, t in (("another view live", fresh_live), ("no other view", fresh)):
    add, floor_add = max(t - exit_only, 0), max(fresh_floor - exit_only, 0)
    w("| A fresh process that constructs, `init`s and `fini`s once, %s: whole process; what the start adds | %s; %s | %s; %s | %s |" %
      (label, fmt_ns(t), fmt_ns(add), fmt_ns(fresh_floor), fmt_ns(floor_add), fmt_ratio(add / floor_add) if floor_add > 0 else "–"))
w("")
w("A fresh process's figures carry the process's start and exit (about %s here), which moves" % fmt_ns(exit_only))
w("by more than the start itself from one process to the next; the in-process figures are the")
w("ones to compare.")
w("")

# ---- settings
w("## Settings file")
w("")
plain3 = main["settings/plain_read/host_lines:0"]
plain1k = main["settings/plain_read/host_lines:1000"]
get3, get1k = ns(main["settings/GetAccount/host_lines:0"]), ns(main["settings/GetAccount/host_lines:1000"])
bytes3, bytes1k = plain3.get("bytes", 0), plain1k.get("bytes", 0)
replace = ns(main["settings/plain_replace"])
setac = ns(main["settings/SetAreaCode"])
w("The three entries as the host keeps them, alone and behind 1000 lines of the host's own")
w("sections in the same file; each read beside a plain `open`, one `read`, `close` of the")
w("same file.")
w("")
w("| Operation | File | Time | Beside | Ratio |")
w("|---|---|---:|---|---:|")
w("| `GetAccount` | three entries, %d bytes | %s | open-read-close: %s | %s |" % (bytes3, fmt_ns(get3), fmt_ns(ns(plain3)), fmt_ratio(get3 / ns(plain3))))
w("| `GetAccount` | 1000 host lines before them, %d bytes | %s | open-read-close: %s | %s |" % (bytes1k, fmt_ns(get1k), fmt_ns(ns(plain1k)), fmt_ratio(get1k / ns(plain1k))))
w("| `SetAreaCode` (alternating two values, so each call writes) | three entries | %s | plain write of a temporary, `fsync`, `rename`, `fsync` of the directory: %s | %s |" %
  (fmt_ns(setac), fmt_ns(replace), fmt_ratio(setac / replace)))
w("")
per_kb = (get1k - get3) / ((bytes1k - bytes3) / 1024) if bytes1k > bytes3 else 0
w("The larger file costs `GetAccount` %s more for %.1f KiB more, %s per KiB: the read is one" % (fmt_ns(get1k - get3), (bytes1k - bytes3) / 1024, fmt_ns(per_kb)))
w("pass over the text. A write never leaves a torn file, so it costs two flushes to the disk;")
w("that, not the library, is its price, as the plain replacement beside it shows.")
w("")

# ---- targets
def verdict(ok):
    return "met" if ok else "**missed**"

t_unc = ratio1["tucmanager"].median
worst_n = max(counts, key=lambda n: ratioN[("tucmanager", n)])
t_cont = ratioN[("tucmanager", worst_n)]
worst_p99 = max(tail_counts, key=lambda n: p99ratio[("tucmanager", n)])
rate = lambda key, n: contended(main, key, n)["draws_per_s" if key != "floor" else "floor_draws_per_s"]
collapse = {key: rate(key if key != "floor" else "tucmanager", 64) / rate(key if key != "floor" else "tucmanager", 8)
            for key in ("floor", "tucmanager", "boost")} if 64 in counts and 8 in counts else None
least_tuc = min(fair[("tucmanager", n)][0] for n in fair_counts)
least_tuc_queued = min((fair[("tucmanager", n)] for n in fair_counts), key=lambda f: f[0])[3]
least_tuc_n = min(fair_counts, key=lambda n: fair[("tucmanager", n)][0])
least_floor = min(fair[("floor", n)][0] for n in fair_counts)
sqlite_factor = min([ratio1["sqlite"].median / t_unc] +
                    [ratioN[("sqlite", n)] / ratioN[("tucmanager", n)] for n in sqlite_counts])
w("## Targets")
w("")
w("| Target | Result | |")
w("|---|---|---|")
w("| Uncontended draw ≤ 1.15× the floor | %s | %s |" % (fmt_ratio(t_unc), verdict(t_unc <= 1.15)))
w("| Throughput at 2 to 64 processes ≤ 1.3× the floor at every count | %s; worst %s at %d | %s |" %
  (", ".join("%s at %d" % (fmt_ratio(ratioN[("tucmanager", n)]), n) for n in counts), fmt_ratio(t_cont), worst_n, verdict(t_cont <= 1.3)))
w("| p99 latency ≤ 1.5× the floor's at every count | %s; worst %s at %d | %s |" %
  (", ".join("%s at %d" % (fmt_ratio(p99ratio[("tucmanager", n)]), n) for n in tail_counts), fmt_ratio(p99ratio[("tucmanager", worst_p99)]), worst_p99,
   verdict(p99ratio[("tucmanager", worst_p99)] <= 1.5)))
if collapse:
    w("| No collapse past the CPUs: throughput at 64 processes ≥ half that at 8 | %.2f of it (floor %.2f, Boost %.2f) | %s |" %
      (collapse["tucmanager"], collapse["floor"], collapse["boost"], verdict(collapse["tucmanager"] >= 0.5)))
w("| No process served less than a quarter of the mean | least %.3f of the mean, at %d processes; it waited for a CPU %.0f %% of the run, all processes %.0f %% on average (floor's least %.2f) | %s |" %
  (least_tuc, least_tuc_n, least_tuc_queued[0] * 100, least_tuc_queued[1] * 100, least_floor, verdict(least_tuc >= 0.25)))
w("| Construct + `init` + `fini` with another live view: at most %d system calls | %d (the floor's start: %d) | %s |" %
  (MOST_START_CALLS, live_calls, floor_calls, verdict(live_calls <= MOST_START_CALLS)))
w("| Its time within %s of the floor's start | %s beside %s, %s | %s |" % (fmt_ratio(MOST_START_RATIO), fmt_ns(live), fmt_ns(floor_in), fmt_ratio(live / floor_in), verdict(live / floor_in <= MOST_START_RATIO)))
w("| `GetAccount` ≤ 1.15× open-read-close, three entries | %s | %s |" % (fmt_ratio(get3 / ns(plain3)), verdict(get3 / ns(plain3) <= 1.15)))
linear = bytes1k > bytes3 and get1k / get3 <= bytes1k / bytes3
w("| `GetAccount` linear in the file's size | %s for %d bytes, %s for %d bytes (%.1f× the time for %.0f× the bytes; open-read-close %s there) | %s |" %
  (fmt_ns(get3), bytes3, fmt_ns(get1k), bytes1k, get1k / get3, bytes1k / bytes3 if bytes3 else 0, fmt_ratio(get1k / ns(plain1k)), verdict(linear)))
w("| Far ahead of SQLite | at least %s faster everywhere | %s |" % (fmt_ratio(sqlite_factor), verdict(sqlite_factor >= 10)))
w("")
# ---- why: the uncontended draw
instructions = {}
ipath = os.path.join(results, "instructions.txt")
if os.path.exists(ipath):
    for line in open(ipath):
        key, part, many, none_ = line.split()
        instructions[(key, part)] = (int(many) - int(none_)) / 1e6
part = lambda p, k: over(single, "draw/part/%s/%s" % (p, k), ns)
w("### Where the uncontended draw's difference from the floor lies")
w("")
w("The halves of a draw, timed apart in the same processes (medians over them)%s:" %
  (", and the instructions each executes, counted by valgrind's callgrind over a million of them (the loop and the benchmark's virtual call included; a count the machine's noise does not touch)" if instructions else ""))
w("")
if instructions:
    w("| Part | floor | tucmanager | floor, instructions | tucmanager, instructions |")
    w("|---|---:|---:|---:|---:|")
else:
    w("| Part | floor | tucmanager |")
    w("|---|---:|---:|")
for label, key in (("the whole draw", None), ("lock and unlock, nothing between", "lock_unlock"),
                   ("the draw's steps, no lock (`DecreaseValue` for the library)", "steps")):
    if key is None:
        times = (over(single, "draw/uncontended/floor", ns).median, over(single, "draw/uncontended/tucmanager", ns).median)
        ikey = "draw"
    else:
        times = (part(key, "floor").median, part(key, "tucmanager").median)
        ikey = key
    row = "| %s | %s | %s |" % (label, fmt_ns(times[0]), fmt_ns(times[1]))
    if instructions:
        row += " %.0f | %.0f |" % (instructions[("floor", ikey)], instructions[("tucmanager", ikey)])
    w(row)
w("")
w("The library's lock is its own: a compare-and-swap on a lock word to take it, an exchange to")
w("let it go, and the level counted in process memory, with no call into the C library; the")
w("floor's robust mutex also registers itself on the thread's robust list at each lock. The")
w("clock reading, the lock and the unlock are inline in the library as in the floor")
w("(`src/platform/posix/mutex.h` and `clock.h`). The record's stores are the same volatile stores")
w("in the same order: the floor's are volatile too, so the volatile accesses cost nothing beside")
w("it. What the floor does not do, read off the code the compiler makes:")
w("")
w("- **The thread's own state**, read in `Lock` and in `Unlock` through the C library's")
w("  `__tls_get_addr` (a library that a host may load with `dlopen` cannot count on a static TLS")
w("  block): the thread's serial and the handle its call is using.")
w("- **Three calls across the shared library**, `Lock`, `DecreaseValue` and `Unlock`: each a call,")
w("  a jump through the procedure linkage table and a return, and the register saves that each")
w("  function needs around its own calls (`DecreaseValue` keeps the record and the cost across two clock")
w("  readings). This is most of the difference, and link-time optimisation does not touch it.")
w("- **The checks that make every member safe on an object that is not initialised**: the mutex")
w("  handle in `Lock` and in `Unlock`, the mapping and the record in `DecreaseValue`, and the")
w("  counting state: a handful of loads and branches that always go the same way.")
w("")
w("Neither can go without changing what a host relies on: an inline draw in the public header")
w("would put the mutex's layout and the record's there, and a member called before `init` or")
w("after `fini` must keep returning `TUCRET_NOT_INITIALISED` instead of crashing. `DecreaseValue`")
w("now tests the counting state first and alone, the state of nearly every draw, so that path")
w("no longer computes whether a period opens nor saves a third register (seven instructions")
w("fewer per draw). On a machine as noisy as this one the rest of the difference, a few")
w("nanoseconds, is smaller than the spread between processes (the range in the first table).")
w("")
w("The same draws on a store shared with a group (`TUCMANAGER_SHARE_GROUP`: files `0660` and")
w("directories `2770` of the group), as a share group's members draw, in the same run:")
w("")
w("| Case | Private store | Group-shared store |")
w("|---|---:|---:|")
w("| one process, ratio to the floor | %s | %s |" % (fmt_range(ratio1["tucmanager"], fmt_ratio), fmt_range(uncontended_ratio(shared_single, "tucmanager"), fmt_ratio)))
for n in (4, 32):
    if ("tucmanager", n) in ratioN:
        w("| %d processes, ratio to the floor | %s | %s |" % (n, fmt_ratio(ratioN[("tucmanager", n)]), fmt_ratio(contended(shared_main, "tucmanager", n)["ratio"])))
w("")
if ipo:
    w("The same draws against the library built with link-time optimisation")
    w("(`-DCMAKE_INTERPROCEDURAL_OPTIMIZATION=ON`, nothing else changed), in the same run, measured")
    w("the same way:")
    w("")
    w("| Case | Default build | With link-time optimisation |")
    w("|---|---:|---:|")
    w("| one process, ratio to the floor | %s | %s |" % (fmt_range(ratio1["tucmanager"], fmt_ratio), fmt_range(uncontended_ratio(ipo_single, "tucmanager"), fmt_ratio)))
    for n in counts:
        w("| %d processes, ratio to the floor | %s | %s |" % (n, fmt_ratio(ratioN[("tucmanager", n)]), fmt_ratio(contended(ipo_main, "tucmanager", n)["ratio"])))
    w("")
    w("Link-time optimisation can fold only what is inside the library; the calls from the")
    w("host into it stay.")
    w("")

# ---- why: contention
w("### Under contention, and past the number of CPUs")
w("")
w("The library's lock and the floor's are both handed over by the kernel through a futex. The")
w("ratios move from run to run with the other work on the machine by more than")
w("the library's difference, in both directions (compare two neighbouring counts). What the")
w("figures do show is the shape, the same for the floor and the library:")
w("")
w("- Throughput falls from one process to two and four: the record's cache line and the mutex's")
w("  travel between CPUs at every hand-over, and a waiter that finds the lock taken sleeps in")
w("  the kernel (`FUTEX_WAIT`) and must be woken (`FUTEX_WAKE` by the unlocking process), some")
w("  microseconds each time. Neither lock spins before it sleeps.")
w("- Past the CPUs (16, 32 and 64 processes here, unpinned), throughput does not collapse: most")
w("  waiters are asleep in the kernel and cost nothing, and the lock goes to whoever is running.")
w("  The tail grows instead: a process descheduled while it holds the lock keeps every other")
w("  waiting until the scheduler runs it again, which is where the p99.9 and the maximum reach")
w("  into milliseconds. Boost's mutex, not robust, behaves the same way.")
w("- Fairness: the mutex does not queue its waiters. An unlock wakes one of them, but the")
w("  process that unlocked and comes straight back usually takes the lock again before the woken")
w("  one has run, so the lock goes in short runs to one process at a time. While the processes")
w("  fit on the CPUs that evens out over a run of %d ms, and the processes served least are" % tails["ms"])
w("  those the scheduler ran least: in the fairness table the least served process waited on a")
w("  run queue for a CPU (behind the machine's other work) longer than the average, not for")
w("  the lock. Far past the CPUs (64 processes), where every process waits for a CPU most of the")
w("  time, the runs grow as long as a time slice: a process that has a CPU takes the lock back")
w("  after each of its own unlocks until the scheduler stops it, so a few processes make several")
w("  times the mean and the least a quarter to a half of it. The floor and Boost show the same")
w("  spread (their most served processes at several times the mean): it is a futex's")
w("  hand-over, which neither queues its waiters.")
w("")
w("What a host can do: keep the work between `Lock` and `Unlock` short, as the draw is; not run")
w("many more drawing processes than CPUs when the tail matters (a pool of workers the size of the")
w("machine draws as fast as 64 and waits less); and on a machine with other work, give the")
w("drawing processes an even scheduling priority, since a descheduled holder is what the")
w("tail measures. A lock that spins briefly before it sleeps could shorten the hand-over; that is")
w("not done here.")
w("")

# ---- why: start
if live_calls > MOST_START_CALLS:
    w("### Why the start makes %d system calls" % live_calls)
    w("")
    w("Step by step, as `strace` shows the start with another view live (the benchmark keeps the")
    w("named objects in a directory of their own, `TUCMANAGER_OBJECT_DIR`):")
    w("")
    w("- the constructor opens the mutex (8 calls): the object directory checked (`newfstatat`")
    w("  that follows no link, `geteuid`), the mutex file opened, `fstat`ed once (a regular file")
    w("  of ours, long enough), locked exclusive without waiting (refused: in use, so it is not")
    w("  made afresh) and shared (this process's liveness mark), mapped, and this process's slot")
    w("  in it taken (`fcntl` `F_OFD_SETLK` on the slot's byte);")
    w("- `init` opens the store (`src/platform/posix/mapping.cpp`), one look at each directory:")
    w("  the system directory checked (`newfstatat`) and the user asked (`geteuid`) (2), the")
    w("  store file's name found there; the object directory opened and `fstat`ed (2), the")
    w("  descriptor that then holds the view's presence;")
    w("- the live mapping joined without the set-up lock (5): the registration opened, `fstat`ed,")
    w("  locked exclusive without waiting (refused: live) and shared, read;")
    w("- the store file it names opened and `fstat`ed (2): that file, ours, of the store's length,")
    w("  its blocks all there, so that no space is reserved again;")
    w("- the store's binding to the object directory opened, `fstat`ed, locked shared and read (4);")
    w("- the view's presence: the object directory locked shared (1);")
    w("- the record mapped and the store file closed (2);")
    w("- `fini` unmaps the mutex and the record and closes the mutex file, the registration, the")
    w("  binding and the object directory (6).")
    w("")
    w("Each directory is checked once a call and each file opened and `fstat`ed once; no call")
    w("repeats another. What stands between this and %d is a check each, none of which the floor" % MOST_START_CALLS)
    w("makes: the object directory and the user looked at again by `init` (2 calls: a check holds")
    w("for the call that makes it, and the constructor's may be long past, its user another); the")
    w("process's slot (1), by which a waiter learns from the kernel that the holder's process")
    w("ended; the registration's exclusive try (1), which tells a live mapping, joined as it is,")
    w("from one that nobody uses, made whole under the set-up lock; the binding's `fstat` and read")
    w("(2), which refuse a file planted by another user and a process whose mutex lives in another")
    w("directory or was made anew; and the presence's lock and close (2), by which a clean-up of")
    w("the store's directory under live hosts is refused. Each of these is what a placement,")
    w("planted-file or crash test relies on; none is dropped.")
    w("")
if live / floor_in > MOST_START_RATIO:
    per_call, floor_per_call = live / live_calls, floor_in / floor_calls
    fewer = int(math.ceil((live - MOST_START_RATIO * floor_in) / per_call))
    w("### Why the start takes %s the floor's time" % fmt_ratio(live / floor_in))
    w("")
    w("The time follows the calls: %s for the start's %d beside %s for the floor's %d, %s a call" %
      (fmt_ns(live), live_calls, fmt_ns(floor_in), floor_calls, fmt_ns(per_call)))
    w("against %s. The floor's are the dearer kind (half of them map a file or unmap it, which" % fmt_ns(floor_per_call))
    w("the start does as often); what the start adds are cheaper calls, but %d of them: three more" % (live_calls - floor_calls))
    w("files opened and closed, the directories looked up, the liveness locks and two reads.")
    w("Within %s would take about %d calls fewer, and each of them is a check or a lock that the" % (fmt_ratio(MOST_START_RATIO), fewer))
    w("start needs (above).")
    w("")
if get3 / ns(plain3) > 1.15:
    w("### Why `GetAccount` misses open-read-close")
    w("")
    w("`GetAccount` makes the same three system calls as the plain read (`open`, one `pread` into")
    w("a buffer on the stack, `close`); what it adds, %s here, is the parse of the text and the" % fmt_ns(get3 - ns(plain3)))
    w("account's own steps around it.")
    w("")

# ---- Boost
w("### Why Boost.Interprocess is faster, and what it gives up")
w("")
w("Boost's named recursive mutex is a plain process-shared pthread mutex: it is not robust.")
w("The library's lock survives its holder, so that a host killed while it holds the lock never")
w("blocks the others (a waiter asks the kernel whether the holder's process lives); the floor is")
w("robust for the same reason. A robust pthread mutex costs more on every lock and unlock (the")
w("owner registers it where the kernel can find and release it when the owner dies). The price")
w("of Boost's speed shows in the crash check below: once a holder is killed, Boost's lock is")
w("never released again. The fair comparison for the library is the floor.")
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
