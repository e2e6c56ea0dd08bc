/*
 * Checks how ApplyQuerySettings turns parsed options into process-wide state: the digest settings,
 * the tag rules, the comment pattern, the query filter and the security gateway client. Each test
 * fills an Options, applies it and reads that state back through the accessors, along with the
 * captured log lines. Because the state outlives a test, every application has to replace what the
 * previous one left. A refused expression ends the process, so those cases run as death tests. The
 * start-up tests take the same route from command-line arguments through ConfigInit.
 */
#include "agents/metricagent/query_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agents/metricagent/config_init.h"
#include "agents/metricagent/options.h"
#include "config/harness.h"
#include "core/digest/settings.h"
#include "log/capture.h"
#include "support/testsupport.h"

namespace lk::metricagent {
namespace {

// The pattern text of each verb's strip expression; "" when off.
std::vector<std::string> StripPatterns() {
  // One snapshot serves all three verbs.
  const digest::Settings s = digest::CurrentSettings();
  std::vector<std::string> out;
  // The order insert, select, update is what the expected vectors in the tests rely on.
  for (auto v : {digest::Verb::kInsert, digest::Verb::kSelect, digest::Verb::kUpdate}) {
    out.push_back(s.Strip(v) ? s.Strip(v)->pattern() : "");
  }
  return out;
}

// Standard error ending in a fatal line with `text` after the header.
::testing::Matcher<const std::string&> FatalLine(const std::string& text) {
  // The (?s) flag lets the optional prefix span earlier lines of output. FullMatch ties the
  // pattern to the end, so nothing may follow the fatal line. The text is quoted because the
  // expected messages contain "(", "[" and "*", which would otherwise act as operators.
  const std::string pattern =
      "(?s)(?:.*\\n)?\\d+/\\d+/\\d+ \\d+:\\d+:\\d+ \\[FATAL\\] pid\\[\\d+\\] " + re2::RE2::QuoteMeta(text);
  // The pattern is captured by value, since the matcher is used after this function has returned.
  return ::testing::Truly([pattern](const std::string& err) { return re2::RE2::FullMatch(err, pattern); });
}

class QuerySettingsTest : public log::testing::LogTest {
 protected:
  // The captured lines without header and pid.
  std::vector<std::string> Texts() {
    // The table tests call this once per case and expect the lines of that case alone.
    std::vector<std::string> out;
    for (const auto& c : Lines()) {
      // The header is cut by length and not by content, so it must have the same size on each
      // line; substr throws if a line is shorter than that.
      std::string line = c.line.substr(log::testing::kHeader.size());
      // The pid changes from run to run and would spoil exact comparisons. A line without it is
      // kept as it is.
      if (const size_t at = line.find(log::testing::Pid()); at != std::string::npos) {
        line.erase(at, log::testing::Pid().size());
      }
      out.push_back(line);
    }
    return out;
  }
};

TEST_F(QuerySettingsTest, Defaults) {
  Options o;
  // Fills the shared state with values that differ from the defaults, so that the second
  // application has something to clear. Without this the checks below could pass on untouched
  // initial state.
  o.maxDigestLength = 7;
  o.digestStopwords.items = {"from"};
  o.stripColumnsRegexpSelect = "x";
  o.digestProtectRegexp = "*";
  o.queryCommentPattern = "*";
  o.queryWhitelistPattern = "users";
  ApplyQuerySettings(o);

  // A second start-up with the defaults sees none of the first one's values.
  o = Options{};
  ApplyQuerySettings(o);
  EXPECT_TRUE(Texts().empty());
  const digest::Settings s = digest::CurrentSettings();
  EXPECT_EQ(s.maxLength, 2048u);
  EXPECT_TRUE(s.stopwords->empty());
  EXPECT_EQ(StripPatterns(), (std::vector<std::string>{"", "", ""}));
  EXPECT_FALSE(s.protectAll);
  EXPECT_FALSE(digest::TagAllowed("uuid"));  // the default denylist
  EXPECT_TRUE(digest::TagAllowed("app"));
  EXPECT_FALSE(QueryCommentPattern().InForce());
  // A null expression means that this side of the filter is off.
  EXPECT_EQ(QueryPatternFilter().whitelist(), nullptr);
  EXPECT_EQ(QueryPatternFilter().blacklist(), nullptr);
  EXPECT_FALSE(o.disableDbMetrics || o.disableUserMetrics || o.disableCallerMetrics);
}

// Zero and negative lengths select the ceiling of 65000, and larger values are cut to it: 65001
// gives 65000 while 1 stays 1. The adjusted number is also written back to the Options, so later
// readers see the same limit as the digest code.
TEST_F(QuerySettingsTest, MaxDigestLength) {
  const struct {
    int64_t in, want;
  } cases[] = {{-1, 65000}, {0, 65000}, {1, 1}, {2048, 2048}, {65000, 65000}, {65001, 65000}};
  for (const auto& c : cases) {
    Options o;
    o.maxDigestLength = c.in;
    ApplyQuerySettings(o);
    EXPECT_EQ(o.maxDigestLength, c.want) << c.in;
    EXPECT_EQ(digest::CurrentSettings().maxLength, static_cast<size_t>(c.want)) << c.in;
  }
}

TEST_F(QuerySettingsTest, Stopwords) {
  Options o;
  o.digestStopwords.items = {"from", "where"};
  ApplyQuerySettings(o);
  EXPECT_EQ(*digest::CurrentSettings().stopwords, (std::vector<std::string>{"from", "where"}));
}

// A denied "db", "user" or "origin" also switches off the matching metrics, with "origin" setting
// disableCallerMetrics. Names match exactly, so "DB" and "users" change nothing. The log lines
// come in the fixed order db, user, origin, even when the denylist names them in reverse.
TEST_F(QuerySettingsTest, TagLists) {
  const struct {
    std::vector<std::string> deny, allow;
    std::vector<std::string> lines;
    bool db, user, caller;
  } cases[] = {
      {{"uuid", "db"}, {}, {"[INFO] Disabling 'db' query tag metrics\n"}, true, false, false},
      {{"origin", "user", "db"},
       {},
       {"[INFO] Disabling 'db' query tag metrics\n", "[INFO] Disabling 'user' query tag metrics\n",
        "[INFO] Disabling 'origin' query tags metrics\n"},
       true,
       true,
       true},
      // Only the denylist disables metrics, whatever the allowlist says.
      {{}, {"db", "user", "origin"}, {}, false, false, false},
      {{"DB", "users"}, {}, {}, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.deny));
    Options o;
    o.tagDenylist.items = c.deny;
    o.tagAllowlist.items = c.allow;
    ApplyQuerySettings(o);
    EXPECT_EQ(Texts(), c.lines);
    EXPECT_EQ(o.disableDbMetrics, c.db);
    EXPECT_EQ(o.disableUserMetrics, c.user);
    EXPECT_EQ(o.disableCallerMetrics, c.caller);
    // In these rows a denylist with names goes with an empty allowlist, so each denied name is
    // expected to be refused.
    for (const auto& name : c.deny) EXPECT_EQ(digest::TagAllowed(name), !c.allow.empty()) << name;
    for (const auto& name : c.allow) EXPECT_TRUE(digest::TagAllowed(name)) << name;
  }
}

// The common strip expression applies to each verb whose own option is empty: "a" with "s" for
// select gives a, s, a. For protection, "*" is a special value that sets protectAll and leaves no
// expression, while other text is compiled as a regexp.
TEST_F(QuerySettingsTest, DigestExpressions) {
  const struct {
    std::string all, insert, select, update, protect;
    std::vector<std::string> strip;
    bool protectAll;
    const char* protectPattern;
  } cases[] = {
      {"", "", "", "", "", {"", "", ""}, false, ""},
      {"a", "", "", "", "", {"a", "a", "a"}, false, ""},
      // The per-verb options override the common one for their verb.
      {"a", "", "s", "", "", {"a", "s", "a"}, false, ""},
      {"", "i", "s", "u", "*", {"i", "s", "u"}, true, ""},
      {"", "", "", "", "[a-z]+_id", {"", "", ""}, false, "[a-z]+_id"},
  };
  for (const auto& c : cases) {
    Options o;
    o.stripColumnsRegexp = c.all;
    o.stripColumnsRegexpInsert = c.insert;
    o.stripColumnsRegexpSelect = c.select;
    o.stripColumnsRegexpUpdate = c.update;
    o.digestProtectRegexp = c.protect;
    ApplyQuerySettings(o);
    EXPECT_EQ(StripPatterns(), c.strip);
    const digest::Settings s = digest::CurrentSettings();
    EXPECT_EQ(s.protectAll, c.protectAll);
    EXPECT_EQ(s.protect ? s.protect->pattern() : "", c.protectPattern);
  }
}

// A lone "*" means any comment and isn't compiled, whereas "**" is treated as a regexp and
// refused, leaving the pattern absent.
TEST_F(QuerySettingsTest, CommentPattern) {
  const struct {
    const char* value;
    CommentPattern::Kind kind;
  } cases[] = {
      {"", CommentPattern::Kind::kAbsent},
      {"*", CommentPattern::Kind::kAnyComment},
      {"app=\\w+", CommentPattern::Kind::kRegexp},
      {"**", CommentPattern::Kind::kAbsent},  // refused: no change
  };
  for (const auto& c : cases) {
    CommentPattern got;
    const Error err = ParseCommentPattern(c.value, got);
    // An error is expected only where the text isn't empty and the kind is still absent, which
    // picks out "**" and leaves the empty string as a valid way to say no pattern.
    EXPECT_EQ(bool(err), c.kind == CommentPattern::Kind::kAbsent && *c.value) << c.value;
    EXPECT_EQ(got.kind, c.kind) << c.value;
    EXPECT_EQ(got.InForce(), c.kind != CommentPattern::Kind::kAbsent) << c.value;
    EXPECT_EQ(got.re ? got.re->pattern() : "", c.kind == CommentPattern::Kind::kRegexp ? c.value : "");
  }

  Options o;
  o.queryCommentPattern = "app=\\w+";
  ApplyQuerySettings(o);
  // Must be an ASSERT, since the next line dereferences the expression, which only the regexp kind
  // is sure to have.
  ASSERT_EQ(QueryCommentPattern().kind, CommentPattern::Kind::kRegexp);
  EXPECT_EQ(QueryCommentPattern().re->pattern(), "app=\\w+");
}

// At most one line is logged: disabled sampling comes first, then disabled text, and the gateway
// counts only when neither is set. The order of the rows matters: the second creates a client, and
// the third must drop it although a gateway is still given.
TEST_F(QuerySettingsTest, SamplingLines) {
  const struct {
    bool disable, disableText;
    const char* gateway;
    std::vector<std::string> lines;
    bool gatewayClient;
  } cases[] = {
      {false, false, "", {}, false},
      {false, false, "https://sg.local",
       {"[INFO] Sample text will be sent to Security Gateway at https://sg.local\n"}, true},
      // A later start-up without a gateway drops the earlier client.
      {true, true, "https://sg.local", {"[INFO] Sampling is disabled: Samples will not be sent to the API\n"}, false},
      {false, true, "https://sg.local",
       {"[INFO] Sample text is disabled: Samples will have text stripped before they are sent to the API\n"}, false},
  };
  for (const auto& c : cases) {
    Options o;
    o.disableSampling = c.disable;
    o.disableSamplingText = c.disableText;
    o.securityGateway = c.gateway;
    ApplyQuerySettings(o);
    EXPECT_EQ(Texts(), c.lines);
    EXPECT_EQ(SecurityGatewayClient() != nullptr, c.gatewayClient) << c.gateway;
    if (c.gatewayClient) {
      EXPECT_EQ(sgclient::BaseURL(), c.gateway);
    }
  }
  // The base URL is process-wide, so it is put back for tests that run later in the same binary.
  sgclient::SetBaseURL(sgclient::kDefaultBaseURL);
}

// A query must match the whitelist and must not match the blacklist. "select secret from users"
// matches both and is refused; "select 1" matches neither and is refused because a whitelist is
// set.
TEST_F(QuerySettingsTest, PatternFilter) {
  Options o;
  o.queryWhitelistPattern = "users";
  o.queryBlacklistPattern = "secret";
  ApplyQuerySettings(o);
  EXPECT_TRUE(QueryPatternFilter().CanSample("select * from users"));
  EXPECT_FALSE(QueryPatternFilter().CanSample("select secret from users"));
  EXPECT_FALSE(QueryPatternFilter().CanSample("select 1"));
}

// Every refused expression ends the process: each runs in a child.
TEST(QuerySettingsDeathTest, RefusedExpressions) {
  const struct {
    // Changes a single option and leaves the others at their defaults, so the message can come
    // only from that one.
    std::function<void(Options&)> set;
    // The quoted copy of the expression is escaped while the reason shows it raw: \8 appears with
    // two backslashes inside the quotes and with one after the colon.
    const char* line;  // after the fatal header
  } cases[] = {
      {[](Options& o) { o.stripColumnsRegexp = "("; }, "Invalid strip-columns-regexp regexp \"(\" : missing ): (\n"},
      {[](Options& o) { o.stripColumnsRegexpInsert = "[a"; },
       "Invalid strip-columns-regexp-insert regexp \"[a\" : missing ]: [a\n"},
      {[](Options& o) { o.stripColumnsRegexpSelect = "("; },
       "Invalid strip-columns-regexp-select regexp \"(\" : missing ): (\n"},
      {[](Options& o) { o.stripColumnsRegexpUpdate = "a**"; },
       "Invalid strip-columns-regexp-update regexp \"a**\" : bad repetition operator: **\n"},
      {[](Options& o) { o.digestProtectRegexp = "\\8"; },
       "Invalid digest-protect-regexp regexp \"\\\\8\" : invalid escape sequence: \\8\n"},
      {[](Options& o) { o.queryCommentPattern = "("; }, "Invalid query-comment-pattern regexp \"(\" : missing ): (\n"},
      {[](Options& o) { o.queryWhitelistPattern = "("; }, "Invalid whitelist pattern: missing ): (\n"},
      {[](Options& o) { o.queryBlacklistPattern = "[a"; }, "Invalid blacklist pattern: missing ]: [a\n"},
  };
  for (const auto& c : cases) {
    Options o;
    c.set(o);
    // Only the child runs ApplyQuerySettings, so the parent's shared state stays as it was. The
    // matcher is given the child's standard error.
    EXPECT_EXIT(ApplyQuerySettings(o), ::testing::ExitedWithCode(1), FatalLine(c.line)) << c.line;
  }
}

// Through start-up: the options reach the digest and sample forwarding.
std::vector<std::string> StartUpArgs(const std::string& lockDir, std::vector<std::string> extra) {
  // Logging goes to stderr because the death test matches its fatal line there. Fetching
  // configuration is turned off and API writes are muted, so start-up works from these arguments.
  std::vector<std::string> args = {"--host-id=42", "--api-token=secret", "--log-type=stderr", "--dry-run",
                                   "--fetch-config=false", "--lock-dir=" + lockDir};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

TEST_F(QuerySettingsTest, ThroughStartUp) {
  SetHostType("es");
  config::testing::Harness h;
  h.cfg.Name = "lk-es-metrics";
  // Start-up takes its process lock in this directory, so it has to exist until the test ends.
  lk::testing::TempDir lockDir;
  ConfigInit(h.cfg, StartUpArgs(lockDir.path().string(), {"--max-digest-length=-1", "--tag-denylist=uuid,db", "--query-comment-pattern=*",
                                 "--strip-columns-regexp-select=^select", "--query-blacklist-pattern=secret"}));
  // The harness still reads -1 when start-up has returned without asking to exit.
  EXPECT_EQ(h.exit_status, -1);
  EXPECT_EQ(Opts().maxDigestLength, 65000);
  EXPECT_EQ(digest::CurrentSettings().maxLength, 65000u);
  EXPECT_TRUE(Opts().disableDbMetrics);
  EXPECT_FALSE(digest::TagAllowed("db"));
  EXPECT_EQ(QueryCommentPattern().kind, CommentPattern::Kind::kAnyComment);
  EXPECT_EQ(StripPatterns(), (std::vector<std::string>{"", "^select", ""}));
  EXPECT_FALSE(QueryPatternFilter().CanSample("select secret"));
  EXPECT_THAT(Texts(), ::testing::Contains("[INFO] Disabling 'db' query tag metrics\n"));
}

TEST(QuerySettingsDeathTest, ThroughStartUp) {
  const struct {
    const char* arg;
    const char* line;
  } cases[] = {
      {"--query-comment-pattern=(", "Invalid query-comment-pattern regexp \"(\" : missing ): (\n"},
      {"--strip-columns-regexp-select=(", "Invalid strip-columns-regexp-select regexp \"(\" : missing ): (\n"},
      {"--query-whitelist-pattern=(", "Invalid whitelist pattern: missing ): (\n"},
  };
  for (const auto& c : cases) {
    config::testing::Harness h;
    h.cfg.Name = "lk-es-metrics";
    // A supervised child takes no process lock.
    EXPECT_EXIT(
        {
          ::setenv("__LK_SUPERVISOR", "1", 1);
          ConfigInit(h.cfg, StartUpArgs("/nonexistent", {c.arg}));
        },
        ::testing::ExitedWithCode(1), FatalLine(c.line))
        << c.arg;
  }
}

}  // namespace
}  // namespace lk::metricagent
