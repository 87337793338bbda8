// tuc_info.h - TUC_INFO, the shared counter record, and the store file that holds it.
//
// The layout below is at once the store file's format, the shared mapping's layout and what
// the counting members address through m_pInfo: every field is 32 bits, little-endian, with
// no gaps. Never reorder or resize a field.
#ifndef TUCMANAGER_STORE_TUC_INFO_H
#define TUCMANAGER_STORE_TUC_INFO_H

#include <cstddef>
#include <cstdint>

#include "TucDefs.h"

struct TUC_INFO {
    std::int32_t nReserved;      // no meaning; written only when a new store is made
    std::int32_t nMarker;        // 1 in a new store; never read
    std::uint32_t dwSignature;   // 0xAC3F8B6E in a new store; never read
    std::int32_t tLastUpdate;    // last draw, stamped after the sums changed
    std::int32_t nCenterValue;   // value of the grant now recorded
    std::int32_t nCenterId;      // id of that grant; a grant with the same id is ignored
    std::int32_t tCenterSet;     // when that grant was recorded; 0: never
    std::int32_t nRemainValue;   // center value less the cost drawn
    std::int32_t tCountStart;    // when the present counting period opened
    std::int32_t tLastDecrease;  // last draw, stamped before the sums change
    std::int32_t nTotalCost;     // cost drawn in the present period
    std::int32_t nState;         // TUC_STATE_*
    char szStrategy[100];        // strategy text: at most 99 characters, NUL-padded
};

static_assert(sizeof(TUC_INFO::szStrategy) == TUC_STRATEGY_MAX_CHARS + 1,
              "the strategy field holds the longest text and its terminator");
static_assert(sizeof(TUC_INFO) == 148, "TUC_INFO is the 148-byte record of the store file");
static_assert(offsetof(TUC_INFO, nReserved) == 0, "record layout");
static_assert(offsetof(TUC_INFO, nMarker) == 4, "record layout");
static_assert(offsetof(TUC_INFO, dwSignature) == 8, "record layout");
static_assert(offsetof(TUC_INFO, tLastUpdate) == 12, "record layout");
static_assert(offsetof(TUC_INFO, nCenterValue) == 16, "record layout");
static_assert(offsetof(TUC_INFO, nCenterId) == 20, "record layout");
static_assert(offsetof(TUC_INFO, tCenterSet) == 24, "record layout");
static_assert(offsetof(TUC_INFO, nRemainValue) == 28, "record layout");
static_assert(offsetof(TUC_INFO, tCountStart) == 32, "record layout");
static_assert(offsetof(TUC_INFO, tLastDecrease) == 36, "record layout");
static_assert(offsetof(TUC_INFO, nTotalCost) == 40, "record layout");
static_assert(offsetof(TUC_INFO, nState) == 44, "record layout");
static_assert(offsetof(TUC_INFO, szStrategy) == 48, "record layout");

namespace tuc {

// The states are the public TUC_STATE_* of TucDefs.h; these declarations only let code that
// spells them in this namespace keep doing so.
using ::TUC_STATE_COUNTING;
using ::TUC_STATE_NEW;
using ::TUC_STATE_RESET;

constexpr std::size_t kRecordSize = sizeof(TUC_INFO);
constexpr std::size_t kReservedSize = 1024;  // zero bytes after the record
constexpr std::size_t kStoreSize = kRecordSize + kReservedSize;
constexpr std::int32_t kNewStoreMarker = 1;
constexpr std::uint32_t kNewStoreSignature = 0xAC3F8B6Eu;
constexpr std::size_t kStrategyChars = TUC_STRATEGY_MAX_CHARS;  // the last byte stays NUL

constexpr const char kStoreFileName[] = "wevtucinfo.dat";
constexpr const char kBackupFileName[] = "wevtucinfohistory.dat";
constexpr const char kMutexName[] = "WEV_TUC_MANAGER_MUTEX_";
constexpr const char kMappingName[] = "WevTUCINFO_REG_SERVICE";

}  // namespace tuc

#endif  // TUCMANAGER_STORE_TUC_INFO_H
