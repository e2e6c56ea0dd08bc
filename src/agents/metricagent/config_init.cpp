#include "agents/metricagent/config_init.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>

#include "agents/checkin/checkin.h"
#include "agents/common/fatal.h"
#include "agents/metricagent/framework.h"
#include "agents/metricagent/log_target.h"
#include "agents/metricagent/one_processor.h"
#include "agents/metricagent/options.h"
#include "agents/metricagent/paths.h"
#include "agents/metricagent/query_settings.h"
#include "agents/metricagent/sample_text_whitelist.h"
#include "agents/options/supervisor.h"
#include "agents/ps/bindings.h"
#include "agents/tags/tags.h"
#include "apiclient/client.h"
#include "core/task.h"
#include "core/text.h"
#include "log/log.h"
#include "log/logger.h"
#include "port/locking.h"
#include "prof/prof.h"
#include "xnet/transport.h"
#include "xnet/url.h"

namespace lk::metricagent {

const char kLicenseTerms[] =
    "Copyright (c) Larkspindle. All rights reserved.\n"
    "\n"
    "This program is licensed, not sold. You may install and run it only on hosts\n"
    "that you monitor with the Larkspindle service, and only under the agreement\n"
    "between you and Larkspindle that governs your use of that service. You may not\n"
    "modify, decompile, redistribute or sublicense it, except where that agreement or\n"
    "applicable law allows it.\n"
    "\n"
    "THE PROGRAM IS PROVIDED \"AS IS\", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR\n"
    "IMPLIED. IN NO EVENT SHALL LARKSPINDLE BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER\n"
    "LIABILITY ARISING FROM THE USE OF THE PROGRAM, EXCEPT AS THAT AGREEMENT PROVIDES.";

namespace {

constexpr int kStatusNoApiToken = 3;
constexpr int kStatusNetSetup = 4;
constexpr int kStatusLocked = 5;
constexpr int kStatusGetConfig = 7;

void SetLogLevel(int64_t level) {
  log::SetLevel(static_cast<log::LogLevel>(std::clamp<int64_t>(level, 0, 7)));
}

// Notes whether the registry's Exit seam was called, and puts the caller's
// seam back on the way out.
class ExitWatch {
 public:
  explicit ExitWatch(config::Config& cfg) : cfg_(cfg), saved_(cfg.Exit) {
    cfg_.Exit = [this](int status) {
      exited_ = true;
      saved_(status);
    };
  }
  ~ExitWatch() { cfg_.Exit = saved_; }
  ExitWatch(const ExitWatch&) = delete;
  ExitWatch& operator=(const ExitWatch&) = delete;

  bool exited() const { return exited_; }

