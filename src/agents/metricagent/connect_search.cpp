/*
 * Searches for a database login that works and returns the open connection, or an empty one when
 * the exit request comes first. Each search reads the credentials file once, then repeats a cycle:
 * fetch credentials from the API if fetch-config is on, lay the file's values over them, fall back
 * to the caller's defaults, and try to connect. Root credentials that did not come from the
 * environment are first exchanged for a monitoring user. Progress is reported through the check-in
 * state, the database feature and asserts. File credentials, retry counters and the last logged
 * notes outlive a cycle, while the API's credentials are fetched afresh.
 */
#include "agents/metricagent/connect_search.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "agents/checkin/checkin.h"
#include "agents/common/current_error.h"
#include "agents/common/fatal.h"
#include "agents/dbcommon/binding.h"
#include "agents/dbcommon/dsn.h"
#include "agents/features/features.h"
#include "agents/metricagent/creds.h"
#include "agents/metricagent/features_init.h"
#include "agents/metricagent/framework.h"
#include "agents/metricagent/options.h"
#include "apiclient/client.h"
#include "core/detail.h"
#include "core/select.h"
#include "core/task.h"
#include "core/text.h"
#include "core/ts/ts.h"
#include "core/uptime/uptime.h"
#include "log/log.h"

namespace lk::metricagent {
namespace {

using common::Get;
using features::ServiceState;
using features::ServiceStateSeverity;

// Counts searches across the process. The one that finds 0 is the first, which logs its credential
// sources and triggers a check-in once connected.
std::atomic<uint64_t> searchCount{0};

// The value of this response header becomes the "source" entry of credentials fetched from the
// API.
constexpr char kCredentialTypeHeader[] = "X-Lk-Meta-Credential-Type";

// One run of ConnectToDB.
class Search {
 public:
  // Keeps references to the connector, the defaults and the state, so they must outlive the
  // search. Members are initialised in declaration order, and limiter_ takes clock_, so clock_
  // must stay declared before it.
  Search(Connector& connector, const Params& defaults, Signal exitRequest, bool first, const SearchEnv& env,
         checkin::State& state)
      : connector_(connector),
        defaults_(defaults),
        exit_(std::move(exitRequest)),
        first_(first),
        clock_(env.clock ? *env.clock : RealClock()),
        uptime_(env.uptime ? env.uptime : [] { return uptime::Get(); }),
        api_(env.api ? env.api : ApiClient()),
        state_(state),
        feature_(DBConnectionFeature()),
        limiter_("ConnectToDB: ", kErrorLogInterval, true, clock_),
        fetchConfig_(Opts().fetchConfig),
        hostId_(Opts().hostId),
        binding_(Opts().binding),
        hostType_(connector.HostType()) {}

  // The connection, or none when the exit request came first.
  std::optional<Connection> Run();

 private:
  void ReadFile();
  // False when the exit request came first.
  bool FetchAPICreds(std::optional<Params>& apiCreds);
  void TakeAPICreds(Params& creds, const apiclient::Reply& reply);
  Params WorkingSet(const std::optional<Params>& apiCreds) const;
  // False when the next cycle must start.
  bool SetupMonitoringUser(Params& base);
  void LogNotes(const Params& base);
  void Failed(const Params& working, const Params& base, const Error& err);
  void Connected();
  // Waits `d` on the clock; false when the exit request came first.
  bool Pause(Duration d);
  void PostFailureAssert(const char* severity, const std::string& message);
  Error PostAssert(bool passed, const char* severity, const std::string& message);

  Connector& connector_;
  const Params& defaults_;
  const Signal exit_;
  const bool first_;
  Clock& clock_;
  const std::function<uint32_t()> uptime_;
  const std::shared_ptr<apiclient::Client> api_;
  checkin::State& state_;
  const std::shared_ptr<features::Feature> feature_;
  common::currentError limiter_;
  const bool fetchConfig_;
  const uint64_t hostId_;
  const std::string binding_;
  const std::string hostType_;

