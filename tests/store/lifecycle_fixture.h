// lifecycle_fixture.h - what the lifecycle tests share: their fixture, store files as bytes,
// and a pattern no store holds.
#ifndef TUCMANAGER_TESTS_STORE_LIFECYCLE_FIXTURE_H
#define TUCMANAGER_TESTS_STORE_LIFECYCLE_FIXTURE_H

#include <cstdint>
#include <vector>

#include "support/test_dirs.h"

namespace store_test {

using Bytes = std::vector<std::uint8_t>;

class StoreLifecycle : public tuc_test::IsolatedDirs {};

}  // namespace store_test

#endif  // TUCMANAGER_TESTS_STORE_LIFECYCLE_FIXTURE_H
