/*
 * Exercises the JSON-lines sync queue through real files in a temporary folder: appending events,
 * compacting the file, and the task that compacts it periodically. Many checks compare whole file
 * contents, so field order, omitted fields and line ends are part of what they fix. Time mostly
 * comes in from the test, as an explicit now or as a fake clock with a wait function, so the
 * seven-day limit and the five-minute rhythm are checked without sleeping. Log lines are captured
 * where a pass should warn or stay silent.
 */
#include "sync/sync_queue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "util/log.h"
#include "util/time.h"

namespace vellumio::sync {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
using namespace std::chrono_literals;

// The argument must be a valid timestamp, since the parse result is dereferenced unchecked.
Clock::Wall at(const char* rfc3339) { return *time::parse_rfc3339(rfc3339); }

// The smallest event, an id and a status; the other fields keep their defaults, which the writer
// leaves out.
SyncEvent op(std::string id, SyncEventStatus status = SyncEventStatus::kPending) {
  SyncEvent ev;
  ev.op_id = std::move(id);
  ev.status = status;
  return ev;
}

// ---- Appending ---------------------------------------------------------------------------------

TEST(AppendSyncEvent, WritesCompactLinesWithoutAbsentFieldsAndReadsThemBack) {
  TempDir tmp;
  const fs::path queue = tmp / "cache" / "nested" / "sync-queue.jsonl";  // folders made
  SyncEvent bare = op("a");
  SyncEvent full = op("b", SyncEventStatus::kDone);
  full.type = "upload";
  // The quotes must be escaped in the JSON while the accented letter passes through as UTF-8.
  full.path = fs::path("/m/Réunion \"1\".wav");
  full.created_at = "2024-01-01T00:00:00+00:00";
  full.updated_at = "2024-01-01T00:00:01+00:00";
  full.completed_at = "2024-01-01T00:00:02.5+00:00";
  // The largest unsigned 32-bit value, which a signed conversion on the way out or back would
  // spoil.
  full.attempts = 4294967295u;
  full.last_error = "tab\there";
  full.remote_etag = "\"etag\"";
  ASSERT_TRUE(append_sync_event(queue, bare));
  ASSERT_TRUE(append_sync_event(queue, full));
  EXPECT_EQ(read_file(queue),
            "{\"op_id\":\"a\",\"status\":\"pending\"}\n"
            "{\"op_id\":\"b\",\"type\":\"upload\",\"path\":\"/m/Réunion \\\"1\\\".wav\","
            "\"status\":\"done\",\"created_at\":\"2024-01-01T00:00:00+00:00\","
            "\"updated_at\":\"2024-01-01T00:00:01+00:00\","
            "\"completed_at\":\"2024-01-01T00:00:02.5+00:00\",\"attempts\":4294967295,"
            "\"last_error\":\"tab\\there\",\"remote_etag\":\"\\\"etag\\\"\"}\n");
  auto read = read_sync_queue(queue);
  ASSERT_TRUE(read) << read.error().full_message();
  // Tells a complete read from one that stopped early, the difference on which a compaction pass
  // decides whether it may rewrite the file.
  EXPECT_TRUE(read->reached_end);
  ASSERT_EQ(read->ops.size(), 2u);
  // Comparing whole events also shows that fields missing from the line come back absent, not as
  // some other value.
  EXPECT_EQ(read->ops.at("a"), bare);
  EXPECT_EQ(read->ops.at("b"), full);
}

TEST(AppendSyncEvent, FailuresCarryTheirContext) {
  TempDir tmp;
  // A folder under the queue's name makes the open fail even for the superuser, whom permission
  // bits would not stop.
  fs::create_directory(tmp / "sync-queue.jsonl");  // a folder where the file goes
  auto opened = append_sync_event(tmp / "sync-queue.jsonl", op("a"));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), "opening " + (tmp / "sync-queue.jsonl").string());

  SyncEvent bad_path = op("a");
  // The byte 0xFF never occurs in UTF-8, so this path cannot be put into JSON.
  bad_path.path = fs::path("/m/\xff.wav");
  auto serialised = append_sync_event(tmp / "q.jsonl", bad_path);
  ASSERT_FALSE(serialised);
  EXPECT_EQ(serialised.error().message(), "serializing sync event");
  // read_file also gives an empty string for a missing file, so this holds whether or not the file
  // was created.
  EXPECT_EQ(read_file(tmp / "q.jsonl"), "");  // nothing half-written
}

