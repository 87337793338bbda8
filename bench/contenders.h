// contenders.h - how each contender is opened; OpenDrawer chooses among them.
#ifndef TUCMANAGER_BENCH_CONTENDERS_H
#define TUCMANAGER_BENCH_CONTENDERS_H

#include <string>

#include "drawer.h"

namespace tuc_bench {

Drawer* OpenFloorDrawer(std::string* error);   // floor_drawer.cpp
Drawer* OpenTucDrawer(std::string* error);     // tuc_drawer.cpp
Drawer* OpenBoostDrawer(std::string* error);   // boost_drawer.cpp
Drawer* OpenSqliteDrawer(std::string* error);  // sqlite_drawer.cpp

}  // namespace tuc_bench

#endif  // TUCMANAGER_BENCH_CONTENDERS_H
