// tuc_bench.cpp - the benchmarks: draws beside the floor, Boost.Interprocess and SQLite,
// uncontended and with 2 to 64 processes; init and fini beside the floor's start; settings
// reads and writes. Besides: --tails (latency and fairness runs), --start-syscalls (strace of
// a start) and --crash-check, each a run of its own.
//
// Every draw benchmark ends by reading the record's total under the lock and comparing it with
// the draws it made; a mismatch fails the benchmark, and scripts/bench.sh with it.
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "bench_tree.h"
#include "child_roles.h"
#include "drawer.h"
#include "floor_start.h"
#include "process.h"
#include "runs.h"
#include "start.h"
#include "tails.h"
#include "tucmanager.h"

namespace {

using tuc_bench::Contender;

constexpr std::int32_t kCost = 3;

long EnvLong(const char* name, long fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::atol(value) : fallback;
}

// Draws per process in one contended run, so that a run lasts a few tenths of a second.
long ContendedDraws(Contender contender, int processes) {
    const long all = contender == Contender::kSqlite ? EnvLong("TUC_BENCH_SQLITE_DRAWS", 40000)
                                                     : EnvLong("TUC_BENCH_DRAWS", 2000000);
    return all / processes;
}

// ---- One process, no contention -------------------------------------------------------------

void Uncontended(benchmark::State& state, Contender contender) {
    std::string error;
    std::unique_ptr<tuc_bench::Drawer> drawer(tuc_bench::OpenDrawer(contender, &error));
    if (!drawer) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::uint32_t before = 0;
    if (!drawer->Total(&before)) {
        state.SkipWithError("cannot read the total");
        return;
    }
    for (auto _ : state) drawer->Draw(kCost);
    std::uint32_t after = 0;
    const std::uint32_t expected =
        before + static_cast<std::uint32_t>(state.iterations()) * static_cast<std::uint32_t>(kCost);
    if (!drawer->Total(&after) || after != expected) {
        state.SkipWithError("the total does not match the draws made");
        return;
    }
    state.counters["draws_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The halves of a draw, to show where the time goes: `lock` true times Lock and Unlock with
// nothing between, false the draw's steps without the lock.
void DrawPart(benchmark::State& state, Contender contender, bool lock) {
    std::string error;
    std::unique_ptr<tuc_bench::Drawer> drawer(tuc_bench::OpenDrawer(contender, &error));
    if (!drawer) {
        state.SkipWithError(error.c_str());
        return;
    }
    if (lock) {
        for (auto _ : state) drawer->LockUnlock();
        return;
    }
    std::uint32_t before = 0, after = 0;
    drawer->Total(&before);
    for (auto _ : state) drawer->DrawUnlocked(kCost);
    const std::uint32_t expected =
        before + static_cast<std::uint32_t>(state.iterations()) * static_cast<std::uint32_t>(kCost);
    if (!drawer->Total(&after) || after != expected)
        state.SkipWithError("the total does not match the draws made");
}

// ---- Paired runs ------------------------------------------------------------------------------
// A shared or virtual machine drifts by tens of per cent over seconds. A ratio to the floor is
// therefore measured in pairs: the floor and the contender alternately, in short turns, in the
// same process, and each turn is timed; drift then touches both alike.

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Draws per turn, so that a turn lasts a few milliseconds; SQLite's draw is a thousand times
// slower.
long TurnDraws(Contender contender) {
    const long draws = EnvLong("TUC_BENCH_TURN_DRAWS", 200000);
    return contender == Contender::kSqlite ? (draws >= 1000 ? draws / 1000 : 1) : draws;
}

void PairedUncontended(benchmark::State& state, Contender contender) {
    std::string error;
    std::unique_ptr<tuc_bench::Drawer> floor(tuc_bench::OpenDrawer(Contender::kFloor, &error));
    std::unique_ptr<tuc_bench::Drawer> drawer(tuc_bench::OpenDrawer(contender, &error));
    if (!floor || !drawer) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::uint32_t floorBefore = 0, before = 0;
    floor->Total(&floorBefore);
    drawer->Total(&before);
    const long floorTurn = TurnDraws(Contender::kFloor), turn = TurnDraws(contender);
    const int turns = 24;
    double floorSeconds = 0, seconds = 0;
    for (auto _ : state) {
        for (int t = 0; t < turns; ++t) {
            // Alternate which goes first, so that neither always follows the other.
            for (int half = 0; half < 2; ++half) {
                const bool floorNow = (half == 0) == (t % 2 == 0);
                const auto start = std::chrono::steady_clock::now();
                if (floorNow) {
                    for (long i = 0; i < floorTurn; ++i) floor->Draw(kCost);
                    floorSeconds += SecondsSince(start);
                } else {
                    for (long i = 0; i < turn; ++i) drawer->Draw(kCost);
                    seconds += SecondsSince(start);
                }
            }
        }
        state.SetIterationTime(seconds);
    }
    const double n = static_cast<double>(state.iterations()) * turns;
    std::uint32_t floorAfter = 0, after = 0;
    if (!floor->Total(&floorAfter) || !drawer->Total(&after) ||
        floorAfter - floorBefore != static_cast<std::uint32_t>(n * floorTurn * kCost) ||
        after - before != static_cast<std::uint32_t>(n * turn * kCost)) {
        state.SkipWithError("the total does not match the draws made");
        return;
    }
    const double ns = seconds * 1e9 / (n * turn), floorNs = floorSeconds * 1e9 / (n * floorTurn);
    state.counters["ns_per_draw"] = benchmark::Counter(ns);
    state.counters["floor_ns_per_draw"] = benchmark::Counter(floorNs);
    state.counters["ratio"] = benchmark::Counter(ns / floorNs);
}

// ---- N processes on one record --------------------------------------------------------------

// One contended run of `contender`, checked against the record's total; its seconds, or a
// negative value with `error` set.
double ContendedRun(tuc_bench::Drawer& drawer, Contender contender, int processes, long draws,
                    std::string* error) {
    std::uint32_t before = 0, after = 0;
    if (!drawer.Total(&before)) {
        *error = "cannot read the total";
        return -1;
    }
    const double seconds = tuc_bench::RunContended(contender, processes, draws, kCost, error);
    if (seconds <= 0) return -1;
    const std::uint32_t expected =
        before + static_cast<std::uint32_t>(processes * draws) * static_cast<std::uint32_t>(kCost);
    if (!drawer.Total(&after) || after != expected) {
        *error = "the total does not match the draws made";
        return -1;
    }
    return seconds;
}

// Each iteration is a run of the contender and a run of the floor, in turn, with the same number
// of processes; the time reported is the contender's.
void Contended(benchmark::State& state, Contender contender) {
    const int processes = static_cast<int>(state.range(0));
    const long draws = ContendedDraws(contender, processes);
    const long floorDraws = ContendedDraws(Contender::kFloor, processes);
    std::string error;
    // The parent makes the shared objects before any child opens them, and reads the totals.
    std::unique_ptr<tuc_bench::Drawer> floor(tuc_bench::OpenDrawer(Contender::kFloor, &error));
    std::unique_ptr<tuc_bench::Drawer> drawer(tuc_bench::OpenDrawer(contender, &error));
    if (!floor || !drawer) {
        state.SkipWithError(error.c_str());
        return;
    }
    static int pairs = 0;
    double allSeconds = 0, allFloorSeconds = 0;
    for (auto _ : state) {
        double seconds = 0, floorSeconds = 0;
        const bool floorFirst = pairs++ % 2 == 0;
        for (int half = 0; half < 2; ++half) {
            if ((half == 0) == floorFirst) {
                floorSeconds =
                    ContendedRun(*floor, Contender::kFloor, processes, floorDraws, &error);
            } else {
                seconds = ContendedRun(*drawer, contender, processes, draws, &error);
            }
            if (!error.empty()) {
                state.SkipWithError(error.c_str());
                return;
            }
        }
        state.SetIterationTime(seconds);
        allSeconds += seconds;
        allFloorSeconds += floorSeconds;
    }
    const double n = static_cast<double>(state.iterations()) * processes;
    const double rate = n * draws / allSeconds, floorRate = n * floorDraws / allFloorSeconds;
    state.counters["draws_per_s"] = benchmark::Counter(rate);
    state.counters["floor_draws_per_s"] = benchmark::Counter(floorRate);
    state.counters["ratio"] = benchmark::Counter(floorRate / rate);
    state.counters["processes"] = benchmark::Counter(processes);
}

// ---- init and fini --------------------------------------------------------------------------

// Makes sure a store file exists, so that every init below opens an existing store.
bool EnsureStore() {
    CTucManagerEx store;
    const bool ok = store.init() == TUCRET_OK;
    store.fini();
    return ok;
}

// `live`: another object of this process keeps its view, so init opens the mapping by name
// instead of creating it over the file.
void InitFiniInProcess(benchmark::State& state, bool live) {
    if (!EnsureStore()) {
        state.SkipWithError("init failed");
        return;
    }
    CTucManagerEx holder;
    if (live && holder.init() != TUCRET_OK) {
        state.SkipWithError("init failed");
        return;
    }
    for (auto _ : state) {
        CTucManagerEx store;
        if (store.init() != TUCRET_OK) {
            state.SkipWithError("init failed");
            break;
        }
        store.fini();
    }
    holder.fini();
}

// The floor's start and end in this process, on its existing files.
void FloorStartInProcess(benchmark::State& state) {
    std::string error;
    std::unique_ptr<tuc_bench::Drawer> floor(tuc_bench::OpenDrawer(Contender::kFloor, &error));
    if (!floor) {
        state.SkipWithError(error.c_str());
        return;
    }
    for (auto _ : state) {
        if (!tuc_bench::FloorStartStop(tuc_bench::BenchRoot())) {
            state.SkipWithError("the floor's files cannot be mapped");
            break;
        }
    }
}

// A fresh process per iteration: `what` is a mode of tuc_bench_process ("none", "initfini",
// "floor"). `live`: this process keeps a view of the store meanwhile, as another host would.
void FreshProcess(benchmark::State& state, const char* what, bool live) {
    std::string error;
    std::unique_ptr<tuc_bench::Drawer> floor(tuc_bench::OpenDrawer(Contender::kFloor, &error));
    if (!EnsureStore() || !floor) {
        state.SkipWithError("cannot make the store or the floor's files");
        return;
    }
    CTucManagerEx holder;
    if (live && holder.init() != TUCRET_OK) {
        state.SkipWithError("init failed");
        return;
    }
    const std::string helper = tuc_bench::BesideSelf("tuc_bench_process");
    for (auto _ : state) {
        if (tuc_bench::RunProgram(helper, {what}) != 0) {
            state.SkipWithError("the helper process failed");
            break;
        }
    }
    holder.fini();
}

// ---- Settings -------------------------------------------------------------------------------

std::string SettingsPath() {
    return tuc_bench::BenchPath("host/tuclient.ini");
}

// A small settings file as the host keeps it; with `hostLines`, the host's own sections of
// that many lines go before it, as a host that keeps its settings in the same file.
bool WriteSettings(int hostLines = 0) {
    std::remove(SettingsPath().c_str());  // a file of exactly these entries, made afresh
    CTucAccount account;
    if (!account.SetAccount("operator-0042") || !account.SetAreaCode("0571") ||
        !account.SetCriticalValue(100))
        return false;
    if (hostLines == 0) return true;
    std::string text;
    for (int line = 0; line < hostLines; ++line) {
        char item[64];
        if (line % 20 == 0) {
            std::snprintf(item, sizeof item, "[host-section-%d]\n", line / 20);
        } else {
            std::snprintf(item, sizeof item, "option-%d=value of option %d\n", line, line);
        }
        text += item;
    }
    // The library's own file after the host's sections, so a reader walks all of them.
    std::FILE* f = std::fopen(SettingsPath().c_str(), "rb");
    if (!f) return false;
    char buffer[4096];
    const std::size_t length = std::fread(buffer, 1, sizeof buffer, f);
    std::fclose(f);
    text.append(buffer, length);
    f = std::fopen(SettingsPath().c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

// Open, one read, close: the least a settings read costs. One read into a buffer larger than
// the file gets it whole.
void PlainRead(benchmark::State& state) {
    if (!WriteSettings(static_cast<int>(state.range(0)))) {
        state.SkipWithError("cannot write the settings file");
        return;
    }
    const std::string path = SettingsPath();
    char buffer[65536];
    ssize_t bytes = 0;
    for (auto _ : state) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            state.SkipWithError("open failed");
            break;
        }
        bytes = read(fd, buffer, sizeof buffer);
        benchmark::DoNotOptimize(bytes);
        close(fd);
    }
    if (bytes <= 0 || bytes == static_cast<ssize_t>(sizeof buffer))
        state.SkipWithError("the file was not read whole");
    state.counters["bytes"] = benchmark::Counter(static_cast<double>(bytes));
}

void GetAccount(benchmark::State& state) {
    if (!WriteSettings(static_cast<int>(state.range(0)))) {
        state.SkipWithError("cannot write the settings file");
        return;
    }
    CTucAccount account;
    char buffer[64];
    for (auto _ : state) {
        std::memset(buffer, 0, sizeof buffer);
        if (account.GetAccount(buffer, sizeof buffer) <= 0) {
            state.SkipWithError("GetAccount failed");
            break;
        }
    }
    if (std::strcmp(buffer, "operator-0042") != 0) state.SkipWithError("GetAccount read wrong");
}

void SetAreaCode(benchmark::State& state) {
    if (!WriteSettings()) {
        state.SkipWithError("cannot write the settings file");
        return;
    }
    CTucAccount account;
    // Two values in turn, so that every call really writes the file.
    const char* codes[] = {"0571", "0755"};
    int k = 0;
    for (auto _ : state) {
        if (!account.SetAreaCode(codes[k])) {
            state.SkipWithError("SetAreaCode failed");
            break;
        }
        k ^= 1;
    }
}

// What any write that never leaves a torn file must do at least: write a temporary beside the
// file, flush it, rename it over, flush the directory.
void PlainReplace(benchmark::State& state) {
    if (!WriteSettings()) {
        state.SkipWithError("cannot write the settings file");
        return;
    }
    const std::string path = SettingsPath();
    const std::string temp = tuc_bench::BenchPath("host/.tuclient.ini.new");
    const std::string directory = tuc_bench::BenchPath("host");
    char text[256];
    const int length =
        std::snprintf(text, sizeof text, "[ACCOUNT]\nid=operator-0042\nareacode=0571\n");
    for (auto _ : state) {
        const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const bool ok = fd >= 0 && write(fd, text, length) == length && fsync(fd) == 0;
        if (fd >= 0) close(fd);
        const int dir = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (!ok || rename(temp.c_str(), path.c_str()) != 0 || dir < 0 || fsync(dir) != 0) {
            if (dir >= 0) close(dir);
            state.SkipWithError("replace failed");
            break;
        }
        close(dir);
    }
}

// ---- Instruction counts -----------------------------------------------------------------------

// The loop that scripts/bench.sh runs under callgrind, once with `count` draws and once with
// none: the difference over `count` is what one draw (or one half of it) executes, a figure that
// the machine's noise and the address space's placement do not touch.
int DrawLoop(const char* name, const char* count, const char* part) {
    Contender contender;
    if (!tuc_bench::ParseContender(name, &contender)) return 64;
    std::string error;
    std::unique_ptr<tuc_bench::Drawer> drawer(tuc_bench::OpenDrawer(contender, &error));
    if (!drawer) return 2;
    const long n = std::atol(count);
    if (std::strcmp(part, "draw") == 0) {
        for (long i = 0; i < n; ++i) drawer->Draw(kCost);
    } else if (std::strcmp(part, "lock_unlock") == 0) {
        for (long i = 0; i < n; ++i) drawer->LockUnlock();
    } else if (std::strcmp(part, "steps") == 0) {
        for (long i = 0; i < n; ++i) drawer->DrawUnlocked(kCost);
    } else {
        return 64;
    }
    return 0;
}

// ---- Registration ---------------------------------------------------------------------------

void Register() {
    const int repetitions = static_cast<int>(EnvLong("TUC_BENCH_REPETITIONS", 7));
    for (Contender c : tuc_bench::kAllContenders) {
        benchmark::RegisterBenchmark(
            (std::string("draw/uncontended/") + tuc_bench::ContenderName(c)).c_str(), Uncontended,
            c)
            ->Repetitions(repetitions)
            ->ReportAggregatesOnly(true);
    }
    for (Contender c : {Contender::kFloor, Contender::kTuc}) {
        const std::string name = tuc_bench::ContenderName(c);
        benchmark::RegisterBenchmark(("draw/part/lock_unlock/" + name).c_str(), DrawPart, c, true)
            ->Repetitions(repetitions)
            ->ReportAggregatesOnly(true);
        benchmark::RegisterBenchmark(("draw/part/steps/" + name).c_str(), DrawPart, c, false)
            ->Repetitions(repetitions)
            ->ReportAggregatesOnly(true);
    }
    for (Contender c : {Contender::kTuc, Contender::kBoost, Contender::kSqlite}) {
        benchmark::RegisterBenchmark(
            (std::string("draw/paired/") + tuc_bench::ContenderName(c)).c_str(), PairedUncontended,
            c)
            ->UseManualTime()
            ->Iterations(1)
            ->Repetitions(repetitions)
            ->ReportAggregatesOnly(true);
    }
    for (Contender c : {Contender::kTuc, Contender::kBoost, Contender::kSqlite}) {
        // SQLite's busy writers sleep in milliseconds; past 8 they would only lengthen the run.
        const std::vector<long> counts = c == Contender::kSqlite
                                             ? std::vector<long>{2, 4, 8}
                                             : std::vector<long>{2, 4, 8, 16, 32, 64};
        benchmark::RegisterBenchmark(
            (std::string("draw/contended/") + tuc_bench::ContenderName(c)).c_str(), Contended, c)
            ->ArgName("processes")
            ->ArgsProduct({counts})
            ->UseManualTime()
            ->Iterations(1)
            ->Repetitions(repetitions)
            ->ReportAggregatesOnly(true)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("lifecycle/init_fini/in_process/mapping_made", InitFiniInProcess,
                                 false)
        ->Repetitions(repetitions)
        ->ReportAggregatesOnly(true)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("lifecycle/init_fini/in_process/mapping_live", InitFiniInProcess,
                                 true)
        ->Repetitions(repetitions)
        ->ReportAggregatesOnly(true)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("lifecycle/floor/in_process", FloorStartInProcess)
        ->Repetitions(repetitions)
        ->ReportAggregatesOnly(true)
        ->Unit(benchmark::kMicrosecond);
    struct Fresh {
        const char* name;  // of the benchmark
        const char* mode;  // of tuc_bench_process
        bool live;         // this process keeps a view meanwhile
    };
    for (const Fresh& fresh :
         {Fresh{"exit_only", "none", false}, Fresh{"init_fini", "initfini", false},
          Fresh{"init_fini_live", "initfini", true}, Fresh{"floor", "floor", false}}) {
        benchmark::RegisterBenchmark((std::string("lifecycle/fresh_process/") + fresh.name).c_str(),
                                     FreshProcess, fresh.mode, fresh.live)
            ->Repetitions(repetitions)
            ->ReportAggregatesOnly(true)
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
    }
    // The three-entry file alone, and behind 1000 lines of the host's own sections.
    benchmark::RegisterBenchmark("settings/plain_read", PlainRead)
        ->ArgName("host_lines")
        ->Arg(0)
        ->Arg(1000)
        ->Repetitions(repetitions)
        ->ReportAggregatesOnly(true);
    benchmark::RegisterBenchmark("settings/GetAccount", GetAccount)
        ->ArgName("host_lines")
        ->Arg(0)
        ->Arg(1000)
        ->Repetitions(repetitions)
        ->ReportAggregatesOnly(true);
    benchmark::RegisterBenchmark("settings/plain_replace", PlainReplace)
        ->Repetitions(repetitions)
        ->ReportAggregatesOnly(true)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("settings/SetAreaCode", SetAreaCode)
        ->Repetitions(repetitions)
        ->ReportAggregatesOnly(true)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
}

}  // namespace

int main(int argc, char** argv) {
    int exitCode = 0;
    if (tuc_bench::RunChildIfAsked(argc, argv, &exitCode)) return exitCode;
    // --crash-check: no benchmarks, only what a killed lock holder does to each contender.
    if (argc == 2 && std::strcmp(argv[1], "--crash-check") == 0)
        return tuc_bench::RunCrashCheck(2000);
    // --draw-loop CONTENDER N PART: N draws (PART "draw"), lock-unlock pairs ("lock_unlock") or
    // unlocked steps ("steps") and nothing else, for an instruction count under callgrind.
    if (argc == 5 && std::strcmp(argv[1], "--draw-loop") == 0)
        return DrawLoop(argv[2], argv[3], argv[4]);
    // --tails OUT, --start-syscalls OUT: runs of their own, written to OUT as JSON.
    if (argc == 3 && std::strcmp(argv[1], "--tails") == 0) return tuc_bench::RunTails(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "--start-syscalls") == 0)
        return tuc_bench::RunStartSyscalls(argv[2]);
    tuc_bench::BenchRoot();  // before any benchmark, so that every child shares the tree
    Register();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
