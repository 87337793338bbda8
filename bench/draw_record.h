// draw_record.h - the record every contender works on, and the draw made on it.
//
// Every contender does the same work per draw: take a machine-wide lock, stamp the clock,
// add the cost to the total, recompute the remaining value, stamp the clock again, release.
// Only the lock and the place the record lives differ.
#ifndef TUCMANAGER_BENCH_DRAW_RECORD_H
#define TUCMANAGER_BENCH_DRAW_RECORD_H

#include <cstdint>
#include <string>

namespace tuc_bench {

// The clock, as the library reads it.
std::int32_t Time32();

// The fields of a draw, at the library's offsets, so every contender touches the same bytes.
struct DrawRecord {
    std::int32_t nReserved;
    std::int32_t nMarker;
    std::uint32_t dwSignature;
    std::int32_t tLastUpdate;
    std::int32_t nCenterValue;
    std::int32_t nCenterId;
    std::int32_t tCenterSet;
    std::int32_t nRemainValue;
    std::int32_t tCountStart;
    std::int32_t tLastDecrease;
    std::int32_t nTotalCost;
    std::int32_t nState;
    char szStrategy[100];
};
static_assert(sizeof(DrawRecord) == 148, "same size as the library's record");

// The least a draw must do: two clock readings and the two sums, each a store that reaches
// the shared mapping.
inline void DrawOn(volatile DrawRecord* record, std::int32_t cost) {
    record->tLastDecrease = Time32();
    const std::int32_t total = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(record->nTotalCost) + static_cast<std::uint32_t>(cost));
    record->nTotalCost = total;
    record->nRemainValue = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(record->nCenterValue) - static_cast<std::uint32_t>(total));
    record->tLastUpdate = Time32();
}

// A 1172-byte file at `path` (made when missing) mapped shared; null on failure.
DrawRecord* MapRecordFile(const std::string& path);

}  // namespace tuc_bench

#endif  // TUCMANAGER_BENCH_DRAW_RECORD_H
