// password_limit_test.cpp - TUC_PASSWORD_MAX_CHARS is what the settings keep of a password,
// and its buffer of TUC_PASSWORD_MAX_CHARS + 1 bytes is enough to read one back.
#include <string>

#include <gtest/gtest.h>

#include "TucAccount.h"
#include "support/test_dirs.h"

namespace {

class AccountPasswordLimit : public tuc_test::IsolatedDirs {};

TEST_F(AccountPasswordLimit, KeepsTheLimitsCharactersAndNoMore) {
    for (const std::size_t length : {std::size_t{1}, std::size_t{TUC_PASSWORD_MAX_CHARS},
                                     std::size_t{TUC_PASSWORD_MAX_CHARS + 1}}) {
        SCOPED_TRACE(length);
        CTucAccount settings;
        ASSERT_NE(0, settings.SetPassword(std::string(length, 'p').c_str()));
        char password[TUC_PASSWORD_MAX_CHARS + 1];
        ASSERT_EQ(1, settings.GetPassword(password, sizeof password));
        EXPECT_EQ(
            std::string(length < TUC_PASSWORD_MAX_CHARS ? length : TUC_PASSWORD_MAX_CHARS, 'p'),
            password);
    }
}

}  // namespace