  std::unique_ptr<CredsContainer> container_;
  // Set by ReadFile and extended by TakeAPICreds. It is not reset between cycles, so an entry
  // matched through an API address still applies in later ones.
  std::optional<Params> fileCreds_;
  std::vector<std::string> fileNotes_;
  std::vector<std::string> notes_;
  // Empty until the first notes are logged, so even an empty note list differs from it and is
  // logged once.
  std::optional<std::string> lastNotes_;
  size_t fetches_ = 0;  // API credential fetches of this search
  size_t retries_ = 0;  // cycles repeated without fetch-config
};

// Lets a missing client take the same path as a failed request. It carries no response, so
// StatusOf gives 0 and FetchAPICreds keeps retrying until the exit request.
apiclient::Reply NoClient() { return apiclient::Reply{std::nullopt, Error("no API client")}; }

int StatusOf(const apiclient::Reply& r) { return r.Response ? r.Response->StatusCode : 0; }

// Indexes past the end of the table repeat its last pause; the table must not be empty, or size()
// - 1 would wrap around.
Duration RetryPause(size_t i) { return kCredsRetryTable[std::min(i, kCredsRetryTable.size() - 1)]; }

std::optional<Connection> Search::Run() {
  ReadFile();
  for (size_t cycle = 0;; ++cycle) {
    // A repeated cycle means the previous one failed. This is reported before any pause, so the
    // state is already visible during the wait.
    if (cycle > 0) {
      state_.Unfinished("");
      if (feature_) {
        feature_->SetStateExtra(ServiceState::SetupRequired, ServiceStateSeverity::Error,
                                "Can't connect to DB; check credentials");
      }
      // Without API fetches nothing else paces a repeated cycle.
      if (!fetchConfig_ && !Pause(RetryPause(retries_++))) return std::nullopt;
    }
    // Starting again from the file's notes keeps them from piling up over cycles, and lets
    // LogNotes recognise a cycle whose sources are unchanged.
    notes_ = fileNotes_;
    std::optional<Params> apiCreds;
    if (fetchConfig_ && !FetchAPICreds(apiCreds)) return std::nullopt;
    const Params working = WorkingSet(apiCreds);
    // working stays separate from base because Failed must know whether credentials were found or
    // just the defaults were tried.
    Params base = working.empty() ? defaults_ : working;
    // A login without an address is meant for the defaults' address.
    for (const char* key : {"host", "port"}) {
      if (Get(base, key).empty() && !Get(defaults_, key).empty()) base[key] = Get(defaults_, key);
    }
    // Root credentials from the environment are used as they are. Others must yield a monitoring
    // user first; if that fails, the next cycle gathers the credentials anew.
    if (Get(base, "source") != "environment" && Get(base, "root") == "true" && !SetupMonitoringUser(base)) continue;
    LogNotes(base);
    Attempt attempt = connector_.TryConnecting(base, binding_);
    if (attempt.handle) {
      Connected();
      return Connection{std::move(attempt.handle), std::move(attempt.params)};
    }
    // A stop during the attempt ends the search; its failure is no reason
    // for an assert or the fatal exit.
    if (exit_.closed()) return std::nullopt;
    Failed(working, base, attempt.err);
  }
}

// Picks the file's credentials for this search: the first binding piece with a non-empty match
// wins, otherwise the catch-all entry. A file that cannot be read leaves just a note, and the
// search goes on without it.
void Search::ReadFile() {
  if (Error err = newCredsContainer(Opts().credentialsFile, container_)) {
    fileNotes_.push_back("[file] " + err.text());
    return;
  }
  if (container_->Len() == 0) return;
  fileNotes_.push_back(fmt::format("[file] {} credentials", container_->Len()));
  if (!binding_.empty()) {
    for (const std::string& piece : text::Split(binding_, ",")) {
      HostPort hp;
      // A true result means that the piece could not be parsed; it is noted and the next piece is
      // tried.
      if (GetHostPortFromBinding(piece, hp.host, hp.port)) {
        fileNotes_.push_back("invalid binding " + text::Quote(piece));
        continue;
      }
      std::optional<Params> creds = container_->GetCredsForHostPort(hp);
      if (creds && !creds->empty()) {
        fileNotes_.push_back(fmt::format("[file] binding {}:{} matches {}", hp.host, hp.port, KeyList(*creds)));
        fileCreds_ = std::move(creds);
        return;
      }
    }
  }
  // Only wildcard entries fit an empty host and port.
  std::optional<Params> creds = container_->GetCredsForHostPort(HostPort{});
  if (creds && !creds->empty()) {
    fileNotes_.push_back("[file] using catch-all " + KeyList(*creds));
    fileCreds_ = std::move(creds);
  }
}

// Returning true does not promise credentials: apiCreds stays unset when the API has none, and the
// cycle goes on with the file's credentials or the defaults.
bool Search::FetchAPICreds(std::optional<Params>& apiCreds) {
  for (;;) {
    // fetches_ counts over the whole search, so a new cycle continues the back-off. The first
    // fetch starts at once, the second waits for table entry 0, the third for entry 1.
    if (!Pause(fetches_ == 0 ? Duration::zero() : RetryPause(fetches_ - 1))) return false;
    Params creds;
    const apiclient::Reply reply = api_ ? api_->Hosts.GetCredentials(hostId_, hostType_, creds) : NoClient();
    ++fetches_;
    if (!reply.Err) {
      if (!creds.empty()) {
        TakeAPICreds(creds, reply);
        apiCreds = std::move(creds);
      }
      return true;
    }
    const int status = StatusOf(reply);
    // With file credentials at hand, a 404 is an ordinary answer, so it is noted and not passed to
    // the error limiter.
    if (status == 404 && fileCreds_) {
      notes_.push_back("[api] no creds");
      return true;
    }
    limiter_.Update(reply.Response
                        ? Error(fmt::format("HTTP {} can't get credentials: {}", status, reply.Err.text()))
                        : reply.Err);
    // A 404 or a 200 that still carries an error ends the fetching for this cycle. Other failures,
    // including status 0 for no response, are retried after the next pause.
    if (status == 404 || status == 200) return true;
  }
}

// Tags the API's credentials with their origin, then looks up the file entry for the address they
// name. Without both host and port there is nothing to look up.
void Search::TakeAPICreds(Params& creds, const apiclient::Reply& reply) {
  const std::string type(reply.Response ? reply.Response->Header.Get(kCredentialTypeHeader) : "");
  notes_.push_back(fmt::format("[api] {} {}", type, KeyList(creds)));
  creds["source"] = type;
  creds["source_db"] = Get(creds, "db");
  const std::string& host = Get(creds, "host");
  const std::string& port = Get(creds, "port");
  if (host.empty() || port.empty()) return;
  const std::optional<Params> entry = container_->GetCredsForHostPort(HostPort{host, port});
  if (!entry || entry->empty()) return;
  notes_.push_back(fmt::format("[file] API {}:{} matches {}", host, port, KeyList(*entry)));
  if (!fileCreds_) fileCreds_.emplace();
  // The entry for the API's address overrides what ReadFile chose, key by key; keys it lacks keep
  // their earlier values.
  for (const auto& [k, v] : *entry) (*fileCreds_)[k] = v;
}

// File values win over API values key by key. API {user: a, password: b} with file {password: c}
// gives user a, password c and source "file", even though the user came from the API.
Params Search::WorkingSet(const std::optional<Params>& apiCreds) const {
  Params working = apiCreds.value_or(Params{});
  if (fileCreds_) {
    for (const auto& [k, v] : *fileCreds_) working[k] = v;
    working["source"] = "file";
  }
  return working;
}

// Replaces base with the new user's credentials only after the API has accepted them. On failure
// base is unchanged, and the next cycle may call SetupUser again.
bool Search::SetupMonitoringUser(Params& base) {
  Params user;
  if (Error err = connector_.SetupUser(base, binding_, user)) {
    log::Warnln(err);
    PostFailureAssert("warn", "Could not setup monitoring-user using provided root credentials: " + err.String());
    return false;
  }
  const apiclient::Reply reply = api_ ? api_->Hosts.SetCredentials(hostId_, hostType_, user) : NoClient();
  const int status = StatusOf(reply);
  if (reply.Err || (status != 200 && status != 204)) {
    log::Warnf("error setting monitoring user credentials in the API (http status {}): {}", status,
               reply.Err.String());
    return false;
  }
  base = std::move(user);
  return true;
}

// Logs during the first search, and there only when the joined notes differ from those last
// logged, so that retries with the same sources do not repeat the line.
void Search::LogNotes(const Params& base) {
  if (!first_) return;
  const std::string joined = text::Join(notes_, ", ");
  if (lastNotes_ == joined) return;
  lastNotes_ = joined;
  log::Println("credentials sources:", joined);
  if (log::Level() < log::LogLevel::Debug) return;
  // Secrets are masked in a copy, because base is still needed for the connection attempt.
  Params shown = base;
  for (auto& [key, value] : shown) {
    if (common::IsSecretKey(key)) value = common::MaskedPassword(value);
  }
  log::Debugf("base credentials: {}", text::Detail(shown));
}

// Without fetch-config no later cycle could bring other credentials, so a failed attempt is fatal.
// Otherwise it posts an assert and returns, and Run starts the next cycle.
void Search::Failed(const Params& working, const Params& base, const Error& err) {
  if (!fetchConfig_) {
    common::Fatalf(2, "cannot connect to db @ {{{}}} + {{{}}} : {}", common::LoggingDSN(base, true), binding_,
                   err.String());
  }
  const bool haveCreds = !working.empty();
  const std::string& source = Get(working, "source");
  // Up to and including kQuietStartSeconds of uptime, a failure is posted only for credentials
  // whose source is not "environment". Finding none, or failing with the environment's, stays
  // quiet until then.
  if (uptime_() <= kQuietStartSeconds && !(haveCreds && source != "environment")) return;
  PostFailureAssert("crit", haveCreds ? fmt::format("Could not connect to database using provided {} credentials: {}",
                                                    source, err.String())
                                      : "Did not find any credentials for connecting to the database.");
}

// SetState(Ok) replaces the SetupRequired state that a repeated cycle may have left on the
// feature.
void Search::Connected() {
  state_.Ok();
  if (feature_) feature_->SetState(ServiceState::Ok);
  PostAssert(true, "warn", "Connected to the database successfully.");  // a failure here changes nothing
}

bool Search::Pause(Duration d) {
  // A zero pause does not wait but still notices a stop, which FetchAPICreds relies on for its
  // first fetch.
  if (d <= Duration::zero()) return !exit_.closed();
  Select sel;
  sel.recv<Unit>(exit_, nullptr);
  return !clock_.WaitUntil(sel, clock_.Now() + d).has_value();
}

void Search::PostFailureAssert(const char* severity, const std::string& message) {
  if (Error err = PostAssert(false, severity, message)) log::Warnln("error sending connection assert:", err);
}

// Passed and failed asserts share one condition name, so a later success is reported against the
// same condition as the failures before it.
Error Search::PostAssert(bool passed, const char* severity, const std::string& message) {
  if (!api_) return NoClient().Err;
  apiclient::Assert a;
  a.Host = hostId_;
  a.CheckTs = ts::Now(clock_);
  a.Condition = "agent.db.connection";
  a.Message = message;
  a.Passed = passed;
  a.Severity = severity;
  return api_->Asserts.Create({a}).Err;
}

}  // namespace

Connection ConnectToDB(Connector& connector, const Params& defaults, Signal exitRequest, const SearchEnv& env) {
  // The count rises before the outcome is known: a first search ended by the exit request uses up
  // the turn, and a later successful one sends no check-in from here.
  const bool first = searchCount.fetch_add(1) == 0;
  Connection result;
  {
    // The inner block destroys the search and the exit guard before the check-in below is sent.
    const std::shared_ptr<checkin::State> state = checkin::StartWithTimeout("connectToDB", Duration::zero());
    checkin::ExitGuard exitGuard(state);
    Search search(connector, defaults, std::move(exitRequest), first, env, *state);
    if (std::optional<Connection> c = search.Run()) result = std::move(*c);
  }
  if (result.handle && first) {
    if (env.checkinNow) {
      env.checkinNow();
    } else {
      // The check-in runs in a task of its own, so the caller gets its connection without waiting
      // for it; the host id is copied for that task.
      Go("connectCheckin", [hostId = Opts().hostId] { checkin::Send(hostId); });
    }
  }
  return result;
}

// Makes the next search count as the first again.
void ResetSearchCountForTesting() { searchCount.store(0); }

}  // namespace lk::metricagent
