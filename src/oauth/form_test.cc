/*
 * Checks that EncodeForm escapes reserved characters, '%' and non-ASCII bytes, keeps "~_-." as
 * they are, and returns "" for no fields.
 */
#include "oauth/form.h"

#include <gtest/gtest.h>

namespace parcelo::oauth {
namespace {

TEST(EncodeFormTest, EscapesAllButUnreserved) {
  EXPECT_EQ(EncodeForm({{"grant_type", "refresh_token"},
                        {"scope", "https://outlook.office.com/SMTP.Send x"},
                        {"t", "a+b&c=d%~_-.\xC3\xA9"}}),
            "grant_type=refresh_token&scope=https%3A%2F%2Foutlook.office.com%"
            "2FSMTP.Send%20x&t=a%2Bb%26c%3Dd%25~_-.%C3%A9");
  EXPECT_EQ(EncodeForm({}), "");
}

}  // namespace
}  // namespace parcelo::oauth
