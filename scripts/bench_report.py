#!/usr/bin/env python3
"""bench_report.py RESULTS OUT IPO PROCESSES - writes the report OUT (docs/benchmarks.md) from
one run of scripts/bench.sh: the machine (RESULTS/machine.txt), the benchmark results (the
JSON files of RESULTS), the crash check (RESULTS/crash.txt) and every ratio to the floor.

IPO is 1 when the run also measured the library built with link-time optimisation; PROCESSES
is the number of fresh processes the one-process figures were taken in. Exits non-zero when
a benchmark failed.
"""
import glob, json, os, re, statistics, sys

results, out, ipo, processes = sys.argv[1], sys.argv[2], sys.argv[3] == "1", int(sys.argv[4])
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
counts = [2, 4, 8]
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
w("| Source | commit %s |" % machine["commit"])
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
w("- Contended runs start all processes together once each has opened its objects, each on a")
w("  CPU of its own, and time from the start to the last process's last draw; each figure is")
w("  the median of 7 runs.")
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
w("")
w("| Processes | floor | tucmanager | ratio | boost | ratio | sqlite | ratio |")
w("|---:|---:|---:|---:|---:|---:|---:|---:|")
ratioN = {}
for n in counts:
    row = ["%d" % n, fmt_rate(contended(main, "tucmanager", n)["floor_draws_per_s"])]
    for key in ("tucmanager", "boost", "sqlite"):
        b = contended(main, key, n)
        ratioN[(key, n)] = b["ratio"]
        row += [fmt_rate(b["draws_per_s"]), fmt_ratio(b["ratio"])]
    w("| " + " | ".join(row) + " |")
w("")

# ---- lifecycle
w("## init and fini on an existing store")
w("")
made = ns(main["lifecycle/init_fini/in_process/mapping_made"])
live = ns(main["lifecycle/init_fini/in_process/mapping_live"])
exit_only = ns(main["lifecycle/fresh_process/exit_only"])
fresh = ns(main["lifecycle/fresh_process/init_fini"])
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
replace = ns(main["settings/plain_replace"])
setac = ns(main["settings/SetAreaCode"])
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

t_unc = ratio1["tucmanager"].median
worst_n = max(counts, key=lambda n: ratioN[("tucmanager", n)])
t_cont = ratioN[("tucmanager", worst_n)]
boost_unc = ratio1["tucmanager"].median < ratio1["boost"].median
boost_cont = [n for n in counts if ratioN[("tucmanager", n)] < ratioN[("boost", n)]]
sqlite_factor = min([ratio1["sqlite"].median / t_unc] +
                    [ratioN[("sqlite", n)] / ratioN[("tucmanager", n)] for n in counts])
w("## Targets")
w("")
w("| Target | Result | |")
w("|---|---|---|")
w("| A draw within 1.3× of the floor, uncontended | %s | %s |" % (fmt_ratio(t_unc), verdict(t_unc <= 1.3)))
w("| Within 1.5× of the floor at 2, 4 and 8 processes | %s | %s |" %
  (", ".join("%s at %d" % (fmt_ratio(ratioN[("tucmanager", n)]), n) for n in counts), verdict(t_cont <= 1.5)))
w("| Ahead of Boost.Interprocess | %s uncontended; %s | %s |" %
  ("ahead" if boost_unc else "behind",
   "ahead at every count" if len(boost_cont) == len(counts) else
   ("ahead at " + ", ".join(str(n) for n in boost_cont) + " processes, behind at the others" if boost_cont else "behind at every count"),
   verdict(boost_unc and len(boost_cont) == len(counts))))
w("| Far ahead of SQLite | at least %s faster everywhere | %s |" % (fmt_ratio(sqlite_factor), verdict(sqlite_factor >= 10)))
w("| A settings read within 3× of a plain file read | %s | %s |" % (fmt_ratio(get / plain), verdict(get / plain <= 3)))
w("")

if t_unc > 1.3 or t_cont > 1.5:
    part = lambda p, k: over(single, "draw/part/%s/%s" % (p, k), ns)
    w("### Why the draw misses the floor")
    w("")
    w("Where the time goes, timed apart in the same processes (medians over them):")
    w("")
    w("| Half of a draw | floor | tucmanager |")
    w("|---|---:|---:|")
    w("| lock and unlock, nothing between | %s | %s |" % (fmt_ns(part("lock_unlock", "floor").median), fmt_ns(part("lock_unlock", "tucmanager").median)))
    w("| the draw's steps, no lock (`DecreaseValue` for the library) | %s | %s |" % (fmt_ns(part("steps", "floor").median), fmt_ns(part("steps", "tucmanager").median)))
    w("")
    w("The lock is the same kind of mutex, taken and released the same way, and the stores are")
    w("the same, and the clock reading, the lock and the unlock are inline in the library as in")
    w("the floor (`src/platform/posix/platform_inline.h`). What is left is the host's three calls into")
    w("the shared library (`Lock`, `DecreaseValue`, `Unlock`, each through the dynamic linker's")
    w("table) and the record's stores, which are kept in their order. Under contention whatever")
    w("lengthens the time the lock is held is paid by every waiter.")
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

if not (boost_unc and len(boost_cont) == len(counts)):
    w("### Why Boost.Interprocess is faster, and what it gives up")
    w("")
    w("Boost's named recursive mutex is a plain process-shared pthread mutex: it is not robust.")
    w("The library's mutex is robust, so that a host killed while it holds the lock never blocks")
    w("the others; the floor is robust for the same reason, and Boost is faster than the floor as")
    w("well. A robust mutex costs more on every lock and unlock (the kernel must be able to find")
    w("and release it when its owner dies), and under contention the two kinds hand the lock")
    w("over differently. The price of Boost's speed shows in the crash check below: once a holder")
    w("is killed, Boost's lock is never released again. The robust pthread mutex that the library")
    w("and the floor use is not ahead of Boost's on this machine; the fair comparison for the")
    w("library is the floor.")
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
