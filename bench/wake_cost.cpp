// What a second of datagram sending costs the sending thread on this machine,
// sent the way the UDP pacing spreads it (three timer wake-ups after the whole
// second, at 36, 65 and 94 ms) against all at once on the whole-second wake.
// Both send 28 datagrams of 500 bytes a second to a reader thread on loopback;
// the modes alternate so that both see the same load.
//
//   build/release/bench/wake_cost [SECONDS_PER_ROUND]   (default 20, 2 rounds)
#include <arpa/inet.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace {

long ThreadRuntimeNs() {
  std::ifstream f("/proc/thread-self/schedstat");
  long ns = 0;
  f >> ns;
  return ns;
}

void SleepUntil(time_t sec, long nsec) {
  const timespec t{sec, nsec};
  while (clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &t, nullptr) != 0) {
  }
}

void Send(int fd, const sockaddr_in& dst, int n) {
  static char payload[500];
  mmsghdr msgs[32] = {};
  iovec iov[32];
  for (int i = 0; i < n; ++i) {
    iov[i] = {payload, sizeof payload};
    msgs[i].msg_hdr.msg_iov = &iov[i];
    msgs[i].msg_hdr.msg_iovlen = 1;
    msgs[i].msg_hdr.msg_name = const_cast<sockaddr_in*>(&dst);
    msgs[i].msg_hdr.msg_namelen = sizeof dst;
  }
  sendmmsg(fd, msgs, n, 0);
}

// Microseconds of the calling thread's CPU per second over `seconds` seconds.
double Round(int fd, const sockaddr_in& dst, bool paced, int seconds) {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  time_t sec = now.tv_sec + 1;
  SleepUntil(sec, 0);
  const long start = ThreadRuntimeNs();
  for (int i = 0; i < seconds; ++i) {
    SleepUntil(++sec, 0);
    if (!paced) {
      Send(fd, dst, 28);
      continue;
    }
    SleepUntil(sec, 36'000'000);
    Send(fd, dst, 1);
    SleepUntil(sec, 65'000'000);
    Send(fd, dst, 1);
    SleepUntil(sec, 94'000'000);
    Send(fd, dst, 26);
  }
  return (ThreadRuntimeNs() - start) / 1e3 / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
  const int in = socket(AF_INET, SOCK_DGRAM, 0);
  const int out = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in dst{};
  dst.sin_family = AF_INET;
  dst.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof dst;
  if (in < 0 || out < 0 || bind(in, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0 ||
      getsockname(in, reinterpret_cast<sockaddr*>(&dst), &len) != 0) {
    std::perror("wake_cost: socket");
    return 1;
  }
  std::thread([in] {
    char buf[512];
    while (recv(in, buf, sizeof buf, 0) >= 0) {
    }
  }).detach();
  for (int round = 0; round < 2; ++round) {
    const double once = Round(out, dst, false, seconds);
    const double paced = Round(out, dst, true, seconds);
    std::printf("round %d: all at once %.0f us/s, paced in three %.0f us/s (+%.0f)\n", round + 1, once,
                paced, paced - once);
    std::fflush(stdout);
  }
  return 0;
}
