#include "util/channel.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace vellumio {
namespace {

using namespace std::chrono_literals;

TEST(Channel, ClosesForTheReceiverWhenTheLastSenderGoes) {
  auto [tx, rx] = unbounded_channel<std::string>();
  {
    Sender<std::string> copy = tx;
    EXPECT_TRUE(copy.send("a"));
  }
  EXPECT_FALSE(rx.senders_gone());  // `tx` still lives
  EXPECT_TRUE(tx.send("b"));
  std::thread t([tx = std::move(tx)] { EXPECT_TRUE(tx.send("c")); });
  t.join();
  // Queued values are still delivered after the last sender went, then the end shows.
  EXPECT_TRUE(rx.senders_gone());
  EXPECT_EQ(rx.recv(), "a");
  EXPECT_EQ(rx.recv(), "b");
  EXPECT_EQ(rx.recv_for(1h), "c");
  EXPECT_EQ(rx.recv(), std::nullopt);
  EXPECT_EQ(rx.recv_for(1h), std::nullopt);
}

TEST(Channel, SendersSeeTheReceiverGone) {
  auto [tx, rx] = bounded_channel<int>(1);
  EXPECT_FALSE(tx.is_closed());
  { auto gone = std::move(rx); }
  EXPECT_TRUE(tx.is_closed());
  EXPECT_FALSE(tx.send(1));
  EXPECT_FALSE(tx.try_send(1));
}

TEST(Channel, BoundedChannelPushesBack) {
  auto [tx, rx] = bounded_channel<int>(2);
  EXPECT_TRUE(tx.try_send(1));
  EXPECT_TRUE(tx.try_send(2));
  EXPECT_FALSE(tx.try_send(3));  // full
  EXPECT_EQ(rx.try_recv(), 1);
  EXPECT_TRUE(tx.try_send(3));

  // A blocking send waits for room and goes through once the receiver takes a value.
  std::thread t([tx = tx] { EXPECT_TRUE(tx.send(4)); });
  EXPECT_EQ(rx.recv(), 2);
  EXPECT_EQ(rx.recv(), 3);
  EXPECT_EQ(rx.recv(), 4);
  t.join();
  EXPECT_EQ(rx.try_recv(), std::nullopt);
}

TEST(Channel, DroppingTheReceiverReleasesABlockedSender) {
  auto [tx, rx] = bounded_channel<int>(1);
  ASSERT_TRUE(tx.try_send(1));
  std::thread t([tx = tx] { EXPECT_FALSE(tx.send(2)); });
  { auto gone = std::move(rx); }
  t.join();
}

}  // namespace
}  // namespace vellumio
