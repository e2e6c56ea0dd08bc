/*
 * Serves HTTP/1.1 on loopback with one accepting thread and one thread per connection. A
 * connection thread parses a request, lets Answer record it and choose a reply, writes that reply
 * and loops while the connection stays open. The records, replies, open descriptors and stop flag
 * are shared under one mutex, and its condition variable wakes both tests waiting for a request
 * and replies being held back. Stop shuts the sockets down to unblock the threads and then joins
 * them.
 */
#include "apiclient/fake_api.h"

#include <csignal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "apiclient/gzip.h"
#include "core/text.h"
#include "xnet/header.h"

namespace lk::apiclient::testing {

namespace {

// Bounds what may pile up in the buffer while a line end is being looked for, not the header as a
// whole.
constexpr size_t kMaxHead = 64 << 10;
constexpr size_t kMaxBody = 64 << 20;

// Comparing the sizes first keeps strncasecmp within both views, which need not end in a null
// byte.
bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string Trim(std::string_view s) {
  const size_t b = s.find_first_not_of(" \t");
  // With nothing but blanks, b is npos and substr would throw.
  if (b == std::string_view::npos) return "";
  return std::string(s.substr(b, s.find_last_not_of(" \t") - b + 1));
}

}  // namespace

// One accepted connection, plain or TLS, with a read buffer.
class FakeApi::Conn {
 public:
  // Borrows the descriptor: Serve closes it after this object is gone. With a TLS context the
  // handshake runs here, on the connection's own thread, so a slow client doesn't hold up
  // accepting.
  Conn(int fd, SSL_CTX* tls) : fd_(fd) {
    if (tls == nullptr) return;
    ssl_ = SSL_new(tls);
    SSL_set_fd(ssl_, fd);
    if (SSL_accept(ssl_) != 1) ok_ = false;
  }
  ~Conn() {
    if (ssl_ != nullptr) {
      // After a failed handshake OpenSSL forbids SSL_shutdown, so only the SSL object is freed.
      if (ok_) SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
  }
  bool ok() const { return ok_; }

  // A line ending in CRLF, without it; false at the end of the stream.
  bool ReadLine(std::string& line) {
    for (;;) {
      // Bytes after the line end stay in buf_ for the next call, because one read may bring the
      // header and part of the body together.
      const size_t eol = buf_.find("\r\n");
      if (eol != std::string::npos) {
        line = buf_.substr(0, eol);
        buf_.erase(0, eol + 2);
        return true;
      }
      if (buf_.size() > kMaxHead || !Fill()) return false;
    }
  }
  bool ReadExactly(size_t n, std::string& out) {
    while (buf_.size() < n) {
      if (!Fill()) return false;
    }
    // Appends rather than assigns, so successive chunks of a chunked body add up in the same
    // string.
    out.append(buf_, 0, n);
    buf_.erase(0, n);
    return true;
  }
  bool WriteAll(std::string_view data) {
    while (!data.empty()) {
      // Either call may take only part of the data, so the loop drops what was written and sends
      // the rest.
      const ssize_t n = ssl_ != nullptr ? SSL_write(ssl_, data.data(), static_cast<int>(data.size()))
                                        : ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) {
        if (ssl_ == nullptr && n < 0 && errno == EINTR) continue;
        return false;
      }
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

 private:
  // Adds at least one byte to buf_ or returns false; the end of the stream and a read error look
  // the same to callers.
  bool Fill() {
    char chunk[16384];
    for (;;) {
      const ssize_t n = ssl_ != nullptr ? SSL_read(ssl_, chunk, sizeof chunk) : ::recv(fd_, chunk, sizeof chunk, 0);
      if (n > 0) {
        buf_.append(chunk, static_cast<size_t>(n));
        return true;
      }
      if (ssl_ == nullptr && n < 0 && errno == EINTR) continue;
      return false;
    }
  }

  int fd_;
  SSL* ssl_ = nullptr;
  bool ok_ = true;
  std::string buf_;
};

std::string ApiRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : header) {
    if (EqualFold(k, name)) return v;
  }
  return "";
}

FakeApi::FakeApi(Options options) : options_(std::move(options)) {}

FakeApi::~FakeApi() {
  Stop();
  if (tls_ != nullptr) SSL_CTX_free(tls_);
}

Error FakeApi::Start() {
  if (listenFd_ >= 0) return Error("fake api: already started");
  // A client that refuses the certificate closes the connection while the
  // TLS layer still writes to it; that must not end the test process.
  ::signal(SIGPIPE, SIG_IGN);
  if (options_.tls) {
    tls_ = SSL_CTX_new(TLS_server_method());
    if (tls_ == nullptr || SSL_CTX_use_certificate_chain_file(tls_, options_.certFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(tls_, options_.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
      return Error("fake api: cannot load the certificate or key");
    }
  }
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays zero, which makes the kernel choose a free one; getsockname then reads the
  // choice back into addr.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 64) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (listenFd_ >= 0) ::close(listenFd_);
    listenFd_ = -1;
    return Error("fake api: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { Accept(); });
  return Error();
}

// The order matters. The flag is set first, then the acceptor is joined so that servers_ can no
// longer grow, and only then are the connection threads joined.
void FakeApi::Stop() {
  std::vector<std::thread> servers;
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (stopping_) return;
    stopping_ = true;
    // Wakes accept() and every blocked read; the threads close their own sockets.
    if (listenFd_ >= 0) ::shutdown(listenFd_, SHUT_RDWR);
    for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
  }
  cv_.notify_all();
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::lock_guard<std::mutex> lk(mu_);
    // The threads are moved out and joined without the mutex, because Serve locks it to remove its
    // descriptor and would otherwise deadlock with the join.
    servers.swap(servers_);
  }
  for (auto& t : servers) t.join();
  // Closed only after the join, since the acceptor uses this descriptor until it ends.
  if (listenFd_ >= 0) ::close(listenFd_);
  listenFd_ = -1;
}

std::string FakeApi::BaseURL() const {
  return std::string(options_.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + "/api";
}

void FakeApi::SetReply(const std::string& pathPrefix, ApiReply reply) {
  std::lock_guard<std::mutex> lk(mu_);
  replies_[pathPrefix] = std::move(reply);
}

void FakeApi::SetDefaultReply(ApiReply reply) {
  std::lock_guard<std::mutex> lk(mu_);
  default_ = std::move(reply);
}

std::vector<ApiRequest> FakeApi::Requests() const {
  std::lock_guard<std::mutex> lk(mu_);
  return requests_;
}

std::vector<ApiRequest> FakeApi::Requests(const std::string& path) const {
  std::lock_guard<std::mutex> lk(mu_);
  std::vector<ApiRequest> out;
  for (const ApiRequest& r : requests_) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

void FakeApi::ClearRequests() {
  std::lock_guard<std::mutex> lk(mu_);
  requests_.clear();
}

std::optional<ApiRequest> FakeApi::WaitForRequest(const std::string& pathPrefix, Duration timeout) const {
  std::unique_lock<std::mutex> lk(mu_);
  std::optional<ApiRequest> found;
  // The predicate runs before the first wait, so a request recorded earlier is found at once. Stop
  // also ends the wait, and the result is then empty unless a request matched.
  cv_.wait_for(lk, timeout, [&] {
    for (const ApiRequest& r : requests_) {
      if (r.path.starts_with(pathPrefix)) {
        found = r;
        return true;
      }
    }
    return stopping_;
  });
  return found;
}

void FakeApi::Accept() {
  for (;;) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    // Stop sets the flag and walks openFds_ under this same mutex. A new connection is therefore
    // either closed here or already listed for Stop to shut down; none can slip between and block
    // a join.
    std::lock_guard<std::mutex> lk(mu_);
    if (stopping_) {
      if (fd >= 0) ::close(fd);
      return;
    }
    if (fd < 0) continue;
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    openFds_.push_back(fd);
    servers_.emplace_back([this, fd] { Serve(fd); });
  }
}

void FakeApi::Serve(int fd) {
  {
    // The inner block destroys the connection before its descriptor is closed below, as the TLS
    // shutdown still writes to it.
    Conn conn(fd, tls_);
    bool open = conn.ok();
    while (open) {
      // The request line and header.
      std::string line;
      if (!conn.ReadLine(line) || line.empty()) break;
      ApiRequest req;
      // The target lies between the first and last space: in "GET /a HTTP/1.1" they are at 3 and
      // 6, which gives the two characters "/a".
      const size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
      if (sp1 == std::string::npos || sp2 <= sp1) break;
      req.method = line.substr(0, sp1);
      const std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
      const size_t q = target.find('?');
      req.path = target.substr(0, q);
      if (q != std::string::npos) req.query = target.substr(q + 1);
      bool headerOk = true;
      // headerOk tells the blank line that ends the header from a stream that broke off; both
      // leave the loop.
      while ((headerOk = conn.ReadLine(line)) && !line.empty()) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        req.header.emplace_back(line.substr(0, colon), Trim(std::string_view(line).substr(colon + 1)));
      }
      if (!headerOk) break;

      // The body: by Content-Length, or chunked.
      bool bodyOk = true;
      // Chunked coding is checked first, so a Content-Length sent beside it is ignored. With
      // neither, the body is empty.
      if (EqualFold(req.Header("Transfer-Encoding"), "chunked")) {
        for (;;) {
          if (!(bodyOk = conn.ReadLine(line))) break;
          uint64_t size = 0;
          // The size is hexadecimal and may be followed by an extension, which is cut off:
          // "1f;x=1" gives 31. ParseUint returns an error, hence the negation.
          if (!(bodyOk = !text::ParseUint(Trim(line.substr(0, line.find(';'))), 16, 64, size))) break;
          if (size == 0) {
            // After the last chunk, trailer fields are read and dropped up to the blank line, so
            // the next request starts at the right byte.
            while ((bodyOk = conn.ReadLine(line)) && !line.empty()) {
            }
            break;
          }
          // The final ReadLine takes the CRLF behind the chunk's data; left in place, it would be
          // read as the next chunk size.
          if (!(bodyOk = req.rawBody.size() + size <= kMaxBody && conn.ReadExactly(size, req.rawBody) &&
                         conn.ReadLine(line))) {
            break;
          }
        }
      } else if (const std::string cl = req.Header("Content-Length"); !cl.empty()) {
        uint64_t size = 0;
        bodyOk = !text::ParseUint(cl, 10, 64, size) && size <= kMaxBody && conn.ReadExactly(size, req.rawBody);
      }
      if (!bodyOk) break;
      req.body = req.rawBody;
      if (EqualFold(req.Header("Content-Encoding"), "gzip")) {
        std::string plain;
        // When decompression fails, body keeps the bytes as received.
        if (!Gunzip(req.rawBody, plain)) req.body = std::move(plain);
      }

      ApiReply reply;
      // False means Stop has begun, so the connection closes without an answer.
      if (!Answer(req, reply)) break;
      const std::string reason(xnet::StatusText(reply.status));
      std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason + "\r\n";
      bool typed = false;
      for (const auto& [k, v] : reply.header) {
        out += k + ": " + v + "\r\n";
        typed = typed || EqualFold(k, "Content-Type");
      }
      // These statuses have no body in HTTP; a length or body here would confuse the client's
      // reading of the next reply.
      const bool noBody = reply.status == 204 || reply.status == 304 || reply.status < 200;
      if (!noBody) {
        // A Content-Type among the reply's own fields takes precedence over contentType.
        if (!typed && !reply.body.empty()) out += "Content-Type: " + reply.contentType + "\r\n";
        out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
      }
      open = !EqualFold(req.Header("Connection"), "close");
      if (!open) out += "Connection: close\r\n";
      out += "\r\n";
      // HEAD gets the length the body would have, but not the body.
      if (!noBody && req.method != "HEAD") out += reply.body;
      open = conn.WriteAll(out) && open;
    }
  }
  // The descriptor leaves the list before it is closed, both under the mutex, so Stop can't shut
  // down a number the system has reused.
  std::lock_guard<std::mutex> lk(mu_);
  openFds_.erase(std::remove(openFds_.begin(), openFds_.end(), fd), openFds_.end());
  ::close(fd);
}

bool FakeApi::Answer(ApiRequest& req, ApiReply& reply) {
  std::unique_lock<std::mutex> lk(mu_);
  requests_.push_back(req);
  reply = default_;
  size_t best = 0;
  for (const auto& [prefix, candidate] : replies_) {
    // Two different prefixes of one path can't have equal length, so there are no ties; ">=" lets
    // an empty prefix match while best is still 0. For "/a/b", "/a" sets best to 2 and "/a/b" then
    // wins with 4.
    if (req.path.starts_with(prefix) && prefix.size() >= best) {
      best = prefix.size();
      reply = candidate;
    }
  }
  // Wakes WaitForRequest before any delay, so a test can see a request whose reply is still held
  // back. The waits below release the mutex, so other connections go on being served.
  cv_.notify_all();
  if (reply.hang) {
    cv_.wait(lk, [&] { return stopping_; });
  } else if (reply.delay > Duration::zero()) {
    cv_.wait_for(lk, reply.delay, [&] { return stopping_; });
  }
  return !stopping_;
}

}  // namespace lk::apiclient::testing