 private:
  config::Config& cfg_;
  std::function<void(int)> saved_;
  bool exited_ = false;
};

// Registers the options and parses every source; handles the print-and-exit
// options and the required "host-id". Returns false when the process was
// asked to exit (and the exit seam returned).
bool ParseOptions(config::Config& cfg, Options& o, const std::function<Error()>& parse) {
  AddOptions(cfg, o);
  ExitWatch watch(cfg);
  if (Error err = parse()) log::Fatalln(err);
  if (watch.exited()) return false;
  if (o.helpSecret) {
    cfg.Usage(true);
    cfg.Exit(0);
    return false;
  }
  if (o.license) {
    cfg.Stdout(std::string(kLicenseTerms) + "\n");
    cfg.Exit(0);
    return false;
  }
  SetLogLevel(o.logLevel);
  if (o.hostId == 0) log::Fatalln("host-id flag required.");
  return true;
}

// Sample lengths outside 1..63488 become 63488; the important ones are never
// shorter than the others.
void ClampSampleLengths(Options& o) {
  constexpr int64_t kMax = 63488;
  if (o.maxSampleLength < 1 || o.maxSampleLength > kMax) o.maxSampleLength = kMax;
  if (o.maxImportantSampleLength < 1 || o.maxImportantSampleLength > kMax) o.maxImportantSampleLength = kMax;
  o.maxImportantSampleLength = std::max(o.maxImportantSampleLength, o.maxSampleLength);
}

void SetUpLogging(const std::string& name, const Options& o) {
  LogTarget target;
  if (Error err = LogTargetFor(o, name, target)) log::Fatalln(err);
  if (Error err = UseLogTarget(target)) log::Fatalln(err);
  SetLogLevel(o.logLevel);
}

std::string ReplaceAll(std::string s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

// Applies the configuration the API holds for this agent, below every other
// source. dyn-sample-text keeps the value the other sources gave it.
void FetchConfig(config::Config& cfg, apiclient::Client& client, Options& o) {
  std::map<std::string, std::string> values;
  const apiclient::Reply reply = client.Agents.GetConfig(o.hostId, cfg.Name, values);
  if (reply.Err) common::Fatalln(kStatusGetConfig, "failed to get config from the API:", reply.Err);
  const bool dynSampleText = o.dynSampleText;
  cfg.SetMultipleWithSource("api", values);
  o.dynSampleText = dynSampleText;
}

void ReportConfig(config::Config& cfg, apiclient::Client& client, uint64_t hostId) {
  std::map<std::string, apiclient::ConfigElem> elems;
  // A URL's password (proxy-uri, security-gateway, ...) is no less secret
  // than the options flagged sensitive.
  for (const auto& [name, opt] : cfg.CurrentConfig()) {
    elems[name] = apiclient::ConfigElem{xnet::RedactPassword(opt.Value), opt.Source, opt.Sensitive};
  }
  if (const apiclient::Reply reply = client.Agents.ReportConfig(hostId, cfg.Name, elems); reply.Err) {
    log::Warnf("can't report config to API: {}", reply.Err.String());
  }
}

// A binding names addresses of this host only: a namespace is refused, and
// the list is kept in its normalised form. A binding that does not parse
// (host names, malformed lists) stays as given.
void CheckBinding(Options& o) {
  const std::optional<ps::Bindings> b = ps::ParseBindings(o.binding, false);
  if (!b) return;
  if (!b->ns.empty()) log::Fatalln("invalid binding namespace", o.binding);
  o.binding = text::Join(b->bind, ",");
}

// Runs the profiling task; its failure is logged at INFO.
void StartProfiling(std::shared_ptr<apiclient::Client> client, uint64_t hostId, const std::string& name,
                    const std::string& option, Signal stop) {
  Go("profiling", [client, hostId, name, option, stop] {
    prof::Env env;
    env.stop = stop;
    if (Error err = prof::Profile(*client, hostId, name, option, env)) log::Println(err);
  });
}

void Run(config::Config& cfg, const std::function<Error()>& parse) {
  std::srand(static_cast<unsigned>(std::chrono::system_clock::now().time_since_epoch().count()));
  if (cfg.Name.empty()) throw std::logic_error("Config not set");

  Options& o = MutableOpts();
  o = Options{};
  sampleTextWhitelist().Clear();
  if (!ParseOptions(cfg, o, parse)) return;
  if (o.apiToken.empty()) common::Fatalln(kStatusNoApiToken, "api-token flag required.");

  if (Error err = LimitToOneProcessor()) log::Warnln("cannot limit the process to one processor:", err);

  apiclient::SetBaseURL(o.apiUri);
  auto client = apiclient::Client::New(o.apiToken);
  SetApiClient(client);
  if (Error err = xnet::NetSetup(o.proxyUri, o.overrideOsCerts, o.skipCerts)) {
    common::Fatalln(kStatusNetSetup, "bad proxy:", err);
  }
  if (o.fetchConfig) FetchConfig(cfg, *client, o);
  ClampSampleLengths(o);
  client->SetReadOnly(o.dryRun);

  SetUpLogging(cfg.Name, o);
  client->SetLogger(log::Logger{});

  if (!options::IsSupervisorChild()) {
    if (locking::LockProcess(o.lockDir, fmt::format("{}_{}", cfg.Name, o.hostId))) {
      // The lock error itself is not shown: the line says what to look at.
      std::fputs("another instance appears to be running\n", stderr);
      std::fflush(stderr);
      log::ExitAfter(kStatusLocked, [] {});
    }
  }

  if (o.tagsSyncMode != "merge" && o.tagsSyncMode != "mirror") {
    log::Fatalf("Illegal value for --tags-sync-mode: {}", text::Quote(o.tagsSyncMode));
  }
  log::Printf("{} version {} on host {} starting (binding {}), sending to {} and {}", cfg.Name,
              cfg.Version.String(), o.hostId, o.binding, text::FormatList(o.aggrUri.items),
              xnet::RedactPassword(o.apiUri));
  if (o.dynSampleText) {
    // Enabling full sampling at run time needs a signal from the supervisor,
    // which this agent does not take.
    o.dynSampleText = false;
    log::Printf("RT signals unsupported; ignoring dyn-sample-text");
  }

  // Stop signals run the entry's exit handler from here on; a signal that
  // came earlier has waited, pending, for this task. Signals have one handler
  // per process, however often start-up runs (tests run it repeatedly).
  static std::once_flag signalsStarted;
  std::call_once(signalsStarted, [&] {
    Go("signals", [name = cfg.Name, version = cfg.Version.String(), client, hostId = o.hostId] {
      agents::signals::HandlerOptions options;
      options.agentName = name;
      options.version = version;
      options.exitHandler = ExitHandler();
      options.sendShutdownEvent = [client, hostId](const std::string& message) {
        checkin::SendShutdownEvent(*client, hostId, message);
      };
      agents::signals::HandleStandardSignals(options);
    });
  });

  if (o.fetchConfig) ReportConfig(cfg, *client, o.hostId);

  // The shared ticker exists from here on: its stop, the exit handler's first
  // step, is also the profiling task's exit request.
  if (!SharedTicker()) SetSharedTicker(polytick::New(std::chrono::seconds(1), std::chrono::seconds(1)));
  if (!o.profiling.empty()) StartProfiling(client, o.hostId, cfg.Name, o.profiling, SharedTicker()->StopCh());

  checkin::Setup(cfg.Name, cfg.Version.String(), cfg.BuildVersion, client);
  checkin::Send(o.hostId);
  checkin::SendStartupEvent(*client, o.hostId, cfg.Name, cfg.Version.String());

  o.aggrUri.items = ReplacePathPartSlice(o.aggrUri.items, "{RUNDIR}", o.runDir);

  SetRobustOptions(AgentRobustOptions(o.robustRate, o.robustTimeout));

  if (!o.sampleTextWhitelist.empty()) {
    if (Error err = AddSampleTextWhitelist(sampleTextWhitelist(), o.sampleTextWhitelist)) {
      log::Warnln("Ignoring sample-text-whitelist due to error:", err);
    }
  }

  if (!o.binding.empty()) CheckBinding(o);

  ApplyQuerySettings(o);

  if (!o.credentialsFile.empty()) {
    o.credentialsFile = ReplaceAll(o.credentialsFile, "%h", std::to_string(o.hostId));
    o.credentialsFile = ReplaceAll(o.credentialsFile, "%t", HostType());
  }

  auto syncer = tags::NewSyncer(o.hostId, SharedTicker()->Subscribe("TagSyncer"), client, o.tagsSyncMode);
  SetTagSyncer(syncer);
  if (!o.hostTags.items.empty()) tags::SendHostTags(*syncer, o.hostTags.items);
}

}  // namespace

void ConfigInit(config::Config& cfg, int argc, const char* const* argv) {
  Run(cfg, [&] { return cfg.Parse(argc, argv); });
}

void ConfigInit(config::Config& cfg, const std::vector<std::string>& args) {
  Run(cfg, [&] { return cfg.Parse(args); });
}

}  // namespace lk::metricagent
