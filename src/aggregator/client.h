// Clients of the local aggregator (lk-aggregator): the transport behind the
// sending loops.
//
// Three implementations:
// - UDP (networks "udp", "udp4", "udp6"): one datagram per Write, sent from
//   a socket bound to an ephemeral local port to the resolved destination;
//   the socket is never connected. Used by one task at a time.
// - unix-domain stream socket ("unix", or "auto" with a path): the first
//   Write connects; a failed write drops the connection and the next Write
//   connects again. Write, Reset and Close are serialised by a mutex.
// - capture client (address "STA_test_dummy"): appends every write to a
//   process-wide buffer (TestDummyOutput), for tests. The buffer is guarded
//   by a mutex; still, only one sender should use the capture client at a time.
//
// No Write ever raises SIGPIPE.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace lk::aggregator {

class Client {
 public:
  virtual ~Client() = default;
  // The printable destination, for log lines.
  virtual std::string Addr() = 0;
  // Releases the transport.
  virtual Error Close() = 0;
  // True when each Write is one datagram; false for a byte stream.
  virtual bool IsPacketOriented() = 0;
  // Drops a broken connection so that the next Write starts afresh.
  virtual void Reset() = 0;
  // Sends `data`; `written` receives the count sent (also on error).
  virtual Error Write(std::string_view data, std::int64_t& written) = 0;

  // What one Write returned.
  struct Written {
    std::int64_t count = 0;
    Error err;
  };
  // Sends `messages` in order as a Write each would, calling Reset after one
  // that failed or was short; out[i] receives what the Write of messages[i]
  // returned (`out` is resized). The default does exactly that; the UDP
  // client sends all the datagrams with one system call.
  virtual void WriteAll(std::span<const std::string_view> messages, std::vector<Written>& out);
};

// The address that selects the capture client, whatever the network.
inline constexpr char kTestDummyAddress[] = "STA_test_dummy";

// The text of the error NewClient returns for "unix" on platforms without
// unix-domain stream sockets. Linux has them, so it is never returned here;
// callers still recognise it with IsSocketTypeNotSupported.
inline constexpr char kSocketTypeNotSupported[] = "socket type not supported by OS";
bool IsSocketTypeNotSupported(const Error& err);

// Creates the client for `address`:
// - "STA_test_dummy" (any network): empties the capture buffer and returns
//   the capture client;
// - "udp", "udp4", "udp6": UDPClient(network, address);
// - "auto": "unix" when the address starts with "/", else "udp";
// - "unix": a unix-domain stream client for the socket path `address`, not
//   yet connected.
// Any other network is a programming error: throws std::invalid_argument
// "unsupported network type: " + network. On error `out` is left alone.
Error NewClient(const std::string& network, const std::string& address,
                std::unique_ptr<Client>& out);

// Opens a datagram socket of `network` bound to ":0", then resolves `address`
// (host:port, an IPv6 host in brackets) as its destination. Either error is
// returned as it is; the socket is released on a failed resolution.
Error UDPClient(const std::string& network, const std::string& address,
                std::unique_ptr<Client>& out);

// A unix-domain stream client for the socket at `path`; connects on the first Write.
std::unique_ptr<Client> NewUnixClient(const std::string& path);

// A copy of what the capture client has received since it was last created.
std::string TestDummyOutput();

}  // namespace lk::aggregator
