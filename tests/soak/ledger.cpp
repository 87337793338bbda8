// ledger.cpp - the journal records and the check of a run against them.
#include "ledger.h"

#include <cstring>

#include "support/files.h"

namespace soak {
namespace {

// Builds and validates the soak's journal records, then replays a finished run to decide which
// draws reached the total. MakeDraw and MakeAck stamp a magic and a checksum that Valid
// recomputes, and ReadRecords loads whole files of them. CheckLedger first validates the journal,
// then compares neighbouring records to count draws, and finally weighs those counts against
// acknowledgements and killed drawers. Each pass relies on the counts gathered by the one before
// it.
constexpr std::uint32_t kDrawMagic = 0x44524157u;  // "DRAW"
constexpr std::uint32_t kAckMagic = 0x41434B21u;   // "ACK!"

// Multiplying after each xor makes the result depend on argument order, so swapped fields change
// the checksum. Unsigned arithmetic lets the products wrap without undefined behaviour.
std::uint32_t Mix(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    std::uint32_t h = 2166136261u;
    for (std::uint32_t v : {a, b, c, d}) h = (h ^ v) * 16777619u;
    return h;
}

template <typename Record>
bool ReadAll(const std::string& path, std::vector<Record>* records) {
    const std::vector<std::uint8_t> bytes = tuc_test::ReadFileBytes(path);
    // With 32-byte records, 70 bytes leave a remainder of 6: the read fails and the caller's
    // vector keeps its old contents.
    if (bytes.size() % sizeof(Record) != 0) return false;
    records->resize(bytes.size() / sizeof(Record));
    // An empty file is a valid journal of no records; the guard keeps memcpy away from possibly
    // null pointers.
    if (!bytes.empty()) std::memcpy(records->data(), bytes.data(), bytes.size());
    return true;
}

std::string Draw(const DrawRecord& r) {
    return "draw " + std::to_string(r.seq) + " of drawer " + std::to_string(r.drawer) + " (cost " +
           std::to_string(r.cost) + ")";
}

}  // namespace

DrawRecord MakeDraw(std::uint32_t drawer, std::uint32_t seq, std::int32_t before,
                    std::int32_t cost) {
    DrawRecord r = {kDrawMagic, drawer, seq, before, cost, 0, {0, 0}};
    r.check =
        Mix(drawer, seq, static_cast<std::uint32_t>(before), static_cast<std::uint32_t>(cost));
    return r;
}

AckRecord MakeAck(std::uint32_t drawer, std::uint32_t seq) {
    // Acknowledgements carry no total or cost, so the magic and 0 fill those two places; Valid
    // must use the same arguments.
    return {kAckMagic, drawer, seq, Mix(drawer, seq, kAckMagic, 0)};
}

bool Valid(const DrawRecord& r) {
    return r.magic == kDrawMagic &&
           r.check == Mix(r.drawer, r.seq, static_cast<std::uint32_t>(r.before),
                          static_cast<std::uint32_t>(r.cost));
}

bool Valid(const AckRecord& r) {
    return r.magic == kAckMagic && r.check == Mix(r.drawer, r.seq, kAckMagic, 0);
}

bool ReadRecords(const std::string& path, std::vector<DrawRecord>* records) {
    return ReadAll(path, records);
}

bool ReadRecords(const std::string& path, std::vector<AckRecord>* records) {
    return ReadAll(path, records);
}

// Only the counting state is examined; in any other state zero stamps are accepted.
std::vector<std::string> CheckRecord(const TUC_INFO& record) {
    std::vector<std::string> faults;
    if (record.nState == tuc::TUC_STATE_COUNTING) {
        if (record.tCountStart == 0) faults.push_back("counting without the period's start stamp");
        if (record.tLastDecrease == 0) faults.push_back("counting without the draw's stamp");
        if (record.tLastUpdate == 0) faults.push_back("counting without the update stamp");
    }
    return faults;
}

Verdict CheckLedger(const Run& run) {
    Verdict verdict;
    std::vector<std::string>& faults = verdict.faults;
    faults = CheckRecord(run.record);
    const std::vector<DrawRecord>& journal = run.journal;
    const std::int32_t finalTotal = run.record.nTotalCost;

    std::map<std::uint32_t, std::size_t> lastRecord;
    std::map<std::uint32_t, std::uint32_t> records;
    for (std::size_t i = 0; i < journal.size(); ++i) {
        const DrawRecord& r = journal[i];
        if (!Valid(r)) {
            faults.push_back("journal record " + std::to_string(i) + " is damaged");
            // Later steps trust every record's drawer, cost and total, so checking stops here with
            // the faults found so far.
            return verdict;
        }
        // The map starts a new drawer at 0, so its count so far is also the next seq expected:
        // after seq 0 and 1 it holds 2.
        if (records[r.drawer] != r.seq) faults.push_back(Draw(r) + ": the drawer skipped a draw");
        const auto cost = run.costOf.find(r.drawer);
        if (cost == run.costOf.end() || cost->second != r.cost)
            faults.push_back(Draw(r) + ": not the drawer's cost");
        ++records[r.drawer];
        lastRecord[r.drawer] = i;
    }
    verdict.drawers = records.size();
    if (!journal.empty() && journal.front().before != 0)
        faults.push_back("the first draw found another total");

    std::map<std::uint32_t, std::uint32_t> countedBy;
    std::int64_t countedCost = 0;
    for (std::size_t i = 0; i < journal.size(); ++i) {
        const DrawRecord& r = journal[i];
        // Totals found of 0 and 5 with a final total of 8 make the first draw move 5 and the
        // second 3.
        const std::int32_t next = i + 1 < journal.size() ? journal[i + 1].before : finalTotal;
        // Widened before subtracting, so that totals far apart cannot overflow 32 bits.
        const std::int64_t moved = static_cast<std::int64_t>(next) - r.before;
        const bool killed = run.killed.count(r.drawer) != 0;
        if (moved == r.cost) {
            ++countedBy[r.drawer];
            countedCost += r.cost;
        } else if (moved == 0 && killed && lastRecord[r.drawer] == i) {
            ++verdict.missing;  // killed after journalling, before its draw reached the total
        } else {
            faults.push_back(Draw(r) + " moved the total by " + std::to_string(moved) +
                             (killed ? " (killed drawer)" : ""));
        }
    }
    if (countedCost != finalTotal) {
        faults.push_back("the total " + std::to_string(finalTotal) + " is not the " +
                         std::to_string(countedCost) + " of the counted draws");
    }

    // Acknowledgements come in order: the first acked[drawer] draws were acknowledged, and
    // every one of those is counted.
    std::map<std::uint32_t, std::uint32_t> acked;
    for (const AckRecord& a : run.acks) {
        if (!Valid(a)) {
            faults.push_back("a damaged acknowledgement");
            return verdict;
        }
        // Sequence numbers start at 0, so a drawer with 3 journalled draws may acknowledge 0 to 2.
        // An unknown drawer gets a count of 0 here, which makes any acknowledgement a fault.
        if (a.seq >= records[a.drawer]) {
            faults.push_back("drawer " + std::to_string(a.drawer) +
                             " acknowledged a draw it never journalled");
        }
        ++acked[a.drawer];
    }
    for (const auto& entry : records) {
        const std::uint32_t drawer = entry.first;
        const std::string who = "drawer " + std::to_string(drawer);
        const std::uint32_t counted = countedBy[drawer];
        // Tested before the subtraction, which is unsigned and would wrap if more draws were
        // counted than acknowledged.
        if (acked[drawer] > counted) {
            faults.push_back(who + ": " + std::to_string(acked[drawer] - counted) +
                             " acknowledged draws are not in the total");
        }
        if (!run.killed.count(drawer)) {
            if (!run.ended.count(drawer)) faults.push_back(who + " neither ended nor was killed");
            // Journalled, acknowledged and counted must all agree for a survivor: 40 records need
            // 40 of each.
            if (acked[drawer] != entry.second || counted != entry.second)
                faults.push_back(who + ", never killed, lost draws");
            verdict.survivorDraws += acked[drawer];
        } else if (counted > acked[drawer] + 1) {
            // A kill can fall between a draw reaching the total and its acknowledgement, so one
            // extra is allowed: 7 counted against 6 acknowledged passes, 8 does not.
            faults.push_back(who + ": more than its last draw counted unacknowledged");
        } else if (counted > acked[drawer]) {
            verdict.countedUnacknowledged += counted - acked[drawer];
        }
    }

    // The remaining value may be one draw behind only if the very last holder was killed.
    const std::int32_t remain = run.record.nRemainValue;
    // An empty journal has no killed holder to excuse a difference, and testing for it first keeps
    // back() off an empty vector.
    if (remain != static_cast<std::int32_t>(run.center - finalTotal) &&
        (journal.empty() || !run.killed.count(journal.back().drawer))) {
        faults.push_back("the remaining value is behind the total with no holder killed");
    }
    return verdict;
}

}  // namespace soak
