// Runs the built agent binary and checks what it prints and how it exits.

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "support/process.h"

namespace {

// The defaults are what RunAgent returns when the program could not be started: -1 equals none of
// the statuses 0, 1 and 3 that the tests expect, and both texts stay empty.
struct Outcome {
  int status = -1;  // exit status; -1 when the program did not exit normally
  std::string out, err;
};

// Runs the agent with `args` and an environment without LK_ variables (the
// sanitizer settings pass through).
Outcome RunAgent(const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {}) {
  std::vector<std::string> argv = {LK_ES_METRICS_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  lk::testing::Process agent(argv, extra_env);
  Outcome run;
  if (!agent.started()) {
    ADD_FAILURE() << "cannot start " << argv[0];
    return run;
  }
  // The wait is limited to 60 seconds, and an empty result becomes -1. The output is read after
  // it, so that the program has had its time to write.
  run.status = agent.Wait(std::chrono::seconds(60)).value_or(-1);
  run.out = agent.Out();
  run.err = agent.Err();
  return run;
}

// The options that --help lists (the hidden ones are left out), in name order.
const std::vector<std::string> kPublicOptions = {
    "aggr-bin-proto", "aggr-uri", "api-token", "api-uri", "binding", "config-file", "config-file-strict",
    "credentials-file", "digest-hex-in-object-names", "digest-metrics", "digest-protect-regexp",
    "disable-sampling", "disable-sampling-text", "dyn-sample-text", "enable-cluster", "enable-query-tags",
    "event-resend-period", "fault-duration", "fault-interlude", "help", "help-json", "host-id", "host-tags",
    "lock-dir", "log-dir", "log-level", "log-max-backups", "log-max-size", "log-type", "max-avg-digest-rate",
    "max-digest-length", "max-important-sample-length", "max-query-slots", "max-sample-length",
    "max-sample-slots", "max-tag-slots", "parameter-store-prefix", "proxy-uri", "query-blacklist-pattern",
    "query-comment-pattern", "query-log", "query-obfuscation", "query-whitelist-pattern", "run-dir",
    "sample-interval", "sample-min-family-time", "sample-rate-limit", "sample-text-whitelist", "tag-allowlist",
    "tag-delimiters", "tag-denylist", "tags-sync-mode", "top-schema-limit", "top-table-limit", "version",
};

// Checks the layout of the usage text: the head; one entry per public option
// in name order, `  -name="default"` padded to 30 columns before the usage
// text, or the usage text on the next line behind 31 columns when the head is
// longer; the heading; one current-value line per option with the token
// masked.
void ExpectUsage(const std::string& out, const std::string& enable_cluster) {
  const std::string head = "lk-es-metrics is Larkspindle's Elasticsearch server agent.\n\n\n";
  // substr stops at the end of a short output instead of throwing, so an empty output simply fails
  // here. A failed ASSERT leaves only this function; the caller goes on with its next case.
  ASSERT_EQ(out.substr(0, head.size()), head);
  std::vector<std::string> lines;
  for (size_t at = head.size(); at < out.size();) {
    const size_t nl = out.find('\n', at);
    ASSERT_NE(nl, std::string::npos) << "last line without newline";
    lines.push_back(out.substr(at, nl - at));
    at = nl + 1;
  }
  size_t i = 0;
  const std::regex entry(R"(  -([a-z-]+)="[^"]*")");
  for (const std::string& name : kPublicOptions) {
    ASSERT_LT(i, lines.size()) << name;
    std::smatch m;
    const std::string& line = lines[i++];
    // match_continuous ties the match to the start of the line but, unlike regex_match, lets it
    // end before the usage text.
    ASSERT_TRUE(std::regex_search(line, m, entry, std::regex_constants::match_continuous)) << line;
    EXPECT_EQ(m[1].str(), name);
    const size_t len = m[0].length();
    // -binding with its empty default makes a head of 13 characters, which is padded to 30 and
    // followed by a space, so the text starts at index 31. The head of -aggr-uri has 59 characters
    // and takes the else branch.
    if (len <= 30) {
      EXPECT_EQ(line.find_first_not_of(' ', len), 31u) << line;
      EXPECT_GT(line.size(), 31u) << line;
    } else {
      // Nothing may follow a long head, not even a space; its usage text takes a second line,
      // which the extra step of i consumes.
      EXPECT_EQ(line.size(), len) << line;
      ASSERT_LT(i, lines.size()) << name;
      EXPECT_EQ(lines[i].find_first_not_of(' '), 31u) << lines[i];
      ++i;
    }
  }
  // What is left must be an empty line, the heading, the rule and one line per option. The exact
  // count also keeps each lines[i++] below within the vector, so it has to stay an ASSERT.
  ASSERT_EQ(lines.size(), i + 3 + kPublicOptions.size());
  EXPECT_EQ(lines[i++], "");
  EXPECT_EQ(lines[i++], "  Flag                         Current value");
  EXPECT_EQ(lines[i++], std::string(44, '-'));
  const std::regex current(R"(  -([a-z-]+) +("[^"]*"))");
  for (const std::string& name : kPublicOptions) {
    std::smatch m;
    const std::string& line = lines[i++];
    ASSERT_TRUE(std::regex_match(line, m, current)) << line;
    EXPECT_EQ(m[1].str(), name);
    // Two spaces, the dash and the name are padded to 30 columns, then comes a space.
    // max-important-sample-length has 27 characters and just fits, with its value at 31; a name of
    // 28 would push the value to 32.
    EXPECT_EQ(m.position(2), name.size() < 28 ? 31 : static_cast<long>(name.size()) + 4) << line;
  }
  // Lines whose every byte is documented.
  for (const char* want : {
           "\n  -aggr-uri=\"{RUNDIR}/lk-aggregator/ipc.gob,127.0.0.1:8034\"\n"
           "                               The URI of the Larkspindle lk-aggregator agent\n",
           "\n  -binding=\"\"                  The bindings given to lk-es-query for this host\n",
           "\n  -enable-cluster=\"true\"       Register node as part of a cluster\n",
           "\n  -log-level=\"4\"               Logging level (DISABLED, FATAL, ... DEBUG)\n",
           "\n  -query-obfuscation=\"0\"       Obfuscate SQL: 0=raw, 1=digest, 2=checksum\n",
           "\n  -tag-delimiters=\"= \"         A 2-character string representing the delimiters between name-value "
           "pairs and tags, respectively\n",
           "\n  -api-token                   \"<sensitive>\"\n",
           "\n  -help                        \"true\"\n",
       }) {
    EXPECT_NE(out.find(want), std::string::npos) << want;
  }
  EXPECT_NE(out.find("\n  -enable-cluster              \"" + enable_cluster + "\"\n"), std::string::npos);
}

// Ends inside the buildVersion string, where HelpJSON appends the build line. The literal is raw,
// so its \n is the two-character JSON escape.
const char kHelpJSON[] =
    R"({"name":"lk-es-metrics","version":"1.9.178","synopsis":"Larkspindle's Elasticsearch server agent.\n",)"
    R"("buildVersion":")";

// Each row is one run of the agent. The rows also fix precedence: --version wins over a later
// --help, and an invalid LK_HELP_JSON does not stop --help. A missing api-token is the one
// start-up error here with status 3.
TEST(Binary, PrintsAndExits) {
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> env;
    int status;
    std::string out, err;
    std::string usage_cluster;  // not empty: `out` is the usage text with this enable-cluster value
  } cases[] = {
      {{}, {}, 1, "", "host-id flag required.\n", ""},
      {{"--host-id=42"}, {}, 3, "", "api-token flag required.\n", ""},
      {{"--host-id=42", "--api-token=t", "--fetch-config=false", "--log-type=nope"}, {}, 1, "", "illegal value for --log-type: nope\n", ""},
      {{"--version"}, {}, 0, "lk-es-metrics version 1.9.178\n", "", ""},
      {{"-version=true", "ignored", "--help"}, {}, 0, "lk-es-metrics version 1.9.178\n", "", ""},
      {{"--help"}, {}, 0, "", "", "true"},
      {{"-h", "-enable-cluster=false"}, {}, 0, "", "", "false"},
      {{"--help"}, {"LK_ENABLE_CLUSTER=0", "LK_HELP_JSON=nope"}, 0, "", "", "false"},
      {{"--no-such"}, {}, 1, "", "flag provided but not defined: -no-such\n", ""},
      {{"-enable-cluster=maybe"}, {}, 1, "", "invalid boolean value \"maybe\" for -enable-cluster: parse error\n", ""},
      {{"--config-file", "/nonexistent/x.conf"}, {}, 1, "", "open /nonexistent/x.conf: no such file or directory\n",
       ""},
      {{"--parameter-store-prefix=/lk"}, {}, 1, "",
       "failed to create ssm client: no region: set AWS_REGION, AWS_DEFAULT_REGION or region in the config file's "
       "profile \"default\"\n",
       ""},
  };
  for (const auto& c : cases) {
    const Outcome r = RunAgent(c.args, c.env);
    const std::string what = c.args.empty() ? "(no arguments)" : c.args[0];
    EXPECT_EQ(r.status, c.status) << what;
    if (c.usage_cluster.empty()) {
      EXPECT_EQ(r.out, c.out) << what;
    } else {
      SCOPED_TRACE(what);
      ExpectUsage(r.out, c.usage_cluster);
    }
    if (c.status == 0) {
      EXPECT_EQ(r.err, c.err) << what;
    } else {
      // A start-up error is a fatal log line: date, time, tag, pid, text.
      const std::regex fatal(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \[FATAL\] pid\[\d+\] (.*\n))");
      std::smatch m;
      // The dot in the pattern does not match a newline and regex_match needs the whole text, so a
      // second line on stderr fails the case too. The captured text keeps its newline, as the
      // expected texts do.
      ASSERT_TRUE(std::regex_match(r.err, m, fatal)) << what << ": " << r.err;
      EXPECT_EQ(m[1].str(), c.err) << what;
    }
  }
}

TEST(Binary, BuildVersion) {
  const Outcome r = RunAgent({"--build-version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // The contents change with the build, so only the form of the line is checked.
  const std::regex line(
      "# Built (Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-3][0-9] (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
      "[0-9]{4} [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [+-][0-9]{4} with [^ ]+ [0-9][^ ]* [^ ]+ at [0-9a-f]{40}\n");
  EXPECT_TRUE(std::regex_match(r.out, line)) << r.out;
}

TEST(Binary, HelpJSON) {
  const Outcome r = RunAgent({"--help-json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // The build line sits between the fixed head and the option list.
  const std::string build_line = RunAgent({"--build-version"}).out;
  // size() - 1 below would wrap around on an empty string; the ASSERT ends the test before that.
  ASSERT_FALSE(build_line.empty());
  const std::string head = kHelpJSON + build_line.substr(0, build_line.size() - 1) + R"(","options":[)";
  ASSERT_EQ(r.out.substr(0, head.size()), head);
  ASSERT_TRUE(r.out.ends_with("}]}\n"));
  // One compact object per public option, in name order.
  const std::string list = r.out.substr(head.size(), r.out.size() - head.size() - 3);
  // The list keeps the closing brace of the last object, as only the final ]} and newline were
  // cut. Inside a string a backslash takes the next character with it, so an escaped quote does
  // not end the match.
  const std::regex entry(R"re(\{"name":"([a-z-]+)","description":"(?:[^"\\]|\\.)*","default":"(?:[^"\\]|\\.)*"\},?)re");
  std::vector<std::string> names;
  long end = 0;  // the entries follow each other with nothing between
  for (auto it = std::sregex_iterator(list.begin(), list.end(), entry); it != std::sregex_iterator(); ++it) {
    // The iterator skips text that does not match, so a gap shows only as a position beyond the
    // previous end. The check after the loop does the same for text behind the last entry.
    EXPECT_EQ(it->position(), end) << (*it)[1];
    end = it->position() + it->length();
    names.push_back((*it)[1].str());
  }
  EXPECT_EQ(end, static_cast<long>(list.size()));
  EXPECT_EQ(names, kPublicOptions);
  for (const char* want : {
           R"({"name":"enable-cluster","description":"Register node as part of a cluster","default":"true"})",
           R"({"name":"api-uri","description":"The URI of the Larkspindle API",)"
           R"("default":"https://api.larkspindle.com/api"})",
           R"({"name":"aggr-uri","description":"The URI of the Larkspindle lk-aggregator agent",)"
           R"("default":"{RUNDIR}/lk-aggregator/ipc.gob,127.0.0.1:8034"})",
       }) {
    EXPECT_NE(r.out.find(want), std::string::npos) << want;
  }
}

}  // namespace