// ---- Compaction --------------------------------------------------------------------------------

// Every rule of a pass on one file: what stays, in which order, merged and cleaned.
TEST(CompactSyncQueue, KeepsUnfinishedAndRecentOpsInOpIdOrder) {
  TempDir tmp;
  const fs::path queue = tmp / "sync-queue.jsonl";
  const Clock::Wall now = at("2025-03-14T12:00:00Z");  // cut-off 2025-03-07T12:00:00Z
  struct Case {
    const char* line;
    const char* kept;  // the op's line after the pass, or null when dropped
  };
  // The offset case names the cut-off instant itself, 13:00 at +01:00 being 12:00Z, so comparing
  // the text instead of the time would wrongly keep it. Kept lines are written anew, not copied:
  // old-error comes in with attempts before status and goes out with status first.
  const Case cases[] = {
      // Done: kept only when completed strictly after the cut-off.
      {R"({"op_id":"done-at-cutoff","status":"done","completed_at":"2025-03-07T12:00:00Z"})",
       nullptr},
      {R"({"op_id":"done-offset-at-cutoff","status":"done","completed_at":"2025-03-07T13:00:00+01:00"})",
       nullptr},
      {R"({"op_id":"done-after","status":"done","completed_at":"2025-03-07T12:00:01+00:00"})",
       R"({"op_id":"done-after","status":"done","completed_at":"2025-03-07T12:00:01+00:00"})"},
      {R"({"op_id":"done-no-time","status":"done","created_at":"2025-03-14T11:00:00Z"})", nullptr},
      {R"({"op_id":"done-bad-time","status":"done","completed_at":"yesterday"})", nullptr},
      {R"({"op_id":"done-null-time","status":"done","completed_at":null})", nullptr},
      // Unfinished or failed: kept whatever their age.
      {R"({"op_id":"old-pending","status":"pending","created_at":"2019-01-01T00:00:00Z"})",
       R"({"op_id":"old-pending","status":"pending","created_at":"2019-01-01T00:00:00Z"})"},
      {R"({"op_id":"old-running","status":"in_progress","completed_at":"2019-01-01T00:00:00Z"})",
       R"({"op_id":"old-running","status":"in_progress","completed_at":"2019-01-01T00:00:00Z"})"},
      {R"({"op_id":"old-error","attempts":3,"status":"error","last_error":"boom"})",
       R"({"op_id":"old-error","status":"error","attempts":3,"last_error":"boom"})"},
      // Order is byte order of op_id: a < ab < b.
      {R"({"op_id":"b","status":"pending"})", R"({"op_id":"b","status":"pending"})"},
      {R"({"op_id":"ab","status":"pending"})", R"({"op_id":"ab","status":"pending"})"},
      {R"({"op_id":"a","status":"pending"})", R"({"op_id":"a","status":"pending"})"},
      // Malformed lines go.
      {R"({"op_id":"no-status"})", nullptr},
      {"plain text", nullptr},
  };
  std::string text;
  for (const Case& c : cases) text += std::string(c.line) + "\n";
  // Several lines of one op become one line holding its folded state.
  text +=
      R"({"op_id":"merged","type":"upload","path":"/m/x.wav","status":"in_progress"})"
      "\n\n"
      R"({"op_id":"merged","status":"done","remote_etag":"e","completed_at":"2025-03-14T11:59:59Z","extra":1})"
      "\n";
  write_file(queue, text);

  ASSERT_TRUE(compact_sync_queue(queue, now));

  std::vector<std::string> expected;
  for (const Case& c : cases)
    if (c.kept) expected.emplace_back(c.kept);
  // The later line replaces the status and adds the etag and completion time, while type and path
  // survive from the earlier one. The unknown field extra and the blank line between them
  // disappear. Completed one second before now, the op is well inside the seven days.
  expected.emplace_back(
      R"({"op_id":"merged","type":"upload","path":"/m/x.wav","status":"done","completed_at":"2025-03-14T11:59:59Z","remote_etag":"e"})");
  // Each line is cut at the quote that closes its op_id, so only ids are compared. The key for a
  // is then a prefix of the key for ab and sorts first.
  std::sort(expected.begin(), expected.end(), [](const std::string& x, const std::string& y) {
    auto id = [](const std::string& line) { return line.substr(0, line.find("\",")); };
    return id(x) < id(y);
  });
  std::string want;
  for (const auto& line : expected) want += line + "\n";
  EXPECT_EQ(read_file(queue), want);
  // The order is a, ab, b among the rest.
  const std::string out = read_file(queue);
  // Checked directly as well, so that the order does not rest on the sort written for this test.
  EXPECT_LT(out.find(R"("op_id":"a",)"), out.find(R"("op_id":"ab",)"));
  EXPECT_LT(out.find(R"("op_id":"ab",)"), out.find(R"("op_id":"b",)"));
}

