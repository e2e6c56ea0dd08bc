/*
 * Binds a UDP socket to loopback at construction, reports its real address and hands over queued
 * datagrams on request.
 */
#include "support/udp_sink.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace lk::testing {

UdpSink::UdpSink(int port) {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);  // not inherited by the programs a test starts
  if (fd_ < 0) throw std::runtime_error("udp sink: socket failed");
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t len = sizeof sa;
  // With port 0 the kernel picks the port at bind, so getsockname has to follow to read it back
  // into sa.
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    ::close(fd_);
    throw std::runtime_error("udp sink: bind failed");
  }
  address_ = "127.0.0.1:" + std::to_string(ntohs(sa.sin_port));
}

UdpSink::~UdpSink() { ::close(fd_); }

std::vector<std::string> UdpSink::Drain() {
  std::vector<std::string> out;
  char buf[65536];
  // An empty datagram gives 0 and is kept as an empty string; the loop ends at -1, when nothing is
  // waiting.
  for (ssize_t n; (n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT)) >= 0;) out.emplace_back(buf, n);
  return out;
}

}  // namespace lk::testing
