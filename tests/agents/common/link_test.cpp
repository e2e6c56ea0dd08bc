#include "agents/common/link.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "agents/checkin/checkin.h"
#include "support/testsupport.h"

namespace lk::common {
namespace {

// The link listens from a task of its own: try until it does.
int Dial(const std::string& path) {
  for (int i = 0; i < 2000; ++i) {
    if (const int fd = testing::DialUnix(path); fd >= 0) return fd;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return -1;
}

// What a handler saw: each piece it read, then "<end>" when its connection ended.
struct Seen {
  int handler;
  std::string bytes;
};

// A handler that reads its connection to the end, reporting as it goes, and
// returns `code`.
CommFunc Reader(int id, Chan<Seen> seen, CommFuncExitcode code) {
  return [=](std::shared_ptr<socklink::Conn> conn, Signal) {
    char buf[64];
    size_t got = 0;
    while (!conn->Read(buf, sizeof buf, got) && got > 0) seen.send(Seen{id, std::string(buf, got)});
    seen.send(Seen{id, "<end>"});
    return code;
  };
}

class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override { checkin::ResetForTesting(); }

  LinkSignals Start(std::vector<CommFunc> handlers) {
    return ConnectAgents(path_, "link", nullptr, std::move(handlers));
  }

  testing::TempDir dir_;
  std::string path_ = (dir_.path() / "agent_7" / "ipc").string();
  Chan<Seen> seen_{8};
};

TEST_F(LinkTest, AReconnectingPeerReplacesTheConnectionAndTheExitRequestEndsTheLink) {
  // A stale socket file from an earlier run is replaced.
  std::filesystem::create_directories(dir_.path() / "agent_7");
  testing::WriteFile(path_, "stale");
  LinkSignals link = Start({Reader(1, seen_, kConnectionDone)});
  const int first = Dial(path_);
  ASSERT_GE(first, 0);
  ASSERT_EQ(::write(first, "one", 3), 3);
  struct stat st{};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  std::optional<Seen> s = seen_.recv();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->bytes, "one");

  // The second connection closes the first, whose handler ends before the
  // handler runs on the second.
  const int second = Dial(path_);
  ASSERT_GE(second, 0);
  ASSERT_EQ(::write(second, "two", 3), 3);
  ::close(second);
  for (const char* want : {"<end>", "two", "<end>"}) {
    s = seen_.recv();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->bytes, want);
  }
  ::close(first);

  link.exitRequest.close();
  link.exitCompleted.recv();
  EXPECT_TRUE(link.exitCompleted.closed());
  // The body's "Exited" follows its accept loop's end.
  for (int i = 0; i < 2000 && checkin::Tasks()["link"].Status != "ExitedOK"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(checkin::Tasks()["link"].Status, "ExitedOK");
}

TEST_F(LinkTest, AHandlerMayEndTheLink) {
  const struct {
    const char* name;
    std::vector<CommFuncExitcode> codes;  // one handler each
  } cases[] = {
      {"the only handler is done", {kHandlerDone}},
      {"a handler ends the link", {kConnectionDone, kLinkDone}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_.path() / "agent_7");
    std::vector<CommFunc> handlers;
    for (size_t i = 0; i < c.codes.size(); ++i) handlers.push_back(Reader(static_cast<int>(i), seen_, c.codes[i]));
    LinkSignals link = Start(handlers);
    const int fd = Dial(path_);
    ASSERT_GE(fd, 0);
    // Each handler ends when the peer closes.
    ::close(fd);
    for (size_t i = 0; i < c.codes.size(); ++i) EXPECT_EQ(seen_.recv()->bytes, "<end>");
    link.exitCompleted.recv();
    EXPECT_TRUE(link.exitCompleted.closed());
  }
}

TEST_F(LinkTest, NoHandlersNoLink) {
  LinkSignals link = Start({});
  EXPECT_TRUE(link.exitCompleted.closed());
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "agent_7"));
}

TEST(LinkDeathTest, ABadSocketPathEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ConnectAgents("ipc", "", [](std::function<void()> body) { body(); }, {[](auto, auto) { return kHandlerDone; }});
      },
      ::testing::ExitedWithCode(1), "invalid socket path ipc");
}

TEST(Resolve, ScrubsThePathIntoAPipeName) {
  const struct {
    std::string path;
    std::string want;  // empty: "invalid socket name"
  } cases[] = {
      {"C:\\ProgramData\\larkspindle\\lk-es-metrics_42\\ipc", "\\\\.\\pipe\\c_programdata_larkspindle_lk_es_metrics_42_ipc"},
      {" /var/run/larkspindle/lk-es-metrics_7/ipc ", "\\\\.\\pipe\\var_run_larkspindle_lk_es_metrics_7_ipc"},
      {"/// ", ""},
      {"/run/a?b/ipc", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string name;
    const Error err = resolve(c.path, name);
    if (c.want.empty()) {
      EXPECT_EQ(err.text(), "invalid socket name");
    } else {
      EXPECT_FALSE(err) << err.text();
      EXPECT_EQ(name, c.want);
    }
  }
}

}  // namespace
}  // namespace lk::common
