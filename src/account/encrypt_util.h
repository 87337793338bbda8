// encrypt_util.h - CEncryptUtil, the RC4 stream cipher that keeps the stored password.
// Internal to the library: not exported, used only by CTucAccount.
//
// RC4 exactly as published (ARC4): the key schedule over the full 256-entry permutation with
// key bytes taken as unsigned values, the keystream used from its first byte (nothing
// discarded), no nonce and no initialisation vector, each keystream byte XORed into the data
// byte at the same position. The same call enciphers and deciphers.
#ifndef TUCMANAGER_ACCOUNT_ENCRYPT_UTIL_H
#define TUCMANAGER_ACCOUNT_ENCRYPT_UTIL_H

namespace tuc {

// The working state of one RC4 run. Lives inside one Crypt call (or with the caller of
// ScheduleKey / ApplyKeystream) and is never kept on a CEncryptUtil object.
struct RC4_STATE {
    int perm[256];  // RC4's permutation of the values 0 to 255
    int i;          // RC4's first index, 0 to 255; 0 after the key schedule
    int j;          // RC4's second index, 0 to 255; 0 after the key schedule
};

// No data members; every Crypt builds its state afresh, so one object may serve any number
// of calls from any number of threads. Only the destructor is virtual.
class CEncryptUtil {
public:
    CEncryptUtil();
    virtual ~CEncryptUtil();

    // Transforms `data[0..dataLength)` in place with the RC4 keystream of
    // `key[0..keyLength)`, from the keystream's first byte. 1 when done; 0, with nothing
    // changed, when `key` or `data` is null, `keyLength` is outside 1..255 or `dataLength`
    // is 0 or negative. Each call restarts the keystream.
    int Crypt(const char* key, int keyLength, char* data, int dataLength);

    // RC4's key schedule into `state`, both indices set to 0. The key cycles over its own
    // length; Crypt admits 1 to 255 bytes. A null key or a length below 1 leaves the
    // identity permutation (no key mixed in).
    void ScheduleKey(RC4_STATE& state, const char* key, int keyLength);

    // RC4's output step once per byte of `data[0..dataLength)`, XORed in place; the indices
    // are stored back, so consecutive calls continue one keystream. A null `data` or a length
    // of 0 or less does nothing.
    void ApplyKeystream(RC4_STATE& state, char* data, int dataLength);
};

}  // namespace tuc

#endif  // TUCMANAGER_ACCOUNT_ENCRYPT_UTIL_H
