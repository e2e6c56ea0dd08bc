#include "elastic/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "core/text.h"

namespace lk::elastic {

#if defined(__x86_64__)
#define LK_GOARCH "amd64"
#elif defined(__aarch64__)
#define LK_GOARCH "arm64"
#elif defined(__i386__)
#define LK_GOARCH "386"
#else
#define LK_GOARCH "unknown"
#endif

const char kUserAgent[] = "elastic/6.1.14 (linux-" LK_GOARCH ")";

namespace {

// A context with a cancellation signal is looked at this often while a
// request waits on the network.
constexpr int kCancelPollMs = 20;
constexpr long kConnectTimeoutMs = 30000;
constexpr size_t kMaxIdleHandles = 4;

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

void QueryEscape(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
}

// Go's url.Error operation: "Get", "Head", ...
std::string OpName(std::string_view method) {
  std::string op(method);
  for (size_t i = 1; i < op.size(); ++i) op[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(op[i])));
  return op;
}

// What the curl callbacks fill in for one request.
struct Transfer {
  Response* resp;
  long status = 0;           // of the latest status line
  bool header_done = false;  // the final answer's header block is complete
};

size_t OnBody(char* data, size_t size, size_t n, void* p) {
  static_cast<Transfer*>(p)->resp->Body.append(data, size * n);
  return size * n;
}

size_t OnHeader(char* data, size_t size, size_t n, void* p) {
  auto* t = static_cast<Transfer*>(p);
  const std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    // A new answer (after an interim one or a redirect) replaces the header.
    t->resp->Header.Clear();
    t->header_done = false;
    const size_t sp = line.find(' ');
    t->status = 0;
    for (size_t i = sp == std::string_view::npos ? line.size() : sp + 1;
         i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i) {
      t->status = t->status * 10 + (line[i] - '0');
    }
  } else if (Trim(line).empty()) {
    t->header_done = t->status >= 200;
  } else if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
    t->resp->Header.Add(std::string(Trim(line.substr(0, colon))), std::string(Trim(line.substr(colon + 1))));
  }
  return size * n;
}

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

void Header::Add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }

std::string_view Header::Get(std::string_view name) const {
  for (const auto& [k, v] : fields_) {
    if (EqualFold(k, name)) return v;
  }
  return {};
}

std::vector<std::string> Header::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : fields_) {
    if (EqualFold(k, name)) out.push_back(v);
  }
  return out;
}

std::string Encode(const Values& v) {
  std::string out;
  for (const auto& [key, values] : v) {
    for (const std::string& value : values) {
      if (!out.empty()) out += '&';
      QueryEscape(out, key);
      out += '=';
      QueryEscape(out, value);
    }
  }
  return out;
}

std::string JoinComma(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& s : items) {
    if (!out.empty()) out += ',';
    out += s;
  }
  return out;
}

struct HttpTransport::Handle {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;  // holds the connection cache of `easy`

  Handle() : easy(curl_easy_init()), multi(curl_multi_init()) {}
  ~Handle() {
    curl_multi_cleanup(multi);
    curl_easy_cleanup(easy);
  }
};

HttpTransport::HttpTransport(HttpSettings settings) : settings_(settings) { GlobalInit(); }

HttpTransport::~HttpTransport() {
  for (Handle* h : idle_) delete h;
}

HttpTransport::Handle* HttpTransport::Acquire() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (!idle_.empty()) {
      Handle* h = idle_.back();
      idle_.pop_back();
      return h;
    }
  }
  auto* h = new Handle();
  if (!h->easy || !h->multi) {
    delete h;
    return nullptr;
  }
  return h;
}

void HttpTransport::Release(Handle* h) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (idle_.size() < kMaxIdleHandles) {
      idle_.push_back(h);
      return;
    }
  }
  delete h;
}

Error HttpTransport::Do(const Context& ctx, const HttpRequest& req, Response& resp) {
  resp.StatusCode = 0;
  resp.Header.Clear();
  resp.Body.clear();
  const std::string url(req.url);
  auto fail = [&](const Error& cause) { return Error::Wrap(OpName(req.method) + " " + text::Quote(url), cause); };
  if (Error err = ctx.Err()) return fail(err);

  Handle* h = Acquire();
  if (!h) return fail(Error("cannot create a curl handle"));
  CURL* c = h->easy;
  curl_easy_reset(c);  // keeps the handle's caches; the connections live in h->multi

  Transfer t{&resp};
  char errbuf[CURL_ERROR_SIZE] = {};
  static const std::string user_agent = std::string("User-Agent: ") + kUserAgent;
  const std::string content_type =
      req.content_type.empty() ? std::string() : "Content-Type: " + std::string(req.content_type);
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, user_agent.c_str());
  headers = curl_slist_append(headers, "Accept: application/json");
  headers = curl_slist_append(headers, content_type.empty() ? "Content-Type: application/json" : content_type.c_str());
  headers = curl_slist_append(headers, "Expect:");
  const std::string method(req.method);
  const std::string user(req.user);
  const std::string password(req.password);

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROXY, "");  // no proxy, whatever the environment says
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  const long timeout_ms =
      static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(settings_.timeout).count());
  if (timeout_ms > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  if (settings_.insecure_skip_verify) {
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  if (req.basic_auth) {
    curl_easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(c, CURLOPT_USERNAME, user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, password.c_str());
  }
  if (method == "GET" && !req.body) {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body ? req.body->data() : "");
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body ? req.body->size() : 0));
  }

  // The multi interface lets the wait on the network be cut short for the context.
  CURLcode rc = CURLE_OK;
  Error ctx_err;
  curl_multi_add_handle(h->multi, c);
  while (true) {
    int running = 0;
    if (curl_multi_perform(h->multi, &running) != CURLM_OK) {
      rc = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) {
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(h->multi, &queued)) {
        if (msg->msg == CURLMSG_DONE) rc = msg->data.result;
      }
      break;
    }
    if ((ctx_err = ctx.Err())) break;
    int wait_ms = 1000;  // curl shortens this to its own next time-out
    if (ctx.done) wait_ms = kCancelPollMs;
    if (ctx.deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*ctx.deadline - std::chrono::steady_clock::now());
      wait_ms = std::clamp(static_cast<int>(left.count()), 0, wait_ms);
    }
    curl_multi_poll(h->multi, nullptr, 0, wait_ms, nullptr);
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  curl_multi_remove_handle(h->multi, c);  // an unfinished transfer's connection is closed
  curl_slist_free_all(headers);
  Release(h);

  if (!ctx_err && rc == CURLE_OPERATION_TIMEDOUT) ctx_err = ctx.Err();  // the deadline and curl's limit met
  if (!ctx_err && rc == CURLE_OK) {
    resp.StatusCode = static_cast<int>(status);
    return Error();
  }
  if (t.header_done) {
    resp.StatusCode = static_cast<int>(t.status);
  } else {
    resp.Header.Clear();
    resp.Body.clear();
  }
  if (ctx_err) return fail(ctx_err);
  return fail(Error(errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc))));
}

}  // namespace lk::elastic
