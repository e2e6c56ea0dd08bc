/*
 * Checks how connection parameters become text for the log. LoggingDSN builds
 * "user:pass@host:port/db" with an optional mask, and the two LogConn functions put the masked
 * form into an Info or a Warn line. Their tests run tables through a capturing fixture, one line
 * per row, and Lines() clears the capture between rows.
 */
#include "agents/dbcommon/dsn.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log/capture.h"

namespace lk::common {
namespace {

using log::LogLevel;
using log::testing::Captured;
using log::testing::kHeader;
using log::testing::Pid;

TEST(LoggingDSN, MasksThePassword) {
  // The mask shows whether a password is set: four stars if so, three if not. Missing keys leave
  // their places empty, so empty parameters give ":***@:/".
  const Params p = {{"user", "u"}, {"pass", "secret"}, {"host", "h"}, {"port", "1"}, {"db", "d"}};
  EXPECT_EQ(LoggingDSN(p, true), "u:****@h:1/d");
  EXPECT_EQ(LoggingDSN({{"user", "u"}, {"host", "h"}, {"port", "1"}, {"db", "d"}}, true), "u:***@h:1/d");
  EXPECT_EQ(LoggingDSN(p, false), "u:secret@h:1/d");
  EXPECT_EQ(LoggingDSN({}, true), ":***@:/");
  // An API key is masked like a password.
  const Params key = {{"host", "h"}, {"port", "1"}, {"apiKey", "a2V5"}};
  EXPECT_EQ(LoggingDSN(key, true), ":***@h:1/ (apiKey ****)");
  EXPECT_EQ(LoggingDSN(key, false), ":@h:1/ (apiKey a2V5)");
}

class ConnLogTest : public log::testing::LogTest {
 protected:
  static Captured Line(LogLevel level, const std::string& text) {
    return {level, kHeader + "[" + log::String(level) + "] " + Pid() + text + "\n"};
  }
};

TEST_F(ConnLogTest, Success) {
  const Params p = {{"user", "elastic"}, {"pass", "pw"}, {"host", "127.0.0.1"}, {"port", "9200"}};
  const Params withDB = {{"user", "elastic"}, {"host", "::1"}, {"port", "9200"}, {"db", "x"}};
  // Variation 0 gets no "(variation N)" prefix. The original db is named only if it differs from
  // the one in the parameters: requested "orig" without a db shows it, requested "x" with db "x"
  // does not.
  const struct {
    const Params& p;
    size_t k;
    const char* requested;
    const char* extra;
    const char* want;
  } cases[] = {
      {p, 0, "", "", "authenticated with creds elastic:****@127.0.0.1:9200/"},
      {p, 3, "", " (ok)", "(variation 3) authenticated with creds elastic:****@127.0.0.1:9200/ (ok)"},
      {p, 1, "orig", "",
       "(variation 1) authenticated with creds elastic:****@127.0.0.1:9200/ (original db was orig)"},
      {withDB, 0, "", "!", "authenticated with creds elastic:***@::1:9200/x (original db was <empty>)!"},
      {withDB, 0, "x", "", "authenticated with creds elastic:***@::1:9200/x"},
  };
  for (const auto& c : cases) {
    LogConnSuccess(c.p, c.k, c.requested, c.extra);
    EXPECT_EQ(Lines(), (std::vector<Captured>{Line(LogLevel::Info, c.want)})) << c.want;
  }
}

TEST_F(ConnLogTest, FailureNamesTheErrorType) {
  // An empty password is masked like a missing one, with three stars.
  const Params p = {{"user", ""}, {"pass", ""}, {"host", "127.0.0.1"}, {"port", "9200"}};
  const char refused[] = R"(Get "http://127.0.0.1:9200/": dial tcp 127.0.0.1:9200: connect: connection refused)";
  const struct {
    const char* prefix;
    const char* suffix;
    // These errors are built from a text alone, so the type name must come from the wording: the
    // quoted Get gives *url.Error, the leading "dial tcp" *net.OpError, the "Error 500" text
    // lk::Error, and an empty error <nil>.
    Error err;
    std::string want;
  } cases[] = {
      {"connection failed for ", "; will try up to 15 variations to find usable connection parameters",
       Error(refused),
       std::string("connection failed for :***@127.0.0.1:9200/ with *url.Error: ") + refused +
           "; will try up to 15 variations to find usable connection parameters"},
      {"(variation 2) failed for ", "", Error("dial tcp: lookup db1: no such host"),
       "(variation 2) failed for :***@127.0.0.1:9200/ with *net.OpError: dial tcp: lookup db1: no such host"},
      {"(variation 1) failed for ", "", Error("elastic: Error 500 (Internal Server Error)"),
       "(variation 1) failed for :***@127.0.0.1:9200/ with lk::Error: elastic: Error 500 (Internal Server Error)"},
      {"x ", "", Error(), "x :***@127.0.0.1:9200/ with <nil>: <nil>"},
  };
  for (const auto& c : cases) {
    LogConnFailure(c.prefix, c.suffix, p, c.err);
    EXPECT_EQ(Lines(), (std::vector<Captured>{Line(LogLevel::Warn, c.want)})) << c.want;
  }
}

}  // namespace
}  // namespace lk::common
