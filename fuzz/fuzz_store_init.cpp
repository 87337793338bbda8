// fuzz_store_init.cpp - init on a store file of any length and any bytes, then every member.
//
// The input is the store file as found. init must accept it, leave the file in one of its
// accepted forms (kept as it was at 1172 bytes, extended at 148, brought to 1172 bytes when it
// begins with a store's record at another length, replaced otherwise), and the members must
// then work on whatever the record holds without fault; the backup is the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TucManagerEx.h"
#include "fuzz_support.h"
#include "store/tuc_info.h"
#include "support/files.h"

namespace {

using fuzz::Check;

std::string gStorePath;
std::string gBackupPath;

using tuc_test::ReadFileBytes;

void WriteAll(const std::string& path, const std::uint8_t* data, std::size_t size) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Check(fd >= 0);
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = write(fd, data + done, size - done);
        Check(n > 0);
        done += static_cast<std::size_t>(n);
    }
    Check(close(fd) == 0);
}

std::vector<std::uint8_t> NewStore() {
    std::vector<std::uint8_t> image(tuc::kStoreSize, 0);
    image[4] = 0x01;
    image[8] = 0x6E;
    image[9] = 0x8B;
    image[10] = 0x3F;
    image[11] = 0xAC;
    return image;
}

// Whether `bytes` begin with a store's record: every byte that a new store's record does not
// leave zero (the marker and the signature) is there.
bool BeginsWithARecord(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() < tuc::kRecordSize) return false;
    const std::vector<std::uint8_t> image = NewStore();
    for (std::size_t k = 0; k < tuc::kRecordSize; ++k)
        if (image[k] != 0 && bytes[k] != image[k]) return false;
    return true;
}

std::int32_t FieldAt(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    std::int32_t value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // One private tree for the whole run, as the tests make one per test.
    const std::string root = fuzz::MakeRunTree();
    gStorePath = root + "/system/wevtucinfo.dat";
    gBackupPath = root + "/host/wevtucinfohistory.dat";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    WriteAll(gStorePath, data, size);
    const std::vector<std::uint8_t> found(data, data + size);

    CTucManagerEx store;
    Check(store.init() == TUCRET_OK);
    // The file's accepted forms.
    std::vector<std::uint8_t> expected;
    if (size == tuc::kStoreSize) {
        expected = found;
    } else if (size == tuc::kRecordSize || BeginsWithARecord(found)) {
        expected = found;
        expected.resize(tuc::kStoreSize, 0);
    } else {
        expected = NewStore();
    }
    Check(ReadFileBytes(gStorePath) == expected);

    store.Lock();
    const std::int32_t state = FieldAt(expected, 44);
    const std::int32_t centerSet = FieldAt(expected, 24);
    int remain = 0, total = 0, start = 0, last = 0;
    const int remainResult = store.GetRemainValue(remain);
    Check(remainResult == (centerSet == 0 ? TUCRET_NO_CENTER : TUCRET_OK));
    if (remainResult == TUCRET_OK) Check(remain == FieldAt(expected, 28));
    const int costResult = store.GetCostValue(total, start, last);
    Check(costResult == (centerSet == 0                     ? TUCRET_NO_CENTER
                         : state == tuc::TUC_STATE_COUNTING ? TUCRET_OK
                                                            : TUCRET_NOT_COUNTING));

    // The strategy field may hold no terminator at all: a read must stay inside it.
    char text[128];
    std::memset(text, 0, sizeof text);
    Check(store.GetTucStrategy(text, sizeof text) == 1);
    Check(std::strlen(text) <= 100);
    Check(std::memcmp(text, expected.data() + 48, std::strlen(text)) == 0);

    const int drawResult = store.DecreaseValue(5);
    const bool known = state == tuc::TUC_STATE_NEW || state == tuc::TUC_STATE_COUNTING ||
                       state == tuc::TUC_STATE_RESET;
    Check(drawResult == (known ? TUCRET_OK : TUCRET_BAD_STATE));
    Check(store.ResetRecord() == TUCRET_OK);
    Check(store.DecreaseValue(7) == TUCRET_OK);
    Check(store.GetCostValue(total, start, last) == TUCRET_OK || centerSet == 0);
    // While counting, a grant with another id is refused.
    const std::int32_t otherId = FieldAt(expected, 20) == 7 ? 8 : 7;
    Check(store.SetCenterValue(1000, otherId) == TUCRET_COUNTING);
    Check(store.SetTucStrategy("strategy", 8) == 1);
    store.Unlock();

    // Writes through the view are in the file; the backup is the file, byte for byte.
    Check(store.BakFile() == TUCRET_OK);
    const std::vector<std::uint8_t> now = ReadFileBytes(gStorePath);
    Check(now.size() == tuc::kStoreSize);
    Check(ReadFileBytes(gBackupPath) == now);
    store.fini();
    return 0;
}
