// drawer.h - the contenders: one interface, each opened by name in any process of the run.
#ifndef TUCMANAGER_BENCH_DRAWER_H
#define TUCMANAGER_BENCH_DRAWER_H

#include <cstdint>
#include <string>

namespace tuc_bench {

enum class Contender {
    kFloor,   // a raw robust, recursive, process-shared pthread mutex in a file of the tree
    kTuc,     // the library: Lock, DecreaseValue, Unlock
    kBoost,   // Boost.Interprocess named_recursive_mutex around DrawOn
    kSqlite,  // one UPDATE of one row in a WAL database
};

inline constexpr Contender kAllContenders[] = {Contender::kFloor, Contender::kTuc,
                                               Contender::kBoost, Contender::kSqlite};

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

// Opens the contender's shared objects in the run's tree (making them on first use). Null on
// failure, with a reason in `error`.
Drawer* OpenDrawer(Contender contender, std::string* error);

}  // namespace tuc_bench

#endif  // TUCMANAGER_BENCH_DRAWER_H
