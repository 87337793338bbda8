// store_children.cpp - the child roles hold_view and lock_once (see store_children.h).
#include "support/store_children.h"

#include "store/store_probe.h"
#include "support/host.h"

namespace {

TUC_CHILD(hold_view) {
    StoreProbe store;
    if (store.init() != TUCRET_OK) return 2;
    tuc_test::Signal::Notify(args.at(0));
    if (args.size() < 2) tuc_test::WaitForever();
    tuc_test::Gate::Wait(args[1]);
    store.fini();
    return 0;
}

// Without a mutex, Lock returns at once: that is no proof that the lock was free.
TUC_CHILD(lock_once) {
    StoreProbe store;
    if (!store.mutex()) return 2;
    store.Lock();
    if (!args.empty()) tuc_test::Signal::Notify(args[0]);
    store.Unlock();
    store.fini();
    return 0;
}

}  // namespace
