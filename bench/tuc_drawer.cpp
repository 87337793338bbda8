// tuc_drawer.cpp - the library as a host uses it: Lock, DecreaseValue, Unlock on the real
// store, through the shared library.
#include <memory>

#include "contenders.h"
#include "tucmanager.h"

namespace tuc_bench {
namespace {

class TucDrawer : public Drawer {
public:
    bool Open(std::string* error) {
        if (store_.init() != TUCRET_OK) {
            *error = "init failed";
            return false;
        }
        store_.Lock();
        int remain = 0;
        if (store_.GetRemainValue(remain) == TUCRET_NO_CENTER) store_.SetCenterValue(2000000000, 1);
        store_.Unlock();
        return true;
    }
    ~TucDrawer() override { store_.fini(); }
    void Draw(std::int32_t cost) override {
        store_.Lock();
        store_.DecreaseValue(cost);
        store_.Unlock();
    }
    bool Total(std::uint32_t* total) override {
        store_.Lock();
        int cost = 0, start = 0, last = 0;
        const int result = store_.GetCostValue(cost, start, last);
        store_.Unlock();
        // Before the first draw of a period the total is 0, and the getter says so this way.
        *total = result == TUCRET_OK ? static_cast<std::uint32_t>(cost) : 0;
        return result == TUCRET_OK || result == TUCRET_NOT_COUNTING;
    }
    void Hold() override { store_.Lock(); }
    void LockUnlock() override {
        store_.Lock();
        store_.Unlock();
    }
    void DrawUnlocked(std::int32_t cost) override { store_.DecreaseValue(cost); }

private:
    CTucManagerEx store_;
};

}  // namespace

Drawer* OpenTucDrawer(std::string* error) {
    std::unique_ptr<TucDrawer> drawer(new TucDrawer);
    if (!drawer->Open(error)) return nullptr;
    return drawer.release();
}

}  // namespace tuc_bench