TEST(CompactSyncQueue, EmptiesTheFileWhenEveryOpGoesAndLeavesAMissingFileMissing) {
  TempDir tmp;
  const fs::path queue = tmp / "sync-queue.jsonl";
  log::CaptureSink logs;
  ASSERT_TRUE(compact_sync_queue(queue, at("2025-03-14T12:00:00Z")));
  EXPECT_FALSE(fs::exists(queue));

  write_file(queue, R"({"op_id":"x","status":"done","completed_at":"2020-01-01T00:00:00Z"})"
                    "\n");
  // The only op was completed years before the cut-off, so nothing remains to write; the file must
  // be emptied, not deleted.
  ASSERT_TRUE(compact_sync_queue(queue, at("2025-03-14T12:00:00Z")));
  ASSERT_TRUE(fs::is_regular_file(queue));
  EXPECT_EQ(fs::file_size(queue), 0u);
  // Neither the missing file nor the emptied one counts as a problem worth logging.
  EXPECT_TRUE(logs.lines().empty());
}

// A read that stops early would make a pass drop every line after the stop: such a pass
// leaves the file alone.
TEST(CompactSyncQueue, LeavesAQueueItCouldNotReadToTheEndByteForByte) {
  TempDir tmp;
  const fs::path queue = tmp / "sync-queue.jsonl";
  // 0xC3 opens a two-byte UTF-8 sequence that 0x28 cannot continue, so reading stops at the third
  // line. Op a is done without a completion time and would be dropped by a full pass, so finding
  // it afterwards shows that nothing was rewritten.
  const std::string text = std::string(R"({"op_id":"a","status":"done"})") + "\n" +
                           R"({"op_id":"b","status":"pending"})" + "\n" +
                           "{\"op_id\":\"\xc3\x28\",\"status\":\"pending\"}\n" +
                           R"({"op_id":"c","status":"pending"})" + "\n";
  write_file(queue, text);
  log::CaptureSink logs;
  // A skipped pass still returns success; the warning is what tells it from a completed one.
  ASSERT_TRUE(compact_sync_queue(queue, at("2025-03-14T12:00:00Z")));
  EXPECT_EQ(read_file(queue), text);
  EXPECT_TRUE(logs.contains(log::Level::warn,
                            "[vault::sync_queue] compaction skipped: queue not fully read"));
  bool read_warning_target = false;
  for (const auto& line : logs.lines())
    if (line.text.find("I/O error at line 2") != std::string::npos)
      read_warning_target = line.target == "vellumio_app_lib::vault::sync_queue";
  EXPECT_TRUE(read_warning_target);
}

// Appends and passes take turns: no appended line is lost to a pass that read the file before
// it and replaced the file after it.
TEST(CompactSyncQueue, AppendsDuringPassesAreAllKept) {
  TempDir tmp;
  const fs::path queue = tmp / "sync-queue.jsonl";
  constexpr int kThreads = 8, kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // The thread number in the id keeps all 8 × 25 = 200 ids distinct; a repeated id would
        // fold into one op and look like a lost append.
        ASSERT_TRUE(append_sync_event(queue, op(std::to_string(t) + "-" + std::to_string(i))));
      }
    });
  }
  threads.emplace_back([&] {
    // The appended ops are pending, which no pass may drop whatever the time, so a lower count at
    // the end means a lost line.
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(compact_sync_queue(queue, at("2025-03-14T12:00:00Z")));
  });
  for (auto& th : threads) th.join();
  auto read = read_sync_queue(queue);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->ops.size(), size_t(kThreads * kEach));
}

// ---- The compaction task -----------------------------------------------------------------------

