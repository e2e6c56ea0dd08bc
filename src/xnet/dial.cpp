/*
 * Opens TCP connections to a name or an address within a time limit. Dial calls DialConn, which
 * fixes one deadline for the whole call, has Resolve turn the host into a list of targets, and
 * tries them in order with ConnectOne until one connects. Names are looked up on a helper thread
 * because getaddrinfo cannot be interrupted; the dial waits on a shared Lookup and can give up
 * first. If the context has a done signal, waits are cut into short slices so that a cancellation
 * ends them early.
 */
#include "xnet/dial.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <vector>

#include "core/ip_text.h"
#include "core/task.h"
#include "core/text.h"
#include "log/log.h"
#include "xnet/address.h"
#include "xnet/timeouts.h"

namespace lk::xnet {
namespace {

using Steady = std::chrono::steady_clock;

// A context with a done signal is looked at this often while a dial waits.
constexpr auto kCancelPoll = std::chrono::milliseconds(20);
// Each address of a name gets at least this much of the time left.
constexpr auto kMinAttempt = std::chrono::seconds(2);

struct Target {
  sockaddr_storage addr{};
  socklen_t len = 0;
  std::string text;  // "ip:port", IPv6 in brackets
};

// A lookup shared by the dial that waits for it and the helper thread that
// runs it; whichever lets go last frees it, so a dial that gave up leaves the
// late result to the helper.
struct Lookup {
  // Guards the fields below while the helper thread may still be running.
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  int rc = 0;
  int sysErr = 0;  // errno, for EAI_SYSTEM
  std::vector<Target> targets;
};

std::mutex lookup_mu;
LookupFunc lookup_fn;  // empty: getaddrinfo

// Returns a copy, so the lookup itself runs without the lock and a later replacement does not
// disturb it.
LookupFunc CurrentLookup() {
  std::lock_guard<std::mutex> lk(lookup_mu);
  return lookup_fn;
}

bool IsAddressLiteral(const std::string& host) {
  // Room for 16 bytes, which also holds the 4 that the AF_INET form writes.
  in6_addr buf;
  return inet_pton(AF_INET, host.c_str(), &buf) == 1 || inet_pton(AF_INET6, host.c_str(), &buf) == 1;
}

// Runs on the helper thread (inline for an address literal).
void RunLookup(Lookup& l, const LookupFunc& fn, const std::string& host, const std::string& port, int family) {
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  // getaddrinfo takes a null name, without the passive flag, as the loopback address, so ":80"
  // dials this machine.
  const char* name = host.empty() ? nullptr : host.c_str();
  const int rc = fn ? fn(name, port.c_str(), &hints, &res) : getaddrinfo(name, port.c_str(), &hints, &res);
  // Saved at once, as later calls may change errno. It also belongs to this thread, so the waiting
  // dial could not read it itself.
  const int sysErr = errno;
  std::vector<Target> targets;
  if (rc == 0) {
    for (const addrinfo* ai = res; ai; ai = ai->ai_next) {
      if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
      Target t;
      std::memcpy(&t.addr, ai->ai_addr, ai->ai_addrlen);
      t.len = ai->ai_addrlen;
      t.text = SockaddrText(ai->ai_addr);
      // Equal texts mean the same address and port, so a repeat would only use up dial time.
      if (std::none_of(targets.begin(), targets.end(), [&](const Target& o) { return o.text == t.text; })) {
        targets.push_back(t);
      }
    }
    // Reached only on success, when `res` has been set. A replacement lookup must therefore return
    // a list that freeaddrinfo can release.
    freeaddrinfo(res);
  }
  {
    // The result is stored before the lock is released, so a waiter that sees `done` also sees the
    // code and the targets.
    std::lock_guard<std::mutex> lk(l.mu);
    l.rc = rc;
    l.sysErr = sysErr;
    l.targets = std::move(targets);
    l.done = true;
  }
  l.cv.notify_all();
}

// Looks the host of `address` up by `deadline`, or until `ctx` is cancelled.
Error Resolve(const Context& ctx, const std::string& network, const std::string& address, int family,
              Steady::time_point deadline, std::vector<Target>& out) {
  std::string host, port;
  if (Error err = SplitHostPort(address, host, port)) return Error("dial " + network + ": " + err.text());
  auto fail = [&](const std::string& why) { return Error("dial " + network + ": lookup " + host + ": " + why); };

  auto l = std::make_shared<Lookup>();
  LookupFunc fn = CurrentLookup();
  if (!fn && IsAddressLiteral(host)) {
    // An address needs no resolver: no wait that could hang, no helper thread.
    RunLookup(*l, fn, host, port, family);
  } else {
    try {
      // Everything is captured by value because Resolve may return while the helper is still
      // running.
      Go("lookup", [l, fn, host, port, family] { RunLookup(*l, fn, host, port, family); });
    } catch (const std::system_error& e) {  // no thread to be had
      return fail(e.code().message());
    }
  }
  // After an inline lookup `done` is already set and the loop is skipped.
  std::unique_lock<std::mutex> lk(l->mu);
  while (!l->done) {
    // Only a cancellation is handled here; DialConn has already folded the context's deadline into
    // `deadline`.
    if (Error err = ctx.Err(); err && err.code() == kErrCanceled) return fail("operation was canceled");
    const auto now = Steady::now();
    if (now >= deadline) return fail("i/o timeout");
    auto until = deadline;
    if (ctx.done) until = std::min<Steady::time_point>(until, now + kCancelPoll);
    l->cv.wait_until(lk, until);
  }
  const int rc = l->rc;
  if (rc != 0) {
    std::string why = rc == EAI_NONAME || rc == EAI_NODATA ? "no such host" : gai_strerror(rc);
    // The port text was at fault, not the host, so the message names that instead: "lookup
    // tcp/foo: unknown port".
    if (rc == EAI_SERVICE) return Error("dial " + network + ": lookup " + network + "/" + port + ": unknown port");
    if (rc == EAI_SYSTEM) why = text::ErrnoText(l->sysErr);
    return fail(why);
  }
  out = std::move(l->targets);
  // The lookup can succeed and still leave nothing, when it returned neither IPv4 nor IPv6
  // addresses.
  if (out.empty()) return fail("no such host");
  return Error();
}

void SetKeepAlive(int fd, Duration period) {
  // The socket options take whole seconds. Rounding up keeps a period below one second from
  // becoming 0, which would skip keep-alive.
  const int secs = static_cast<int>(std::chrono::ceil<std::chrono::seconds>(period).count());
  if (secs <= 0) return;
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &secs, sizeof secs);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &secs, sizeof secs);
}

