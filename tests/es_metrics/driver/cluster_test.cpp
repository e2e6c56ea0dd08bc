#include "es_metrics/cluster.h"

#include <gtest/gtest.h>

#include "log/capture.h"

namespace lk::es_metrics {
namespace {

class RegisterClusterTest : public log::testing::LogTest {};

// What the API gets and what the log says, by option, name and API answer.
TEST_F(RegisterClusterTest, NamesAndOutcomes) {
  const struct {
    bool enable;
    std::string name;
    int64_t id;       // the API's answer
    const char* err;  // the API's error; empty: none
    std::string sent;
    std::string line;  // after the "[LEVEL] pid[N] " part
  } cases[] = {
      {true, " prod\t", 12, "", "prod", "running on cluster \"prod\" with id 12\n"},
      {true, "prod", 0, "", "prod", "running standalone, cluster is \"prod\"\n"},
      {true, "prod", 0, "503", "prod", "SetCluster(\"prod\") failed: 503\n"},
      {true, "   ", 0, "", "", "cluster name is blank, running standalone\n"},
      {false, "prod", 0, "", "", "node belonging to cluster \"prod\", running standalone\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> sent;
    registerCluster(c.name, c.enable, 42, [&](uint64_t host, const std::string& name, int64_t& id) {
      EXPECT_EQ(host, 42u);
      sent.push_back(name);
      id = c.id;
      return *c.err ? Error(c.err) : Error();
    });
    EXPECT_EQ(sent, std::vector<std::string>{c.sent});
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].line.ends_with("] " + log::testing::Pid() + c.line)) << lines[0].line;
  }
}

}  // namespace
}  // namespace lk::es_metrics
