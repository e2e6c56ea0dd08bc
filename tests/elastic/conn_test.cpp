#include "elastic/conn.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/context.h"

namespace lk::elastic {
namespace {

using std::chrono::seconds;

TimePoint At(int64_t unix_seconds) { return TimePoint(seconds(unix_seconds)); }

TEST(ConnTest, DeadAliveHealthy) {
  conn c("http://127.0.0.1:9200", "http://127.0.0.1:9200");
  EXPECT_EQ(c.String(), "http://127.0.0.1:9200 [dead=false,failures=0,deadSince=<nil>]");

  c.MarkAsDead(At(1704462127));  // 2024-01-05 13:42:07 UTC
  c.MarkAsDead(At(1704462200));  // keeps the first time of death
  EXPECT_TRUE(c.IsDead());
  EXPECT_EQ(c.Failures(), 2);
  EXPECT_EQ(c.String(), "http://127.0.0.1:9200 [dead=true,failures=2,deadSince=2024-01-05 13:42:07 +0000 UTC]");

  c.MarkAsAlive();  // only the flag
  EXPECT_FALSE(c.IsDead());
  EXPECT_EQ(c.Failures(), 2);
  EXPECT_EQ(c.DeadSince(), At(1704462127));

  c.MarkAsHealthy();
  EXPECT_FALSE(c.IsDead());
  EXPECT_EQ(c.Failures(), 0);
  EXPECT_FALSE(c.DeadSince());
}

TEST(ContextTest, Err) {
  EXPECT_FALSE(Context{}.Err());

  Context cancel{Signal(), std::nullopt};
  EXPECT_FALSE(cancel.Err());
  cancel.done->close();
  EXPECT_EQ(cancel.Err().text(), "context canceled");
  EXPECT_TRUE(IsContextError(Error::Wrap("Get \"http://x/\"", cancel.Err())));

  const Context expired = Context::WithTimeout(Duration(0));
  EXPECT_EQ(expired.Err().text(), "context deadline exceeded");
  EXPECT_FALSE(Context::WithTimeout(seconds(60)).Err());
  EXPECT_FALSE(IsContextError(Error("timeout")));
}

}  // namespace
}  // namespace lk::elastic
