// encrypt_util.cpp - RC4 as published.
#include "account/encrypt_util.h"

#include "common/wipe.h"

namespace tuc {

CEncryptUtil::CEncryptUtil() {}

CEncryptUtil::~CEncryptUtil() {}

int CEncryptUtil::Crypt(const char* key, int keyLength, char* data, int dataLength) {
    if (!key || keyLength < 1 || keyLength > 255 || !data || dataLength <= 0) return 0;
    RC4_STATE state;
    // The state starts uninitialised, so the key schedule must fill it before any keystream is
    // drawn.
    ScheduleKey(state, key, keyLength);
    ApplyKeystream(state, data, dataLength);
    // The keystream grows from this state; leave nothing of it on the stack.
    tuc::WipeSecret(state.perm, sizeof state.perm);
    return 1;
}

void CEncryptUtil::ScheduleKey(RC4_STATE& state, const char* key, int keyLength) {
    for (int k = 0; k < 256; ++k) state.perm[k] = k;
    state.i = 0;
    state.j = 0;
    // Returning here leaves a defined state and keeps a zero length out of the modulo below.
    if (!key || keyLength < 1) return;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(key);
    int j = 0;
    for (int i = 0; i < 256; ++i) {
        // With a first key byte of 3, round 0 gives j = 0 + 0 + 3, so entries 0 and 3 swap.
        // Swapping keeps every value present exactly once.
        j = (j + state.perm[i] + bytes[i % keyLength]) & 0xFF;
        const int t = state.perm[i];
        state.perm[i] = state.perm[j];
        state.perm[j] = t;
    }
}

void CEncryptUtil::ApplyKeystream(RC4_STATE& state, char* data, int dataLength) {
    if (!data || dataLength <= 0) return;
    unsigned char* bytes = reinterpret_cast<unsigned char*>(data);
    // The mask keeps the table index within 0 to 255 whatever the caller's state holds.
    int i = state.i & 0xFF;
    int j = state.j & 0xFF;
    for (int k = 0; k < dataLength; ++k) {
        i = (i + 1) & 0xFF;
        j = (j + state.perm[i]) & 0xFF;
        const int t = state.perm[i];
        state.perm[i] = state.perm[j];
        state.perm[j] = t;
        // The sum is taken after the swap and can reach 510, so it wraps: 200 + 100 picks entry
        // 44.
        bytes[k] = static_cast<unsigned char>(bytes[k] ^
                                              state.perm[(state.perm[i] + state.perm[j]) & 0xFF]);
    }
    state.i = i;
    state.j = j;
}

}  // namespace tuc
