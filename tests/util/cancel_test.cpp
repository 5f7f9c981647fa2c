#include "util/cancel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace vellumio {
namespace {

using namespace std::chrono_literals;

TEST(CancellationToken, CopiesShareOneCancelThatStays) {
  CancellationToken a;
  CancellationToken b = a;
  CancellationToken other;
  EXPECT_FALSE(a.is_cancelled());
  EXPECT_TRUE(a.same_as(b));
  EXPECT_FALSE(a.same_as(other));
  b.cancel();
  EXPECT_TRUE(a.is_cancelled());
  EXPECT_TRUE(a.stop_token().stop_requested());
  EXPECT_FALSE(other.is_cancelled());
  a.cancel();  // a second cancel changes nothing
  EXPECT_TRUE(b.is_cancelled());
  EXPECT_TRUE(b.wait_for(0ms));
}

TEST(CancellationToken, WaitTimesOutWithoutCancel) {
  CancellationToken t;
  EXPECT_FALSE(t.wait_for(20ms));
  EXPECT_FALSE(t.is_cancelled());
}

// A cancel wakes a waiter long before its time-out, whether it comes through the token or
// through the exported stop source (as a refresher loop's owner requests it).
TEST(CancellationToken, CancelWakesWaiters) {
  for (bool through_source : {false, true}) {
    SCOPED_TRACE(through_source ? "stop source" : "token");
    CancellationToken t;
    std::jthread canceller([t, through_source] {
      std::this_thread::sleep_for(30ms);
      if (through_source)
        t.stop_source().request_stop();
      else
        t.cancel();
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(t.wait_for(std::chrono::minutes(5)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(1));
  }
}

}  // namespace
}  // namespace vellumio
