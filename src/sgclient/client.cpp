/*
 * Keeps the process-wide gateway base URL and sends requests with the headers a client was built
 * with. The URL sits behind a mutex and is copied out at each request, so SetBaseURL also reaches
 * clients that already exist. Package() builds its settings on first use, which makes it usable
 * from other files' static initialisers.
 */
#include "sgclient/client.h"

#include <mutex>

namespace lk::sgclient {

namespace {

// The package's base URL. Never destroyed: clients held in other globals may
// send after this file's statics are gone at exit.
struct Settings {
  std::mutex mu;
  std::string baseURL = kDefaultBaseURL;
};

Settings& Package() {
  static Settings* const s = new Settings;
  return *s;
}

const std::map<std::string, std::string> kNoQuery;

}  // namespace

void SetBaseURL(std::string url) {
  Settings& s = Package();
  std::lock_guard<std::mutex> lk(s.mu);
  s.baseURL = std::move(url);
}

std::string BaseURL() {
  Settings& s = Package();
  std::lock_guard<std::mutex> lk(s.mu);
  return s.baseURL;
}

std::shared_ptr<Client> Client::New(const std::string& token, std::shared_ptr<xnet::RoundTripper> transport) {
  // The constructor is private, so make_shared could not call it.
  return std::shared_ptr<Client>(new Client(token, std::move(transport)));
}

std::shared_ptr<Client> NewClient(const std::string& token) { return Client::New(token); }

// Queries keeps a reference to this object, so a copied Client would have a service that still
// calls the old one.
Client::Client(const std::string& token, std::shared_ptr<xnet::RoundTripper> transport)
    : Queries(*this), transport_(std::move(transport)) {
  headers_.Add("Accept", "application/json");
  headers_.Add("Cache-Control", "no-cache, no-store");
  headers_.Add("Pragma", "no-cache");
  headers_.Add("Authorization", "Bearer " + token);
  headers_.Add("User-Agent", std::string("larkspindle-go-sg-client/") + kClientVersion);
}

Reply Client::MakeRequest(const std::string& method, const std::string& path, const apiclient::RequestBody* body,
                          const apiclient::RequestResult* result) {
  apiclient::RequestProfile profile;
  profile.baseURL = BaseURL();
  profile.version = kApiVersion;
  // This points into the client, which has to stay alive until SendRequest returns.
  profile.headers = &headers_;
  profile.transport = transport_;
  profile.clientName = "sg-client";
  profile.statusErrorNamesBytes = false;
  return apiclient::SendRequest(profile, method, path, kNoQuery, body, result).reply;
}

}  // namespace lk::sgclient
