// bench_support.h - what the benchmarks share: a private directory tree, the draw each
// contender performs, child processes and the gate that starts them together.
//
// Every contender does the same work per draw: take a machine-wide lock, stamp the clock,
// add the cost to the total, recompute the remaining value, stamp the clock again, release.
// Only the lock and the place the record lives differ.
#ifndef TUCMANAGER_BENCH_BENCH_SUPPORT_H
#define TUCMANAGER_BENCH_BENCH_SUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include <sys/types.h>

namespace tuc_bench {

// ---- Directories ----------------------------------------------------------------------------

// Makes a fresh directory tree (under TUCMANAGER_BENCH_DIR, TMPDIR or /tmp) and points the
// library's TUCMANAGER_SYSTEM_DIR, TUCMANAGER_OBJECT_DIR and TUCMANAGER_HOST_DIR at it. Child
// processes inherit the settings. Called once per process; removed at exit by the process
// that made it.
const std::string& BenchRoot();
std::string BenchPath(const char* name);  // a file of the tree

// ---- Clock, as the library reads it ---------------------------------------------------------

std::int32_t Time32();

// ---- The record every contender works on ----------------------------------------------------

// The fields of a draw, at the library's offsets, so every contender touches the same bytes.
struct DrawRecord {
    std::int32_t nReserved;
    std::int32_t nMarker;
    std::uint32_t dwSignature;
    std::int32_t tLastUpdate;
    std::int32_t nCenterValue;
    std::int32_t nCenterId;
    std::int32_t tCenterSet;
    std::int32_t nRemainValue;
    std::int32_t tCountStart;
    std::int32_t tLastDecrease;
    std::int32_t nTotalCost;
    std::int32_t nState;
    char szStrategy[100];
};
static_assert(sizeof(DrawRecord) == 148, "same size as the library's record");

// The least a draw must do: two clock readings and the two sums, each a store that reaches
// the shared mapping.
inline void DrawOn(volatile DrawRecord* record, std::int32_t cost) {
    record->tLastDecrease = Time32();
    const std::int32_t total = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(record->nTotalCost) + static_cast<std::uint32_t>(cost));
    record->nTotalCost = total;
    record->nRemainValue = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(record->nCenterValue) - static_cast<std::uint32_t>(total));
    record->tLastUpdate = Time32();
}

// A 1172-byte file at `path` (made when missing) mapped shared; null on failure.
DrawRecord* MapRecordFile(const std::string& path);

// ---- Contenders -----------------------------------------------------------------------------

enum class Contender {
    kFloor,   // a raw robust, recursive, process-shared pthread mutex in a file of the tree
    kTuc,     // the library: Lock, DecreaseValue, Unlock
    kBoost,   // Boost.Interprocess named_recursive_mutex around DrawOn
    kSqlite,  // one UPDATE of one row in a WAL database
};

const char* ContenderName(Contender contender);
bool ParseContender(const std::string& name, Contender* contender);

// One contender, opened in this process.
class Drawer {
public:
    virtual ~Drawer() = default;
    virtual void Draw(std::int32_t cost) = 0;  // one lock-protected draw
    // The record's total as its 32 bits, read under the lock. False on failure.
    virtual bool Total(std::uint32_t* total) = 0;
    // Takes the lock and begins a draw that it never finishes (for the crash check).
    virtual void Hold() = 0;
    // The two halves of a draw, for the floor and the library only: the lock taken and
    // released with nothing between, and the draw's steps without the lock.
    virtual void LockUnlock() {}
    virtual void DrawUnlocked(std::int32_t) {}
};

// Opens the contender's shared objects (making them on first use). Null on failure, with a
// reason in `error`.
Drawer* OpenDrawer(Contender contender, std::string* error);

// ---- Child processes ------------------------------------------------------------------------

// Runs the child role named in argv if argv asks for one; true and `exitCode` when it did.
bool RunChildIfAsked(int argc, char** argv, int* exitCode);

// A contended run: `processes` children each make `draws` draws of `cost`, all started at
// once after every one has opened its objects. Returns the wall time from the start to the
// last child's last draw, in seconds, or a negative value on failure (`error` says why).
double RunContended(Contender contender, int processes, long draws, std::int32_t cost,
                    std::string* error);

// For each contender: a process that holds the lock is killed with SIGKILL; does another
// process's draw still go through within `boundMs`? Prints one line per contender.
int RunCrashCheck(int boundMs);

// Starts `program` with `args` and waits for it; its exit status, or -1.
int RunProgram(const std::string& program, const std::vector<std::string>& args);

// Path of a helper program installed beside this benchmark binary.
std::string BesideSelf(const char* name);

}  // namespace tuc_bench

#endif  // TUCMANAGER_BENCH_BENCH_SUPPORT_H
