// boost_drawer.cpp - Boost.Interprocess named_recursive_mutex around DrawOn (on Linux a
// process-shared recursive pthread mutex in /dev/shm, not robust).
#include <cstdlib>
#include <exception>
#include <memory>

#include <boost/interprocess/sync/named_recursive_mutex.hpp>

#include "bench_tree.h"
#include "contenders.h"
#include "draw_record.h"

namespace tuc_bench {
namespace {

using boost::interprocess::named_recursive_mutex;

// The mutex lives in /dev/shm under a name, outside the tree: named after the tree's owner,
// which removes it at exit.
std::string MutexName() {
    return "tucbench" + BenchOwnerId();
}

void RemoveMutex() {
    named_recursive_mutex::remove(MutexName().c_str());
}

class BoostDrawer : public Drawer {
public:
    BoostDrawer(std::unique_ptr<named_recursive_mutex> mutex, DrawRecord* record)
        : mutex_(std::move(mutex)), record_(record) {}
    void Draw(std::int32_t cost) override {
        mutex_->lock();
        DrawOn(record_, cost);
        mutex_->unlock();
    }
    bool Total(std::uint32_t* total) override {
        mutex_->lock();
        *total = static_cast<std::uint32_t>(record_->nTotalCost);
        mutex_->unlock();
        return true;
    }
    void Hold() override {
        mutex_->lock();
        record_->tLastDecrease = Time32();
    }

private:
    std::unique_ptr<named_recursive_mutex> mutex_;
    volatile DrawRecord* record_;
};

}  // namespace

Drawer* OpenBoostDrawer(std::string* error) {
    DrawRecord* record = MapRecordFile(BenchPath("boost.dat"));
    if (!record) {
        *error = "boost: cannot map its record";
        return nullptr;
    }
    try {
        std::unique_ptr<named_recursive_mutex> mutex(
            new named_recursive_mutex(boost::interprocess::open_or_create, MutexName().c_str()));
        static bool removalArranged = false;
        if (!removalArranged && OwnsBenchRoot()) removalArranged = std::atexit(RemoveMutex) == 0;
        return new BoostDrawer(std::move(mutex), record);
    } catch (const std::exception& e) {
        *error = std::string("boost: ") + e.what();
        return nullptr;
    }
}

}  // namespace tuc_bench
