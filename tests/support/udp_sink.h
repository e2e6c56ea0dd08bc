#pragma once

#include <string>
#include <vector>

namespace lk::testing {

// A UDP socket bound to a loopback port (an ephemeral one unless `port` names
// one), closed with the object. Not thread-safe: one test thread reads it.
class UdpSink {
 public:
  explicit UdpSink(int port = 0);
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
