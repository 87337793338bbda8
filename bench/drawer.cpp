// drawer.cpp - the contenders' names, and opening one by its kind.
#include "drawer.h"

#include "bench_tree.h"
#include "contenders.h"

namespace tuc_bench {

// The one spelling of each name: child command lines and printed results take it from here, and
// ParseContender compares against it.
const char* ContenderName(Contender contender) {
    switch (contender) {
        case Contender::kFloor:
            return "floor";
        case Contender::kTuc:
            return "tucmanager";
        case Contender::kBoost:
            return "boost";
        case Contender::kSqlite:
            return "sqlite";
    }
    return "?";
}

// Searches kAllContenders by ContenderName, so a new contender has to be in both before a child
// can be told to open it. An unknown name returns false and leaves `contender` as it was.
bool ParseContender(const std::string& name, Contender* contender) {
    for (Contender c : kAllContenders) {
        if (name == ContenderName(c)) {
            *contender = c;
            return true;
        }
    }
    return false;
}

// The caller owns the returned object and deletes it through Drawer's virtual destructor.
Drawer* OpenDrawer(Contender contender, std::string* error) {
    BenchRoot();
    switch (contender) {
        case Contender::kFloor:
            return OpenFloorDrawer(error);
        case Contender::kTuc:
            return OpenTucDrawer(error);
        case Contender::kBoost:
            return OpenBoostDrawer(error);
        case Contender::kSqlite:
            return OpenSqliteDrawer(error);
    }
    return nullptr;
}

}  // namespace tuc_bench
