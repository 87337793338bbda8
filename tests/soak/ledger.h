// ledger.h - the journal of draws that the crash soak keeps, and the check that the store's
// totals agree with it.
//
// Every drawer writes, while it holds the lock and before it draws, one record: who it is,
// the total it found and the cost it is about to draw. The lock orders the records, so the
// next record (or, for the last one, the final total) tells whether that draw reached the
// total: the total moved by exactly its cost, or not at all. After Unlock a drawer appends an
// acknowledgement of each draw that returned TUCRET_OK.
#ifndef TUCMANAGER_TESTS_SOAK_LEDGER_H
#define TUCMANAGER_TESTS_SOAK_LEDGER_H

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "store/tuc_info.h"

namespace soak {

// Fixed sizes, so that every append lies inside one page.
struct DrawRecord {
    std::uint32_t magic;
    std::uint32_t drawer;  // unique per spawned process
    std::uint32_t seq;     // the drawer's draws, from 0
    std::int32_t before;   // the total this draw found
    std::int32_t cost;
    std::uint32_t check;
    std::uint32_t unused[2];
};
static_assert(sizeof(DrawRecord) == 32, "records must not straddle a page");

struct AckRecord {
    std::uint32_t magic;
    std::uint32_t drawer;
    std::uint32_t seq;
    std::uint32_t check;
};
static_assert(sizeof(AckRecord) == 16, "records must not straddle a page");

DrawRecord MakeDraw(std::uint32_t drawer, std::uint32_t seq, std::int32_t before,
                    std::int32_t cost);
AckRecord MakeAck(std::uint32_t drawer, std::uint32_t seq);
bool Valid(const DrawRecord& r);
bool Valid(const AckRecord& r);

// Reads a journal file; false when its length is not whole records (a torn append).
bool ReadRecords(const std::string& path, std::vector<DrawRecord>* records);
bool ReadRecords(const std::string& path, std::vector<AckRecord>* records);

// What the driver knows at the end of a run.
struct Run {
    std::vector<DrawRecord> journal;
    std::vector<AckRecord> acks;
    std::map<std::uint32_t, std::int32_t> costOf;  // each drawer's cost
    std::set<std::uint32_t> killed;                // drawers the driver killed
    std::set<std::uint32_t> ended;                 // drawers that ended by themselves
    std::int32_t center = 0;                       // the grant of the run
    TUC_INFO record = {};                          // the record as a fresh process reads it
};

struct Verdict {
    std::vector<std::string> faults;  // empty when the ledger holds
    std::size_t drawers = 0;
    std::size_t missing = 0;                  // killed draws that never reached the total
    std::uint64_t countedUnacknowledged = 0;  // killed draws counted without acknowledgement
    std::uint64_t survivorDraws = 0;          // draws of drawers that ended by themselves
};

// No total may move by anything but one journalled cost; only a killed drawer's last draw may
// be missing; every acknowledged draw is counted; a drawer never killed has every draw it
// journalled acknowledged and counted; a counting state never stands without its stamps; and
// the remaining value is behind the total only when the last holder was killed.
Verdict CheckLedger(const Run& run);

// The record alone: a counting state has its period's stamps.
std::vector<std::string> CheckRecord(const TUC_INFO& record);

}  // namespace soak

#endif  // TUCMANAGER_TESTS_SOAK_LEDGER_H
