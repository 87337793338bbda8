// last_error.cpp - the per-thread failure record and tuc_last_error.
#include "common/last_error.h"

#include <cstddef>
#include <cstring>

#include "tuc_error.h"

namespace tuc {
namespace {

// Keeps one failure per thread in fixed buffers: RecordFailureReason overwrites it whole,
// ClearLastFailure only lowers its flag, and FormatLastFailure joins the parts into the caller's
// buffer without using the record up. A per-thread count of live FailuresUnrecorded scopes turns
// recording off while it is above zero.
struct FailureRecord {
    bool set;
    char step[96];
    char path[512];
    char reason[kFailureReasonCapacity];
};

thread_local FailureRecord gFailure;
thread_local int gUnrecorded = 0;  // FailuresUnrecorded alive in this thread

// Copies `text` into `out`, cut to fit and terminated; a null text is the empty text.
void CopyCut(char* out, std::size_t capacity, const char* text) {
    std::size_t n = text ? std::strlen(text) : 0;
    // The terminator needs a byte, so a text as long as the buffer is cut too: 96 characters for
    // `step` keep 95.
    if (n >= capacity) n = capacity - 1;
    if (n) std::memcpy(out, text, n);
    out[n] = '\0';
}

}  // namespace

void RecordFailureReason(const char* step, const char* path, const char* reason) {
    // Returning before any field is touched leaves the earlier record whole.
    if (gUnrecorded > 0) return;
    gFailure.set = true;
    CopyCut(gFailure.step, sizeof gFailure.step, step);
    CopyCut(gFailure.path, sizeof gFailure.path, path);
    CopyCut(gFailure.reason, sizeof gFailure.reason, reason);
}

bool RecordingFailures() {
    return gUnrecorded == 0;
}

void ClearLastFailure() {
    gFailure.set = false;
}

FailuresUnrecorded::FailuresUnrecorded() {
    ++gUnrecorded;
}

FailuresUnrecorded::~FailuresUnrecorded() {
    --gUnrecorded;
}

int FormatLastFailure(char* text, int size) {
    if (!text || size < 1) return 0;
    const std::size_t capacity = static_cast<std::size_t>(size);
    std::size_t used = 0;
    auto append = [&](const char* part) {
        // Stops one byte short of the capacity, so that the terminator written last has room: a
        // size of 4 takes 3 characters.
        for (; *part && used + 1 < capacity; ++part) text[used++] = *part;
    };
    if (gFailure.set) {
        append(gFailure.step);
        if (gFailure.path[0]) {
            append(" ");
            append(gFailure.path);
        }
        if (gFailure.reason[0]) {
            append(": ");
            append(gFailure.reason);
        }
    }
    text[used] = '\0';
    return static_cast<int>(used);
}

int LastFailureLength() {
    if (!gFailure.set) return 0;
    std::size_t length = std::strlen(gFailure.step);
    if (gFailure.path[0]) length += 1 + std::strlen(gFailure.path);
    if (gFailure.reason[0]) length += 2 + std::strlen(gFailure.reason);
    return static_cast<int>(length);
}

}  // namespace tuc

// The whole length, as snprintf answers: a caller whose buffer was too small can tell, and can
// ask first with no buffer at all.
extern "C" int tuc_last_error(char* text, int size) {
    tuc::FormatLastFailure(text, size);
    return tuc::LastFailureLength();
}
