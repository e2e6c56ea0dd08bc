/*
 * Tests how tag lists from several sources are merged and sent to the API as one host update. Each
 * source has a task that stores the lists it receives, and the sync task compares and sends the
 * merged result when a tick arrives. Tests run these tasks as joinable threads, fill the tick
 * queue by hand and then look at the recorded requests and captured log lines. Feed must return
 * before Sync is called, and queues must be closed before their tasks are joined, or the test
 * would hang.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agents/sys/ticker_harness.h"
#include "agents/tags/tag_printer.h"
#include "agents/tags/tags.h"
#include "apiclient/recording_transport.h"
#include "log/capture.h"

namespace lk::tags {
namespace {

using apiclient::Tag;
using apiclient::TagsPayload;
using apiclient::testing::CannedReply;
using apiclient::testing::RecordingTransport;
using Strings = std::vector<std::string>;
using Tags = std::vector<Tag>;

constexpr uint64_t kHost = 42;

CannedReply Status(int status) {
  CannedReply r;
  r.status = status;
  return r;
}

// The tasks a syncer starts, as threads the test can join by name.
class Tasks {
 public:
  // Waits for each task not yet joined, so their queues must have been closed by now. Destroying a
  // thread that is still joinable would end the process.
  ~Tasks() {
    for (auto& [name, t] : threads_) t.join();
  }
  // The starter keeps a pointer to this object, which must therefore outlive every use of it.
  TaskStarter Starter() {
    return [this](const std::string& name, std::function<void()> body) {
      std::lock_guard<std::mutex> lk(mu_);
      // A name has to be joined before it is started again: emplace would keep the old entry, and
      // the new thread would be destroyed while joinable.
      threads_.emplace(name, std::thread(std::move(body)));
    };
  }
  void Join(const std::string& name) {
    std::thread t;
    {
      std::lock_guard<std::mutex> lk(mu_);
      auto it = threads_.find(name);
      ASSERT_NE(it, threads_.end()) << name;
      // The thread is moved out under the lock but joined after its release, so a task that starts
      // another one meanwhile can't deadlock.
      t = std::move(it->second);
      threads_.erase(it);
    }
    t.join();
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::thread> threads_;
};

// A subscription whose tick queue the test fills directly.
class FakeSubscription : public polytick::Subscriber {
 public:
  Chan<TimePoint> C() override { return ch; }
  const std::string& Name() const override { return name_; }
  void Nuke() override { ch.close(); }
  void NukeOnDroppedRate(int) override {}
  bool NukedByDroppedRate() override { return false; }
  // Only records the request; the test decides itself when ticks arrive.
  void SetPeriod(int64_t period, int64_t offset) override { periods.push_back({period, offset}); }
  void Unsubscribe() override {
    unsubscribed = true;
    ch.close();
  }

  // Sync counts on the capacity of one: a further tick fits only when the sync task has taken the
  // previous one.
  Chan<TimePoint> ch{1};
  std::vector<std::pair<int64_t, int64_t>> periods;
  bool unsubscribed = false;  // read after the sync task has been joined

 private:
  const std::string name_ = "TagSyncer";
};

class SyncerTest : public log::testing::LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    apiclient::SetBaseURL("https://api.test/api");
    client_ = apiclient::Client::New("token", transport_);
  }
  // Ends the input of the tasks still running, so that tasks_ can join them when the fixture is
  // destroyed. The tick queue may already be closed, by StopSync or by Unsubscribe.
  void TearDown() override {
    for (auto& [name, ch] : sources_) ch.close();
    sub_->ch.close();
    LogTest::TearDown();
  }

  // Uses the fake subscription unless a test brings one from a ticker.
  void Start(const std::string& mode, std::shared_ptr<polytick::Subscriber> sub = nullptr) {
    syncer_ = NewSyncer(kHost, sub ? sub : sub_, client_, mode, tasks_.Starter());
  }
  void Open(const std::string& name) { sources_[name] = syncer_->AddSource(name); }
  // Sends `tags` into an open source and returns once the source has stored
  // them: the second copy leaves the queue only after the first was stored.
  void Feed(const std::string& name, const Tags& tags) {
    const Chan<TagsPayload>& ch = sources_.at(name);
    ch.send(TagsPayload{tags, std::nullopt});
    ch.send(TagsPayload{tags, std::nullopt});
    while (ch.size() != 0) std::this_thread::yield();
  }
  // Closes a source and waits for its task to end.
  void Close(const std::string& name) {
    sources_.at(name).close();
    // Dropping the entry lets a test open the same name again and keeps TearDown from closing this
    // queue a second time.
    sources_.erase(name);
    tasks_.Join("tags/" + name);
  }
  // Returns once a sync pass has run over the current state: a tick queue of
  // one takes the third tick only after the pass of the first has ended, and
  // the passes after it see the same state.
  void Sync() {
    for (int i = 0; i < 3; ++i) sub_->ch.send(TimePoint{});
  }
  // Ends the sync task as a stopping ticker does.
  void StopSync() {
    sub_->ch.close();
    tasks_.Join("TagSyncer");
  }

  // The JSON bodies of the tag requests so far.
  Strings Bodies() {
    // The transport keeps its requests, so this list grows over a test, unlike Logged, which gives
    // only new lines.
    Strings out;
    for (const auto& r : transport_->Requests()) {
      EXPECT_EQ(r.method, "PUT");
      EXPECT_EQ(r.path, "/api/v2/hosts/42/tags");
      out.push_back(r.decodedBody);
    }
    return out;
  }
  // The lines logged since the last call, without header and pid.
  Strings Logged() {
    Strings out;
    const std::string pid = log::testing::Pid();
    for (const auto& c : Lines()) {
      // The header has a fixed length and the pid differs from run to run; without both, a line
      // can be compared whole, such as "[INFO] updated tags to [{x 1}]\n".
      std::string line = c.line.substr(log::testing::kHeader.size());
      if (auto at = line.find(pid); at != std::string::npos) line.erase(at, pid.size());
      out.push_back(line);
    }
    return out;
  }

  std::shared_ptr<RecordingTransport> transport_ = std::make_shared<RecordingTransport>();
  std::shared_ptr<apiclient::Client> client_;
  std::shared_ptr<FakeSubscription> sub_ = std::make_shared<FakeSubscription>();
  std::map<std::string, Chan<TagsPayload>> sources_;
  std::shared_ptr<Syncer> syncer_;
  Tasks tasks_;  // declared last: joined first
};

TEST_F(SyncerTest, HostTagsGoOutAtTheSixtiethTick) {
  // 1700000040 is a multiple of 60, so the sixtieth one-second tick falls on 1700000100, a whole
  // minute again.
  testing::TickerHarness h(TimePoint(std::chrono::seconds(1700000040)));
  Start("merge", h.ticker->Subscribe("TagSyncer"));
  SendHostTags(*syncer_, {"env", "role", "env"});
  // The task ends after its one list, so joining it makes sure the tags are stored before the
  // first tick.
  tasks_.Join("tags/HostTags");

  // 59 ticks must not cause a request; the next one must.
  for (int i = 1; i < 60; ++i) h.Tick();
  EXPECT_EQ(transport_->Count(), 0u);
  h.Tick();
  h.ticker->Stop();
  tasks_.Join("TagSyncer");  // the pass of the 60th tick, then the queue's end
  EXPECT_FALSE(h.ticker->IsSubscribed("TagSyncer"));
  // The repeated "env" is merged in the request, while the first log line still shows the list as
  // it was given.
  EXPECT_EQ(Bodies(), Strings{R"({"additions":[{"key":"env","value":""},{"key":"role","value":""}],"removals":null})"});
  EXPECT_EQ(Logged(), (Strings{"[INFO] Host tagged as: [{env } {role } {env }]\n",
                               "[INFO] updated tags to [{env } {role }]\n"}));
}

TEST_F(SyncerTest, AsksForEverySixtiethTickAndUnsubscribesAtTheEnd) {
  Start("merge");
  // The subscription is asked for period 60 and offset 0 by the time NewSyncer has returned,
  // before any tick.
  EXPECT_EQ(sub_->periods, (std::vector<std::pair<int64_t, int64_t>>{{60, 0}}));
  StopSync();
  EXPECT_TRUE(sub_->unsubscribed);
}

// "env" is "prod" in A and "qa" in B; "qa" sorts higher and wins. "role" comes from A alone and is
// kept. Merge mode leaves removals null.
TEST_F(SyncerTest, KeyOfTwoSourcesGetsTheGreaterValue) {
  Start("merge");
  Open("A");
  Open("B");
  Feed("A", {{"env", "prod"}, {"role", "db"}});
  Feed("B", {{"env", "qa"}});
  Sync();
  EXPECT_EQ(Bodies(), Strings{R"({"additions":[{"key":"env","value":"qa"},{"key":"role","value":"db"}],"removals":null})"});
  EXPECT_EQ(Logged(), Strings{"[INFO] updated tags to [{env qa} {role db}]\n"});
}

// Mirror mode removes all other tags with "*", so sending before B has reported would wipe B's
// tags from the host.
TEST_F(SyncerTest, MirrorWaitsUntilEverySourceHasSentAList) {
  Start("mirror");
  Open("A");
  Open("B");
  Feed("A", {{"x", "1"}});
  Sync();
  EXPECT_EQ(Bodies(), Strings{});
  Feed("B", {{"y", "2"}});
  Sync();
  EXPECT_EQ(Bodies(),
            Strings{R"({"additions":[{"key":"x","value":"1"},{"key":"y","value":"2"}],"removals":["*"]})"});
}

// An empty result is not sent while nothing has been sent before. After {x 1} has gone out it is a
// change, and additions becomes null with removals still "*".
TEST_F(SyncerTest, EmptyListIsNeverSentFirstButSentAfterTags) {
  Start("mirror");
  Open("A");
  Feed("A", {});
  Sync();
  EXPECT_EQ(Bodies(), Strings{});
  Feed("A", {{"x", "1"}});
  Sync();
  // A tag without a key is dropped in cleaning, so this list counts as empty.
  Feed("A", {{"", "no key"}});
  Sync();
  EXPECT_EQ(Bodies(), (Strings{R"({"additions":[{"key":"x","value":"1"}],"removals":["*"]})",
                               R"({"additions":null,"removals":["*"]})"}));
  EXPECT_EQ(Logged(), (Strings{"[INFO] updated tags to [{x 1}]\n", "[INFO] updated tags to []\n"}));
}

// The list is remembered as handled even when the server refuses it, so only a changed list leads
// to another request.
TEST_F(SyncerTest, RefusedUpdateIsLoggedOnceAndNotRetriedWhileTagsStayTheSame) {
  transport_->SetReply("/tags", Status(503));
  Start("merge");
  Open("A");
  Feed("A", {{"env", "prod"}});
  Sync();
  Sync();
  Feed("A", {{"env", "prod"}, {"env", "prod"}});  // the same list once cleaned
  Sync();
  ASSERT_EQ(transport_->Count(), 1u);
  const std::string sent = std::to_string(transport_->Last().body.size());
  EXPECT_EQ(Logged(), Strings{"[WARN] can't update tags: HTTP Status Code: 503 Service Unavailable [sending " +
                              sent + " bytes]\n"});

  // 204 is a success in HTTP, but here it is logged as a failed update just like 503.
  transport_->SetReply("/tags", Status(204));
  Feed("A", {{"env", "qa"}});
  Sync();
  // The server would now accept the update, yet the count stays at 2 because the list is still
  // {env qa}.
  transport_->SetReply("/tags", Status(200));
  Feed("A", {{"env", "qa"}});
  Sync();
  EXPECT_EQ(transport_->Count(), 2u);
  EXPECT_EQ(Logged(), Strings{"[WARN] can't update tags: HTTP 204\n"});
}

// A keeps its tag after closing, B leaves no trace because it sent nothing, and C holds back the
// mirror update until its first list arrives.
TEST_F(SyncerTest, ClosedSourceKeepsItsTagsAndOneWithoutTagsIsForgotten) {
  Start("mirror");
  Open("A");
  Open("B");
  Open("C");
  Feed("A", {{"a", "1"}});
  Close("A");
  Close("B");  // sent nothing
  Sync();
  EXPECT_EQ(Bodies(), Strings{}) << "C has not sent its first list";
  // A list that is empty once cleaned still counts as C's first list, so the wait ends and A's tag
  // goes out.
  Feed("C", {{"", "v"}});  // nothing left once cleaned
  Close("C");
  Sync();
  EXPECT_EQ(Bodies(), Strings{R"({"additions":[{"key":"a","value":"1"}],"removals":["*"]})"});

  Open("B");  // forgotten names may come back
  // B is a new source here, and its tag joins the one that the closed A left behind.
  Feed("B", {{"b", "2"}});
  Sync();
  EXPECT_EQ(transport_->Count(), 2u);
  EXPECT_EQ(transport_->Last().decodedBody,
            R"({"additions":[{"key":"a","value":"1"},{"key":"b","value":"2"}],"removals":["*"]})");
}

TEST(SyncerDeathTest, RegisteringANameTwiceEndsTheProcess) {
  // This style runs the test binary anew for the child process instead of only forking, which
  // matters because the body starts threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  apiclient::SetBaseURL("https://api.test/api");
  const struct {
    // Whether the first source of that name has ended before the second registration. The log line
    // ends in "true" while it is still open and in "false" once it is closed; both cases exit with
    // code 1.
    bool closeFirst;
    const char* line;
  } cases[] = {
      {false, R"(\[FATAL\] pid\[[0-9]+\] tag source HostTags already registered: true)"},
      {true, R"(\[FATAL\] pid\[[0-9]+\] tag source HostTags already registered: false)"},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          auto sub = std::make_shared<FakeSubscription>();
          auto client = apiclient::Client::New("token", std::make_shared<RecordingTransport>());
          Tasks tasks;
          auto syncer = NewSyncer(kHost, sub, client, "merge", tasks.Starter());
          if (c.closeFirst) {
            SendHostTags(*syncer, {"env"});
            // Joining makes sure the source is closed before the name is registered again;
            // otherwise the last word of the line would depend on timing.
            tasks.Join("tags/HostTags");
          } else {
            syncer->AddSource("HostTags");
          }
          SendHostTags(*syncer, {"role"});
        },
        ::testing::ExitedWithCode(1), c.line)
        << c.closeFirst;
  }
}

}  // namespace
}  // namespace lk::tags