// One connect attempt that ends by `deadline` or when `ctx` ends.
Error ConnectOne(const Context& ctx, const std::string& network, const Target& t, Steady::time_point deadline,
                 int& fd_out) {
  const std::string prefix = "dial " + network + " " + t.text + ": ";
  // Non-blocking, so connect returns at once and the wait can be bounded by WaitReady.
  const int fd = socket(t.addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Error(prefix + "socket: " + text::ErrnoText(errno));
  auto fail = [&](const std::string& why) {
    close(fd);
    return Error(prefix + why);
  };
  if (connect(fd, reinterpret_cast<const sockaddr*>(&t.addr), t.len) != 0) {
    if (errno != EINPROGRESS) return fail("connect: " + text::ErrnoText(errno));
    if (Error err = WaitReady(ctx, fd, POLLOUT, deadline)) return fail(err.text());
    int soerr = 0;
    socklen_t len = sizeof soerr;
    // A socket also becomes ready when the connect has failed; SO_ERROR tells the two apart.
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len);
    if (soerr != 0) return fail("connect: " + text::ErrnoText(soerr));
  }
  // Callers get a blocking descriptor, and `fd_out` is set only on success; the failure paths have
  // closed theirs.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  fd_out = fd;
  return Error();
}

Error DialConn(const Context& ctx, const std::string& network, const std::string& address, Duration dialTimeout,
               Conn& out) {
  int family = AF_UNSPEC;
  if (network == "tcp4") {
    family = AF_INET;
  } else if (network == "tcp6") {
    family = AF_INET6;
  } else if (network != "tcp") {
    return Error("dial " + network + ": unknown network " + network);
  }
  // The lookup and all connect attempts share this one deadline, so a slow lookup leaves less time
  // for connecting.
  auto deadline = Steady::now() + dialTimeout;
  if (ctx.deadline && *ctx.deadline < deadline) deadline = *ctx.deadline;

  std::vector<Target> targets;
  if (Error err = Resolve(ctx, network, address, family, deadline, targets)) return err;
  Error first;
  for (size_t i = 0; i < targets.size(); ++i) {
    // Go's partial deadline: the time left shared among the addresses left.
    const auto now = Steady::now();
    auto attempt = deadline;
    if (now < deadline) {
      const auto left = deadline - now;
      // With 9 s left and three addresses, the first gets 3 s. With 3 s left its share of 1 s is
      // raised to 2 s, the second gets the remaining 1 s, and the third may not be tried.
      auto share = left / static_cast<long>(targets.size() - i);
      if (share < kMinAttempt) share = std::min<Steady::duration>(left, kMinAttempt);
      attempt = now + share;
    }
    int fd = -1;
    Error err = ConnectOne(ctx, network, targets[i], attempt, fd);
    if (!err) {
      // A 10 s dial timeout gives 7.5 s, which SetKeepAlive rounds up to 8.
      SetKeepAlive(fd, dialTimeout * 3 / 4);
      out.fd = fd;
      return Error();
    }
    // The first failure is the one reported, even if later addresses fail differently.
    if (!first) first = err;
    if (ctx.Err() || Steady::now() >= deadline) break;
  }
  // Resolve never succeeds with an empty list, so at least one attempt has failed and `first` is
  // set.
  return first;
}

