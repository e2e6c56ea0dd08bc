/*
 * Runs connectToDB on its own thread against a fake clock and a scripted getdb, so pauses of
 * minutes pass without real waiting. The two threads meet at the clock: the search fails an
 * attempt and sets a timer, WaitForTimers lets the test see it, and only then does Advance move
 * time on to the next attempt. Clients and log lines are read after join; the attempt counter is
 * read in mid-search and so is atomic.
 */
#include "es_metrics/connect.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "log/capture.h"

namespace lk::es_metrics {
namespace {

using std::chrono::seconds;

class ConnectTest : public log::testing::LogTest {
 protected:
  FakeClock searchClock_{TimePoint(seconds(1000))};
};

TEST_F(ConnectTest, RetriesOnTheTableUntilTheNodeAnswers) {
  std::atomic<size_t> attempts{0};
  const size_t failures = 6;
  auto getdb = [&](const ConnParams& p, std::shared_ptr<elastic::Client>& out) -> Error {
    EXPECT_EQ(p.at("host"), "127.0.0.1");
    EXPECT_EQ(p.at("port"), "9200");
    if (++attempts <= failures) return Error("connection refused");
    // The client only has to be non-null: the address is never dereferenced, and the empty deleter
    // keeps the last owner from freeing it.
    out = std::shared_ptr<elastic::Client>(reinterpret_cast<elastic::Client*>(0x1), [](elastic::Client*) {});
    return Error();
  };
  std::shared_ptr<elastic::Client> client;
  std::thread search([&] { client = connectToDB(Signal(), DefaultConnParams(), searchClock_, getdb); });
  // Entry i is the wait after failure i + 1. The fifth one, 61 s, is what lines[4] must write as
  // 1m1s.
  const int64_t pauses[] = {5, 10, 30, 61, 61, 61};
  for (size_t i = 0; i < failures; ++i) {
    searchClock_.WaitForTimers(1);
    EXPECT_EQ(attempts.load(), i + 1);
    // The pause is exactly the table's entry: a nanosecond short fires nothing.
    searchClock_.Advance(seconds(pauses[i]) - std::chrono::nanoseconds(1));
    EXPECT_EQ(searchClock_.Timers(), 1u) << i;
    searchClock_.Advance(std::chrono::nanoseconds(1));
  }
  search.join();
  ASSERT_TRUE(client);
  EXPECT_EQ(attempts.load(), failures + 1);
  auto lines = Lines();
  ASSERT_EQ(lines.size(), failures);
  EXPECT_NE(lines[0].line.find("[WARN] pid["), std::string::npos);
  EXPECT_NE(lines[0].line.find(
                "cannot connect to Elasticsearch at 127.0.0.1:9200: connection refused; trying again in 5s"),
            std::string::npos)
      << lines[0].line;
  EXPECT_NE(lines[4].line.find("trying again in 1m1s"), std::string::npos) << lines[4].line;
}

TEST_F(ConnectTest, ExitRequestEndsThePauseWithNoClient) {
  Signal exitRequest;
  int calls = 0;
  auto getdb = [&](const ConnParams&, std::shared_ptr<elastic::Client>&) {
    ++calls;
    return Error("connection refused");
  };
  std::shared_ptr<elastic::Client> client;
  std::thread search([&] { client = connectToDB(exitRequest, DefaultConnParams(), searchClock_, getdb); });
  // Closing the signal before the timer stands could end the search with no attempt made, and
  // calls would be 0.
  searchClock_.WaitForTimers(1);
  exitRequest.close();
  search.join();
  EXPECT_FALSE(client);
  EXPECT_EQ(calls, 1);
  // Closed before the search starts: no attempt at all.
  EXPECT_FALSE(connectToDB(exitRequest, DefaultConnParams(), searchClock_, getdb));
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace lk::es_metrics
