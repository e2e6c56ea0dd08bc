/*
 * Table test of GetHostPortFromBinding, which trims spaces around host and port, or returns an
 * error and leaves both empty.
 */
#include "agents/dbcommon/binding.h"

#include <gtest/gtest.h>

namespace lk::metricagent {
namespace {

TEST(GetHostPortFromBinding, SplitsAtTheLastColon) {
  const struct {
    const char* text;
    const char* host;
    const char* port;
    const char* err;
  } cases[] = {
      {"h : 1", "h", "1", ""},
      {"127.0.0.1:9200", "127.0.0.1", "9200", ""},
      {"*:*", "*", "*", ""},
      {"[::1]:9200", "[::1]", "9200", ""},
      {"::1:9200", "::1", "9200", ""},
      {":1", "", "", "expected ':'"},
      {"h:", "", "", "expected ':'"},
      {"db1", "", "", "expected ':'"},
      {"", "", "", "expected ':'"},
      {"h: ", "", "", "extra spaces"},
      {" :1", "", "", "extra spaces"},
      {"a:1,b:2", "", "", "unexpected ','"},
      {",", "", "", "unexpected ','"},
  };
  // An empty side gives "expected ':'", a side of only spaces "extra spaces". The comma is checked
  // before the colon, as the row "," shows.
  for (const auto& c : cases) {
    std::string host, port;
    const Error err = GetHostPortFromBinding(c.text, host, port);
    EXPECT_EQ(err.text(), c.err) << c.text;
    EXPECT_EQ(host, c.host) << c.text;
    EXPECT_EQ(port, c.port) << c.text;
  }
}

}  // namespace
}  // namespace lk::metricagent
