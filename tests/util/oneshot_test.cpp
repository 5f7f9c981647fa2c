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

}  // namespace
}  // namespace vellumio
