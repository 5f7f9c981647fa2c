/*
 * Checks the queue of pending summaries, which lives as one JSON file in a cache folder. Each call
 * is given the folder and works on the file itself, so the tests alternate between calls and
 * direct looks at the text on disk. They fix the exact written form, the leniency of the reader,
 * and the rule that a damaged file is moved aside and read as an empty queue instead of failing.
 * The last test runs writers and a reader at once, since every change reads the whole file and
 * replaces it.
 */
#include "vault/media/pending_summaries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "util/log.h"

namespace vellumio::vault {
namespace {

namespace fs = std::filesystem;
using vellumio::testing::read_file;
using vellumio::testing::TempDir;
using vellumio::testing::write_file;

// 2026-03-04T10:00:00.5 UTC.
time::TimePoint at_half_past() {
  // The extra half second makes the millisecond part visible: it must appear as ".500" in the
  // stored times.
  return time::TimePoint(std::chrono::seconds(1'772'618'400)) + std::chrono::milliseconds(500);
}

class PendingSummariesTest : public ::testing::Test {
 protected:
  // The fixture only names this folder and does not create it, so a test can tell whether a call
  // made it.
  fs::path cache() const { return tmp_ / "cache"; }
  fs::path file() const { return cache() / "pending-summaries.json"; }
  std::string text() const { return read_file(file()); }

  TempDir tmp_;
};

TEST_F(PendingSummariesTest, NoFileReadsEmptyAndCreatesNothing) {
  auto q = read_pending_summaries(cache());
  ASSERT_TRUE(q);
  // A default queue already carries version 1 and no sessions, which is why a missing file, a
  // corrupt one and a new one can all be compared with it.
  EXPECT_EQ(*q, PendingSummaries{});
  EXPECT_EQ(q->schema_version, 1u);
  EXPECT_TRUE(pending_session_ids(cache())->empty());
  ASSERT_TRUE(remove_pending_summary(cache(), "s1"));  // nothing to remove: nothing written
  EXPECT_FALSE(fs::exists(cache()));
}

TEST_F(PendingSummariesTest, WrittenFormIsPrettyOrderedWithoutFinalLineFeed) {
  ASSERT_TRUE(enqueue_pending_summary(cache(), "s1", at_half_past(), "pulling"));
  ASSERT_TRUE(enqueue_pending_summary(cache(), "s2", at_half_past(), std::nullopt));
  // Comparing the whole text pins key order, indentation and the literal null for an absent
  // reason. Sessions stand in the order in which they were queued.
  EXPECT_EQ(text(),
            "{\n"
            "  \"schema_version\": 1,\n"
            "  \"sessions\": [\n"
            "    {\n"
            "      \"session_id\": \"s1\",\n"
            "      \"queued_at\": \"2026-03-04T10:00:00.500+00:00\",\n"
            "      \"reason\": \"pulling\"\n"
            "    },\n"
            "    {\n"
            "      \"session_id\": \"s2\",\n"
            "      \"queued_at\": \"2026-03-04T10:00:00.500+00:00\",\n"
            "      \"reason\": null\n"
            "    }\n"
            "  ]\n"
            "}");
  ASSERT_TRUE(remove_pending_summary(cache(), "s1"));
  ASSERT_TRUE(remove_pending_summary(cache(), "s2"));
  // Removing the last entry leaves the file in place with an empty list; it is not deleted.
  EXPECT_EQ(text(), "{\n  \"schema_version\": 1,\n  \"sessions\": []\n}");
}

TEST_F(PendingSummariesTest, ReaderKeepsVersionZeroAsOneIgnoresUnknownKeysAndNullsMissingReason) {
  // The queued time "x" is accepted because the reader asks only for a string and does not parse
  // it as a date. Blanks around the JSON are allowed as well.
  write_file(file(), R"( {"schema_version": 0, "extra": true, "sessions": [
      {"session_id": "a", "queued_at": "2026-01-01T00:00:00+00:00", "note": 1},
      {"session_id": "b", "queued_at": "x", "reason": "needs_runtime"}]}
  )");
  auto q = read_pending_summaries(cache());
  ASSERT_TRUE(q) << q.error().message();
  EXPECT_EQ(q->schema_version, 1u);
  ASSERT_EQ(q->sessions.size(), 2u);
  EXPECT_EQ(q->sessions[0].reason, std::nullopt);
  EXPECT_EQ(q->sessions[1].reason, "needs_runtime");
  // The next write carries version 1.
  ASSERT_TRUE(remove_pending_summary(cache(), "b"));
  // The file said version 0, so a 1 here shows that the raised number is what gets stored, not
  // merely what the reader returns.
  EXPECT_TRUE(text().starts_with("{\n  \"schema_version\": 1,"));
  EXPECT_EQ(*pending_session_ids(cache()), std::vector<std::string>{"a"});
}

TEST_F(PendingSummariesTest, CorruptFilesMoveAsideWithTheWarning) {
  // These cover a wrong top-level type, each required key missing, a time that is not a string, a
  // negative version, text after the object and plain non-JSON. One bad entry condemns the whole
  // file; the reader does not skip it and keep the rest.
  const std::vector<std::string> corrupt = {
      "[]",
      R"({"sessions": []})",
      R"({"schema_version": 1})",
      R"({"schema_version": 1, "sessions": [{"session_id": "a"}]})",
      R"({"schema_version": 1, "sessions": [{"session_id": "a", "queued_at": 5}]})",
      R"({"schema_version": -1, "sessions": []})",
      R"({"schema_version": 1, "sessions": []} trailing)",
      "not json",
  };
  for (const auto& content : corrupt) {
    SCOPED_TRACE(content);
    write_file(file(), content);
    // A new sink in each round holds only this round's lines, so the count of one below is not
    // disturbed by earlier contents.
    log::CaptureSink logs;
    auto q = read_pending_summaries(cache());
    // Corruption is not an error to the caller: the result succeeds with an empty queue, and the
    // warning and the backup are the only traces.
    ASSERT_TRUE(q);
    EXPECT_EQ(*q, PendingSummaries{});
    EXPECT_FALSE(fs::exists(file()));  // not written back
    fs::path backup = cache() / "pending-summaries.json.corrupt";
    EXPECT_EQ(read_file(backup), content);  // an earlier backup is replaced
    auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, log::Level::warn);
    EXPECT_EQ(lines[0].target, "vellumio_app_lib::vault::pending_summaries");
    EXPECT_TRUE(lines[0].text.starts_with(file().string() + " is corrupt ("));
    EXPECT_TRUE(lines[0].text.ends_with("); starting empty. Original saved to " + backup.string()));
  }
}

// A file that cannot even be read as text (random bytes, a folder in its place) is set aside
// like one that does not parse: left in place it would fail the drain at every start.
TEST_F(PendingSummariesTest, UnreadableFilesMoveAsideToo) {
  const fs::path backup = cache() / "pending-summaries.json.corrupt";
  // The length must be given because the bytes include a NUL, where a plain C string would end.
  const std::string random_bytes("\x8f\x00\xff\xfe{\x01\x9c", 7);
  write_file(file(), random_bytes);
  auto q = read_pending_summaries(cache());
  ASSERT_TRUE(q) << q.error().message();
  EXPECT_EQ(*q, PendingSummaries{});
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(read_file(backup), random_bytes);
  // The queue has to be usable straight after a file was set aside, without any repair by the
  // caller.
  ASSERT_TRUE(enqueue_pending_summary(cache(), "s1", at_half_past(), "pulling"));
  EXPECT_EQ(*pending_session_ids(cache()), std::vector<std::string>{"s1"});

  // The enqueue above wrote a new file, which must go before a folder can take its name. Removing
  // the old backup lets the folder case start from nothing.
  fs::remove(file());
  fs::remove(backup);
  fs::create_directories(file() / "inside");  // a folder where the file should be
  q = read_pending_summaries(cache());
  ASSERT_TRUE(q) << q.error().message();
  // The folder is moved whole, with its contents, rather than emptied or deleted.
  EXPECT_TRUE(fs::is_directory(backup / "inside"));
  ASSERT_TRUE(enqueue_pending_summary(cache(), "s2", at_half_past(), "pulling"));
  EXPECT_EQ(*pending_session_ids(cache()), std::vector<std::string>{"s2"});
}

TEST_F(PendingSummariesTest, EnqueueKeepsOneEntryAndChangesOnlyTheReason) {
  ASSERT_TRUE(enqueue_pending_summary(cache(), "s1", at_half_past(), "pulling"));
  ASSERT_TRUE(enqueue_pending_summary(cache(), "s2", at_half_past(), "needs_runtime"));
  auto mtime = fs::last_write_time(file());
  // Setting the time back an hour makes a rewrite visible even if it follows within one tick of
  // the file system's clock.
  fs::last_write_time(file(), mtime - std::chrono::hours(1));
  std::string before = text();

  // Same reason: the file is not touched at all.
  ASSERT_TRUE(
      enqueue_pending_summary(cache(), "s1", at_half_past() + std::chrono::hours(2), "pulling"));
  EXPECT_EQ(fs::last_write_time(file()), mtime - std::chrono::hours(1));

  // Another reason: only the reason changes; queued_at and the order stay.
  ASSERT_TRUE(enqueue_pending_summary(cache(), "s1", at_half_past() + std::chrono::hours(2),
                                      "needs_runtime"));
  auto q = *read_pending_summaries(cache());
  ASSERT_EQ(q.sessions.size(), 2u);
  // The call passed a time two hours later, yet the first one is kept: an entry remembers when it
  // was first queued.
  EXPECT_EQ(q.sessions[0],
            (PendingEntry{"s1", "2026-03-04T10:00:00.500+00:00", std::string("needs_runtime")}));
  EXPECT_EQ(q.sessions[1].session_id, "s2");
  std::string expected = before;
  // The 9 is the length of "pulling" with both its quotes (7 + 2). Only s1 has that reason, so the
  // first match is the right one, and the rest of the file must be equal byte for byte.
  expected.replace(expected.find("\"pulling\""), 9, "\"needs_runtime\"");
  EXPECT_EQ(text(), expected);
}

TEST_F(PendingSummariesTest, RemoveDropsEveryDuplicateAndKeepsTheOrder) {
  write_file(file(), R"({"schema_version":1,"sessions":[
      {"session_id":"a","queued_at":"t1","reason":null},
      {"session_id":"dup","queued_at":"t2","reason":null},
      {"session_id":"b","queued_at":"t3","reason":"pulling"},
      {"session_id":"dup","queued_at":"t4","reason":"pulling"}]})");
  // The reader accepts repeated ids in a file although enqueueing does not create them, so removal
  // must take all matches; stopping at the first would leave the session pending.
  ASSERT_TRUE(remove_pending_summary(cache(), "dup"));
  EXPECT_EQ(*pending_session_ids(cache()), (std::vector<std::string>{"a", "b"}));
}

