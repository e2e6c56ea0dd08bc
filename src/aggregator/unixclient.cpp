// The unix-domain stream client: connects on the first Write, drops the
// connection when a write fails, and connects again on the next Write.
#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include "aggregator/client.h"
#include "core/text.h"

namespace lk::aggregator {
namespace {

int Connect(const std::string& path) {
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  if (path.size() >= sizeof sa.sun_path) return -1;
  std::memcpy(sa.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

class UnixClient final : public Client {
 public:
  explicit UnixClient(std::string path) : dst_(std::move(path)) {}
  ~UnixClient() override { CloseConn(); }

  std::string Addr() override {
    std::lock_guard<std::mutex> lk(mu_);
    return dst_ ? *dst_ : "<nil>";
  }

  Error Close() override {
    std::lock_guard<std::mutex> lk(mu_);
    CloseConn();
    dst_.reset();
    return {};
  }

  bool IsPacketOriented() override { return false; }

  void Reset() override {
    std::lock_guard<std::mutex> lk(mu_);
    CloseConn();
  }

  Error Write(std::string_view data, std::int64_t& written) override {
    std::lock_guard<std::mutex> lk(mu_);
    written = 0;
    if (fd_ < 0) {
      if (!dst_) return Error("UnixClient.Write: closed");
      fd_ = Connect(*dst_);
      if (fd_ < 0) return Error("UnixClient.Write: cannot connect");
    }
    if (data.empty()) return {};
    // Like a Go stream connection, write everything unless an error stops it:
    // a message cut short would break the receiver's framing.
    std::size_t done = 0;
    int err = 0;
    while (done < data.size()) {
      const ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        err = errno;
        break;
      }
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    written = static_cast<std::int64_t>(done);
    if (err != 0) {
      CloseConn();
      return Error("write unix " + *dst_ + ": " + text::ErrnoText(err));
    }
    if (done == 0) {
      CloseConn();
      return Error(fmt::format("UnixClient.Write: Write returned with nr={} for write len={}", done,
                               data.size()));
    }
    return {};
  }

 private:
  void CloseConn() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  std::mutex mu_;
  std::optional<std::string> dst_;  // none once closed
  int fd_ = -1;                     // the connection, or -1
};

}  // namespace

std::unique_ptr<Client> NewUnixClient(const std::string& path) {
  return std::make_unique<UnixClient>(path);
}

}  // namespace lk::aggregator
