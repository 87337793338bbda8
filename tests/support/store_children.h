// store_children.h - the child roles that several test programs spawn by name, defined once in
// store_children.cpp and linked into each of those programs (tuc_store_children in
// tests/CMakeLists.txt). Each is started with SpawnChild(name, args) and works on the store
// of the directories it inherits.
//
//   hold_view  args: SIGNAL [GATE]
//       Inits a counter and signals SIGNAL; then keeps its view until GATE opens, when it
//       finis and exits 0, or, without a GATE, until it is killed. Exits 2 when init fails.
//   lock_once  args: [SIGNAL]
//       Takes the lock once, signals SIGNAL (when given) while it holds it, and lets it go:
//       exits 0 once it had the lock, 2 when the counter got no mutex.
#ifndef TUCMANAGER_TESTS_SUPPORT_STORE_CHILDREN_H
#define TUCMANAGER_TESTS_SUPPORT_STORE_CHILDREN_H

#include "support/child_process.h"

#endif  // TUCMANAGER_TESTS_SUPPORT_STORE_CHILDREN_H
