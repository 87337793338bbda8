// keystream.h - the library's cipher stream of a key, for tests that check what it stores.
#ifndef TUCMANAGER_TESTS_SUPPORT_KEYSTREAM_H
#define TUCMANAGER_TESTS_SUPPORT_KEYSTREAM_H

#include <string>

namespace tuc_test {

// The first `n` bytes of the keystream of `key` (all of its bytes), as CEncryptUtil::Crypt
// applies it from its first byte: Crypt over zero bytes. Empty if Crypt refuses.
std::string Keystream(const std::string& key, int n);

}  // namespace tuc_test

#endif  // TUCMANAGER_TESTS_SUPPORT_KEYSTREAM_H
