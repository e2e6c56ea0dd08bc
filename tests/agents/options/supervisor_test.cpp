/*
 * Checks that __LK_SUPERVISOR marks a supervisor child when its text is not empty, even "0", but
 * not when unset or empty.
 */
#include "agents/options/supervisor.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace lk::options {
namespace {

TEST(IsSupervisorChild, ANonEmptyVariable) {
  ::unsetenv("__LK_SUPERVISOR");
  EXPECT_FALSE(IsSupervisorChild());
  ::setenv("__LK_SUPERVISOR", "", 1);
  EXPECT_FALSE(IsSupervisorChild());
  ::setenv("__LK_SUPERVISOR", "0", 1);
  EXPECT_TRUE(IsSupervisorChild());
  ::unsetenv("__LK_SUPERVISOR");
}

}  // namespace
}  // namespace lk::options
