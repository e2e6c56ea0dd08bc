// The framework's option table: one variable per option, registered on the
// option registry under its name with its default and usage text, and the
// process-wide values that start-up fixes.
//
// Thread safety: the process-wide values are written in the first thread
// before any task starts (ConfigInit, then the entry) and only read
// afterwards, so reading them from tasks needs no lock.
#pragma once

#include <cstdint>
#include <string>

#include "agents/metricagent/delimiters.h"
#include "config/config.h"
#include "config/value.h"
#include "core/text.h"

namespace lk::metricagent {

// The hosted API's base URL, the default of "api-uri".
inline constexpr char kDefaultApiUri[] = "https://api.larkspindle.com/api";

struct Options {
  // Options this agent acts on.
  std::string apiToken;
  uint64_t hostId = 0;
  std::string apiUri = kDefaultApiUri;
  std::string proxyUri;
  bool overrideOsCerts = false;
  bool skipCerts = false;
  bool fetchConfig = true;
  bool dryRun = false;
  std::string logDir = "/var/log/larkspindle/";
  std::string logType = "file";
  int64_t logMaxSize = 50;  // MB
  int64_t logMaxBackups = 5;
  int64_t logLevel = 4;  // INFO
  std::string lockDir = "/var/lock/larkspindle";
  std::string runDir = "/var/run/larkspindle";
  config::StringSlice aggrUri{"{RUNDIR}/lk-aggregator/ipc.gob", "127.0.0.1:8034"};
  bool aggrBinProto = true;
  std::string binding;
  std::string credentialsFile;
  text::Duration eventResendPeriod = std::chrono::hours(1);
  std::string tagsSyncMode = "merge";
  config::StringSlice hostTags;
  double robustRate = 1;
  text::Duration robustTimeout = std::chrono::seconds(5);
  std::string profiling;
  int64_t maxDigestLength = 2048;
  std::string digestProtectRegexp;
  std::string stripColumnsRegexp;
  std::string stripColumnsRegexpInsert;
  std::string stripColumnsRegexpSelect;
  std::string stripColumnsRegexpUpdate;
  config::StringSlice digestStopwords;
  Delimiters tagDelimiters{"= "};
  config::StringSlice tagDenylist{"uuid"};  // also bound to "tag-blacklist"
  config::StringSlice tagAllowlist;
  bool disableSampling = false;
  bool disableSamplingText = false;
  bool dynSampleText = false;
  std::string sampleTextWhitelist;
  std::string queryWhitelistPattern;
  std::string queryBlacklistPattern;
  std::string queryCommentPattern;
  std::string securityGateway;
  int64_t maxSampleLength = 4096;
  int64_t maxImportantSampleLength = 16384;
  bool license = false;
  bool helpSecret = false;

  // Options accepted with no effect in this agent.
  int64_t sampleBatchSize = 0;
  int64_t queryObfuscation = 0;
  text::Duration faultDuration = std::chrono::seconds(15);
  text::Duration faultInterlude = std::chrono::minutes(2);
  std::string pidDir = "/var/run";
  int64_t maxQuerySlots = 20000;
  int64_t topTableLimit = 50;
  int64_t topSchemaLimit = 50;
  bool disableTagging = false;
  bool digestMetrics = true;
  bool digestHexInObjectNames = true;
  int64_t maxSampleSlots = 7500;
  int64_t maxTagSlots = 1000000;
  bool enableQueryTags = true;
  double maxAvgDigestRate = 10;
  bool enableCardinalityMetrics = false;
  int64_t maxCardinalitySlots = 0;
  double sampleInterval = 360;
  double sampleMinFamilyTime = 1;
  int64_t sampleRateLimit = 120;
  std::string queryLog;
  bool disableDbMetrics = false;
  bool disableUserMetrics = false;
  bool disableCallerMetrics = false;
};

// Registers every option of `opts` on `cfg`, hides the internal ones and
// marks "api-token" sensitive. `cfg.Name` must be set: the usage text of
// "binding" is built from it. `opts` must outlive `cfg`.
void AddOptions(config::Config& cfg, Options& opts);

// The process-wide option values; final once ConfigInit has returned.
const Options& Opts();
// The same for start-up code that adjusts values before tasks start.
Options& MutableOpts();

// The database type of this agent ("es"), which the credentials-file path
// may name as "%t". Set by the entry before ConfigInit.
void SetHostType(std::string type);
const std::string& HostType();

}  // namespace lk::metricagent
