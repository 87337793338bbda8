// main.cpp - the smallest useful host: record a grant, draw against it, read the balance.
#include <cstdio>

#include <tucmanager/tucmanager.h>

int main() {
    CTucManagerEx counter;
    const TUCRET_TYPE opened = counter.init();
    if (opened != TUCRET_OK) {
        char why[512] = {0};
        tuc_last_error(why, sizeof why);
        std::fprintf(stderr, "init failed: %s: %s\n", tuc_result_name(opened), why);
        return 1;
    }
    counter.Lock();
    counter.SetCenterValue(1000, 1);  // ignored if grant 1 is already recorded
    const int drawn = counter.DecreaseValue(25);
    int remain = 0;
    const int read = counter.GetRemainValue(remain);
    counter.Unlock();
    counter.fini();
    if (drawn != TUCRET_OK || read != TUCRET_OK) {
        std::fprintf(stderr, "counting failed: %d %d\n", drawn, read);
        return 1;
    }
    std::printf("remaining %d\n", remain);

    // The settings file lies in the host directory, which must exist: the library makes none.
    CTucAccount account;
    char areaCode[16] = {0};
    if (account.SetAreaCode("0571") == 0 || account.GetAreaCode(areaCode, sizeof areaCode) == 0) {
        char why[512] = {0};
        tuc_last_error(why, sizeof why);
        std::fprintf(stderr, "the area code could not be kept: %s\n", why);
        return 1;
    }
    std::printf("area code %s\n", areaCode);
    return 0;
}
