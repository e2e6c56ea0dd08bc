/*
 * Exercises waiting on several queues at once, where a call that finds a ready case runs one
 * handler and returns that case's index. Cases are numbered from 0 in the order they were
 * registered. Handlers write to locals captured by reference, and the tests read those locals once
 * the call has returned. A receive handler gets an empty optional when its queue is closed, and a
 * send handler gets false.
 */
#include "core/select.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace lk {
namespace {

TEST(Select, FiresTheReadyCase) {
  Chan<int> a(1), b(1);
  b.send(7);
  int got = 0;
  Select sel;
  sel.recv<int>(a, [&](std::optional<int>) { got = -1; });
  sel.recv<int>(b, [&](std::optional<int> v) { got = *v; });
  EXPECT_EQ(sel.wait(), 1u);
  EXPECT_EQ(got, 7);
  // wait() took the only value, so neither queue is ready and poll() returns without firing a
  // handler.
  EXPECT_EQ(sel.poll(), std::nullopt);
}

TEST(Select, ClosedQueueFiresWithNothing) {
  Signal stop;
  Chan<int> data(1);
  bool stopped = false;
  Select sel;
  sel.recv<int>(data, [](std::optional<int>) { FAIL(); });
  sel.recv<Unit>(stop, [&](std::optional<Unit> v) { stopped = !v.has_value(); });
  // The close can land before or during wait(); case 1 must fire in both orders.
  std::thread closer([&] { stop.close(); });
  EXPECT_EQ(sel.wait(), 1u);
  closer.join();
  EXPECT_TRUE(stopped);
}

TEST(Select, SendCaseWaitsForRoomOrClose) {
  Chan<int> ch(1);
  ch.send(1);
  bool sent = false;
  Select sel;
  sel.send(ch, 2, [&](bool ok) { sent = ok; });
  // The queue is full with its single value, so the send case stays unready until the reader takes
  // the 1.
  EXPECT_EQ(sel.poll(), std::nullopt);
  std::thread reader([&] { EXPECT_EQ(ch.recv(), 1); });
  EXPECT_EQ(sel.wait(), 0u);
  reader.join();
  EXPECT_TRUE(sent);
  EXPECT_EQ(ch.recv(), 2);

  Chan<int> full(1);
  full.send(1);
  Select sel2;
  bool result = true;
  sel2.send(full, 2, [&](bool ok) { result = ok; });
  // No room ever appears here; the close alone makes the send case ready, and its handler gets
  // false.
  full.close();
  sel2.wait();
  EXPECT_FALSE(result);
}

TEST(Select, WaitUntilGivesUpAtTheDeadline) {
  Chan<int> ch(1);
  Select sel;
  sel.recv<int>(ch, [](std::optional<int>) {});
  EXPECT_EQ(sel.wait_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(5)), std::nullopt);
  ch.send(1);
  EXPECT_EQ(sel.wait_until(std::chrono::steady_clock::now() + std::chrono::hours(1)), 0u);
}

TEST(Select, DisabledCaseNoLongerFiresNorWakes) {
  Chan<int> done(1), data(1);
  int closedSeen = 0;
  Select sel;
  // Read before the first registration, size() is 0, which is the index that case is about to get.
  const size_t closing = sel.size();
  sel.recv<int>(done, [&](std::optional<int> v) {
    if (!v) {
      ++closedSeen;
      sel.disable(closing);  // from its own handler
    }
  });
  sel.recv<int>(data, [](std::optional<int>) {});
  done.close();
  EXPECT_EQ(sel.wait(), 0u);
  EXPECT_EQ(sel.poll(), std::nullopt) << "the closed queue no longer fires";
  EXPECT_EQ(sel.wait_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(5)), std::nullopt);
  EXPECT_EQ(closedSeen, 1);
  data.send(1);
  EXPECT_EQ(sel.wait(), 1u);
}

TEST(Select, ServesEveryReadyCaseInTurn) {
  Chan<int> a(100), b(100);
  for (int i = 0; i < 100; ++i) {
    a.send(i);
    b.send(i);
  }
  int from_a = 0, from_b = 0;
  Select sel;
  sel.recv<int>(a, [&](std::optional<int>) { ++from_a; });
  sel.recv<int>(b, [&](std::optional<int>) { ++from_b; });
  // Both queues hold values throughout, so always preferring the lowest index would give 100 and 0
  // instead of 50 each.
  for (int i = 0; i < 100; ++i) sel.wait();
  EXPECT_EQ(from_a, 50);
  EXPECT_EQ(from_b, 50);
}

TEST(Select, OneConsumerOverManyContendedProducers) {
  Chan<int> a(4), b(4);
  Signal done;
  constexpr int kPer = 3000;
  std::vector<std::thread> producers;
  for (int p = 0; p < 2; ++p) {
    producers.emplace_back([&] {
      for (int i = 0; i < kPer; ++i) a.send(1);
    });
    producers.emplace_back([&] {
      for (int i = 0; i < kPer; ++i) b.send(2);
    });
  }
  std::thread finisher([&] {
    for (auto& t : producers) t.join();
    done.close();
  });
  long sum = 0;
  bool finished = false;
  Select sel;
  // Dereferencing v needs no check because a and b are never closed; only done is.
  sel.recv<int>(a, [&](std::optional<int> v) { sum += *v; });
  sel.recv<int>(b, [&](std::optional<int> v) { sum += *v; });
  sel.recv<Unit>(done, [&](std::optional<Unit>) { finished = true; });
  while (!finished) sel.wait();
  finisher.join();
  // Whatever is left after the done signal is still queued.
  int v;
  while (a.try_recv(v) == RecvStatus::value) sum += v;
  while (b.try_recv(v) == RecvStatus::value) sum += v;
  EXPECT_EQ(sum, 2L * kPer * 1 + 2L * kPer * 2);
}

}  // namespace
}  // namespace lk