// Passes run in virtual time: each wait moves the clock by what it was asked to wait.
TEST(SyncQueueCompactionTask, RunsAPassAfterEachWaitWithTheClocksTime) {
  TempDir tmp;
  const fs::path queue = tmp / "sync-queue.jsonl";
  FakeClock clock;
  clock.set_wall(at("2025-03-14T12:00:00Z"));
  // One second younger than the cut-off of the first pass (which runs at 12:05:00), older than
  // that of the second (12:10:00).
  const std::string line = R"({"op_id":"x","status":"done","completed_at":"2025-03-07T12:05:01Z"})"
                           "\n";
  write_file(queue, line);
  CancellationToken token;
  std::vector<std::chrono::seconds> waits;
  std::vector<std::string> after_pass;
  // Takes the place of sleeping. The task waits before each pass, so from the second call on the
  // file shows what the previous pass left behind.
  auto wait = [&](std::chrono::seconds delay, const CancellationToken&) {
    if (!waits.empty()) after_pass.push_back(read_file(queue));
    waits.push_back(delay);
    // The third wait cancels and returns false, which ends the task after exactly two passes.
    if (waits.size() == 3) {
      token.cancel();
      return false;
    }
    // Moved before returning, so that the pass which follows sees the time at the end of its wait:
    // 12:05:00, then 12:10:00.
    clock.advance(delay);
    return true;
  };
  sync_queue_compaction_task(queue, token, clock, wait);
  EXPECT_EQ(waits, (std::vector<std::chrono::seconds>{300s, 300s, 300s}));
  // The first cut-off falls one second before the op's completion and keeps the line; the second
  // falls after it and empties the file.
  EXPECT_EQ(after_pass, (std::vector<std::string>{line, ""}));
}

TEST(SyncQueueCompactionTask, EndsAtOnceWhenCancelled) {
  TempDir tmp;
  const fs::path queue = tmp / "sync-queue.jsonl";
  // A pass would drop this malformed line, so finding it at the end proves that none ran.
  write_file(queue, "junk\n");
  {
    CancellationToken token;
    token.cancel();
    // Stays false only if the task looks at the token before its first wait.
    bool waited = false;
    sync_queue_compaction_task(queue, token, SystemClock::instance(),
                               [&](std::chrono::seconds, const CancellationToken&) {
                                 waited = true;
                                 return true;
                               });
    EXPECT_FALSE(waited);
  }
  // The real wait: a cancel from elsewhere wakes it long before its 300 s.
  CancellationToken token;
  std::thread task([&] { sync_queue_compaction_task(queue, token); });
  // The cancel may arrive before the task's first check or during its wait, and the join must
  // return promptly in both cases.
  token.cancel();
  task.join();
  EXPECT_EQ(read_file(queue), "junk\n");  // no pass ran
}

TEST(SyncQueueCompactionTask, LogsAFailedPassAndGoesOn) {
  TempDir tmp;
  // The queue reads, but its temporary sibling's name is too long to be created.
  const fs::path queue = tmp / (std::string(230, 'q') + ".jsonl");
  const std::string text = R"({"op_id":"a","status":"pending"})"
                           "\n";
  // This write works because 230 + 6 = 236 characters fit the usual limit of 255 bytes for a file
  // name.
  write_file(queue, text);
  CancellationToken token;
  int passes = 0;
  log::CaptureSink logs;
  // The wait function returns true twice and then false, so a second pass runs only if the first
  // failure did not end the task.
  sync_queue_compaction_task(
      queue, token, SystemClock::instance(),
      [&](std::chrono::seconds, const CancellationToken&) { return ++passes <= 2; });
  size_t reports = 0;
  for (const auto& line : logs.lines()) {
    if (line.text.starts_with("[vault::sync_queue] compaction failed: ")) {
      ++reports;
      EXPECT_EQ(line.target, "vellumio_app_lib");
      EXPECT_EQ(line.level, log::Level::warn);
    }
  }
  // One report for each failed pass, so the second failure is neither swallowed nor merged with
  // the first.
  EXPECT_EQ(reports, 2u);
  // The pass fails while making its temporary file, before the queue is replaced, so the old
  // content must remain.
  EXPECT_EQ(read_file(queue), text);
}

}  // namespace
}  // namespace vellumio::sync
