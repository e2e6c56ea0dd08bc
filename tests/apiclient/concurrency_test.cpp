/*
 * Sends from eight threads through one shared client, while a ninth thread creates and drops other
 * clients on the same transport, and then compares the client's statistics with what the transport
 * recorded.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "apiclient/client.h"
#include "apiclient/recording_transport.h"

namespace lk::apiclient {
namespace {

using testing::RecordingTransport;

TEST(ApiClientConcurrencyTest, SharedClientCountsEveryRequest) {
  auto t = std::make_shared<RecordingTransport>();
  auto c = Client::New("tok", t);
  constexpr int kThreads = 8, kPerThread = 50;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      for (int n = 0; n < kPerThread; ++n) {
        Event e;
        e.Digest = static_cast<uint64_t>(i * kPerThread + n);
        EXPECT_FALSE(c->Events.Create(e).Err);
        EXPECT_FALSE(c->Hosts.ModifyTags(1, {{"k", "v"}}, std::nullopt).Err);
        GetStats();  // the package sum runs beside the requests
      }
    });
  }
  // Clients come and go while the others send.
  threads.emplace_back([&] {
    for (int n = 0; n < 100; ++n) {
      auto other = Client::New("x", t);
      other->MakeRequest("GET", "/ping", {}, nullptr, nullptr);
    }
  });
  for (auto& th : threads) th.join();

  uint64_t sent = 0;
  for (const auto& r : t->Requests()) {
    // The only GETs are the pings of the short-lived clients, so skipping them leaves the bodies
    // this client sent.
    if (r.method != "GET") sent += r.body.size();
  }
  const Stats s = c->GetStats();
  // Each turn sends two requests: 2 * 8 * 50 = 800.
  EXPECT_EQ(s.Requests, 2u * kThreads * kPerThread);
  EXPECT_EQ(s.Bytes, sent);
  EXPECT_EQ(s.BytesByEndpoint.size(), 2u);
  // The transport also saw the 100 pings, so it holds 900.
  EXPECT_EQ(t->Count(), 2u * kThreads * kPerThread + 100);
}

}  // namespace
}  // namespace lk::apiclient
