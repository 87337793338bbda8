// counting.cpp - the counting members of CTucManagerEx: grants, draws, balances, the reset of
// a period and the strategy text, all worked in place on the shared TUC_INFO record.
//
// The host holds the machine-wide mutex around these calls; they take no lock themselves.
#include <cstdint>
#include <cstring>

#include "TucManagerEx.h"
#include "common/last_error.h"
#include "platform/platform.h"
#include "store/tuc_info.h"

namespace {

// Other processes see the record through their own views, so every access must reach memory
// and the stores of one call must land in the order written here (nState last when a period
// opens). Every member reaches the record through this type, the strategy text included;
// volatile gives both at the price of plain loads and stores. Only the host's own buffers
// are worked with the ordinary library calls.
using SharedInfo = volatile TUC_INFO;

// The record of an initialised object, or null: the one test of "initialised" that every
// counting member makes first.
inline SharedInfo* Record(const void* view, TUC_INFO* info) {
    return view != nullptr ? info : nullptr;
}

// Records why `step` failed with `result` for tuc_last_error, and returns `result`. Reached
// only on a refusal, so a draw that succeeds pays nothing for it.
int Refuse(const char* step, int result) {
    const char* reason = "refused";
    switch (result) {
        case TUCRET_NOT_INITIALISED:
            reason = "the store is not initialised (no successful init, or fini was called)";
            break;
        case TUCRET_COUNTING:
            reason = "a counting period is open, so a grant with a new id is refused";
            break;
        case TUCRET_BAD_STATE:
            reason = "the record's counting state is none of the known states";
            break;
        case TUCRET_NO_CENTER:
            reason = "no grant has been recorded yet";
            break;
        case TUCRET_NOT_COUNTING:
            reason = "no counting period is open";
            break;
        default:
            break;
    }
    tuc::RecordFailureReason(step, nullptr, reason);
    return result;
}

// Two's-complement wrap of a 32-bit pattern, spelt so that it is defined on every compiler;
// it compiles to nothing.
inline std::int32_t FromBits(std::uint32_t bits) {
    return bits <= 0x7FFFFFFFu ? static_cast<std::int32_t>(bits)
                               : -static_cast<std::int32_t>(~bits) - 1;
}

inline std::int32_t WrapAdd(std::int32_t a, std::int32_t b) {
    return FromBits(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

inline std::int32_t WrapSub(std::int32_t a, std::int32_t b) {
    return FromBits(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

// A draw's stamps and sums, in the order the record keeps them.
inline void ApplyCost(SharedInfo* info, std::int32_t cost) {
    info->tLastDecrease = tuc::platform::Time32();
    const std::int32_t total = WrapAdd(info->nTotalCost, cost);
    info->nTotalCost = total;
    info->nRemainValue = WrapSub(info->nCenterValue, total);
    info->tLastUpdate = tuc::platform::Time32();
}

}  // namespace

int CTucManagerEx::SetCenterValue(int nValue, int nId) {
    SharedInfo* info = Record(m_pView, m_pInfo);
    if (info == nullptr) return Refuse("recording a grant", TUCRET_NOT_INITIALISED);
    // A repeated id is ignored in every state, before anything else is looked at.
    if (info->nCenterId == nId) return TUCRET_OK;
    if (info->nState == TUC_STATE_COUNTING) return Refuse("recording a grant", TUCRET_COUNTING);
    info->nCenterValue = nValue;
    info->nCenterId = nId;
    info->tCenterSet = tuc::platform::Time32();
    info->nRemainValue = nValue;
    return TUCRET_OK;
}

int CTucManagerEx::DecreaseValue(int nCost) {
    SharedInfo* info = Record(m_pView, m_pInfo);
    if (info == nullptr) return Refuse("drawing", TUCRET_NOT_INITIALISED);
    // Counting is the state of nearly every draw: it is tested first and alone.
    const std::int32_t state = info->nState;
    if (state == TUC_STATE_COUNTING) {
        ApplyCost(info, nCost);
        return TUCRET_OK;
    }
    if (state != TUC_STATE_NEW && state != TUC_STATE_RESET)
        return Refuse("drawing", TUCRET_BAD_STATE);
    // The first draw of a period also stamps its start, and its stamps and sums go in before
    // the state says "counting".
    info->tCountStart = tuc::platform::Time32();
    ApplyCost(info, nCost);
    info->nState = TUC_STATE_COUNTING;
    return TUCRET_OK;
}

int CTucManagerEx::GetCostValue(int& nTotalCost, int& tCountStart, int& tLastDecrease) {
    const SharedInfo* info = Record(m_pView, m_pInfo);
    if (info == nullptr) return Refuse("reading the cost", TUCRET_NOT_INITIALISED);
    if (info->tCenterSet == 0) return Refuse("reading the cost", TUCRET_NO_CENTER);
    if (info->nState != TUC_STATE_COUNTING) return Refuse("reading the cost", TUCRET_NOT_COUNTING);
    nTotalCost = info->nTotalCost;
    tCountStart = info->tCountStart;
    tLastDecrease = info->tLastDecrease;
    return TUCRET_OK;
}

int CTucManagerEx::GetRemainValue(int& nRemainValue) {
    const SharedInfo* info = Record(m_pView, m_pInfo);
    if (info == nullptr) return Refuse("reading the remaining value", TUCRET_NOT_INITIALISED);
    if (info->tCenterSet == 0) return Refuse("reading the remaining value", TUCRET_NO_CENTER);
    nRemainValue = info->nRemainValue;
    return TUCRET_OK;
}

int CTucManagerEx::GetCenterValue(int& nCenterValue, int& nCenterId, int& tCenterSet) {
    const SharedInfo* info = Record(m_pView, m_pInfo);
    if (info == nullptr) return Refuse("reading the grant", TUCRET_NOT_INITIALISED);
    if (info->tCenterSet == 0) return Refuse("reading the grant", TUCRET_NO_CENTER);
    nCenterValue = info->nCenterValue;
    nCenterId = info->nCenterId;
    tCenterSet = info->tCenterSet;
    return TUCRET_OK;
}

int CTucManagerEx::GetCountState(int& nState) {
    const SharedInfo* info = Record(m_pView, m_pInfo);
    if (info == nullptr) return Refuse("reading the counting state", TUCRET_NOT_INITIALISED);
    nState = info->nState;
    return TUCRET_OK;
}

int CTucManagerEx::ResetRecord() {
    SharedInfo* info = Record(m_pView, m_pInfo);
    if (info == nullptr) return Refuse("resetting the record", TUCRET_NOT_INITIALISED);
    // From any state, an unknown one included: this is how a bad state is cleared.
    info->nState = TUC_STATE_RESET;
    info->nTotalCost = 0;
    return TUCRET_OK;
}

int CTucManagerEx::SetTucStrategy(const char* szStrategy, int /*nSize*/) {
    // The size has never been read: the field's 99 characters are the only bound.
    SharedInfo* info = Record(m_pView, m_pInfo);
    if (info == nullptr) {
        Refuse("storing the strategy", TUCRET_NOT_INITIALISED);
        return 0;
    }
    if (szStrategy == nullptr) {
        tuc::RecordFailureReason("storing the strategy", nullptr, "no text was given");
        return 0;
    }
    // The whole field, as zero-filling it and then strncpy of 99 characters leave it: the text
    // up to its terminator or its 99th character, then zeros. No byte past the text is read.
    bool ended = false;
    for (std::size_t k = 0; k < sizeof info->szStrategy; ++k) {
        ended = ended || k == tuc::kStrategyChars || szStrategy[k] == '\0';
        info->szStrategy[k] = ended ? '\0' : szStrategy[k];
    }
    return 1;
}

int CTucManagerEx::GetTucStrategy(char* szStrategy, int nSize) {
    const SharedInfo* info = Record(m_pView, m_pInfo);
    if (info == nullptr) {
        Refuse("reading the strategy", TUCRET_NOT_INITIALISED);
        return 0;
    }
    if (szStrategy == nullptr || nSize < 1) {
        tuc::RecordFailureReason("reading the strategy", nullptr, "no buffer to write it into");
        return 0;
    }
    // strncpy with a count of nSize - 1: exactly that many bytes are written, the text and then
    // zeros, and never the buffer's last byte, which the host zeroed. The read stays inside
    // the field even if a damaged store file left it without a terminator.
    const std::size_t count = static_cast<std::size_t>(nSize) - 1;
    std::size_t length = 0;
    for (; length < count && length < sizeof info->szStrategy; ++length) {
        const char c = info->szStrategy[length];
        if (c == '\0') break;
        szStrategy[length] = c;
    }
    std::memset(szStrategy + length, 0, count - length);
    return 1;
}
