// The local stream link between agents on one host: a listener on a
// unix-domain stream socket and its accepted connections. Accept can be
// cancelled by closing the listener; reads and writes honour deadlines; a
// read returns end of stream when the peer has closed.
//
// Thread safety: Listener::Close may run while another thread waits in
// Accept. A Conn may be read by one thread and written by another while a
// third closes it; Close wakes both. Descriptors are released when the last
// owner drops the object.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "core/clock.h"
#include "core/error.h"

namespace lk::socklink {

// The error of an accept ended by Close.
inline constexpr char kClosedText[] = "Pipe has been closed.";

class Conn {
 public:
  explicit Conn(int fd, std::string addr);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Reads up to `n` bytes into `buf`; `got` 0 with no error is the end of
  // the stream. Waits no longer than the read deadline (none: no limit); at
  // the deadline fails with "Pipe IO timed out waiting for '<addr>'". After
  // Close: end of stream.
  Error Read(char* buf, size_t n, size_t& got);
  // Writes all of `data` unless an error or the write deadline comes first.
  Error Write(std::string_view data, size_t& written);
  // Ends the connection for both directions at once (waking a blocked Read
  // or Write); the descriptor is closed with the object. Idempotent.
  Error Close();

  // The socket path the connection was accepted on.
  const std::string& RemoteAddr() const { return addr_; }
  void SetDeadline(TimePoint t);
  void SetReadDeadline(TimePoint t);
  void SetWriteDeadline(TimePoint t);

 private:
  // Waits until the socket is ready for `events` or `deadline` passes.
  Error Wait(short events, const std::atomic<int64_t>& deadline);

  const int fd_;
  const std::string addr_;
  std::atomic<bool> closed_{false};
  // Nanoseconds since the Unix epoch; 0: no deadline.
  std::atomic<int64_t> readDeadline_{0};
  std::atomic<int64_t> writeDeadline_{0};
};

class Listener {
 public:
  // Listens on the unix-domain socket at `path` (the file must not exist).
  // The socket file has `mode` (permission bits) before any peer can
  // connect.
  static Error Listen(const std::string& path, std::unique_ptr<Listener>& out, unsigned mode = 0700);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Waits for the next peer. After Close (also one that comes while it
  // waits) fails with kClosedText.
  Error Accept(std::shared_ptr<Conn>& out);
  // Ends a pending Accept and stops listening; the socket file stays.
  // Idempotent.
  Error Close();

 private:
  Listener(int fd, int wakeFd, std::string path);

  const int fd_;
  const int wakeFd_;  // readable once Close has run
  const std::string path_;
  std::atomic<bool> closed_{false};
};

}  // namespace lk::socklink
