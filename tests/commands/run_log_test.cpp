/*
 * Checks how the run log is narrowed to a window, summed up and made ready for CSV. run_log_filter
 * turns a day count and a clock into a lower bound in seconds, and the same filter then goes to
 * the log and to the statistics, so both describe the same rows. The usage per routine takes the
 * day count itself and has to arrive at the same window. Names are passed in beside the database,
 * and a routine without one still appears.
 */
#include "commands/routines/run_log.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "db/meeting_database.h"
#include "support/temp_dir.h"
#include "util/json.h"

namespace vellumio::commands::routines {
namespace {

namespace fs = std::filesystem;
using vellumio::testing::TempDir;

constexpr int64_t kNow = 1'800'000'000;

TEST(RunLogFilterFromDays, SlidingWindowEndingNow) {
  FakeClock clock;
  // The extra 999 ms show that now is cut down to whole seconds, not rounded up.
  clock.set_wall(Clock::Wall(std::chrono::milliseconds(kNow * 1000 + 999)));
  EXPECT_EQ(run_log_filter(std::nullopt, 7, clock).since, kNow - 7 * 86'400);
  // Zero days is a window that starts now, unlike no day count, which sets no lower bound at all.
  EXPECT_EQ(run_log_filter(std::nullopt, 0, clock).since, kNow);
  EXPECT_EQ(run_log_filter(std::nullopt, std::nullopt, clock).since, std::nullopt);
  // The largest day count stays inside 64 bits.
  EXPECT_EQ(run_log_filter("r", 4'294'967'295u, clock).since, kNow - 4'294'967'295 * 86'400);
  EXPECT_EQ(run_log_filter("r", std::nullopt, clock).routine_id, "r");
}

TEST(RunLogCsv, FieldQuotingAndFormulaGuard) {
  struct Case {
    std::string text;
    bool from_outside;
    std::string want;
  };
  // The guard puts an apostrophe before a leading =, +, -, @, tab or carriage return, and only
  // then is the field quoted, so the apostrophe ends up inside the quotes. A comma, quote or line
  // break forces quoting; a tab does not. Only the first character counts, so "a=b" stays as it
  // is.
  const Case cases[] = {
      {"plain", false, "plain"},
      {"", false, ""},
      {"a,b", false, "\"a,b\""},
      {"say \"hi\"", false, "\"say \"\"hi\"\"\""},
      {"two\nlines", false, "\"two\nlines\""},
      {"cr\rhere", false, "\"cr\rhere\""},
      {"=1+1", false, "=1+1"},  // identifiers and states are not guarded
      {"=1+1", true, "'=1+1"},
      {"+cmd", true, "'+cmd"},
      {"-2", true, "'-2"},
      {"@SUM(A1)", true, "'@SUM(A1)"},
      {"\tx", true, "'\tx"},
      {"\rx", true, "\"'\rx\""},
      {"=HYPERLINK(\"http://x\",\"y\")", true, "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
      {"a=b", true, "a=b"},
      {"", true, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(csv_field(c.text, c.from_outside), c.want) << c.text << " " << c.from_outside;
  }
}

class RunLogDbTest : public ::testing::Test {
 protected:
  RunLogDbTest()
      : db_(*db::MeetingDatabase::init([this]() -> Result<fs::path> { return root_.path(); })) {
    clock_.set_wall(Clock::Wall(std::chrono::seconds(kNow)));
  }
  // Returns void because the ASSERT macros need it. A failure here ends exec, not the test that
  // called it.
  void exec(std::string_view sql) {
    auto conn = db_.get_connection();
    ASSERT_TRUE(conn);
    auto r = conn->execute_batch(sql);
    ASSERT_TRUE(r) << r.error().message();
  }
  // Declared before db_, whose initializer reads the root's path, and therefore also destroyed
  // after it.
  TempDir root_;
  db::MeetingDatabase db_;
  FakeClock clock_;
};

// The window edge is inclusive; statistics and usage describe the same rows as the log; token
// sums pass 32 bits.
TEST_F(RunLogDbTest, WindowStatisticsAndUsage) {
  // "in" lies exactly on the edge of seven days and "out" one second before it. The large figures
  // of "out" would show up in the sums if it slipped in.
  exec(fmt::format(
      "INSERT INTO routine_runs (id, routine_id, state, trigger_kind, queued_at, input_tokens, "
      "output_tokens, cached_tokens, tool_calls, writes) VALUES "
      "('in', 'a', 'failed', 'manual', {0}, 3000000000, 3000000000, 1, 2, 1),"
      "('in2', 'a', 'succeeded', 'manual', {3}, 3000000000, NULL, NULL, 0, 0),"
      "('out', 'a', 'succeeded', 'manual', {1}, 5, 5, NULL, 9, 9),"
      "('b1', 'b', 'succeeded', 'manual', {2}, NULL, 7, NULL, 1, 0)",
      kNow - 7 * 86'400, kNow - 7 * 86'400 - 1, kNow, kNow - 100));
  const RunLogFilter week = run_log_filter(std::nullopt, 7, clock_);
  const RoutineNames names = {{"a", "Alpha"}};

  auto rows = routine_run_log(db_, week, 50, names);
  ASSERT_TRUE(rows) << rows.error().message();
  ASSERT_EQ(rows->size(), 3u);
  nlohmann::ordered_json first = (*rows)[0];
  EXPECT_EQ(first["run"]["id"], "b1");
  // Routine "b" is not in names, so its name is null while its run stays in the log.
  EXPECT_EQ(first["routine_name"], nullptr);
  EXPECT_EQ(nlohmann::ordered_json((*rows)[1])["routine_name"], "Alpha");
  EXPECT_EQ((*rows)[2].run.id, "in");

  auto stats = run_log_stats(db_, week);
  ASSERT_TRUE(stats) << stats.error().message();
  // NULL counts as 0 in the sums: the output is 3000000000 + 7, and the tool calls are 2 + 0 + 1.
  EXPECT_EQ(*stats, (RunLogStats{3, 1, 3, 6'000'000'000, 3'000'000'007, 1, 1}));
  EXPECT_EQ(json::dump(nlohmann::ordered_json(*stats)),
            R"({"runs":3,"failed":1,"tool_calls":3,"input_tokens":6000000000,)"
            R"("output_tokens":3000000007,"cached_tokens":1,"writes":1})");
  // A filter that matches no rows gives zeros, not an error or nulls.
  auto empty = run_log_stats(db_, run_log_filter("nobody", std::nullopt, clock_));
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, RunLogStats{});

  auto usage = usage_by_routine(db_, 7, names, clock_);
  ASSERT_TRUE(usage) << usage.error().message();
  // Tokens are input plus output: 6000000000 from "in" and 3000000000 from "in2" make 9000000000.
  // The one cached token is not added.
  EXPECT_EQ(json::dump(nlohmann::ordered_json(*usage)),
            R"([{"usage":{"routine_id":"a","tokens":9000000000,"runs":2,"tool_calls":2},)"
            R"("routine_name":"Alpha"},{"usage":{"routine_id":"b","tokens":7,"runs":1,)"
            R"("tool_calls":1},"routine_name":null}])");

  // A limit of 0 is one row.
  auto one = routine_run_log(db_, {}, 0, names);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->size(), 1u);

  // A database that cannot be opened fails every query with its own message.
  const db::MeetingDatabase gone([]() -> Result<fs::path> { return fail("no data root"); });
  auto broken = run_log_stats(gone, week);
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().message().find("no data root"), std::string::npos);
}

}  // namespace
}  // namespace vellumio::commands::routines
