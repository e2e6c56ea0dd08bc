/*
 * Binds the fields of an Options object to named options and holds the process-wide option values
 * and host type. AddOptions registers the fields with their usage text, then hides some names from
 * the plain usage and marks the API token sensitive. Opts and MutableOpts reach one and the same
 * object, created on first use; start-up writes it, and later readers such as tryGetSample take no
 * lock, so writes must end before tasks start.
 */
#include "agents/metricagent/options.h"

#include <fmt/format.h>

#include "log/level.h"

namespace lk::metricagent {
namespace {

// The profiler whose profiles "profiling" uploads.
constexpr char kProfilerName[] = "pprof";

// The companion query agent's name: the first "metrics" of `name` becomes "query".
std::string QueryAgentName(std::string name) {
  // The 7 is the length of "metrics". A name such as "x-metrics-es" becomes "x-query-es"; a name
  // without that word comes back unchanged.
  if (const size_t at = name.find("metrics"); at != std::string::npos) name.replace(at, 7, "query");
  return name;
}

}  // namespace

// Defaults are the member initializers in Options, so a default is changed there and not here. The
// registry works on the fields themselves, which is why the object has to outlive it.
void AddOptions(config::Config& cfg, Options& o) {
  // Options this agent acts on.
  cfg.Add(o.apiToken, "api-token", "The token to use for API communications");
  cfg.Add(o.hostId, "host-id", "Perform work related to this host ID");
  cfg.Add(o.apiUri, "api-uri", "The URI of the Larkspindle API");
  cfg.Add(o.proxyUri, "proxy-uri", "The URI for a http, https or socks5 proxy");
  cfg.Add(o.overrideOsCerts, "override-os-certs",
          "Use embedded CA certificates instead of the ones supplied by the OS");
  cfg.Add(o.skipCerts, "skip-certs",
          "Make TLS accept any certificate presented by the server and any host name in that certificate");
  cfg.Add(o.fetchConfig, "fetch-config", "Fetch configuration from, and report it to, the API");
  cfg.Add(o.dryRun, "dry-run", "If enabled, writes to the API are muted");
  cfg.Add(o.logDir, "log-dir", "Directory where this program will write its log (for --log-type=file)");
  cfg.Add(o.logType, "log-type", "Output type for logging (file|syslog|stderr)");
  cfg.Add(o.logMaxSize, "log-max-size", "Max. size (in MB) for the log; zero to disable rotation");
  cfg.Add(o.logMaxBackups, "log-max-backups", "Max. number of logs to keep (0=infinite)");
  // The level names come from log::String, so the usage text follows the names that the logger
  // itself uses.
  cfg.Add(o.logLevel, "log-level",
          fmt::format("Logging level ({}, {}, ... {})", log::String(log::LogLevel::Disabled),
                      log::String(log::LogLevel::Fatal), log::String(log::LogLevel::Debug)));
  cfg.Add(o.lockDir, "lock-dir", "Directory where this program will write its lock file");
  cfg.Add(o.runDir, "run-dir", "Base run directory for Larkspindle's agents");
  // The first default entry holds the marker {RUNDIR}, which ReplacePathPart can exchange for a
  // directory. The second is a host and port without the marker, so the same call would return it
  // unchanged.
  cfg.Add(o.aggrUri, "aggr-uri", "The URI of the Larkspindle lk-aggregator agent");
  cfg.Add(o.aggrBinProto, "aggr-bin-proto", "Use the binary protocol when sending to lk-aggregator");
  // The usage text is built at this moment from cfg.Name, so a name set later would not show up in
  // it.
  cfg.Add(o.binding, "binding", "The bindings given to " + QueryAgentName(cfg.Name) + " for this host");
  cfg.Add(o.credentialsFile, "credentials-file",
          "JSON DB credentials file. If present, agent will use it instead of API. Supported placeholders: %h "
          "host number, %t host type");
  cfg.Add(o.eventResendPeriod, "event-resend-period", "Duration to wait between resending common events");
  cfg.Add(o.tagsSyncMode, "tags-sync-mode",
          "Tags synchronization mode: 'merge' to apply tags additively, or 'mirror' to force the exact provided "
          "set.");
  cfg.Add(o.hostTags, "host-tags", "A comma-separated list of tags to be applied to the host.");
  cfg.Add(o.robustRate, "robust-rate", "Maximum permitted panics per second");
  cfg.Add(o.robustTimeout, "robust-timeout", "Maximum permitted time for exceeding --robust-rate");
  cfg.Add(o.profiling, "profiling", std::string(kProfilerName) + " profiling: <type>/<interval>, e.g. cpu/30s");
  // ApplyQuerySettings replaces a value below 1 or above the digest's limit by that limit, so -1
  // and 0 both end as the largest length the digest accepts, while the default 2048 passes
  // through.
  cfg.Add(o.maxDigestLength, "max-digest-length", "Max length of query text to be digested (-1=infinite)");
  // An empty value leaves the digest without a protecting expression; one that does not compile
  // ends start-up.
  cfg.Add(o.digestProtectRegexp, "digest-protect-regexp", "When digesting, protect literals that match the regexp");
  // This general expression is given to the digest first, without a verb. The three options after
  // it are handed over with their own verb, and only when they are not empty.
  cfg.Add(o.stripColumnsRegexp, "strip-columns-regexp",
          "When digesting, strip columns from INSERT/SELECT/UPDATE when query matches regexp");
  cfg.Add(o.stripColumnsRegexpInsert, "strip-columns-regexp-insert",
          "When digesting, strip columns from INSERT when query matches regexp");
  cfg.Add(o.stripColumnsRegexpSelect, "strip-columns-regexp-select",
          "When digesting, strip columns from SELECT when query matches regexp");
  cfg.Add(o.stripColumnsRegexpUpdate, "strip-columns-regexp-update",
          "When digesting, strip columns from UPDATE when query matches regexp");
  cfg.Add(o.digestStopwords, "digest-stopwords", "List of comma separated words that trigger digest truncation");
  // The default "= " means '=' between a name and its value and a space between two tags, as in
  // "a=1 b=2".
  cfg.Add(o.tagDelimiters, "tag-delimiters",
          "A 2-character string representing the delimiters between name-value pairs and tags, respectively");
  // Entries named "db", "user" or "origin" have a second effect: SetTagLists then also turns on
  // the matching disable-*-metrics flag.
  cfg.Add(o.tagDenylist, "tag-denylist", "List of comma separated tags to be ignored");
  // Shares its variable with "tag-denylist", so both names fill one list and the rest of the code
  // needs to look at one field only.
  cfg.Add(o.tagDenylist, "tag-blacklist", "DEPRECATED");
  cfg.Add(o.tagAllowlist, "tag-allowlist", "List of comma separated tags to be allowed");
  // Checked twice: handleSampleConn drops samples as they are decoded, and tryGetSample drops
  // those taken from the queue.
  cfg.Add(o.disableSampling, "disable-sampling", "Do not send samples of queries to Larkspindle when sent");
  // Removes the text but still sends the sample. It also keeps SetUpSampling from creating a
  // gateway client, even when "security-gateway" is set.
  cfg.Add(o.disableSamplingText, "disable-sampling-text", "Disable sending query text with samples");
  cfg.Add(o.dynSampleText, "dyn-sample-text",
          "Allow dynamically enabling full query sampling when instructed by supervisor");
  // The entries are query IDs as parseQueryID reads them, so 16-character entries count as
  // hexadecimal and shorter ones as decimal where possible.
  cfg.Add(o.sampleTextWhitelist, "sample-text-whitelist",
          "A comma-separated list of query IDs to allow sample text for. Only applied if disable-sampling-text "
          "is set.");
  // This pattern and the next one are compiled together into a single filter, which tryGetSample
  // asks about the original text, before any text is cleared or cut down to comments.
  cfg.Add(o.queryWhitelistPattern, "query-whitelist-pattern",
          "Regular expression describing the queries that should be sampled. If not specified defaults to all "
          "queries. Operates independently of query-blacklist-pattern.");
  cfg.Add(o.queryBlacklistPattern, "query-blacklist-pattern",
          "Regular expression describing the queries that should not be sampled. If not specified defaults to "
          "no queries. Operates independently of query-whitelist-pattern.");
  // Parsed by ParseCommentPattern. It acts on samples whose text is still present after the
  // disable-sampling-text rule.
  cfg.Add(o.queryCommentPattern, "query-comment-pattern",
          "Whether samples should be restricted to query comments: `` No, `*` Yes, `...` regexp describing "
          "desired part of comment.");
  // The value may carry a password, so SetUpSampling logs it in redacted form.
  cfg.Add(o.securityGateway, "security-gateway", "Security Gateway URI");
  cfg.Add(o.maxSampleLength, "max-sample-length", "Max length [truncation] for queries to be sampled");
  cfg.Add(o.maxImportantSampleLength, "max-important-sample-length",
          "Max length [truncation] for important queries to be sampled");
  cfg.Add(o.license, "license", "Print the usage terms of this program");
  cfg.Add(o.helpSecret, "help-secret", "Print all configuration options");
  // Options accepted with no effect.
  cfg.Add(o.sampleBatchSize, "sample-batch-size", "DEPRECATED");
  // The numbers are filled in by the formatter, and the text reads "0=raw, 1=digest, 2=checksum".
  cfg.Add(o.queryObfuscation, "query-obfuscation",
          fmt::format("Obfuscate SQL: {}=raw, {}=digest, {}=checksum", 0, 1, 2));
  cfg.Add(o.faultDuration, "fault-duration", "How long to gather extra data when there is a fault");
  cfg.Add(o.faultInterlude, "fault-interlude", "How long after a fault before triggering another");
  cfg.Add(o.pidDir, "pid-dir", "Directory where this program will write its PID file");
  cfg.Add(o.maxQuerySlots, "max-query-slots", "Max number of families to simultaneously track");
  cfg.Add(o.topTableLimit, "top-table-limit", "Top-N limit for table/collection/column/index size metrics");
  cfg.Add(o.topSchemaLimit, "top-schema-limit", "Top-N limit for database/schema/keyspace size metrics");
  cfg.Add(o.disableTagging, "disable-tagging", "Disable query comment tagging feature");
  cfg.Add(o.digestMetrics, "digest-metrics",
          "Digest numbers in database/schema/keyspace/table/collection/column/index names");
  cfg.Add(o.digestHexInObjectNames, "digest-hex-in-object-names",
          "Digest hex values in object names (disabling only supported in SQL dbs)");
  cfg.Add(o.maxSampleSlots, "max-sample-slots", "Max number of families to simultaneously keep sample data for");
  cfg.Add(o.maxTagSlots, "max-tag-slots", "Max number of query tags to remember in order to avoid sending duplicates");
  cfg.Add(o.enableQueryTags, "enable-query-tags", "Enable collecting and sending query tags to the API");
  cfg.Add(o.maxAvgDigestRate, "max-avg-digest-rate", "Maximum number of digests to send on average");
  cfg.Add(o.enableCardinalityMetrics, "enable-cardinality-metrics", "DEPRECATED");
  cfg.Add(o.maxCardinalitySlots, "max-cardinality-slots", "DEPRECATED");
  cfg.Add(o.sampleInterval, "sample-interval", "Number of seconds between mandatory sampling (per family)");
  cfg.Add(o.sampleMinFamilyTime, "sample-min-family-time",
          "Minimum total family time in seconds to consider for sampling");
  cfg.Add(o.sampleRateLimit, "sample-rate-limit", "Minimum seconds between samples");
  cfg.Add(o.queryLog, "query-log",
          "CSV file to log queries as they are first seen. Logging is disabled if this parameter is empty.");
  // These last three flags can also be switched on by start-up itself, through the tag denylist,
  // so a true value does not prove that the user set the option.
  cfg.Add(o.disableDbMetrics, "disable-db-metrics", "Disable per-DB metrics for queries");
  cfg.Add(o.disableUserMetrics, "disable-user-metrics", "Disable per-user metrics for queries");
  cfg.Add(o.disableCallerMetrics, "disable-caller-metrics", "Disable per-host metrics for queries");

  // Internal and deprecated options stay out of the plain usage text; the
  // framework's list and the database agents' list overlap on "dry-run".
  cfg.Hide({"robust-rate", "robust-timeout", "fetch-config", "profiling", "pid-dir", "override-os-certs",
            "skip-certs", "sample-batch-size", "strip-columns-regexp", "strip-columns-regexp-insert",
            "strip-columns-regexp-select", "strip-columns-regexp-update", "security-gateway", "dry-run"});
  // The strings repeat names given to Add above, so renaming an option means changing it in these
  // lists as well.
  cfg.Hide({"license", "help-secret", "disable-tagging", "disable-db-metrics", "disable-user-metrics",
            "disable-caller-metrics", "digest-stopwords", "enable-cardinality-metrics", "max-cardinality-slots",
            "dry-run", "tag-blacklist"});
  cfg.MarkSensitive({"api-token"});
}

namespace {

// Both never destroyed: tasks may read them while the process exits.
Options& ProcessOptions() {
  // A function-local static is initialized once, on the first call, even when several threads make
  // that call; the order in which source files set up their globals therefore does not matter.
  static Options* const opts = new Options;
  return *opts;
}

// Empty until SetHostType has run.
std::string& ProcessHostType() {
  static std::string* const type = new std::string;
  return *type;
}

}  // namespace

// The const reference is a live view: a change made through MutableOpts shows here at once, with
// no copy to refresh.
const Options& Opts() { return ProcessOptions(); }
Options& MutableOpts() { return ProcessOptions(); }

// Replaces the string in place without a lock. A reference obtained earlier from HostType sees the
// new text, so a call made while tasks read it would be a data race.
void SetHostType(std::string type) { ProcessHostType() = std::move(type); }
const std::string& HostType() { return ProcessHostType(); }

}  // namespace lk::metricagent
