// The SOCKS5 client's reading of a proxy's answers: the input is everything
// the proxy sends, then it closes. The first byte picks whether the client
// has a login and which kind of destination it asks for. The exchange must
// end (success or an error naming the proxy) without reading past what came.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "xnet/proxy/proxy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 4096) return 0;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
  // The proxy's side: its whole answer, then the end of the stream. The
  // client's writes (a few hundred bytes) fit in the socket's buffer.
  if (write(fds[1], data + 1, size - 1) != static_cast<ssize_t>(size - 1)) std::abort();
  shutdown(fds[1], SHUT_WR);

  static const char* const destinations[] = {"10.1.2.3:80", "[2001:db8::1]:443", "db.example:9200",
                                             "[::ffff:10.0.0.1]:8080"};
  const bool login = data[0] & 1;
  lk::xnet::proxy::Socks5 client("127.0.0.1:1080", login ? "user" : "", login ? "secret" : "", nullptr);
  const lk::Error err = client.Handshake(lk::Context{}, fds[0], destinations[(data[0] >> 1) % 4]);
  if (err && err.text().rfind("proxy: ", 0) != 0) {
    std::fprintf(stderr, "socks5_fuzz: error without the proxy prefix: %s\n", err.text().c_str());
    std::abort();
  }
  close(fds[0]);
  close(fds[1]);
  return 0;
}
