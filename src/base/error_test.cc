#include "base/error.h"

#include <gtest/gtest.h>

namespace parcelo {
namespace {

// Context added layer by layer keeps what the failure is, so that the
// caller at the top can still tell an interrupt from a refusal.
TEST(ErrorTest, ContextKeepsTheCode) {
  Error e = Error("read: interrupted", ErrorCode::kInterrupted)
                .Context("SMTP error (during data)")
                .Context("Failed to send mail");
  EXPECT_EQ(e.message(),
            "Failed to send mail: SMTP error (during data): read: interrupted");
  EXPECT_TRUE(e.Is(ErrorCode::kInterrupted));
  EXPECT_FALSE(Error("no").Context("x").Is(ErrorCode::kInterrupted));
}

}  // namespace
}  // namespace parcelo
