// main.cpp - the smallest useful host: record a grant, draw against it, read the balance.
#include <cstdio>

#include <tucmanager/tucmanager.h>

int main() {
    CTucManagerEx counter;
    const TUCRET_TYPE opened = counter.init();
    if (opened != TUCRET_OK) {
        std::fprintf(stderr, "init failed: %d\n", opened);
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

    CTucAccount account;
    account.SetAreaCode("0571");
    char areaCode[16] = {0};
    account.GetAreaCode(areaCode, sizeof areaCode);
    std::printf("area code %s\n", areaCode);
    return 0;
}
