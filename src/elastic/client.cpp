/*
 * Builds an Elasticsearch client from a list of options and sends its requests to the configured
 * nodes in turn. Construction applies the options, then creates the transport, cleans the URLs and
 * makes one connection for each URL kept, and last checks the required plugins, which needs all of
 * that in place. Each attempt of a request picks a connection, sends through the transport and
 * feeds the outcome back into that connection's state, which steers later picks. The connection
 * list and the settings sit behind separate locks, held just long enough to copy or change them.
 */
#include "elastic/client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "core/clock.h"
#include "core/text.h"
#include "elastic/cluster_stats.h"
#include "elastic/ping.h"

namespace lk::elastic {
namespace {

struct UserInfo {
  std::string username, password;
};

// One URL part from curl's parser; empty when absent.
std::string Part(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* s = nullptr;
  if (curl_url_get(u, part, &s, flags) != CURLUE_OK || !s) return {};
  std::string out(s);
  curl_free(s);
  return out;
}

// Goes by curl's result code, so a part that is present but empty still counts, which the empty
// text from Part could not show.
bool HasPart(CURLU* u, CURLUPart part) {
  char* s = nullptr;
  const bool ok = curl_url_get(u, part, &s, 0) == CURLUE_OK;
  curl_free(s);
  return ok;
}

// The host as written in a URL; an IPv6 zone stays in the brackets
// ("[fe80::1%25eth0]"), which curl's host part leaves out.
std::string HostWithZone(CURLU* u) {
  std::string host = Part(u, CURLUPART_HOST);
  const std::string zone = Part(u, CURLUPART_ZONEID);
  if (!zone.empty() && host.size() > 2 && host.front() == '[' && host.back() == ']') {
    // Inserts before the closing bracket; "%25" is the escaped form of the "%" that introduces a
    // zone.
    host.insert(host.size() - 1, "%25" + zone);
  }
  return host;
}

// Keeps the URLs that parse and use http or https, in the form
// scheme://host[:port][/path] without trailing "/". User information is
// taken out (it goes into the basic-auth settings, never into log lines);
// `first_user` receives that of the first URL that carries one.
std::vector<std::string> Canonicalize(const std::vector<std::string>& urls, std::optional<UserInfo>& first_user) {
  std::vector<std::string> out;
  for (const std::string& raw : urls) {
    CURLU* u = curl_url();
    if (!u) continue;
    // Schemes unknown to curl parse too, so the check below alone decides which are kept. The path
    // keeps its dot segments, such as "/a/../b".
    if (curl_url_set(u, CURLUPART_URL, raw.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS) == CURLUE_OK) {
      const std::string scheme = Part(u, CURLUPART_SCHEME);
      if (scheme == "http" || scheme == "https") {
        std::string path = Part(u, CURLUPART_PATH);
        while (!path.empty() && path.back() == '/') path.pop_back();
        std::string url = scheme + "://" + HostWithZone(u);
        if (HasPart(u, CURLUPART_PORT)) url += ":" + Part(u, CURLUPART_PORT);
        out.push_back(url + path);
        if (!first_user && HasPart(u, CURLUPART_USER)) {
          // Decoded here because the credentials leave the URL: "p%40ss" becomes "p@ss".
          first_user = UserInfo{Part(u, CURLUPART_USER, CURLU_URLDECODE), Part(u, CURLUPART_PASSWORD, CURLU_URLDECODE)};
        }
      }
    }
    curl_url_cleanup(u);
  }
  return out;
}

// What Go's http.NewRequest refuses: a method that is not an HTTP token and a
// URL with a control character.
Error CheckRequest(std::string_view method, std::string_view url) {
  const bool token = !method.empty() && std::all_of(method.begin(), method.end(), [](unsigned char c) {
    return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
  if (!token) return Error("net/http: invalid method " + text::Quote(method));
  // Bytes from 0x80 up pass, so unescaped UTF-8 is not refused here.
  if (std::any_of(url.begin(), url.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; })) {
    return Error("parse " + text::Quote(url) + ": net/url: invalid control character in URL");
  }
  return Error();
}

// Serves the log lines; the request itself keeps the method's case. The cast to unsigned char
// matters because toupper is undefined for negative values.
std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

Error ErrNoClient() {
  static const Error err("no Elasticsearch node available", kErrNoClient);
  return err;
}

// Like the other options, captures its argument by value, so the returned function stays valid
// after the caller's objects are gone.
ClientOptionFunc SetErrorLog(std::shared_ptr<const Logger> logger) {
  return [logger](Client& c) {
    c.errorlog_ = logger;
    return Error();
  };
}

ClientOptionFunc SetInfoLog(std::shared_ptr<const Logger> logger) {
  return [logger](Client& c) {
    c.infolog_ = logger;
    return Error();
  };
}

ClientOptionFunc SetHttpClient(std::optional<HttpSettings> settings) {
  return [settings](Client& c) {
    c.settings_ = settings;
    return Error();
  };
}

ClientOptionFunc SetScheme(std::string scheme) {
  return [scheme](Client& c) {
    c.scheme_ = scheme;
    return Error();
  };
}

ClientOptionFunc SetURL(std::vector<std::string> urls) {
  return [urls](Client& c) {
    c.urls_ = urls.empty() ? std::vector<std::string>{kDefaultURL} : urls;
    return Error();
  };
}

ClientOptionFunc SetBasicAuth(std::string username, std::string password) {
  return [username, password](Client& c) {
    c.basicAuthUsername_ = username;
    c.basicAuthPassword_ = password;
    // Two empty texts switch basic auth off again, which lets user information from a URL take
    // effect in NewSimpleClient.
    c.basicAuth_ = !username.empty() || !password.empty();
    return Error();
  };
}

ClientOptionFunc SetRequiredPlugins(std::vector<std::string> plugins) {
  return [plugins](Client& c) {
    c.requiredPlugins_ = plugins;
    return Error();
  };
}

// `out` is assigned only at the end, so a failed construction leaves the caller's pointer as it
// was.
Error NewSimpleClient(const std::vector<ClientOptionFunc>& options, std::shared_ptr<Client>& out) {
  // The constructor is private and open to this friend, which std::make_shared is not.
  std::shared_ptr<Client> c(new Client());
  for (const ClientOptionFunc& option : options) {
    if (Error err = option(*c)) return err;
  }
  // Has to follow the options, since SetHttpClient merely stores the settings that are read here.
  c->transport_ = std::make_unique<HttpTransport>(c->settings_.value_or(HttpSettings{}));
  std::vector<std::string> required;
  {
    std::unique_lock lk(c->mu_);
    // The default stands in for a missing list only. If Canonicalize then drops every URL given,
    // the list stays empty and the client has no connections.
    if (c->urls_.empty()) c->urls_ = {kDefaultURL};
    std::optional<UserInfo> user;
    c->urls_ = Canonicalize(c->urls_, user);
    if (!c->basicAuth_ && user) {
      c->basicAuthUsername_ = user->username;
      c->basicAuthPassword_ = user->password;
      c->basicAuth_ = true;
    }
    // Copied so that the plugin checks run without mu_: PerformRequest locks it too, and a
    // shared_mutex must not be locked twice by one thread.
    required = c->requiredPlugins_;
  }
  {
    // Every new connection is alive, so the client starts with an active one
    // whenever it has a URL at all.
    std::unique_lock lk(c->connsMu_);
    for (const std::string& url : c->urls_) c->conns_.push_back(std::make_shared<conn>(url, url));
  }
  for (const std::string& plugin : required) {
    // HasPlugin is also false when the request fails, so an unreachable cluster ends the
    // construction with this same text.
    if (!c->HasPlugin(plugin)) return Error(fmt::format("elastic: plugin {} not found", plugin));
  }
  {
    std::unique_lock lk(c->mu_);
    c->running_ = true;
  }
  out = std::move(c);
  return Error();
}

Client::~Client() = default;

void Client::errorf(std::string_view line) const {
  if (errorlog_) errorlog_->Print(line);
}

// Takes the exclusive lock because even a plain pick moves cindex_. The search starts after the
// last pick and looks at each connection once.
Error Client::next(std::shared_ptr<conn>& out) {
  std::unique_lock lk(connsMu_);
  const int n = static_cast<int>(conns_.size());
  for (int i = 0; i < n; ++i) {
    // Starting from -1 the first pick is index 0; with three connections, index 2 is followed by
    // 3, which wraps to 0.
    if (++cindex_ >= n) cindex_ = 0;
    if (!conns_[cindex_]->IsDead()) {
      out = conns_[cindex_];
      return Error();
    }
  }
  // Without sniffing nothing would ever revive them: revive them all for the
  // next request.
  errorf(fmt::format("elastic: all {} nodes marked as dead; resurrecting them to prevent deadlock", n));
  for (const auto& c : conns_) c->MarkAsAlive();
  // This call still fails after the revival, and with an empty list it gets here at once. The
  // wrapped error keeps the code kErrNoClient.
  return Error::Wrap("no available connection", ErrNoClient());
}

// Loops until an attempt gives a final result. The retrier decides about attempts that got no
// connection or no answer; once a node has answered, whatever the status, there is no further
// attempt.
Error Client::PerformRequest(const Context& ctx, const PerformRequestOptions& opt, Response& out) {
  const auto start = std::chrono::steady_clock::now();
  BasicAuth auth;
  std::shared_ptr<Retrier> retrier = opt.retrier;
  {
    std::shared_lock lk(mu_);
    // Copied once, so all attempts of this request use the same credentials.
    auth = {basicAuth_, basicAuthUsername_, basicAuthPassword_};
    if (!retrier) retrier = retrier_;
  }
  std::string path = opt.path;
  if (!opt.params.empty()) {
    path += '?';
    path += Encode(opt.params);
  }

  for (int attempt = 1;; ++attempt) {
    std::shared_ptr<conn> c;
    if (Error err = next(c)) {
      const RetryDecision d = retrier->Retry(ctx, attempt, err);
      // The retrier's own error takes precedence over the failure it was asked about.
      if (d.err) return d.err;
      if (!d.retry) return err;
      Sleep(RealClock(), d.wait);
      continue;
    }

    const std::string url = c->URL() + path;
    // Checked inside the loop because the URL depends on the connection picked. A refusal returns
    // at once, without asking the retrier or touching the connection's state.
    if (Error err = CheckRequest(opt.method, url)) {
      errorf(fmt::format("elastic: cannot create request for {} {}: {}", Upper(opt.method), url, err.text()));
      return err;
    }
    HttpRequest req;
    req.method = opt.method;
    req.url = url;
    req.content_type = opt.content_type;
    // Points into the caller's options rather than copying, so `opt` must stay unchanged until Do
    // returns.
    req.body = opt.body ? &*opt.body : nullptr;
    req.basic_auth = auth.on;
    req.user = auth.username;
    req.password = auth.password;
    req.sink = opt.sink;
    Error err = transport_->Do(ctx, req, out);

    // A status of 0 means that no answer arrived; an error with a status set is handled further
    // down.
    if (err && out.StatusCode == 0) {
      // Nothing came back. A request the caller ended says nothing about the node.
      if (IsContextError(err)) return err;
      const RetryDecision d = retrier->Retry(ctx, attempt, err);
      // A retry leaves this connection unmarked, and the next call of next() moves on to the
      // following one. Only the last failure marks a connection dead.
      if (d.retry && !d.err) {
        Sleep(RealClock(), d.wait);
        continue;
      }
      errorf(fmt::format("elastic: {} is dead", c->URL()));
      c->MarkAsDead(RealClock().Now());
      return d.err ? d.err : err;
    }

    // The node answered (`err` is then a failure to read the body).
    if (const std::string_view warning = out.Header.Get("Warning"); !warning.empty()) errorf(warning);
    const int status = out.StatusCode;
    // With 404 in `ignore_errors`, a 404 takes the same path as a 200: connection marked healthy,
    // info line printed, no error returned.
    const bool accepted =
        (status >= 200 && status <= 299) ||
        std::find(opt.ignore_errors.begin(), opt.ignore_errors.end(), status) != opt.ignore_errors.end();
    // Returns before MarkAsHealthy, so a refused status leaves the connection's state alone. After
    // a failed read the body is passed as empty instead of a partial text.
    if (!accepted) return NewResponseError(status, err ? std::string_view() : out.Body).AsError();
    c->MarkAsHealthy();
    // The node did answer, so it counts as healthy although the caller gets the read error.
    if (err) return err;
    if (infolog_) {
      // Counted from before the first attempt, so retries and their waits are included; 1234 ms
      // prints as "1.234s".
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      infolog_->Print(fmt::format("{} {} [status:{}, request:{:.3f}s]", Upper(opt.method), url, status,
                                  static_cast<double>(ms.count()) / 1000));
    }
    return Error();
  }
}

Error Client::ElasticsearchVersion(const std::string& url, std::string& out) {
  PingService ping(*this);
  ping.URL(url);
  std::optional<PingResult> result;
  int status = 0;
  if (Error err = ping.Do(Context{}, result, status)) return err;
  // A ping without a result is no error: it gives an empty version.
  out = result ? result->Version.Number : std::string();
  return Error();
}

Error Client::Plugins(std::vector<std::string>& out) {
  ClusterStatsResponse stats;
  // Cleared before the request, so a failure leaves an empty list and not old names.
  out.clear();
  if (Error err = ClusterStatsService(*this).Do(Context{}, stats)) return err;
  if (!stats.Nodes) return Error();
  for (const auto& plugin : stats.Nodes->Plugins) {
    if (plugin) out.push_back(plugin->Name);
  }
  return Error();
}

bool Client::HasPlugin(const std::string& name) {
  std::vector<std::string> plugins;
  if (Plugins(plugins)) return false;
  return std::find(plugins.begin(), plugins.end(), name) != plugins.end();
}

// The flag is tested and cleared under one lock, so of several calls a single one prints the line,
// after the lock is released.
void Client::Stop() {
  {
    std::unique_lock lk(mu_);
    if (!running_) return;
    running_ = false;
  }
  if (infolog_) infolog_->Print("elastic: client stopped");
}

bool Client::IsRunning() const {
  std::shared_lock lk(mu_);
  return running_;
}

std::string Client::String() const {
  std::shared_lock lk(connsMu_);
  std::string out;
  for (const auto& c : conns_) {
    if (!out.empty()) out += ", ";
    out += c->String();
  }
  return out;
}

Client::BasicAuth Client::GetBasicAuth() const {
  std::shared_lock lk(mu_);
  return {basicAuth_, basicAuthUsername_, basicAuthPassword_};
}

std::vector<std::string> Client::URLs() const {
  std::shared_lock lk(mu_);
  return urls_;
}

// The list is a copy but the connections are shared, so later changes of their state show through
// it.
std::vector<std::shared_ptr<conn>> Client::Conns() const {
  std::shared_lock lk(connsMu_);
  return conns_;
}

std::string Client::Scheme() const {
  std::shared_lock lk(mu_);
  return scheme_;
}

}  // namespace lk::elastic
