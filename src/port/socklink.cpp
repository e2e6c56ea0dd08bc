/*
 * Runs stream connections over non-blocking unix-domain sockets: each operation tries its system
 * call first and goes to poll only when that call would block. Closing is split in two: Close sets
 * an atomic flag and wakes the waiting threads, which see the flag on their next pass, while the
 * descriptors are released only by the destructors. A descriptor number therefore can't be reused
 * while a thread that shares ownership is still inside a call on it.
 */
#include "port/socklink.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/text.h"

namespace lk::socklink {
namespace {

// The epoch itself gives 0, which Wait takes as no deadline.
int64_t Nanos(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

Error Errno(const std::string& op) { return Error(op + ": " + text::ErrnoText(errno)); }

}  // namespace

Conn::Conn(int fd, std::string addr) : fd_(fd), addr_(std::move(addr)) {}

Conn::~Conn() { ::close(fd_); }

Error Conn::Wait(short events, const std::atomic<int64_t>& deadline) {
  for (;;) {
    int timeout = -1;
    if (const int64_t d = deadline.load(); d != 0) {
      const int64_t left = d - Nanos(std::chrono::system_clock::now());
      if (left <= 0) return Error("Pipe IO timed out waiting for '" + addr_ + "'");
      // Rounded up to whole milliseconds: 1,500,000 ns left gives 2. Rounding down would turn the
      // last fraction into a timeout of 0 and spin. The cap, about 12 days, keeps the value within
      // int; the loop then waits again for the rest.
      timeout = static_cast<int>(std::min<int64_t>((left + 999999) / 1000000, 1 << 30));
    }
    pollfd p{fd_, events, 0};
    const int rc = ::poll(&p, 1, timeout);
    // A hang-up or socket error also counts as ready; the caller's next recv or send reports it.
    if (rc > 0) return Error();
    if (rc < 0 && errno != EINTR) return Errno("poll");
  }
}

// Data already queued is returned even when the deadline has passed, since only Wait looks at it.
// With `n` 0 the result looks like end of stream.
Error Conn::Read(char* buf, size_t n, size_t& got) {
  got = 0;
  for (;;) {
    if (closed_.load()) return Error();
    const ssize_t r = ::recv(fd_, buf, n, MSG_DONTWAIT);
    if (r >= 0) {
      got = static_cast<size_t>(r);
      return Error();
    }
    if (errno == ECONNRESET) return Error();  // the peer went away: end of stream
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return Errno("read " + addr_);
    if (Error err = Wait(POLLIN, readDeadline_)) return err;
  }
}

Error Conn::Write(std::string_view data, size_t& written) {
  written = 0;
  while (written < data.size()) {
    if (closed_.load()) return Error("write " + addr_ + ": connection closed");
    // MSG_NOSIGNAL turns a vanished peer into an EPIPE error instead of a SIGPIPE that could end
    // the process. On failure `written` tells how much was sent before.
    const ssize_t r = ::send(fd_, data.data() + written, data.size() - written, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (r >= 0) {
      written += static_cast<size_t>(r);
      continue;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return Errno("write " + addr_);
    if (Error err = Wait(POLLOUT, writeDeadline_)) return err;
  }
  return Error();
}

Error Conn::Close() {
  // The flag is set before the shutdown, so a thread woken by it finds the connection closed.
  if (closed_.exchange(true)) return Error();
  ::shutdown(fd_, SHUT_RDWR);
  return Error();
}

void Conn::SetDeadline(TimePoint t) {
  SetReadDeadline(t);
  SetWriteDeadline(t);
}
void Conn::SetReadDeadline(TimePoint t) { readDeadline_.store(Nanos(t)); }
void Conn::SetWriteDeadline(TimePoint t) { writeDeadline_.store(Nanos(t)); }

Listener::Listener(int fd, int wakeFd, std::string path) : fd_(fd), wakeFd_(wakeFd), path_(std::move(path)) {}

Listener::~Listener() {
  ::close(fd_);
  ::close(wakeFd_);
}

Error Listener::Listen(const std::string& path, std::unique_ptr<Listener>& out, unsigned mode) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // An equal size is refused too, which leaves a zero byte after the path in the zeroed struct.
  if (path.empty() || path.size() >= sizeof addr.sun_path) return Error("listen unix " + path + ": invalid address");
  std::memcpy(addr.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Errno("socket");
  // Peers are refused until listen, so chmod must come between bind and listen for the mode to
  // hold from the first connection.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0 || ::listen(fd, 16) != 0) {
    // Built before close, which may change errno.
    Error err = Errno("listen unix " + path);
    ::close(fd);
    return err;
  }
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    Error err = Errno("eventfd");
    ::close(fd);
    return err;
  }
  out.reset(new Listener(fd, wake, path));
  return Error();
}

Error Listener::Accept(std::shared_ptr<Conn>& out) {
  for (;;) {
    if (closed_.load()) return Error(kClosedText);
    const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (c >= 0) {
      out = std::make_shared<Conn>(c, path_);
      return Error();
    }
    // A peer that connected and left before the accept is skipped.
    if (errno == ECONNABORTED || errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Errno("accept unix " + path_);
    // The eventfd is never read, so once Close has written to it, it stays readable and wakes
    // every waiting Accept.
    pollfd p[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0 && errno != EINTR) return Errno("poll");
  }
}

Error Listener::Close() {
  if (closed_.exchange(true)) return Error();
  const uint64_t one = 1;
  if (::write(wakeFd_, &one, sizeof one) < 0) return Errno("close " + path_);
  return Error();
}

}  // namespace lk::socklink
