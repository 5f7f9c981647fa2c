#include "util/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <stdexcept>

#include "util/log.h"
#include "util/pool_wait.h"

namespace vellumio {
namespace {

TEST(WorkerPool, RunsTasksOnAllThreads) {
  WorkerPool pool(3, "test-pool");
  EXPECT_EQ(pool.thread_count(), 3u);
  // Each task waits for the other two: this only finishes if three run at once.
  std::latch all_running(3);
  std::vector<std::future<int>> results;
  for (int i = 0; i < 3; ++i) {
    results.push_back(pool.submit([&all_running, i] {
      all_running.arrive_and_wait();
      return i * 10;
    }));
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(results[size_t(i)].get(), i * 10);
}

TEST(WorkerPool, AcceptsMoveOnlyTasks) {
  WorkerPool pool(1);
  auto owned = std::make_unique<int>(7);
  auto f = pool.submit([p = std::move(owned)] { return *p; });
  EXPECT_EQ(f.get(), 7);
}

TEST(WorkerPool, LogsTasksThatThrowAndKeepsGoing) {
  log::CaptureSink capture;
  WorkerPool pool(1, "jobs");
  EXPECT_TRUE(pool.post([] { throw std::runtime_error("boom"); }));
  auto f = pool.submit([]() -> int { throw std::runtime_error("bang"); });
  EXPECT_THROW(f.get(), std::runtime_error);
  EXPECT_EQ(pool.submit([] { return 1; }).get(), 1);
  EXPECT_TRUE(capture.contains(log::Level::error, "[jobs] task failed: boom"));
  EXPECT_TRUE(capture.contains(log::Level::error, "[jobs] task failed: bang"));
}

TEST(WorkerPool, ShutdownRunsQueuedTasksThenRefusesNewOnes) {
  std::atomic<int> done = 0;
  WorkerPool pool(1);
  std::latch release(1);
  pool.post([&] { release.wait(); });
  for (int i = 0; i < 5; ++i) pool.post([&] { ++done; });
  release.count_down();
  pool.shutdown();
  EXPECT_EQ(done, 5);

  EXPECT_FALSE(pool.post([&] { ++done; }));
  auto late = pool.submit([] { return 1; });
  try {
    late.get();
    FAIL() << "a task submitted after shutdown ran";
  } catch (const std::future_error& e) {
    EXPECT_EQ(e.code(), std::future_errc::broken_promise);
  }
  pool.shutdown();  // again: nothing to do
}

// Every worker of a pool busy with a task that waits on the same pool: each wait runs its work
// in place, so all finish; from outside, the work runs on a worker of that pool only.
TEST(WorkerPool, RunAndWaitRunsInPlaceOnItsOwnWorkers) {
  WorkerPool pool(2, "full");
  WorkerPool other(1, "other");
  std::latch all_busy(2);
  std::vector<std::future<int>> outer;
  for (int i = 0; i < 2; ++i) {
    outer.push_back(pool.submit([&, i] {
      all_busy.arrive_and_wait();
      return run_and_wait(pool, [&, i] { return on_worker_thread(pool) ? i + 1 : -1; });
    }));
  }
  for (int i = 0; i < 2; ++i) {
    // A hang here is the deadlock; the generous limit only turns it into a failure.
    ASSERT_EQ(outer[size_t(i)].wait_for(std::chrono::minutes(2)), std::future_status::ready);
    EXPECT_EQ(outer[size_t(i)].get(), i + 1);
  }

  EXPECT_FALSE(on_worker_thread(pool));
  EXPECT_TRUE(run_and_wait(pool, [&] { return on_worker_thread(pool); }));
  EXPECT_FALSE(run_and_wait(other, [&] { return on_worker_thread(pool); }));
  EXPECT_THROW(run_and_wait(pool, []() -> int { throw std::runtime_error("bang"); }),
               std::runtime_error);
}

}  // namespace
}  // namespace vellumio
