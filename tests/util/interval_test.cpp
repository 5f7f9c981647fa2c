/*
 * Exercises a timer that runs a callback on another thread after a first delay and then once per
 * period. Callbacks report through a one-shot channel, so a test waits for a real tick, with 30s
 * as the limit.
 */
#include "util/interval.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "util/log.h"
#include "util/oneshot.h"

namespace vellumio {
namespace {

using namespace std::chrono_literals;

TEST(Interval, TicksRepeatedlyUntilStopped) {
  auto [tx, rx] = OneShot<bool>::make();
  std::atomic<int> ticks = 0;
  // The shared pointer lets the callback be copied although it holds a moved-in sender.
  Interval timer(0ms, 1ms, [&, tx = std::make_shared<OneShot<bool>::Sender>(std::move(tx))] {
    // Equality rather than >= makes the one-shot send happen once, however many ticks follow.
    if (++ticks == 3) tx->send(true);
  });
  ASSERT_TRUE(rx.wait_for(30s));
  timer.stop();
  int after_stop = ticks;
  std::this_thread::sleep_for(5ms);
  EXPECT_EQ(ticks, after_stop);
}

TEST(Interval, StopDoesNotWaitOutTheDelay) {
  std::atomic<int> ticks = 0;
  // An hour-long first delay: the test would hang if stopping waited for it.
  Interval timer(1h, 1h, [&] { ++ticks; });
  timer.stop();
  // A repeated stop must be harmless.
  timer.stop();
  EXPECT_EQ(ticks, 0);
}

TEST(Interval, ZeroPeriodRunsOnce) {
  auto [tx, rx] = OneShot<bool>::make();
  std::atomic<int> ticks = 0;
  Interval timer(0ms, 0ms, [&, tx = std::make_shared<OneShot<bool>::Sender>(std::move(tx))] {
    ++ticks;
    tx->send(true);
  });
  ASSERT_TRUE(rx.wait_for(30s));
  std::this_thread::sleep_for(5ms);
  EXPECT_EQ(ticks, 1);
}

TEST(Interval, CallbackMayStopItsOwnTimerAndErrorsAreLogged) {
  log::CaptureSink capture;
  auto [tx, rx] = OneShot<bool>::make();
  std::atomic<int> ticks = 0;
  std::unique_ptr<Interval> timer;
  // The first ticks may run before make_unique has returned, so the callback waits for this
  // pointer instead of reading timer.
  std::atomic<Interval*> self = nullptr;
  auto done = std::make_shared<OneShot<bool>::Sender>(std::move(tx));
  timer = std::make_unique<Interval>(
      0ms, 1ms,
      [&, done] {
        // Reaching a second tick proves that the exception did not end the timer.
        if (++ticks == 1) throw std::runtime_error("tick failed");
        while (!self) std::this_thread::yield();
        self.load()->stop();
        done->send(true);
      },
      "ticker");
  self = timer.get();
  ASSERT_TRUE(rx.wait_for(30s));
  timer.reset();
  EXPECT_EQ(ticks, 2);
  EXPECT_TRUE(capture.contains(log::Level::error, "[ticker] timer callback failed: tick failed"));
}

}  // namespace
}  // namespace vellumio
