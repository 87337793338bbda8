// counting.cpp - the counting members of CTucManagerEx: grants, draws, balances, the reset of
// a period and the strategy text, all worked in place on the shared TUC_INFO record.
//
// The host holds the machine-wide mutex around these calls; they take no lock themselves.
#include <cstdint>
#include <cstring>

#include "TucManagerEx.h"
#include "platform/platform.h"
#include "store/tuc_info.h"

namespace {

// Other processes see the record through their own views, so every access must reach memory
// and the stores of one call must land in the order written here (nState last when a period
// opens). volatile gives both at the price of plain loads and stores.
using SharedInfo = volatile TUC_INFO;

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

}  // namespace

int CTucManagerEx::SetCenterValue(int nValue, int nId) {
    if (m_hMapping == nullptr || m_pInfo == nullptr) return TUCRET_NOT_INITIALISED;
    SharedInfo* info = m_pInfo;
    // A repeated id is ignored in every state, before anything else is looked at.
    if (info->nCenterId == nId) return TUCRET_OK;
    if (info->nState == TUC_STATE_COUNTING) return TUCRET_COUNTING;
    info->nCenterValue = nValue;
    info->nCenterId = nId;
    info->tCenterSet = tuc::platform::Time32();
    info->nRemainValue = nValue;
    return TUCRET_OK;
}

int CTucManagerEx::DecreaseValue(int nCost) {
    if (m_hMapping == nullptr || m_pInfo == nullptr) return TUCRET_NOT_INITIALISED;
    SharedInfo* info = m_pInfo;
    const std::int32_t state = info->nState;
    if (state == TUC_STATE_NEW || state == TUC_STATE_RESET) {
        // First draw of a period: the stamps and sums go in before the state says "counting".
        info->tCountStart = tuc::platform::Time32();
        info->tLastDecrease = tuc::platform::Time32();
        const std::int32_t total = WrapAdd(info->nTotalCost, nCost);
        info->nTotalCost = total;
        info->nRemainValue = WrapSub(info->nCenterValue, total);
        info->tLastUpdate = tuc::platform::Time32();
        info->nState = TUC_STATE_COUNTING;
        return TUCRET_OK;
    }
    if (state == TUC_STATE_COUNTING) {
        info->tLastDecrease = tuc::platform::Time32();
        const std::int32_t total = WrapAdd(info->nTotalCost, nCost);
        info->nTotalCost = total;
        info->nRemainValue = WrapSub(info->nCenterValue, total);
        info->tLastUpdate = tuc::platform::Time32();
        return TUCRET_OK;
    }
    return TUCRET_BAD_STATE;
}

int CTucManagerEx::GetCostValue(int& nTotalCost, int& tCountStart, int& tLastDecrease) {
    if (m_hMapping == nullptr || m_pInfo == nullptr) return TUCRET_NOT_INITIALISED;
    const SharedInfo* info = m_pInfo;
    if (info->tCenterSet == 0) return TUCRET_NO_CENTER;
    if (info->nState != TUC_STATE_COUNTING) return TUCRET_NOT_COUNTING;
    nTotalCost = info->nTotalCost;
    tCountStart = info->tCountStart;
    tLastDecrease = info->tLastDecrease;
    return TUCRET_OK;
}

int CTucManagerEx::GetRemainValue(int& nRemainValue) {
    if (m_hMapping == nullptr || m_pInfo == nullptr) return TUCRET_NOT_INITIALISED;
    const SharedInfo* info = m_pInfo;
    if (info->tCenterSet == 0) return TUCRET_NO_CENTER;
    nRemainValue = info->nRemainValue;
    return TUCRET_OK;
}

int CTucManagerEx::GetCenterValue(int& nCenterValue, int& nCenterId, int& tCenterSet) {
    if (m_hMapping == nullptr || m_pInfo == nullptr) return TUCRET_NOT_INITIALISED;
    const SharedInfo* info = m_pInfo;
    if (info->tCenterSet == 0) return TUCRET_NO_CENTER;
    nCenterValue = info->nCenterValue;
    nCenterId = info->nCenterId;
    tCenterSet = info->tCenterSet;
    return TUCRET_OK;
}

int CTucManagerEx::GetCountState(int& nState) {
    if (m_hMapping == nullptr || m_pInfo == nullptr) return TUCRET_NOT_INITIALISED;
    const SharedInfo* info = m_pInfo;
    nState = info->nState;
    return TUCRET_OK;
}

int CTucManagerEx::ResetRecord() {
    if (m_hMapping == nullptr || m_pInfo == nullptr) return TUCRET_NOT_INITIALISED;
    SharedInfo* info = m_pInfo;
    // From any state, an unknown one included: this is how a bad state is cleared.
    info->nState = TUC_STATE_RESET;
    info->nTotalCost = 0;
    return TUCRET_OK;
}

int CTucManagerEx::SetTucStrategy(const char* szStrategy, int /*nSize*/) {
    // The size has never been read: the field's 99 characters are the only bound.
    if (m_hMapping == nullptr || m_pInfo == nullptr) return 0;
    if (szStrategy == nullptr) return 0;
    std::memset(m_pInfo->szStrategy, 0, sizeof m_pInfo->szStrategy);
    std::strncpy(m_pInfo->szStrategy, szStrategy, tuc::kStrategyChars);
    return 1;
}

int CTucManagerEx::GetTucStrategy(char* szStrategy, int nSize) {
    if (m_hMapping == nullptr || m_pInfo == nullptr) return 0;
    if (szStrategy == nullptr || nSize < 1) return 0;
    // strncpy with a count of nSize - 1: exactly that many bytes are written, the text and then
    // zeros, and never the buffer's last byte, which the host zeroed. The read stays inside
    // the field even if a damaged store file left it without a terminator.
    const std::size_t count = static_cast<std::size_t>(nSize) - 1;
    const char* field = m_pInfo->szStrategy;
    std::size_t length = 0;
    while (length < count && length < sizeof m_pInfo->szStrategy && field[length] != '\0') {
        ++length;
    }
    std::memcpy(szStrategy, field, length);
    std::memset(szStrategy + length, 0, count - length);
    return 1;
}
