/*
 * Builds the client through which the services send their requests, and keeps the state shared by
 * the whole package: the base URL, the live clients and the counts of destroyed ones. MakeRequest
 * reads the base URL anew for each request, hands a profile to SendRequest and then adds to the
 * client's own counters. Package totals combine the live clients' counts with the retired ones.
 * Where both locks are held, the registry's mutex is taken before a client's statsMu_; the reverse
 * order could deadlock.
 */
#include "apiclient/client.h"

#include <algorithm>
#include <set>

namespace lk::apiclient {

namespace {

// Package-wide state. Never destroyed: clients held in other globals may be
// destroyed after this file's statics at exit.
struct Registry {
  std::mutex mu;
  std::string baseURL = kDefaultBaseURL;
  std::set<const Client*> clients;
  Stats retired;  // the counts of destroyed clients: the package total only grows
};

Registry& Reg() {
  static Registry* const r = new Registry;
  return *r;
}

void Add(Stats& total, const Stats& s) {
  total.Requests += s.Requests;
  total.Bytes += s.Bytes;
  for (const auto& [name, n] : s.BytesByEndpoint) total.BytesByEndpoint[name] += n;
}

}  // namespace

// "/hosts/12/tags" has its second slash at 6, so substr(1, 5) gives "hosts"; "//x" finds it at 1,
// which leaves an empty segment and gives "_".
std::string EndpointName(std::string_view path) {
  if (path.size() < 2 || path[0] != '/') return "_";
  const size_t end = path.find('/', 1);
  std::string_view first = path.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
  return first.empty() ? "_" : std::string(first);
}

void SetBaseURL(std::string url) {
  Registry& reg = Reg();
  std::lock_guard<std::mutex> lk(reg.mu);
  reg.baseURL = std::move(url);
}

std::string BaseURL() {
  Registry& reg = Reg();
  std::lock_guard<std::mutex> lk(reg.mu);
  return reg.baseURL;
}

std::shared_ptr<Client> Client::New(const std::string& token, std::shared_ptr<xnet::RoundTripper> transport) {
  std::shared_ptr<Client> c(new Client(token, std::move(transport)));
  Registry& reg = Reg();
  // The registry holds a bare pointer, so it doesn't keep the client alive; the destructor must
  // take it out again.
  std::lock_guard<std::mutex> lk(reg.mu);
  reg.clients.insert(c.get());
  return c;
}

// The services get *this before the other members are built, which is fine because their
// constructors only store the reference.
Client::Client(const std::string& token, std::shared_ptr<xnet::RoundTripper> transport)
    : Agents(*this), Asserts(*this), Events(*this), Hosts(*this), Queries(*this), transport_(std::move(transport)) {
  headers_.Add("Accept", "application/json");
  headers_.Add("Cache-Control", "no-cache, no-store");
  headers_.Add("Pragma", "no-cache");
  headers_.Add("Authorization", "Bearer " + token);
  headers_.Add("User-Agent", std::string("larkspindle-go-api-client/") + kClientVersion);
}

Client::~Client() {
  Registry& reg = Reg();
  // Leaving the list and adding to the retired counts happen under one lock, so a concurrent
  // package total sees this client exactly once.
  std::lock_guard<std::mutex> lk(reg.mu);
  reg.clients.erase(this);
  Add(reg.retired, GetStats());
}

void Client::SetReadOnly(bool readOnly) { readOnly_ = readOnly; }
void Client::SetLogger(std::optional<log::Logger> logger) { log_ = logger; }
void Client::SetTimeout(Duration timeout) { timeout_ = timeout; }

Stats Client::GetStats() const {
  std::lock_guard<std::mutex> lk(statsMu_);
  Stats s;
  s.Requests = requestCount_;
  s.BytesByEndpoint = bytesSent_;
  // Bytes is summed from the per-endpoint map, so the two can't disagree.
  for (const auto& [name, n] : bytesSent_) s.Bytes += n;
  return s;
}

Stats GetStats() {
  Registry& reg = Reg();
  std::lock_guard<std::mutex> lk(reg.mu);
  Stats total = reg.retired;
  for (const Client* c : reg.clients) Add(total, c->GetStats());
  return total;
}

Reply Client::MakeRequest(const std::string& method, const std::string& path,
                          const std::map<std::string, std::string>& query, const Body* body, const Result* result) {
  // The caller's result target stays untouched here, so a dry run must cope with a 200 that brings
  // no data.
  if (readOnly_ && method != "GET" && method != "HEAD") {
    return Reply{ApiResponse{200, "200 OK", {}}, Error()};
  }
  RequestProfile profile;
  profile.baseURL = BaseURL();
  profile.version = kApiVersion;
  profile.headers = &headers_;
  profile.transport = transport_;
  profile.timeout = timeout_;
  profile.gzipEnabled = gzipEnabled_;
  profile.compressionLevel = compressionLevel_;
  profile.clientName = "api-client";
  profile.statusErrorNamesBytes = true;
  profile.log = &log_;
  Exchange x = SendRequest(profile, method, path, query, body, result);
  if (x.sent) {
    std::lock_guard<std::mutex> lk(statsMu_);
    ++requestCount_;
    // Requests that sent no bytes still raise the request count but create no zero entry for their
    // endpoint.
    if (x.bytesSent > 0) bytesSent_[EndpointName(path)] += x.bytesSent;
  }
  return std::move(x.reply);
}

}  // namespace lk::apiclient
