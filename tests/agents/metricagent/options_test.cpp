/*
 * Holds the agent's option registration to a hand-written table, kTable, whose rows give each
 * option's name, value type, default, visibility and usage text. One group of tests registers the
 * options, asks the registry for its JSON description and compares the two in both directions.
 * Another parses one acceptable and one unacceptable value for each row, in a new registry each
 * time, and looks at the bound variable. Each row's accessor renders its Options member as text,
 * so a single default string can be compared with both the registry and the struct.
 */
#include "agents/metricagent/options.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <functional>
#include <map>
#include <set>

#include "config/harness.h"

namespace lk::metricagent {
namespace {

// Selects the probe values used in AcceptAndRefuse. Delims is kept apart from Text and List
// because it has its own length rule and padding. A new enumerator needs an entry in the probes
// map too, since the lookup there throws for a kind it doesn't find.
enum class Kind { Text, Bool, Int64, Uint64, Double, Duration, List, Delims };

// These overloads must render a value the way the registry prints defaults, or the comparisons
// with Row::def fail: one hour has to read "1h0m0s" and the double 360 has to read "360". Overload
// resolution goes by the member's exact type. A plain int would be ambiguous between the numeric
// overloads, and a const char* would choose bool, because pointer-to-bool is a standard conversion
// and wins over the one to std::string.
std::string Text(const std::string& v) { return v; }
std::string Text(bool v) { return text::FormatBool(v); }
std::string Text(int64_t v) { return std::to_string(v); }
std::string Text(uint64_t v) { return std::to_string(v); }
std::string Text(double v) { return text::FormatFloat(v); }
std::string Text(text::Duration v) { return text::FormatDuration(v); }
// Takes the list and delimiter members by reference to their common interface, so that each prints
// through its own String().
std::string Text(const config::Value& v) { return v.String(); }

// Makes an accessor without captures for one member. The member's type picks the Text overload at
// compile time, so renaming a member or giving it a type with no overload breaks the build rather
// than a test.
#define FIELD(m) [](const Options& o) { return Text(o.m); }

// The expectations for one option. def is used twice: against the default that the registry
// advertises, and against the variable's text when nothing has been parsed or a parse was refused.
// It must therefore be written in the form that Text produces, "2m0s" and not "2m". hidden
// corresponds to the scope "hidden", its absence to "public".
struct Row {
  const char* name;
  Kind kind;
  const char* def;
  bool hidden;
  const char* usage;
  std::function<std::string(const Options&)> field;  // the bound variable's text
};

// The option table, as documented.
const Row kTable[] = {
    {"api-token", Kind::Text, "", false, "The token to use for API communications", FIELD(apiToken)},
    {"host-id", Kind::Uint64, "0", false, "Perform work related to this host ID", FIELD(hostId)},
    {"api-uri", Kind::Text, "https://api.larkspindle.com/api", false, "The URI of the Larkspindle API", FIELD(apiUri)},
    {"proxy-uri", Kind::Text, "", false, "The URI for a http, https or socks5 proxy", FIELD(proxyUri)},
    {"override-os-certs", Kind::Bool, "false", true,
     "Use embedded CA certificates instead of the ones supplied by the OS", FIELD(overrideOsCerts)},
    {"skip-certs", Kind::Bool, "false", true,
     "Make TLS accept any certificate presented by the server and any host name in that certificate",
     FIELD(skipCerts)},
    {"fetch-config", Kind::Bool, "true", true, "Fetch configuration from, and report it to, the API",
     FIELD(fetchConfig)},
    {"dry-run", Kind::Bool, "false", true, "If enabled, writes to the API are muted", FIELD(dryRun)},
    {"log-dir", Kind::Text, "/var/log/larkspindle/", false,
     "Directory where this program will write its log (for --log-type=file)", FIELD(logDir)},
    {"log-type", Kind::Text, "file", false, "Output type for logging (file|syslog|stderr)", FIELD(logType)},
    {"log-max-size", Kind::Int64, "50", false, "Max. size (in MB) for the log; zero to disable rotation",
     FIELD(logMaxSize)},
    {"log-max-backups", Kind::Int64, "5", false, "Max. number of logs to keep (0=infinite)", FIELD(logMaxBackups)},
    {"log-level", Kind::Int64, "4", false, "Logging level (DISABLED, FATAL, ... DEBUG)", FIELD(logLevel)},
    {"lock-dir", Kind::Text, "/var/lock/larkspindle", false, "Directory where this program will write its lock file",
     FIELD(lockDir)},
    {"run-dir", Kind::Text, "/var/run/larkspindle", false, "Base run directory for Larkspindle's agents",
     FIELD(runDir)},
    {"aggr-uri", Kind::List, "{RUNDIR}/lk-aggregator/ipc.gob,127.0.0.1:8034", false,
     "The URI of the Larkspindle lk-aggregator agent", FIELD(aggrUri)},
    {"aggr-bin-proto", Kind::Bool, "true", false, "Use the binary protocol when sending to lk-aggregator",
     FIELD(aggrBinProto)},
    {"binding", Kind::Text, "", false, "The bindings given to lk-es-query for this host", FIELD(binding)},
    {"credentials-file", Kind::Text, "", false,
     "JSON DB credentials file. If present, agent will use it instead of API. Supported placeholders: %h host "
     "number, %t host type",
     FIELD(credentialsFile)},
    {"event-resend-period", Kind::Duration, "1h0m0s", false, "Duration to wait between resending common events",
     FIELD(eventResendPeriod)},
    {"tags-sync-mode", Kind::Text, "merge", false,
     "Tags synchronization mode: 'merge' to apply tags additively, or 'mirror' to force the exact provided set.",
     FIELD(tagsSyncMode)},
    {"host-tags", Kind::List, "", false, "A comma-separated list of tags to be applied to the host.",
     FIELD(hostTags)},
    {"robust-rate", Kind::Double, "1", true, "Maximum permitted panics per second", FIELD(robustRate)},
    {"robust-timeout", Kind::Duration, "5s", true, "Maximum permitted time for exceeding --robust-rate",
     FIELD(robustTimeout)},
    {"profiling", Kind::Text, "", true, "pprof profiling: <type>/<interval>, e.g. cpu/30s", FIELD(profiling)},
    {"max-digest-length", Kind::Int64, "2048", false, "Max length of query text to be digested (-1=infinite)",
     FIELD(maxDigestLength)},
    {"digest-protect-regexp", Kind::Text, "", false, "When digesting, protect literals that match the regexp",
     FIELD(digestProtectRegexp)},
    {"strip-columns-regexp", Kind::Text, "", true,
     "When digesting, strip columns from INSERT/SELECT/UPDATE when query matches regexp",
     FIELD(stripColumnsRegexp)},
    {"strip-columns-regexp-insert", Kind::Text, "", true,
     "When digesting, strip columns from INSERT when query matches regexp", FIELD(stripColumnsRegexpInsert)},
    {"strip-columns-regexp-select", Kind::Text, "", true,
     "When digesting, strip columns from SELECT when query matches regexp", FIELD(stripColumnsRegexpSelect)},
    {"strip-columns-regexp-update", Kind::Text, "", true,
     "When digesting, strip columns from UPDATE when query matches regexp", FIELD(stripColumnsRegexpUpdate)},
    {"digest-stopwords", Kind::List, "", true, "List of comma separated words that trigger digest truncation",
     FIELD(digestStopwords)},
    {"tag-delimiters", Kind::Delims, "= ", false,
     "A 2-character string representing the delimiters between name-value pairs and tags, respectively",
     FIELD(tagDelimiters)},
    {"tag-denylist", Kind::List, "uuid", false, "List of comma separated tags to be ignored", FIELD(tagDenylist)},
    {"tag-blacklist", Kind::List, "uuid", true, "DEPRECATED", FIELD(tagDenylist)},
    {"tag-allowlist", Kind::List, "", false, "List of comma separated tags to be allowed", FIELD(tagAllowlist)},
    {"disable-sampling", Kind::Bool, "false", false, "Do not send samples of queries to Larkspindle when sent",
     FIELD(disableSampling)},
    {"disable-sampling-text", Kind::Bool, "false", false, "Disable sending query text with samples",
     FIELD(disableSamplingText)},
    {"dyn-sample-text", Kind::Bool, "false", false,
     "Allow dynamically enabling full query sampling when instructed by supervisor", FIELD(dynSampleText)},
    {"sample-text-whitelist", Kind::Text, "", false,
     "A comma-separated list of query IDs to allow sample text for. Only applied if disable-sampling-text is set.",
     FIELD(sampleTextWhitelist)},
    {"query-whitelist-pattern", Kind::Text, "", false,
     "Regular expression describing the queries that should be sampled. If not specified defaults to all "
     "queries. Operates independently of query-blacklist-pattern.",
     FIELD(queryWhitelistPattern)},
    {"query-blacklist-pattern", Kind::Text, "", false,
     "Regular expression describing the queries that should not be sampled. If not specified defaults to no "
     "queries. Operates independently of query-whitelist-pattern.",
     FIELD(queryBlacklistPattern)},
    {"query-comment-pattern", Kind::Text, "", false,
     "Whether samples should be restricted to query comments: `` No, `*` Yes, `...` regexp describing desired "
     "part of comment.",
     FIELD(queryCommentPattern)},
    {"security-gateway", Kind::Text, "", true, "Security Gateway URI", FIELD(securityGateway)},
    {"max-sample-length", Kind::Int64, "4096", false, "Max length [truncation] for queries to be sampled",
     FIELD(maxSampleLength)},
    {"max-important-sample-length", Kind::Int64, "16384", false,
     "Max length [truncation] for important queries to be sampled", FIELD(maxImportantSampleLength)},
    {"license", Kind::Bool, "false", true, "Print the usage terms of this program", FIELD(license)},
    {"help-secret", Kind::Bool, "false", true, "Print all configuration options", FIELD(helpSecret)},
    // Accepted with no effect.
    {"sample-batch-size", Kind::Int64, "0", true, "DEPRECATED", FIELD(sampleBatchSize)},
    {"query-obfuscation", Kind::Int64, "0", false, "Obfuscate SQL: 0=raw, 1=digest, 2=checksum",
     FIELD(queryObfuscation)},
    {"fault-duration", Kind::Duration, "15s", false, "How long to gather extra data when there is a fault",
     FIELD(faultDuration)},
    {"fault-interlude", Kind::Duration, "2m0s", false, "How long after a fault before triggering another",
     FIELD(faultInterlude)},
    {"pid-dir", Kind::Text, "/var/run", true, "Directory where this program will write its PID file",
     FIELD(pidDir)},
    {"max-query-slots", Kind::Int64, "20000", false, "Max number of families to simultaneously track",
     FIELD(maxQuerySlots)},
    {"top-table-limit", Kind::Int64, "50", false, "Top-N limit for table/collection/column/index size metrics",
     FIELD(topTableLimit)},
    {"top-schema-limit", Kind::Int64, "50", false, "Top-N limit for database/schema/keyspace size metrics",
     FIELD(topSchemaLimit)},
    {"disable-tagging", Kind::Bool, "false", true, "Disable query comment tagging feature", FIELD(disableTagging)},
    {"digest-metrics", Kind::Bool, "true", false,
     "Digest numbers in database/schema/keyspace/table/collection/column/index names", FIELD(digestMetrics)},
    {"digest-hex-in-object-names", Kind::Bool, "true", false,
     "Digest hex values in object names (disabling only supported in SQL dbs)", FIELD(digestHexInObjectNames)},
    {"max-sample-slots", Kind::Int64, "7500", false, "Max number of families to simultaneously keep sample data for",
     FIELD(maxSampleSlots)},
    {"max-tag-slots", Kind::Int64, "1000000", false,
     "Max number of query tags to remember in order to avoid sending duplicates", FIELD(maxTagSlots)},
    {"enable-query-tags", Kind::Bool, "true", false, "Enable collecting and sending query tags to the API",
     FIELD(enableQueryTags)},
    {"max-avg-digest-rate", Kind::Double, "10", false, "Maximum number of digests to send on average",
     FIELD(maxAvgDigestRate)},
    {"enable-cardinality-metrics", Kind::Bool, "false", true, "DEPRECATED", FIELD(enableCardinalityMetrics)},
    {"max-cardinality-slots", Kind::Int64, "0", true, "DEPRECATED", FIELD(maxCardinalitySlots)},
    {"sample-interval", Kind::Double, "360", false, "Number of seconds between mandatory sampling (per family)",
     FIELD(sampleInterval)},
    {"sample-min-family-time", Kind::Double, "1", false,
     "Minimum total family time in seconds to consider for sampling", FIELD(sampleMinFamilyTime)},
    {"sample-rate-limit", Kind::Int64, "120", false, "Minimum seconds between samples", FIELD(sampleRateLimit)},
    {"query-log", Kind::Text, "", false,
     "CSV file to log queries as they are first seen. Logging is disabled if this parameter is empty.",
     FIELD(queryLog)},
    {"disable-db-metrics", Kind::Bool, "false", true, "Disable per-DB metrics for queries", FIELD(disableDbMetrics)},
    {"disable-user-metrics", Kind::Bool, "false", true, "Disable per-user metrics for queries",
     FIELD(disableUserMetrics)},
    {"disable-caller-metrics", Kind::Bool, "false", true, "Disable per-host metrics for queries",
     FIELD(disableCallerMetrics)},
};

// The registry's own options, registered by Init.
const std::set<std::string> kBuiltIn = {"config-file", "config-file-strict", "parameter-store-prefix", "version",
                                        "build-version", "help", "h", "help-json"};

// The parts of an option's JSON entry that the table can check. The default is text here for every
// option, including numbers and booleans, which is why it compares directly with Row::def.
struct Described {
  std::string description, def, scope;
};

// The registry's JSON description of every option, by name.
std::map<std::string, Described> Describe(config::Config& cfg) {
  // The sink appends, so output that arrives in several pieces is whole again before it is parsed.
  std::string out;
  cfg.Stdout = [&](std::string_view s) { out += s; };
  // The result has to cover hidden options as well, since the table expects an entry with the
  // scope "hidden" for rows such as skip-certs.
  cfg.UsageJSON(true, false);
  // The DOM elements point into memory owned by the parser, so it has to outlive the loop.
  // Everything kept is copied into std::string, which lets the returned map outlive both the
  // parser and the JSON text.
  simdjson::dom::parser parser;
  std::map<std::string, Described> got;
  // The simdjson conversions here throw on an error, so malformed JSON, a missing key or a value
  // that isn't a string ends the test with an exception instead of leaving an empty field to
  // compare.
  for (simdjson::dom::object opt : parser.parse(out)["options"].get_array()) {
    // Keyed by name: if two entries had the same name, the later one would replace the earlier.
    got[std::string(opt["name"].get_string().value())] = {std::string(opt["description"].get_string().value()),
                                                          std::string(opt["default"].get_string().value()),
                                                          std::string(opt["scope"].get_string().value())};
  }
  return got;
}

// Registers the options and parses nothing, so opts_ holds what registration alone leaves in it.
// GoogleTest builds a new fixture for each test, which keeps the registries apart.
class OptionTable : public ::testing::Test {
 protected:
  OptionTable() {
    // The name comes before registration because the usage text of "binding" depends on it: the
    // table's wording, with lk-es-query, is the one for lk-es-metrics.
    h_.cfg.Name = "lk-es-metrics";
    AddOptions(h_.cfg, opts_);
  }
  // Registration ties the registry to the members of opts_, so the two belong in the same object
  // and must stay alive together. Both are constructed before the constructor's body uses them.
  config::testing::Harness h_;
  Options opts_;
};

// The loop catches a row whose option is missing or differs, and the comparison of name sets at
// the end catches an option that has no row. Adding an option therefore means adding it to kTable,
// or to kBuiltIn if the registry itself supplies it.
TEST_F(OptionTable, NamesDefaultsUsageAndScope) {
  const auto got = Describe(h_.cfg);
  // The description also lists the registry's own options, which have no rows, so their names are
  // put in first.
  std::set<std::string> want_names = kBuiltIn;
  for (const Row& r : kTable) {
    want_names.insert(r.name);
    const auto it = got.find(r.name);
    // Must be an ASSERT: the lines below dereference the iterator, which would be undefined
    // behaviour for end().
    ASSERT_NE(it, got.end()) << r.name;
    EXPECT_EQ(it->second.description, r.usage) << r.name;
    EXPECT_EQ(it->second.def, r.def) << r.name;
    EXPECT_EQ(it->second.scope, r.hidden ? "hidden" : "public") << r.name;
    // Checks the variable and not just the advertised default. For host-id the JSON says "0", and
    // the hostId member, without any parsing, has to read "0" too.
    EXPECT_EQ(r.field(opts_), r.def) << r.name;
  }
  std::set<std::string> got_names;
  for (const auto& [name, d] : got) got_names.insert(name);
  // Comparing whole sets makes a failure show both collections of names, so a surplus or a missing
  // option can be read from the message.
  EXPECT_EQ(got_names, want_names);
}

TEST_F(OptionTable, OnlyTheApiTokenIsSensitive) {
  // The equality works in both directions: the flag must be set for api-token and clear for every
  // other entry, so marking a second option as sensitive needs a change here.
  for (const auto& [name, cur] : h_.cfg.CurrentConfig()) EXPECT_EQ(cur.Sensitive, name == "api-token") << name;
}

// Every option accepts a value of its type into its own variable and refuses
// what its type refuses, leaving the variable alone.
TEST(OptionTypes, AcceptAndRefuse) {
  // accept is what goes on the command line and accepted is what the variable must then print.
  // They differ where parsing normalises the value: "a,,b" loses its empty item and prints as
  // "a,b", and "2.5e-3" prints as "0.0025".
  struct Probe {
    std::string accept, accepted, refuse;  // refuse: empty when the type refuses nothing
  };
  // The numeric probes sit at the edges of their types. The smallest int64 is accepted while
  // 9223372036854775808, one above the largest, is refused; the largest uint64 is accepted and -1
  // refused. A duration needs a unit, so "90" fails. A list of nothing but a comma has no items
  // and fails. One delimiter is padded with a space, ":" becoming ": ", and three characters are
  // too many.
  const std::map<Kind, Probe> probes = {
      {Kind::Text, {"some text", "some text", ""}},
      {Kind::Bool, {"", "", "maybe"}},  // filled in per option: the opposite of the default
      {Kind::Int64, {"-9223372036854775808", "-9223372036854775808", "9223372036854775808"}},
      {Kind::Uint64, {"18446744073709551615", "18446744073709551615", "-1"}},
      {Kind::Double, {"2.5e-3", "0.0025", "x"}},
      {Kind::Duration, {"1m30s", "1m30s", "90"}},
      {Kind::List, {"a,,b", "a,b", ","}},
      {Kind::Delims, {":", ": ", "abc"}},
  };
  for (const Row& r : kTable) {
    // A copy, because the boolean case below fills in its own values.
    Probe p = probes.at(r.kind);
    // A value equal to the default would pass even if parsing stored nothing. So dry-run, false by
    // default, is given "true", and fetch-config, true by default, is given "false".
    if (r.kind == Kind::Bool) p.accept = p.accepted = std::string(r.def) == "true" ? "false" : "true";
    {
      // Each probe has its own registry and Options, so no value carries over from an earlier one.
      // This matters for tag-denylist and tag-blacklist in particular, which read the same member.
      config::testing::Harness h;
      h.cfg.Name = "lk-es-metrics";
      Options o;
      AddOptions(h.cfg, o);
      // Parse returns an error that converts to true on failure, so EXPECT_FALSE here means that
      // the value was accepted.
      EXPECT_FALSE(h.cfg.Parse({"--" + std::string(r.name) + "=" + p.accept})) << r.name;
      EXPECT_EQ(r.field(o), p.accepted) << r.name;
    }
    // Text takes any string, so its probe has nothing to refuse and this half is skipped.
    if (!p.refuse.empty()) {
      config::testing::Harness h;
      h.cfg.Name = "lk-es-metrics";
      Options o;
      AddOptions(h.cfg, o);
      EXPECT_TRUE(h.cfg.Parse({"--" + std::string(r.name) + "=" + p.refuse})) << r.name;
      // A refused value must not be stored in part or clamped: after 9223372036854775808 is
      // refused for log-level, the variable still reads "4".
      EXPECT_EQ(r.field(o), r.def) << r.name;
    }
  }
}

// A boolean option written without "=" is true and must leave the next argument alone: if
// --dry-run took "-skip-certs" as its value, skipCerts would stay false. The same line covers a
// single leading dash and a value given as a separate argument, which --host-id does take.
TEST(OptionTypes, BooleansStandAlone) {
  config::testing::Harness h;
  h.cfg.Name = "lk-es-metrics";
  Options o;
  AddOptions(h.cfg, o);
  ASSERT_FALSE(h.cfg.Parse({"--dry-run", "-skip-certs", "--host-id", "7"}));
  EXPECT_TRUE(o.dryRun);
  EXPECT_TRUE(o.skipCerts);
  EXPECT_EQ(o.hostId, 7u);
}

// The expected names fit replacing the first "metrics" in the program's name with "query".
// lk-metrics-metrics shows that only the first one changes, giving lk-query-metrics, and lk-agent,
// which has none, appears as it is.
TEST(OptionUsage, BindingNamesTheQueryAgent) {
  const struct {
    const char* name;
    const char* usage;
  } cases[] = {
      {"lk-es-metrics", "The bindings given to lk-es-query for this host"},
      {"lk-metrics-metrics", "The bindings given to lk-query-metrics for this host"},
      {"lk-agent", "The bindings given to lk-agent for this host"},
  };
  for (const auto& c : cases) {
    // A new registry for each name, with the name set before AddOptions, so each description
    // belongs to exactly one program.
    config::testing::Harness h;
    h.cfg.Name = c.name;
    Options o;
    AddOptions(h.cfg, o);
    EXPECT_EQ(Describe(h.cfg).at("binding").description, c.usage) << c.name;
  }
}

}  // namespace
}  // namespace lk::metricagent
