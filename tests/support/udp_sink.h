#pragma once

#include <string>
#include <vector>

namespace lk::testing {

// A UDP socket bound to an ephemeral loopback port, closed with the object.
// Not thread-safe: one test thread reads it.
class UdpSink {
 public:
  UdpSink();
  ~UdpSink();
  UdpSink(const UdpSink&) = delete;
  UdpSink& operator=(const UdpSink&) = delete;

  // "127.0.0.1:<port>".
  const std::string& address() const { return address_; }
  // The datagrams already delivered, oldest first (loopback delivers within
  // sendto), without waiting for more.
  std::vector<std::string> Drain();

 private:
  int fd_;
  std::string address_;
};

}  // namespace lk::testing
