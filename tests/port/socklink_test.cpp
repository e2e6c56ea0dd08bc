/*
 * Tests a Unix socket listener and its connections from both ends: a raw client descriptor dials
 * the socket, and Accept yields the connection to be read. Data, end of stream, deadlines and
 * closing are then driven from the client or the test's thread.
 */
#include "port/socklink.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "support/testsupport.h"

namespace lk::socklink {
namespace {

class SockLinkTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(Listener::Listen(path_, listener_)); }

  // Dialing before accepting on one thread works because the kernel queues the connection. The
  // caller has to close the client descriptor.
  std::shared_ptr<Conn> AcceptFrom(int& client) {
    client = testing::DialUnix(path_);
    EXPECT_GE(client, 0);
    std::shared_ptr<Conn> conn;
    EXPECT_FALSE(listener_->Accept(conn));
    return conn;
  }

  testing::TempDir dir_;
  std::string path_ = (dir_.path() / "ipc").string();
  std::unique_ptr<Listener> listener_;
};

TEST_F(SockLinkTest, ReadsUntilThePeerCloses) {
  int client;
  auto conn = AcceptFrom(client);
  ASSERT_TRUE(conn);
  EXPECT_EQ(conn->RemoteAddr(), path_);
  ASSERT_EQ(::write(client, "abc", 3), 3);
  ::close(client);
  char buf[8];
  size_t got = 0;
  ASSERT_FALSE(conn->Read(buf, sizeof buf, got));
  EXPECT_EQ(std::string(buf, got), "abc");
  // End of stream is a success with 0 bytes, not an error.
  ASSERT_FALSE(conn->Read(buf, sizeof buf, got));
  EXPECT_EQ(got, 0u) << "end of stream";
}

TEST_F(SockLinkTest, APassedDeadlineEndsAReadAtOnce) {
  int client;
  auto conn = AcceptFrom(client);
  // One second after the epoch, so long past.
  conn->SetReadDeadline(TimePoint(std::chrono::seconds(1)));
  char buf[8];
  size_t got = 0;
  EXPECT_EQ(conn->Read(buf, sizeof buf, got).text(), "Pipe IO timed out waiting for '" + path_ + "'");
  // Data already there is read whatever the deadline.
  ASSERT_EQ(::write(client, "x", 1), 1);
  EXPECT_FALSE(conn->Read(buf, sizeof buf, got));
  EXPECT_EQ(got, 1u);
  ::close(client);
}

TEST_F(SockLinkTest, CloseWakesABlockedReadAndAPendingAccept) {
  int client;
  auto conn = AcceptFrom(client);
  // Start values that no correct result matches, so the checks fail unless the threads store
  // theirs.
  Error readErr(std::string("not returned"));
  size_t got = 99;
  std::thread reader([&] {
    char buf[8];
    readErr = conn->Read(buf, sizeof buf, got);
  });
  Error acceptErr(std::string("not returned"));
  std::thread acceptor([&] {
    std::shared_ptr<Conn> c;
    acceptErr = listener_->Accept(c);
  });
  // Closing may come before either thread has blocked; both calls must return then too, or the
  // joins hang.
  conn->Close();
  listener_->Close();
  reader.join();
  acceptor.join();
  EXPECT_FALSE(readErr);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(acceptErr.text(), kClosedText);
  size_t written = 0;
  EXPECT_TRUE(conn->Write("x", written));
  ::close(client);
}

}  // namespace
}  // namespace lk::socklink
