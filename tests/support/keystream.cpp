// keystream.cpp - the library's cipher over zero bytes.
#include "support/keystream.h"

#include "account/encrypt_util.h"

namespace tuc_test {

std::string Keystream(const std::string& key, int n) {
    std::string stream(static_cast<std::size_t>(n), '\0');
    tuc::CEncryptUtil cipher;
    if (cipher.Crypt(key.data(), static_cast<int>(key.size()), &stream[0], n) != 1) return {};
    return stream;
}

}  // namespace tuc_test