class Direct : public Dialer {
 public:
  Error Dial(const Context& ctx, const std::string& network, const std::string& address, Conn& out) override {
    return xnet::Dial(&ctx, network, address, kDialTimeout, Duration::zero(), out);
  }
};

}  // namespace

Error WaitReady(const Context& ctx, int fd, short events, Steady::time_point deadline) {
  for (;;) {
    if (Error err = ctx.Err(); err && err.code() == kErrCanceled) return Error("operation was canceled");
    const auto now = Steady::now();
    if (now >= deadline) return Error("i/o timeout");
    // Rounded up, since rounding down would make poll return at once and spin through the last
    // fraction of a millisecond.
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    if (ctx.done) wait = std::min<std::chrono::milliseconds>(wait, kCancelPoll);
    pollfd p{fd, events, 0};
    const int n = poll(&p, 1, static_cast<int>(wait.count()));
    // An interrupted poll goes round again with the time left worked out afresh, as does one that
    // timed out.
    if (n < 0 && errno != EINTR) return Error("poll: " + text::ErrnoText(errno));
    // Error and hang-up events count as ready too, so the caller has to find out what happened.
    if (n > 0) return Error();
  }
}

Error Dial(const Context* ctx, const std::string& network, const std::string& address, Duration dialTimeout,
           Duration rwTimeout, Conn& out) {
  const Context background;
  Error err = DialConn(ctx ? *ctx : background, network, address, dialTimeout, out);
  if (err) {
    log::Debugf("Dial({}, {}, {}, {}, {}) failed: {}", text::FormatBool(ctx != nullptr), network, address,
                text::FormatDuration(dialTimeout), text::FormatDuration(rwTimeout), err.text());
  }
  return err;
}

std::shared_ptr<Dialer> DirectDialer() {
  static const std::shared_ptr<Dialer> direct = std::make_shared<Direct>();
  return direct;
}

// Affects lookups that start later; a running one has its own copy. An empty function brings
// getaddrinfo back.
void SetLookupForTesting(LookupFunc lookup) {
  std::lock_guard<std::mutex> lk(lookup_mu);
  lookup_fn = std::move(lookup);
}

}  // namespace lk::xnet
