#!/usr/bin/env python3
"""bench_plots.py RESULTS DIR - draws the charts of one run of scripts/bench.sh into DIR:
bench-throughput.svg (total draws per second by number of processes) and bench-p99.svg (the
99th percentile of one draw's time by number of processes), for the floor, the library and
Boost.Interprocess. Needs matplotlib (Debian's python3-matplotlib).
"""
import json, os, re, sys

import matplotlib
matplotlib.use("svg")
import matplotlib.pyplot as plt

results, outdir = sys.argv[1], sys.argv[2]
matplotlib.rcParams["svg.hashsalt"] = "tucmanager"  # the same run draws the same file

LABELS = {"floor": "floor (robust pthread mutex)", "tucmanager": "tucmanager",
          "boost": "Boost.Interprocess (not robust)"}
STYLE = {"floor": "o-", "tucmanager": "s-", "boost": "^--"}

def medians(path):
    data = json.load(open(path))
    out = {}
    for b in data["benchmarks"]:
        if b.get("aggregate_name") == "median":
            out[re.sub(r"/(repeats|iterations):\d+|/manual_time$|/real_time$", "",
                       b["run_name"])] = b
    return out

main = medians(os.path.join(results, "main.json"))
machine = dict(l.rstrip("\n").split("=", 1) for l in open(os.path.join(results, "machine.txt")))
# Past this many processes none is pinned and they share the CPUs (bench/process.cpp, CpuFor).
pinned_up_to = int(machine["cpus"]) - 1
tails = json.load(open(os.path.join(results, "tails.json")))

def counts_of(name):
    found = []
    for key in main:
        m = re.fullmatch(r"draw/contended/%s/processes:(\d+)" % name, key)
        if m:
            found.append(int(m.group(1)))
    return sorted(found)

def chart(path, title, ylabel, series, log_y):
    fig, ax = plt.subplots(figsize=(7, 4.2))
    for key, (xs, ys) in series.items():
        ax.plot(xs, ys, STYLE[key], label=LABELS[key])
    ax.axvline(pinned_up_to, color="grey", linestyle=":", linewidth=1)
    ax.text(pinned_up_to, 0.02, " past %d: unpinned" % pinned_up_to,
            transform=ax.get_xaxis_transform(), color="grey", fontsize=8)
    ax.set_xscale("log", base=2)
    ax.set_xticks(sorted({x for xs, _ in series.values() for x in xs}))
    ax.get_xaxis().set_major_formatter(matplotlib.ticker.ScalarFormatter())
    if log_y:
        ax.set_yscale("log")
    ax.set_xlabel("processes drawing on one record")
    ax.set_ylabel(ylabel)
    ax.set_title(title)
    ax.grid(True, which="major", alpha=0.3)
    ax.legend()
    fig.tight_layout()
    fig.savefig(path, metadata={"Date": None})
    plt.close(fig)

# Throughput: the library's and Boost's own runs, and the floor's runs paired with the library.
series = {}
n = counts_of("tucmanager")
series["floor"] = (n, [main["draw/contended/tucmanager/processes:%d" % k]["floor_draws_per_s"] / 1e6 for k in n])
series["tucmanager"] = (n, [main["draw/contended/tucmanager/processes:%d" % k]["draws_per_s"] / 1e6 for k in n])
nb = counts_of("boost")
series["boost"] = (nb, [main["draw/contended/boost/processes:%d" % k]["draws_per_s"] / 1e6 for k in nb])
chart(os.path.join(outdir, "bench-throughput.svg"), "Throughput of all processes together",
      "million draws per second", series, False)

series = {}
for run in tails["runs"]:
    xs, ys = series.setdefault(run["contender"], ([], []))
    xs.append(run["processes"])
    ys.append(run["p99"] / 1e3)
chart(os.path.join(outdir, "bench-p99.svg"), "99th percentile of one draw, lock wait included",
      "µs (log scale)", series, True)
print("wrote %s/bench-throughput.svg and bench-p99.svg" % outdir, file=sys.stderr)
