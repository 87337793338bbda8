// counting_test.cpp - the counting members and the strategy text, worked on a local record.
//
// A test subclass points the object at a TUC_INFO of its own, so every field can be set up
// and checked byte for byte without a store file; the real store is exercised by
// counting_processes_test.cpp.
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TucManagerEx.h"
#include "not_initialised.h"
#include "platform/platform.h"
#include "store/tuc_info.h"
#include "support/test_dirs.h"

namespace {

// CTucManagerEx over a caller's record, standing for the view.
class LocalRecordManager : public CTucManagerEx {
public:
    void Attach(TUC_INFO* info) {
        m_hMapping = info;
        m_pView = info;
        m_pInfo = info;
    }
    // The states an object that is not initialised can be in: the view is its mark.
    void DetachView() {
        m_hMapping = nullptr;
        m_pView = nullptr;
    }
    void DetachRecord() { m_pInfo = nullptr; }
    // Gives back the mutex the constructor opened, without unmapping the local record.
    void Release() {
        m_hMapping = nullptr;
        m_pView = nullptr;
        m_pInfo = nullptr;
        fini();
    }
};

// A record followed by guard bytes, to see reads or writes that leave the record.
struct GuardedRecord {
    TUC_INFO info;
    unsigned char after[32];
};
static_assert(offsetof(GuardedRecord, after) == sizeof(TUC_INFO), "guard right after record");

TUC_INFO NewRecord() {
    TUC_INFO r;
    std::memset(&r, 0, sizeof r);
    r.nMarker = tuc::kNewStoreMarker;
    r.dwSignature = tuc::kNewStoreSignature;
    return r;
}

bool SameBytes(const TUC_INFO& a, const TUC_INFO& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Which time stamps a call is expected to take from the clock.
enum Stamp : unsigned {
    kNoStamp = 0,
    kCenterSet = 1u << 0,
    kCountStart = 1u << 1,
    kLastDecrease = 1u << 2,
    kLastUpdate = 1u << 3,
};

class CountingTest : public tuc_test::IsolatedDirs {
protected:
    void SetUp() override {
        IsolatedDirs::SetUp();
        guarded_ = {};
        std::memset(guarded_.after, 0xA5, sizeof guarded_.after);
        guarded_.info = NewRecord();
        manager_.reset(new LocalRecordManager);
        manager_->Attach(&guarded_.info);
    }
    void TearDown() override {
        manager_->Release();
        manager_.reset();
        IsolatedDirs::TearDown();
    }

    TUC_INFO& record() { return guarded_.info; }
    CTucManagerEx& tm() { return *manager_; }

    // Runs `call` and checks that the record then equals `expected` in every field but the
    // stamps of `stamps`, which must each be a clock reading taken during the call.
    void ExpectRecordAfter(const std::function<void()>& call, TUC_INFO expected, unsigned stamps) {
        const std::int32_t before = tuc::platform::Time32();
        call();
        const std::int32_t after = tuc::platform::Time32();
        struct {
            unsigned flag;
            std::int32_t TUC_INFO::*field;
            const char* name;
        } const stampFields[] = {
            {kCenterSet, &TUC_INFO::tCenterSet, "tCenterSet"},
            {kCountStart, &TUC_INFO::tCountStart, "tCountStart"},
            {kLastDecrease, &TUC_INFO::tLastDecrease, "tLastDecrease"},
            {kLastUpdate, &TUC_INFO::tLastUpdate, "tLastUpdate"},
        };
        for (const auto& s : stampFields) {
            if (!(stamps & s.flag)) continue;
            const std::int32_t got = record().*s.field;
            EXPECT_GE(got, before) << s.name;
            EXPECT_LE(got, after) << s.name;
            expected.*s.field = got;
        }
        EXPECT_TRUE(SameBytes(expected, record())) << DescribeDifference(expected, record());
        for (unsigned char b : guarded_.after) ASSERT_EQ(0xA5, b) << "write past the record";
    }

    static std::string DescribeDifference(const TUC_INFO& want, const TUC_INFO& got) {
        std::string out;
        const auto* w = reinterpret_cast<const unsigned char*>(&want);
        const auto* g = reinterpret_cast<const unsigned char*>(&got);
        for (std::size_t i = 0; i < sizeof(TUC_INFO); ++i) {
            if (w[i] != g[i]) {
                out += "byte " + std::to_string(i) + ": want " + std::to_string(w[i]) + " got " +
                       std::to_string(g[i]) + "\n";
            }
        }
        return out;
    }

    GuardedRecord guarded_;
    std::unique_ptr<LocalRecordManager> manager_;
};

// ---- The worked sequence on a new record ---------------------------------------------------

enum class Op { kSetCenter, kDecrease, kGetCost, kGetRemain, kReset };

struct SequenceStep {
    const char* what;
    Op op;
    int a, b;  // value and id, or cost
    int result;
    // The record's counting fields after the step.
    std::int32_t center, id, remain, total, state;
    unsigned stamps;  // stamps taken by this step; all others stay as they were
    int outCost = 0;  // GetCostValue: cost; GetRemainValue: remain
    // GetCostValue: the steps (from 1) whose tCountStart and tLastDecrease it reports.
    unsigned outStartOf = 0, outLastOf = 0;
};

constexpr int kUntouched = -777;  // what the getters' outputs hold until written

// Runs steps one after another on one record, checking each as it goes.
class CountingSequenceTest : public CountingTest {
protected:
    void Run(const std::vector<SequenceStep>& steps) {
        // The record after each step, to check what the getters report against the stamps.
        std::vector<TUC_INFO> after;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const SequenceStep& s = steps[i];
            SCOPED_TRACE(std::string("step ") + std::to_string(i + 1) + ": " + s.what);
            TUC_INFO expected = record();
            expected.nCenterValue = s.center;
            expected.nCenterId = s.id;
            expected.nRemainValue = s.remain;
            expected.nTotalCost = s.total;
            expected.nState = s.state;
            int result = -1;
            int cost = kUntouched, start = kUntouched, last = kUntouched, remain = kUntouched;
            ExpectRecordAfter(
                [&] {
                    switch (s.op) {
                        case Op::kSetCenter:
                            result = tm().SetCenterValue(s.a, s.b);
                            break;
                        case Op::kDecrease:
                            result = tm().DecreaseValue(s.a);
                            break;
                        case Op::kGetCost:
                            result = tm().GetCostValue(cost, start, last);
                            break;
                        case Op::kGetRemain:
                            result = tm().GetRemainValue(remain);
                            break;
                        case Op::kReset:
                            result = tm().ResetRecord();
                            break;
                    }
                },
                expected, s.stamps);
            EXPECT_EQ(s.result, result);
            if (s.op == Op::kGetCost) {
                if (s.result == TUCRET_OK) {
                    EXPECT_EQ(s.outCost, cost);
                    EXPECT_EQ(after.at(s.outStartOf - 1).tCountStart, start);
                    EXPECT_EQ(after.at(s.outLastOf - 1).tLastDecrease, last);
                } else {
                    EXPECT_EQ(kUntouched, cost);
                    EXPECT_EQ(kUntouched, start);
                    EXPECT_EQ(kUntouched, last);
                }
            }
            if (s.op == Op::kGetRemain) {
                EXPECT_EQ(s.result == TUCRET_OK ? s.outCost : kUntouched, remain);
            }
            after.push_back(record());
        }
    }
};

constexpr std::int32_t NEW = tuc::TUC_STATE_NEW;
constexpr std::int32_t COUNTING = tuc::TUC_STATE_COUNTING;
constexpr std::int32_t RESET = tuc::TUC_STATE_RESET;
constexpr unsigned kDrawStamps = kLastDecrease | kLastUpdate;
constexpr unsigned kOpenStamps = kCountStart | kLastDecrease | kLastUpdate;

// The usual life of a record up to the end of its first period: a grant, two draws, a refused
// and an ignored grant, the reset, and what the getters report along the way.
const std::vector<SequenceStep>& FirstPeriod() {
    static const std::vector<SequenceStep> steps = {
        // what, op, a, b, result, center, id, remain, total, state, stamps, out, start, last
        {"grant 500 id 7", Op::kSetCenter, 500, 7, TUCRET_OK, 500, 7, 500, 0, NEW, kCenterSet},
        {"no period yet", Op::kGetCost, 0, 0, TUCRET_NOT_COUNTING, 500, 7, 500, 0, NEW, 0},
        {"remain of the grant", Op::kGetRemain, 0, 0, TUCRET_OK, 500, 7, 500, 0, NEW, 0, 500},
        {"draw 30 opens", Op::kDecrease, 30, 0, TUCRET_OK, 500, 7, 470, 30, COUNTING, kOpenStamps},
        {"draw 20", Op::kDecrease, 20, 0, TUCRET_OK, 500, 7, 450, 50, COUNTING, kDrawStamps},
        {"cost of the period", Op::kGetCost, 0, 0, TUCRET_OK, 500, 7, 450, 50, COUNTING, 0, 50, 4,
         5},
        {"new id while counting", Op::kSetCenter, 800, 8, TUCRET_COUNTING, 500, 7, 450, 50,
         COUNTING, 0},
        {"same id, other value", Op::kSetCenter, 800, 7, TUCRET_OK, 500, 7, 450, 50, COUNTING, 0},
        {"reset", Op::kReset, 0, 0, TUCRET_OK, 500, 7, 450, 0, RESET, 0},
        {"remain survives reset", Op::kGetRemain, 0, 0, TUCRET_OK, 500, 7, 450, 0, RESET, 0, 450},
        {"no period after reset", Op::kGetCost, 0, 0, TUCRET_NOT_COUNTING, 500, 7, 450, 0, RESET,
         0},
    };
    return steps;
}

std::vector<SequenceStep> Concat(std::vector<SequenceStep> a, const std::vector<SequenceStep>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST_F(CountingSequenceTest, WorkedSequenceDrawAfterResetCountsAgainstTheSameGrant) {
    Run(Concat(FirstPeriod(), {
                                  {"draw 10 opens the next period", Op::kDecrease, 10, 0, TUCRET_OK,
                                   500, 7, 490, 10, COUNTING, kOpenStamps},
                                  {"cost of the new period", Op::kGetCost, 0, 0, TUCRET_OK, 500, 7,
                                   490, 10, COUNTING, 0, 10, 12, 12},
                              }));
}

TEST_F(CountingSequenceTest, WorkedSequenceNewGrantAfterReset) {
    Run(Concat(FirstPeriod(), {
                                  {"grant 800 id 8", Op::kSetCenter, 800, 8, TUCRET_OK, 800, 8, 800,
                                   0, RESET, kCenterSet},
                                  {"draw 10", Op::kDecrease, 10, 0, TUCRET_OK, 800, 8, 790, 10,
                                   COUNTING, kOpenStamps},
                              }));
}

TEST_F(CountingSequenceTest, DrawWithoutAnyGrantOpensAPeriodAgainstZero) {
    Run({
        {"id 0 of a new record is ignored", Op::kSetCenter, 900, 0, TUCRET_OK, 0, 0, 0, 0, NEW, 0},
        {"still no grant", Op::kGetRemain, 0, 0, TUCRET_NO_CENTER, 0, 0, 0, 0, NEW, 0},
        {"draw 25", Op::kDecrease, 25, 0, TUCRET_OK, 0, 0, -25, 25, COUNTING, kOpenStamps},
        {"remain needs a grant", Op::kGetRemain, 0, 0, TUCRET_NO_CENTER, 0, 0, -25, 25, COUNTING,
         0},
        {"cost needs a grant", Op::kGetCost, 0, 0, TUCRET_NO_CENTER, 0, 0, -25, 25, COUNTING, 0},
        {"grant refused while counting", Op::kSetCenter, 900, 3, TUCRET_COUNTING, 0, 0, -25, 25,
         COUNTING, 0},
        {"reset", Op::kReset, 0, 0, TUCRET_OK, 0, 0, -25, 0, RESET, 0},
        {"grant accepted now", Op::kSetCenter, 900, 3, TUCRET_OK, 900, 3, 900, 0, RESET,
         kCenterSet},
    });
}

// ---- The state machine ---------------------------------------------------------------------

namespace {

// What a call does to the record.
enum class Effect {
    kNothing,    // record and outputs unchanged
    kGrant,      // grant recorded, state unchanged
    kOpen,       // period opened by this draw
    kDraw,       // cost drawn in the open period
    kReset,      // total 0, state reset
    kCostOut,    // the three cost outputs written
    kRemainOut,  // the remain output written
};

struct Outcome {
    int result;
    Effect effect;
};

enum class Call {
    kGrantSameId,
    kGrantNewId,
    kDecrease,
    kReset,
    kGetCost,
    kGetCostNoGrant,
    kGetRemain,
    kGetRemainNoGrant,
};

// One row per operation, one column per kind of state, as the states are documented.
struct MachineRow {
    const char* name;
    Call call;
    Outcome onNew, onCounting, onReset, onOther;
};

const MachineRow kMachine[] = {
    {"SetCenterValue, same id",
     Call::kGrantSameId,
     {TUCRET_OK, Effect::kNothing},
     {TUCRET_OK, Effect::kNothing},
     {TUCRET_OK, Effect::kNothing},
     {TUCRET_OK, Effect::kNothing}},
    {"SetCenterValue, new id",
     Call::kGrantNewId,
     {TUCRET_OK, Effect::kGrant},
     {TUCRET_COUNTING, Effect::kNothing},
     {TUCRET_OK, Effect::kGrant},
     {TUCRET_OK, Effect::kGrant}},
    {"DecreaseValue",
     Call::kDecrease,
     {TUCRET_OK, Effect::kOpen},
     {TUCRET_OK, Effect::kDraw},
     {TUCRET_OK, Effect::kOpen},
     {TUCRET_BAD_STATE, Effect::kNothing}},
    {"ResetRecord",
     Call::kReset,
     {TUCRET_OK, Effect::kReset},
     {TUCRET_OK, Effect::kReset},
     {TUCRET_OK, Effect::kReset},
     {TUCRET_OK, Effect::kReset}},
    {"GetCostValue",
     Call::kGetCost,
     {TUCRET_NOT_COUNTING, Effect::kNothing},
     {TUCRET_OK, Effect::kCostOut},
     {TUCRET_NOT_COUNTING, Effect::kNothing},
     {TUCRET_NOT_COUNTING, Effect::kNothing}},
    {"GetCostValue, no grant",
     Call::kGetCostNoGrant,
     {TUCRET_NO_CENTER, Effect::kNothing},
     {TUCRET_NO_CENTER, Effect::kNothing},
     {TUCRET_NO_CENTER, Effect::kNothing},
     {TUCRET_NO_CENTER, Effect::kNothing}},
    {"GetRemainValue",
     Call::kGetRemain,
     {TUCRET_OK, Effect::kRemainOut},
     {TUCRET_OK, Effect::kRemainOut},
     {TUCRET_OK, Effect::kRemainOut},
     {TUCRET_OK, Effect::kRemainOut}},
    {"GetRemainValue, no grant",
     Call::kGetRemainNoGrant,
     {TUCRET_NO_CENTER, Effect::kNothing},
     {TUCRET_NO_CENTER, Effect::kNothing},
     {TUCRET_NO_CENTER, Effect::kNothing},
     {TUCRET_NO_CENTER, Effect::kNothing}},
};

// States met in the record; the last ones are values no operation writes.
const std::int32_t kStatesToTry[] = {NEW, COUNTING, RESET, 3, -1, INT_MAX, INT_MIN};

const Outcome& OutcomeFor(const MachineRow& row, std::int32_t state) {
    if (state == NEW) return row.onNew;
    if (state == COUNTING) return row.onCounting;
    if (state == RESET) return row.onReset;
    return row.onOther;
}

// A record with a recorded grant and every field distinct, so a wrong write shows.
TUC_INFO BusyRecord(std::int32_t state) {
    TUC_INFO r = NewRecord();
    r.tLastUpdate = 3001;
    r.nCenterValue = 100;
    r.nCenterId = 5;
    r.tCenterSet = 1000;
    r.nRemainValue = 60;
    r.tCountStart = 2000;
    r.tLastDecrease = 3000;
    r.nTotalCost = 40;
    r.nState = state;
    std::strcpy(r.szStrategy, "busy");
    return r;
}

}  // namespace

TEST_F(CountingTest, StateMachine) {
    constexpr int kGrantValue = 999, kNewId = 6, kSameId = 5, kCost = 7;
    for (const MachineRow& row : kMachine) {
        for (std::int32_t state : kStatesToTry) {
            SCOPED_TRACE(std::string(row.name) + " in state " + std::to_string(state));
            record() = BusyRecord(state);
            if (row.call == Call::kGetCostNoGrant || row.call == Call::kGetRemainNoGrant) {
                record().tCenterSet = 0;
            }
            const TUC_INFO start = record();
            const Outcome& want = OutcomeFor(row, state);

            TUC_INFO expected = start;
            unsigned stamps = kNoStamp;
            switch (want.effect) {
                case Effect::kGrant:
                    expected.nCenterValue = kGrantValue;
                    expected.nCenterId = kNewId;
                    expected.nRemainValue = kGrantValue;
                    stamps = kCenterSet;
                    break;
                case Effect::kOpen:
                case Effect::kDraw:
                    expected.nTotalCost = start.nTotalCost + kCost;
                    expected.nRemainValue = start.nCenterValue - expected.nTotalCost;
                    expected.nState = COUNTING;
                    stamps = want.effect == Effect::kOpen ? kOpenStamps : kDrawStamps;
                    break;
                case Effect::kReset:
                    expected.nTotalCost = 0;
                    expected.nState = RESET;
                    break;
                default:
                    break;
            }

            int result = -1;
            int cost = kUntouched, begin = kUntouched, last = kUntouched, remain = kUntouched;
            ExpectRecordAfter(
                [&] {
                    switch (row.call) {
                        case Call::kGrantSameId:
                            result = tm().SetCenterValue(kGrantValue, kSameId);
                            break;
                        case Call::kGrantNewId:
                            result = tm().SetCenterValue(kGrantValue, kNewId);
                            break;
                        case Call::kDecrease:
                            result = tm().DecreaseValue(kCost);
                            break;
                        case Call::kReset:
                            result = tm().ResetRecord();
                            break;
                        case Call::kGetCost:
                        case Call::kGetCostNoGrant:
                            result = tm().GetCostValue(cost, begin, last);
                            break;
                        case Call::kGetRemain:
                        case Call::kGetRemainNoGrant:
                            result = tm().GetRemainValue(remain);
                            break;
                    }
                },
                expected, stamps);
            EXPECT_EQ(want.result, result);
            const bool costOut = want.effect == Effect::kCostOut;
            EXPECT_EQ(costOut ? start.nTotalCost : kUntouched, cost);
            EXPECT_EQ(costOut ? start.tCountStart : kUntouched, begin);
            EXPECT_EQ(costOut ? start.tLastDecrease : kUntouched, last);
            EXPECT_EQ(want.effect == Effect::kRemainOut ? start.nRemainValue : kUntouched, remain);
        }
    }
}

TEST_F(CountingTest, ResetClearsAnUnknownStateSoDrawsWorkAgain) {
    record() = BusyRecord(3);
    ASSERT_EQ(TUCRET_BAD_STATE, tm().DecreaseValue(1));
    ASSERT_EQ(TUCRET_OK, tm().ResetRecord());
    EXPECT_EQ(TUCRET_OK, tm().DecreaseValue(1));
    EXPECT_EQ(COUNTING, record().nState);
    EXPECT_EQ(1, record().nTotalCost);
    EXPECT_EQ(99, record().nRemainValue);
}

// ---- Arithmetic of a draw -------------------------------------------------------------------

TEST_F(CountingTest, DrawArithmeticWrapsAroundAndTakesAnyCost) {
    struct Case {
        const char* what;
        std::int32_t state, center, total, cost;
        std::int32_t wantTotal, wantRemain;
    } const cases[] = {
        {"zero cost in a period", COUNTING, 100, 40, 0, 40, 60},
        {"zero cost opens a period at the grant", NEW, 100, 0, 0, 0, 100},
        {"zero cost after reset", RESET, 100, 0, 0, 0, 100},
        {"negative cost gives back", COUNTING, 100, 40, -15, 25, 75},
        {"negative cost opening a period", NEW, 100, 0, -5, -5, 105},
        {"total past INT_MAX wraps", COUNTING, 100, INT_MAX, 1, INT_MIN, INT_MIN + 100},
        {"total past INT_MIN wraps", COUNTING, 0, INT_MIN, -1, INT_MAX, -INT_MAX},
        {"remain below INT_MIN wraps", COUNTING, INT_MIN, 0, 1, 1, INT_MAX},
        {"remain above INT_MAX wraps", COUNTING, INT_MAX, 0, -1, -1, INT_MIN},
        {"cost of INT_MIN", NEW, 0, 0, INT_MIN, INT_MIN, INT_MIN},
        {"both extremes", COUNTING, INT_MAX, INT_MAX, INT_MAX, -2, INT_MIN + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        record() = BusyRecord(c.state);
        record().nCenterValue = c.center;
        record().nTotalCost = c.total;
        ASSERT_EQ(TUCRET_OK, tm().DecreaseValue(c.cost));
        EXPECT_EQ(c.wantTotal, record().nTotalCost);
        EXPECT_EQ(c.wantRemain, record().nRemainValue);
        EXPECT_EQ(COUNTING, record().nState);
        int remain = 0;
        ASSERT_EQ(TUCRET_OK, tm().GetRemainValue(remain));
        EXPECT_EQ(c.wantRemain, remain);
    }
}

// The remaining value is recomputed from the grant at every draw, not decremented, so a
// remaining value changed behind the counter's back does not survive the next draw.
TEST_F(CountingTest, DrawRecomputesRemainFromGrantAndTotal) {
    record() = BusyRecord(COUNTING);  // center 100, total 40
    record().nRemainValue = 12345;
    ASSERT_EQ(TUCRET_OK, tm().DecreaseValue(10));
    EXPECT_EQ(50, record().nTotalCost);
    EXPECT_EQ(50, record().nRemainValue);
}

// ---- Grants ---------------------------------------------------------------------------------

// The id test comes first and alone: a repeated id changes nothing whatever the value, the
// state or the id itself (0 is the id of a new record).
TEST_F(CountingTest, GrantWithTheRecordedIdIsIgnored) {
    struct Case {
        const char* what;
        std::int32_t state, recordedId, tCenterSet;
    } const cases[] = {
        {"id 0 on a new record", NEW, 0, 0},   {"after a reset", RESET, 5, 1000},
        {"while counting", COUNTING, 5, 1000}, {"in an unknown state", 3, 5, 1000},
        {"negative id", NEW, -4, 1000},        {"smallest id", RESET, INT_MIN, 1000},
        {"largest id", RESET, INT_MAX, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        record() = BusyRecord(c.state);
        record().nCenterId = c.recordedId;
        record().tCenterSet = c.tCenterSet;
        const TUC_INFO start = record();
        ExpectRecordAfter([&] { EXPECT_EQ(TUCRET_OK, tm().SetCenterValue(777, c.recordedId)); },
                          start, kNoStamp);
    }
}

TEST_F(CountingTest, GrantReplacesTheLastGrantAndKeepsTheCostTotal) {
    record() = BusyRecord(RESET);  // center 100, id 5, total 40 (as a damaged file might hold)
    record().nTotalCost = 40;
    ASSERT_EQ(TUCRET_OK, tm().SetCenterValue(-300, 6));
    EXPECT_EQ(-300, record().nCenterValue);
    EXPECT_EQ(6, record().nCenterId);
    EXPECT_EQ(-300, record().nRemainValue);  // the grant itself, not grant less total
    EXPECT_EQ(40, record().nTotalCost);
    EXPECT_EQ(RESET, record().nState);
    // The id just taken is now the one that repeats.
    EXPECT_EQ(TUCRET_OK, tm().SetCenterValue(5, 6));
    EXPECT_EQ(-300, record().nCenterValue);
    // The previous id is a new one again.
    EXPECT_EQ(TUCRET_OK, tm().SetCenterValue(70, 5));
    EXPECT_EQ(70, record().nCenterValue);
}

// ---- Strategy text --------------------------------------------------------------------------

TEST_F(CountingTest, SetStrategyStoresAtMost99CharactersAndClearsTheField) {
    const std::string s150(150, 'q');
    const std::string s99(99, 'n');
    const std::string s98(98, 'e');
    struct Case {
        const char* what;
        std::string text;
        int size;
        std::string stored;
    } const cases[] = {
        {"150 characters are cut to 99", s150, 150, s150.substr(0, 99)},
        {"99 characters fit", s99, 100, s99},
        {"98 characters fit", s98, 100, s98},
        {"empty text clears", "", 100, ""},
        {"size is not read", std::string(20, 'x'), 5, std::string(20, 'x')},
        {"size 0 is not read either", "abc", 0, "abc"},
        {"negative size", "abc", -1, "abc"},
        {"8-bit text", "\xCA\xFD\xBE\xDD", 3, "\xCA\xFD\xBE\xDD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A longer text before shows that the whole field is cleared, not just overwritten.
        std::memset(record().szStrategy, 'Z', sizeof record().szStrategy);
        TUC_INFO expected = record();
        std::memset(expected.szStrategy, 0, sizeof expected.szStrategy);
        std::memcpy(expected.szStrategy, c.stored.data(), c.stored.size());
        ExpectRecordAfter([&] { EXPECT_EQ(1, tm().SetTucStrategy(c.text.c_str(), c.size)); },
                          expected, kNoStamp);
        EXPECT_EQ('\0', record().szStrategy[99]);
    }
}

TEST_F(CountingTest, SetStrategyWithNullTextKeepsTheStoredText) {
    ASSERT_EQ(1, tm().SetTucStrategy("kept", 4));
    const TUC_INFO start = record();
    ExpectRecordAfter([&] { EXPECT_EQ(0, tm().SetTucStrategy(nullptr, 10)); }, start, kNoStamp);
}

TEST_F(CountingTest, GetStrategyWritesExactlySizeMinusOneBytes) {
    constexpr unsigned char kHost = 0xEE;  // stands for what the host left in its buffer
    const std::string s20 = "abcdefghijklmnopqrst";
    const std::string s99(99, 'w');
    struct Case {
        const char* what;
        std::string stored;
        int size;
        int result;
        std::string written;  // the bytes written from the start; all others are the host's
    } const cases[] = {
        {"size 100, short text", s20, 100, 1, s20 + std::string(79, '\0')},
        {"size 10 cuts to 9, no terminator", s20, 10, 1, s20.substr(0, 9)},
        {"size 21 fits the text, no terminator", s20, 21, 1, s20},
        {"size 22 adds one zero", s20, 22, 1, s20 + std::string(1, '\0')},
        {"size 1 writes nothing", s20, 1, 1, ""},
        {"size 0 is refused", s20, 0, 0, ""},
        {"negative size is refused", s20, -3, 0, ""},
        {"empty text, zeros", "", 6, 1, std::string(5, '\0')},
        {"size beyond the field pads with zeros", s99, 160, 1, s99 + std::string(60, '\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(1, tm().SetTucStrategy(c.stored.c_str(), 0));
        const TUC_INFO start = record();
        std::vector<char> buffer(200, static_cast<char>(kHost));
        ExpectRecordAfter([&] { EXPECT_EQ(c.result, tm().GetTucStrategy(buffer.data(), c.size)); },
                          start, kNoStamp);
        std::vector<char> want(200, static_cast<char>(kHost));
        std::memcpy(want.data(), c.written.data(), c.written.size());
        EXPECT_EQ(want, buffer);
    }
}

TEST_F(CountingTest, GetStrategyWithNullBufferIsRefused) {
    ASSERT_EQ(1, tm().SetTucStrategy("text", 0));
    EXPECT_EQ(0, tm().GetTucStrategy(nullptr, 10));
}

// A field that lost its terminator (the store file is not validated) is read no further than
// its 100 bytes: the record's neighbour in memory must not reach the host.
TEST_F(CountingTest, GetStrategyReadsNoFurtherThanTheField) {
    std::memset(record().szStrategy, 'd', sizeof record().szStrategy);
    std::vector<char> buffer(150, '\x01');
    ASSERT_EQ(1, tm().GetTucStrategy(buffer.data(), 150));
    std::vector<char> want(150, '\0');
    std::memset(want.data(), 'd', 100);
    want[149] = '\x01';
    EXPECT_EQ(want, buffer);
}

TEST_F(CountingTest, StrategyWorksAlikeInEveryStateAndLeavesIt) {
    for (std::int32_t state : kStatesToTry) {
        SCOPED_TRACE(state);
        record() = BusyRecord(state);
        TUC_INFO expected = record();
        std::memset(expected.szStrategy, 0, sizeof expected.szStrategy);
        std::strcpy(expected.szStrategy, "plan B");
        ExpectRecordAfter([&] { EXPECT_EQ(1, tm().SetTucStrategy("plan B", 6)); }, expected,
                          kNoStamp);
        char out[100] = {};
        EXPECT_EQ(1, tm().GetTucStrategy(out, sizeof out));
        EXPECT_STREQ("plan B", out);
        EXPECT_EQ(state, record().nState);
    }
}

// ---- An object that is not initialised ------------------------------------------------------

// Every member answers without touching the record it might still point at, nor any output.
TEST_F(CountingTest, MembersOfAnObjectThatIsNotInitialisedTouchNothing) {
    struct Half {
        const char* what;
        void (LocalRecordManager::*detach)();
    } const halves[] = {
        {"no view", &LocalRecordManager::DetachView},
        {"no record", &LocalRecordManager::DetachRecord},
    };
    for (const Half& h : halves) {
        SCOPED_TRACE(h.what);
        manager_->Attach(&record());
        record() = BusyRecord(COUNTING);
        const TUC_INFO start = record();
        (manager_.get()->*h.detach)();
        ExpectRecordAfter([&] { store_test::ExpectEveryMemberNotInitialised(tm()); }, start,
                          kNoStamp);
    }
    manager_->Attach(&record());
}

// ---- Reading the grant and the state --------------------------------------------------------

TEST_F(CountingTest, GetCenterValueAndStateReadTheRecordAsStored) {
    int value = kUntouched, id = kUntouched, set = kUntouched, state = kUntouched;
    // Before any grant: no center, and the outputs stay as they were.
    EXPECT_EQ(TUCRET_NO_CENTER, tm().GetCenterValue(value, id, set));
    EXPECT_EQ(kUntouched, value);
    EXPECT_EQ(kUntouched, id);
    EXPECT_EQ(kUntouched, set);

    struct Row {
        std::int32_t storedState;  // written into the record by hand
        std::int32_t centerValue, centerId, centerSet;
    } const rows[] = {
        {tuc::TUC_STATE_NEW, 500, 7, 1700000000},
        {tuc::TUC_STATE_COUNTING, -3, 0, 1},
        {tuc::TUC_STATE_RESET, INT32_MAX, INT32_MIN, 2000000000},
        {3, 1, 2, 3},  // a damaged state is reported, not hidden
        {-1, 0, 0, 5},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.storedState);
        record().nState = r.storedState;
        record().nCenterValue = r.centerValue;
        record().nCenterId = r.centerId;
        record().tCenterSet = r.centerSet;
        const TUC_INFO before = record();
        ExpectRecordAfter(
            [&] {
                EXPECT_EQ(TUCRET_OK, tm().GetCenterValue(value, id, set));
                EXPECT_EQ(TUCRET_OK, tm().GetCountState(state));
            },
            before, kNoStamp);
        EXPECT_EQ(r.centerValue, value);
        EXPECT_EQ(r.centerId, id);
        EXPECT_EQ(r.centerSet, set);
        EXPECT_EQ(r.storedState, state);
    }
}
