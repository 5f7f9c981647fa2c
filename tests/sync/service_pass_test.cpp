// The sync service's turn of pull passes and the status a finished pass shows.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "support/eventually.h"
#include "sync/service.h"
#include "util/events.h"

namespace vellumio::sync {
namespace {

// Whole strings are compared, so key order, spacing and explicit nulls all count. 4294967295 is
// the largest unsigned 32-bit value and must not come out negative, and the quoted error checks
// the escaping.
TEST(SyncStatusForm, KeysInOrderEveryStateAndNulls) {
  struct Case {
    SyncStatus status;
    const char* text;
  };
  const Case cases[] = {
      {{},
       R"({"state":"disabled","last_sync_at":null,"pending_uploads":0,"pending_downloads":0,)"
       R"("error":null})"},
      {{SyncState::idle, "2025-01-01T00:00:00Z", 3, 4294967295u, std::nullopt},
       R"({"state":"idle","last_sync_at":"2025-01-01T00:00:00Z","pending_uploads":3,)"
       R"("pending_downloads":4294967295,"error":null})"},
      {{SyncState::syncing, std::nullopt, 0, 1, std::nullopt},
       R"({"state":"syncing","last_sync_at":null,"pending_uploads":0,"pending_downloads":1,)"
       R"("error":null})"},
      {{SyncState::error, std::nullopt, 0, 0, "S3 said \"no\""},
       R"({"state":"error","last_sync_at":null,"pending_uploads":0,"pending_downloads":0,)"
       R"("error":"S3 said \"no\""})"},
  };
  for (const Case& c : cases) EXPECT_EQ(sync_status_json(c.status), c.text);
}

TEST(SyncServicePass, WithoutAPullerThePassIsRefused) {
  SyncService service(std::make_shared<RecordingEventSink>(), nullptr);
  // No puller was given to the constructor, and the call has to report that instead of succeeding
  // without work.
  Status done = service.sync_now();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "Sync pull is not available");
}

// A second call made while a pass runs waits for it and then makes its own pass.
TEST(SyncServicePass, PassesTakeTurns) {
  // inside counts the callers in the puller and most_inside keeps its peak, so a peak of 2 would
  // mean overlapping passes. passes ending at 2 shows that the second call was not merged into the
  // first.
  std::atomic<int> inside{0};
  std::atomic<int> most_inside{0};
  std::atomic<int> passes{0};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  SyncService service(std::make_shared<RecordingEventSink>(), nullptr, {},
                      [&](SyncService&) -> Status {
                        int now = ++inside;
                        most_inside = std::max(most_inside.load(), now);
                        // Only the first pass blocks, which keeps the turn taken while the second
                        // caller arrives.
                        if (++passes == 1) released.wait();
                        --inside;
                        return {};
                      });
  std::thread first([&] { EXPECT_TRUE(service.sync_now()); });
  // Without this wait the second thread could get the first turn.
  ASSERT_TRUE(testing::eventually([&] { return passes.load() == 1; }));
  std::thread second([&] { EXPECT_TRUE(service.sync_now()); });
  // The second caller is parked on the turn, not inside the puller.
  std::this_thread::yield();
  // Has to be checked before the release, since afterwards the second pass may rightly have begun.
  EXPECT_EQ(passes.load(), 1);
  // Must come before the joins, because the first thread cannot finish until then.
  release.set_value();
  first.join();
  second.join();
  EXPECT_EQ(passes.load(), 2);
  EXPECT_EQ(most_inside.load(), 1);
}

TEST(SyncServicePass, FinishingAPassKeepsThePendingCountsAndClearsTheError) {
  auto events = std::make_shared<RecordingEventSink>();
  SyncService service(events, nullptr);
  // Starting from an error lets the test see finish_pass clear it. This call and finish_pass
  // publish one event each, so the final status is the event at index 1.
  service.set_status(SyncState::error, "boom");
  service.finish_pass("2025-03-14T09:05:02+00:00");
  SyncStatus status = service.status();
  EXPECT_EQ(status.state, SyncState::idle);
  EXPECT_EQ(status.last_sync_at, "2025-03-14T09:05:02+00:00");
  EXPECT_EQ(status.error, std::nullopt);
  // An ASSERT, because the next check indexes the second event.
  ASSERT_EQ(events->events().size(), 2u);
  EXPECT_EQ(events->events()[1].payload,
            R"({"state":"idle","last_sync_at":"2025-03-14T09:05:02+00:00","pending_uploads":0,)"
            R"("pending_downloads":0,"error":null})");
}

}  // namespace
}  // namespace vellumio::sync
