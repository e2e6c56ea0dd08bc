// Outgoing TCP connections. Every connection of the HTTP transport is made
// here (directly, or by a proxy dialer that reaches its proxy server through
// DirectDialer), so a failed dial always leaves the same DEBUG line.
//
// Thread-safe: any thread may dial; a Dialer may be shared between threads.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/clock.h"
#include "core/context.h"
#include "core/error.h"

struct addrinfo;

namespace lk::xnet {

// A connection made by a Dialer: a connected TCP socket in blocking mode,
// owned by the receiver (who closes it).
struct Conn {
  int fd = -1;
};

// Makes connections to "host:port" addresses. The direct dialer connects
// itself; proxy dialers (SOCKS5, per-host choices) reach their proxy server
// through the direct dialer.
class Dialer {
 public:
  virtual ~Dialer() = default;
  // `ctx` is the request's: when it is cancelled or its deadline (the
  // request's overall limit included) passes, the dial ends early.
  virtual Error Dial(const Context& ctx, const std::string& network, const std::string& address, Conn& out) = 0;
};

// Connects to `address` ("host:port", "[v6]:port") over `network` ("tcp",
// "tcp4", "tcp6") within `dialTimeout`, with TCP keep-alive every 3/4 of it
// (rounded up to whole seconds). The name is looked up first, on a helper
// thread, so that the time-out and `ctx` also end a lookup that hangs (the
// helper then finishes on its own and drops the late result); its addresses
// are tried in turn, each with a share of the time left. `ctx` (none: a
// context that never ends) cuts the dial short when it ends.
//
// Errors read like Go's: "dial tcp 127.0.0.1:1: connect: connection
// refused", "dial tcp 10.0.0.1:443: i/o timeout", "dial tcp: lookup x: no
// such host", "dial tcp: lookup x: i/o timeout", "dial tcp 10.0.0.1:443:
// operation was canceled" (a deadline of `ctx` reads as the time-out, a
// cancellation as "operation was canceled"). On failure
// logs at DEBUG "Dial(%t, %s, %s, %s, %s) failed: %s" (context given,
// network, address, both time-outs as duration text, the error).
// `rwTimeout` shows only in that line.
Error Dial(const Context* ctx, const std::string& network, const std::string& address, Duration dialTimeout,
           Duration rwTimeout, Conn& out);

// Waits until `fd` is ready for `events` (poll's POLLIN, POLLOUT), `deadline`
// passes ("i/o timeout") or `ctx` is cancelled ("operation was canceled");
// a cancelled context is noticed within 20 ms. Other poll failures read
// "poll: <reason>".
Error WaitReady(const Context& ctx, int fd, short events, std::chrono::steady_clock::time_point deadline);

// The direct dialer: Dial with the given context and kDialTimeout. Shared,
// stateless.
std::shared_ptr<Dialer> DirectDialer();

// The name lookup of Dial, with getaddrinfo's contract (a result is released
// with freeaddrinfo).
using LookupFunc = std::function<int(const char* host, const char* service, const addrinfo* hints, addrinfo** res)>;
// Replaces the lookup, for tests; an empty function restores getaddrinfo.
// Thread-safe; a lookup already running keeps the function it started with.
void SetLookupForTesting(LookupFunc lookup);

}  // namespace lk::xnet
