#include "util/oneshot.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

namespace vellumio {
namespace {

using namespace std::chrono_literals;

TEST(OneShot, DeliversOneValueAcrossThreads) {
  auto [tx, rx] = OneShot<std::unique_ptr<std::string>>::make();
  std::thread t([tx = std::move(tx)]() mutable {
    EXPECT_TRUE(tx.send(std::make_unique<std::string>("done")));
  });
  auto v = rx.wait_for(30s);
  t.join();
  ASSERT_TRUE(v);
  EXPECT_EQ(**v, "done");
  // The value is taken once.
  EXPECT_EQ(rx.try_recv().error(), OneShotError::sender_dropped);
}

TEST(OneShot, TellsTimeOutFromDroppedSender) {
  auto [tx, rx] = OneShot<int>::make();
  EXPECT_EQ(rx.wait_for(1ms).error(), OneShotError::timed_out);
  EXPECT_EQ(rx.try_recv().error(), OneShotError::timed_out);

  // A sender dropped on another thread wakes a long wait at once.
  std::thread t([tx = std::move(tx)] {});
  EXPECT_EQ(rx.wait_for(1h).error(), OneShotError::sender_dropped);
  t.join();
}

TEST(OneShot, SenderSeesTheReceiverGone) {
  auto [tx, rx] = OneShot<int>::make();
  EXPECT_FALSE(tx.is_closed());
  { auto gone = std::move(rx); }
  EXPECT_TRUE(tx.is_closed());
  EXPECT_FALSE(tx.send(1));
  EXPECT_FALSE(tx.send(2));  // used up
}

TEST(OneShot, WaitOrCloseDecidesOnce) {
  {
    auto [tx, rx] = OneShot<int>::make();
    ASSERT_TRUE(tx.send(7));
    EXPECT_EQ(rx.wait_for_or_close(1ms), 7);
  }
  {
    auto [tx, rx] = OneShot<int>::make();
    EXPECT_EQ(rx.wait_for_or_close(1ms).error(), OneShotError::timed_out);
    // The receiver gave up in the same step: a later value is refused, not lost in a slot.
    EXPECT_TRUE(tx.is_closed());
    EXPECT_FALSE(tx.send(7));
    EXPECT_EQ(rx.try_recv().error(), OneShotError::sender_dropped);
  }
  {
    auto [tx, rx] = OneShot<int>::make();
    std::thread t([tx = std::move(tx)] {});
    EXPECT_EQ(rx.wait_for_or_close(1h).error(), OneShotError::sender_dropped);
    t.join();
  }
}

// A send racing the deadline: the sender's verdict and the receiver's always agree.
TEST(OneShot, SendAtTheDeadlineHasOneWinner) {
  for (int i = 0; i < 2000; ++i) {
    auto [tx, rx] = OneShot<int>::make();
    bool delivered = false;
    std::thread t([&delivered, tx = std::move(tx)]() mutable {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
      delivered = tx.send(1);
    });
    auto got = rx.wait_for_or_close(std::chrono::microseconds(100));
    t.join();
    ASSERT_EQ(got.has_value(), delivered) << "round " << i;
  }
}

}  // namespace
}  // namespace vellumio
