// public_constants_test.cpp - the counting states and the strategy limit of TucDefs.h are what
// the counter does: the states GetCountState reports through a period, and the characters of
// a strategy text the record keeps.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "TucManagerEx.h"
#include "support/test_dirs.h"

namespace {

class StorePublicConstants : public tuc_test::IsolatedDirs {
protected:
    void SetUp() override {
        tuc_test::IsolatedDirs::SetUp();
        // Made here, once the isolated directories are set: the constructor opens the mutex.
        store_.reset(new CTucManagerEx);
        ASSERT_EQ(TUCRET_OK, store_->init());
        store_->Lock();
    }
    void TearDown() override {
        if (store_) {
            store_->Unlock();
            store_->fini();
        }
        tuc_test::IsolatedDirs::TearDown();
    }
    int State() {
        int state = -1;
        EXPECT_EQ(TUCRET_OK, store_->GetCountState(state));
        return state;
    }
    std::unique_ptr<CTucManagerEx> store_;
};

TEST_F(StorePublicConstants, StatesAreWhatGetCountStateReportsThroughAPeriod) {
    EXPECT_EQ(TUC_STATE_NEW, State());
    ASSERT_EQ(TUCRET_OK, store_->SetCenterValue(100, 1));
    EXPECT_EQ(TUC_STATE_NEW, State()) << "a grant opens no period";
    ASSERT_EQ(TUCRET_OK, store_->DecreaseValue(1));
    EXPECT_EQ(TUC_STATE_COUNTING, State());
    ASSERT_EQ(TUCRET_OK, store_->ResetRecord());
    EXPECT_EQ(TUC_STATE_RESET, State());
    ASSERT_EQ(TUCRET_OK, store_->DecreaseValue(1));
    EXPECT_EQ(TUC_STATE_COUNTING, State()) << "a draw after a reset opens the next period";
}

TEST_F(StorePublicConstants, StrategyKeepsTheLimitsCharactersAndNoMore) {
    for (const std::size_t length :
         {std::size_t{TUC_STRATEGY_MAX_CHARS}, std::size_t{TUC_STRATEGY_MAX_CHARS + 1}}) {
        SCOPED_TRACE(length);
        const std::string text(length, 's');
        ASSERT_EQ(1, store_->SetTucStrategy(text.c_str(), static_cast<int>(length + 1)));
        char stored[TUC_STRATEGY_MAX_CHARS + 16] = {0};
        ASSERT_EQ(1, store_->GetTucStrategy(stored, sizeof stored));
        EXPECT_EQ(std::string(TUC_STRATEGY_MAX_CHARS, 's'), stored);
    }
}

}  // namespace
