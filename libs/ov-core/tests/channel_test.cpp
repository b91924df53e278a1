/*
 * Tests the unbounded channel: message order, closing from either end, and a receiver waiting on
 * another thread.
 */
#include "ov-core/channel.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace ov::core {
namespace {

TEST(Channel, MessagesArriveInOrderAndTheChannelClosesWithItsLastSender) {
  auto [sender, receiver] = unbounded_channel<std::string>();
  // An empty open channel also gives nullopt, so closed() is what tells the two cases apart.
  EXPECT_EQ(receiver.try_recv(), std::nullopt);
  EXPECT_FALSE(receiver.closed());
  {
    Sender<std::string> second = sender;
    EXPECT_TRUE(second.send("a"));
  }
  EXPECT_TRUE(sender.send("b"));
  { auto gone = std::move(sender); }
  EXPECT_FALSE(receiver.closed());  // messages are still queued
  EXPECT_EQ(receiver.try_recv(), "a");
  EXPECT_EQ(receiver.recv(), "b");
  EXPECT_TRUE(receiver.closed());
  EXPECT_EQ(receiver.recv(), std::nullopt);
}

TEST(Channel, SendingToAGoneReceiverFails) {
  auto [sender, receiver] = unbounded_channel<int>();
  { auto gone = std::move(receiver); }
  EXPECT_FALSE(sender.send(1));
}

TEST(Channel, ReceiverWaitsForAnotherThread) {
  auto [sender, receiver] = unbounded_channel<int>();
  // The worker owns the only live sender, so its end closes the channel and ends the receive loop;
  // a sender kept here would leave recv() waiting.
  std::jthread worker([s = std::move(sender)] {
    for (int i = 0; i < 100; ++i) s.send(i);
  });
  int expected = 0;
  while (auto value = receiver.recv()) EXPECT_EQ(*value, expected++);
  EXPECT_EQ(expected, 100);
}

}  // namespace
}  // namespace ov::core
