/*
 * Checks that a channel delivers values in order, refuses or blocks when full, and on close stops
 * new sends while queued values can still be received. Some tests run on one thread; those with
 * several join them before checking totals, so results do not depend on timing.
 */
#include "core/chan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace lk {
namespace {

TEST(Chan, FifoWithinCapacityAndNonBlockingOps) {
  Chan<int> ch(2);
  EXPECT_EQ(ch.capacity(), 2u);
  EXPECT_EQ(ch.try_send(1), SendStatus::ok);
  EXPECT_EQ(ch.try_send(2), SendStatus::ok);
  EXPECT_EQ(ch.try_send(3), SendStatus::full);
  EXPECT_EQ(ch.size(), 2u);
  int v = 0;
  EXPECT_EQ(ch.try_recv(v), RecvStatus::value);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(ch.recv(), 2);
  EXPECT_EQ(ch.try_recv(v), RecvStatus::empty);
}

TEST(Chan, CloseDrainsQueuedValuesThenReportsClosed) {
  Chan<std::string> ch(3);
  ch.send("a");
  ch.send("b");
  // Only the call that does the closing returns true; a repeat is harmless and returns false.
  EXPECT_TRUE(ch.close());
  EXPECT_FALSE(ch.close());
  EXPECT_TRUE(ch.closed());
  EXPECT_FALSE(ch.send("c"));
  EXPECT_EQ(ch.try_send("c"), SendStatus::closed);
  EXPECT_EQ(ch.recv(), "a");
  std::string v;
  EXPECT_EQ(ch.try_recv(v), RecvStatus::value);
  EXPECT_EQ(v, "b");
  EXPECT_EQ(ch.recv(), std::nullopt);
  EXPECT_EQ(ch.try_recv(v), RecvStatus::closed);
}

TEST(Chan, CapacityZeroIsACloseOnlySignal) {
  Signal sig;
  // With no slot to fill, try_send reports full, so close is what wakes the waiters.
  EXPECT_EQ(sig.try_send(Unit{}), SendStatus::full);
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      EXPECT_EQ(sig.recv().has_value(), false);
      ++woken;
    });
  }
  // A waiter that reaches recv after this call also returns, because the channel stays closed.
  sig.close();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 4);
}

TEST(Chan, BlockedSenderResumesWhenSpaceFreesAndFailsOnClose) {
  Chan<int> ch(1);
  ch.send(1);
  // This send may wait for the first recv or find the slot already free; the order is 1, then 2
  // either way.
  std::thread sender([&] { EXPECT_TRUE(ch.send(2)); });
  EXPECT_EQ(ch.recv(), 1);
  EXPECT_EQ(ch.recv(), 2);
  sender.join();

  ch.send(3);
  std::thread blocked([&] { EXPECT_FALSE(ch.send(4)); });
  // The sender may or may not have blocked yet; either way it must fail once closed.
  ch.close();
  blocked.join();
  EXPECT_EQ(ch.recv(), 3);
  EXPECT_EQ(ch.recv(), std::nullopt);
}

TEST(Chan, ManyProducersManyConsumersLoseNothing) {
  Chan<int> ch(8);
  constexpr int kProducers = 4, kConsumers = 3, kPerProducer = 5000;
  std::atomic<long> sum{0};
  std::atomic<int> received{0};
  std::vector<std::thread> consumers, producers;
  for (int c = 0; c < kConsumers; ++c) {
    consumers.emplace_back([&] {
      while (auto v = ch.recv()) {
        sum += *v;
        ++received;
      }
    });
  }
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&] {
      for (int i = 1; i <= kPerProducer; ++i) ASSERT_TRUE(ch.send(i));
    });
  }
  // Producers must finish before close, or their sends could fail. Consumers loop until the
  // channel is closed and drained, so joining them before close would hang.
  for (auto& t : producers) t.join();
  ch.close();
  for (auto& t : consumers) t.join();
  EXPECT_EQ(received.load(), kProducers * kPerProducer);
  // Each producer sends 1 to 5000, which adds up to 12502500; four of them give 50010000.
  EXPECT_EQ(sum.load(), long(kProducers) * kPerProducer * (kPerProducer + 1) / 2);
}

TEST(Chan, MoveOnlyValues) {
  Chan<std::unique_ptr<int>> ch(1);
  ch.send(std::make_unique<int>(5));
  auto v = ch.recv();
  ASSERT_TRUE(v && *v);
  EXPECT_EQ(**v, 5);
}

}  // namespace
}  // namespace lk