TEST_F(PendingSummariesTest, ConcurrentEnqueuesAndRemovalsLoseNothing) {
  // Thread t enqueues "t<t>-<n>" 500 times and removes its odd ones; a reader thread lists
  // all the while. Without one lock around each read-change-replace, entries of one thread
  // are lost or brought back by the other's write.
  constexpr int kThreads = 2, kEach = 500;
  // Several threads set this flag, so it must be atomic. It is read only after they have ended.
  std::atomic<bool> failed{false};
  {
    // The inner block matters: leaving it destroys the jthreads, which joins them, so the checks
    // below see a finished file.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // The loop variable t is copied because it changes while the threads run; failed may be
      // shared by reference, as it outlives them.
      threads.emplace_back([&, t] {
        for (int n = 0; n < kEach; ++n) {
          std::string id = "t" + std::to_string(t) + "-" + std::to_string(n);
          if (!enqueue_pending_summary(cache(), id, at_half_past(), "needs_runtime")) failed = true;
          if (n % 2 == 1 && !remove_pending_summary(cache(), id)) failed = true;
        }
      });
    }
    // A half-written file seen here would count as corrupt and read as empty without an error.
    // That would not set the flag, but the entries set aside with it would be missing from the
    // final comparison.
    threads.emplace_back([&] {
      for (int n = 0; n < 200; ++n)
        if (!pending_session_ids(cache())) failed = true;
    });
  }
  EXPECT_FALSE(failed);
  auto ids = *pending_session_ids(cache());
  std::set<std::string> got(ids.begin(), ids.end());
  std::set<std::string> expected;
  // Only even numbers survive, 250 for each writer and 500 in all.
  for (int t = 0; t < kThreads; ++t)
    for (int n = 0; n < kEach; n += 2)
      expected.insert("t" + std::to_string(t) + "-" + std::to_string(n));
  // The set hides repeated ids, so the sizes are compared too; an id stored twice would show only
  // here.
  EXPECT_EQ(ids.size(), expected.size());
  EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace vellumio::vault
