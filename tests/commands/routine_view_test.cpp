// The routine view over a seeded meetings database: statistics, last run, earned autonomy, next
// firing and what blocks a routine, each derived from the run rows and the definition.
#include "commands/routines/routine_view.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "db/meeting_database.h"
#include "support/temp_dir.h"

namespace vellumio::commands::routines {
namespace {

namespace fs = std::filesystem;
namespace rt = vellumio::routines;
using nlohmann::json;
using vellumio::testing::TempDir;

constexpr int64_t kNow = 1'800'000'000;  // 2027-01-15 08:00:00 UTC, 09:00 in Berlin

// The base for the other builders. Its id must stay "daily", since run() writes its rows for that
// routine.
rt::Routine manual_routine() {
  rt::Routine r;
  r.frontmatter.id = "daily";
  r.frontmatter.display_name = "Daily";
  r.frontmatter.trigger.kind = rt::TriggerKind::Manual;
  r.instructions = "Go.";
  return r;
}

rt::Routine scheduled(std::string schedule, std::string zone = "UTC", bool enabled = true) {
  rt::Routine r = manual_routine();
  r.frontmatter.trigger.kind = rt::TriggerKind::Schedule;
  r.frontmatter.schedule = std::move(schedule);
  r.frontmatter.timezone = std::move(zone);
  r.frontmatter.enabled = enabled;
  return r;
}

// A toolkit is the part of a tool name before the underscore: GMAIL_FETCH_EMAILS and
// GMAIL_LIST_THREADS both give one GMAIL, while "mine" has no underscore and gives none. The view
// lists toolkits sorted, so GMAIL stands before NOTION whatever the order of the tools.
rt::Routine with_tools(std::vector<std::string> tools) {
  rt::Routine r = manual_routine();
  r.frontmatter.tools = std::move(tools);
  return r;
}

// A row of routine "daily": (id, state, started_at, finished_at, had_write_decision, error).
std::string run(std::string_view id, std::string_view state, std::string_view started,
                std::string_view finished, int write_decision = 0,
                std::string_view error = "NULL") {
  // The id and state are quoted here, but started, finished and error go in as raw SQL. A caller
  // therefore passes NULL or a number as it is, and an error text with its own quotes, as in
  // "'boom'". queued_at is the same 1000 in each row, so it cannot decide which run is last.
  return fmt::format("('{}', 'daily', '{}', 'manual', 1000, {}, {}, {}, {})", id, state, started,
                     finished, write_decision, error);
}

// Starting at 2000 makes the duration exactly the given seconds: 60 gives 2000 to 2060, which the
// view reports as 60000 ms.
std::string succeeded_for(int seconds, std::string_view id) {
  return run(id, "succeeded", "2000", std::to_string(2000 + seconds));
}

struct Case {
  std::string name;
  std::vector<std::string> rows;
  rt::Routine routine;
  // nullopt means that the connection states are not known, and then no toolkit is reported as
  // disconnected. That is why the case with a NOTION tool and nullopt falls through to the failed
  // last run.
  std::optional<std::vector<std::string>> connected;
  json want;  // the view's keys that the case is about
};

// At 08:00 UTC the next "0 9 * * *" is one hour away, 1'800'003'600. In Berlin it is exactly
// 09:00, and a firing at now does not count as next, so the answer is a full day later,
// 1'800'086'400. An interval counts from the last finish: finished 600 s ago with "every 1h"
// leaves 3000 s, and one that ran out long ago is shown as now instead of a time in the past.
TEST(RoutineView, DerivedFieldsTable) {
  // The median is the element at index count / 2 of the sorted durations. For 5, 9 and 60 s that
  // is index 1, 9000 ms; with 100 s added it is index 2, 60000 ms, with no averaging of the two
  // middle values. A run without a start time raises the total but gives no duration, and a failed
  // run gives none either, which leaves the median null in that case.
  const Case cases[] = {
      {"never ran",
       {},
       manual_routine(),
       std::nullopt,
       {{"earned_autonomy_runs", 0},
        {"autonomy_unlocked", false},
        {"last_run", nullptr},
        {"next_run_at", nullptr},
        {"run_stats", {{"total", 0}, {"clean", 0}, {"median_ms", nullptr}}},
        {"required_toolkits", json::array()},
        {"blocked_reason", nullptr}}},
      {"odd count median",
       {succeeded_for(60, "a"), succeeded_for(5, "b"), succeeded_for(9, "c")},
       manual_routine(),
       std::nullopt,
       {{"run_stats", {{"total", 3}, {"clean", 3}, {"median_ms", 9000}}}}},
      {"even count takes the upper middle",
       {succeeded_for(60, "a"), succeeded_for(5, "b"), succeeded_for(9, "c"),
        succeeded_for(100, "d")},
       manual_routine(),
       std::nullopt,
       {{"run_stats", {{"total", 4}, {"clean", 4}, {"median_ms", 60000}}}}},
      {"no start time counts but has no duration; unfinished runs do not count",
       {run("a", "succeeded", "NULL", "3000"), run("b", "running", "2000", "NULL"),
        run("c", "failed", "2000", "2010")},
       manual_routine(),
       std::nullopt,
       {{"run_stats", {{"total", 2}, {"clean", 1}, {"median_ms", nullptr}}}}},
      {"two write decisions stay locked; failed ones do not count",
       {run("a", "succeeded", "1", "2", 1), run("b", "succeeded", "1", "2", 1),
        run("c", "failed", "1", "2", 1), run("d", "succeeded", "1", "2", 0)},
       manual_routine(),
       std::nullopt,
       {{"earned_autonomy_runs", 2}, {"autonomy_unlocked", false}}},
      {"the third unlocks",
       {run("a", "succeeded", "1", "2", 1), run("b", "succeeded", "1", "2", 1),
        run("c", "succeeded", "1", "2", 1)},
       manual_routine(),
       std::nullopt,
       {{"earned_autonomy_runs", 3}, {"autonomy_unlocked", true}}},
      {"disabled schedule has no next firing",
       {},
       scheduled("0 9 * * *", "UTC", false),
       std::nullopt,
       {{"next_run_at", nullptr}}},
      {"daily in UTC", {}, scheduled("0 9 * * *"), std::nullopt, {{"next_run_at", 1'800'003'600}}},
      {"daily in Berlin, exactly at now: the next day",
       {},
       scheduled("0 9 * * *", "Europe/Berlin"),
       std::nullopt,
       {{"next_run_at", 1'800'086'400}}},
      {"zone name in the wrong case is UTC",
       {},
       scheduled("0 9 * * *", "europe/berlin"),
       std::nullopt,
       {{"next_run_at", 1'800'003'600}}},
      {"unparsable schedule", {}, scheduled("0 9 * *"), std::nullopt, {{"next_run_at", nullptr}}},
      {"overdue interval shows now",
       {run("a", "succeeded", "1000", "2000")},
       scheduled("every 1h"),
       std::nullopt,
       {{"next_run_at", kNow}}},
      {"interval anchored on the last finished run",
       {run("a", "succeeded", "1000", std::to_string(kNow - 600))},
       scheduled("every 1h"),
       std::nullopt,
       {{"next_run_at", kNow + 3000}}},
      {"a run stamped while the clock ran ahead is no anchor",
       {run("a", "succeeded", "1000", std::to_string(kNow - 600)),
        run("b", "succeeded", "1000", std::to_string(kNow + 7200))},
       scheduled("every 1h"),
       std::nullopt,
       {{"next_run_at", kNow + 3000}}},
      {"a missing toolkit, ASCII case ignored; it wins over a failed run",
       {run("a", "failed", "1", "2", 0, "'boom'")},
       with_tools({"NOTION_RETRIEVE_PAGE", "GMAIL_FETCH_EMAILS", "GMAIL_LIST_THREADS", "mine"}),
       std::vector<std::string>{"gmail"},
       {{"required_toolkits", {"GMAIL", "NOTION"}},
        {"blocked_reason",
         {{"kind", "disconnected"}, {"toolkits", {"NOTION"}}, {"detail", nullptr}}}}},
      {"every toolkit connected, no failure",
       {},
       with_tools({"GMAIL_FETCH_EMAILS"}),
       std::vector<std::string>{"GMAIL"},
       {{"blocked_reason", nullptr}}},
      {"no connection states: the failed last run",
       {run("old", "succeeded", "1", "2"), run("a", "failed", "1", "5", 0, "'boom'")},
       with_tools({"NOTION_RETRIEVE_PAGE"}),
       std::nullopt,
       {{"blocked_reason",
         {{"kind", "last_run_failed"}, {"toolkits", json::array()}, {"detail", "boom"}}}}},
      {"failed without an error text",
       {run("a", "failed", "1", "5")},
       manual_routine(),
       std::nullopt,
       {{"blocked_reason",
         {{"kind", "last_run_failed"}, {"toolkits", json::array()}, {"detail", nullptr}}}}},
      {"a cancelled last run blocks nothing",
       {run("a", "failed", "1", "5", 0, "'boom'"),
        run("b", "cancelled", "1", "9", 0, "'Cancelled'")},
       manual_routine(),
       std::nullopt,
       {{"blocked_reason", nullptr}}},
  };
  FakeClock clock;
  // The wall time is set once and not moved on, so the cases share the same now and the expected
  // times can be exact.
  clock.set_wall(Clock::Wall(std::chrono::seconds(kNow)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own root and database, which lets the cases reuse run ids such as "a" and
    // keeps rows from leaking into the next case.
    TempDir root;
    auto db = db::MeetingDatabase::init([&]() -> Result<fs::path> { return root.path(); });
    ASSERT_TRUE(db);
    for (const std::string& row : c.rows) {
      auto conn = db->get_connection();
      ASSERT_TRUE(conn);
      // The row is joined into the statement rather than bound, because it is already a piece of
      // SQL with its own NULLs and quotes.
      auto r = conn->execute_batch(
          "INSERT INTO routine_runs (id, routine_id, state, trigger_kind, queued_at, started_at, "
          "finished_at, had_write_decision, error) VALUES " +
          row);
      ASSERT_TRUE(r) << r.error().message();
    }
    // Turning the ordered form into plain json sorts the keys, so the comparison with want does
    // not depend on their order. WrittenFormAndLastRun checks the order itself.
    const json view =
        nlohmann::ordered_json(build_routine_view(*db, c.connected, c.routine, clock));
    // Only the keys named in want are compared. The view is const, so a lookup does not add a
    // missing key: a key put into want has to exist in the view.
    for (const auto& [key, value] : c.want.items()) EXPECT_EQ(view[key], value) << key;
  }
}

TEST(RoutineView, WrittenFormAndLastRun) {
  TempDir root;
  auto db = db::MeetingDatabase::init([&]() -> Result<fs::path> { return root.path(); });
  ASSERT_TRUE(db);
  auto conn = db->get_connection();
  ASSERT_TRUE(conn->execute_batch(
      "INSERT INTO routine_runs (id, routine_id, state, trigger_kind, queued_at, started_at, "
      "finished_at) VALUES ('old', 'daily', 'succeeded', 'manual', 1, 2, 3),"
      "('new', 'daily', 'succeeded', 'test', 1, 2, 50), ('live', 'daily', 'running', 'manual', 9, "
      "10, NULL)"));
  rt::Routine r = manual_routine();
  // Kept as ordered_json, because plain json would sort the keys and hide the order in which they
  // are written.
  const nlohmann::ordered_json view = build_routine_view(*db, std::nullopt, r);
  std::vector<std::string> keys;
  for (const auto& [key, value] : view.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"frontmatter", "instructions", "earned_autonomy_runs",
                                            "autonomy_unlocked", "last_run", "next_run_at",
                                            "run_stats", "required_toolkits", "blocked_reason"}));
  EXPECT_EQ(view["frontmatter"]["id"], "daily");
  // manual_routine sets only three fields, yet 15 keys are written, so fields left at their
  // defaults appear too. Adding a field to the written frontmatter changes this count.
  EXPECT_EQ(view["frontmatter"].size(), 15u);
  EXPECT_EQ(view["instructions"], "Go.");
  // The last run is the one that finished last: "new" at 50 beats "old" at 3. "live" was queued
  // later than both but has not finished, so it is passed over. A run with trigger kind "test"
  // counts like the others.
  EXPECT_EQ(view["last_run"]["id"], "new");
  EXPECT_EQ(view["last_run"]["trigger_kind"], "test");
}

// A meetings database that cannot be read still gives a view: no statistics, no last run, no
// earned autonomy, and the next firing counted from now.
TEST(RoutineView, UnreadableDatabase) {
  TempDir root;
  auto db = db::MeetingDatabase::init([&]() -> Result<fs::path> { return root.path(); });
  ASSERT_TRUE(db);
  auto path = db->db_path();
  ASSERT_TRUE(path);
  // The file is spoiled only after init has succeeded, so it is the reads inside
  // build_routine_view that fail. A block of 'x' bytes has no SQLite header and is refused as a
  // database.
  vellumio::testing::write_file(*path, std::string(4096, 'x'));
  FakeClock clock;
  clock.set_wall(Clock::Wall(std::chrono::seconds(kNow)));
  const json view =
      nlohmann::ordered_json(build_routine_view(*db, std::nullopt, scheduled("every 1h"), clock));
  EXPECT_EQ(view["run_stats"], json::parse(R"({"total":0,"clean":0,"median_ms":null})"));
  EXPECT_EQ(view["last_run"], nullptr);
  EXPECT_EQ(view["earned_autonomy_runs"], 0);
  // With no readable run and no vault passed, the interval has no anchor but now: one hour on,
  // kNow + 3600.
  EXPECT_EQ(view["next_run_at"], kNow + 3600);
}

// A scheduled routine that has never run is announced as the scheduler counts it: from when
// its file was last written, so a first occurrence that already passed shows as due now; a
// file dated ahead of now counts from now.
TEST(RoutineView, ANeverRunScheduleCountsFromItsFile) {
  TempDir root;
  auto db = db::MeetingDatabase::init([&]() -> Result<fs::path> { return root.path(); });
  ASSERT_TRUE(db);
  FakeClock clock;
  clock.set_wall(Clock::Wall(std::chrono::seconds(kNow)));
  const fs::path vault = root.path() / "vault";
  // The file must lie where the view looks for routine "daily" in the vault passed to it.
  const fs::path file = rt::routine_md_path(vault, "daily");
  // The content does not matter here, since the routine itself is passed in memory; only the
  // file's write time is used.
  vellumio::testing::write_file(file, "---\n---\n");
  auto next = [&](std::string schedule, int64_t written) {
    // File times use a clock of their own whose epoch may differ from the system clock's, so the
    // seconds are converted before they are stored.
    fs::last_write_time(
        file, std::chrono::file_clock::from_sys(Clock::Wall(std::chrono::seconds(written))));
    return nlohmann::ordered_json(build_routine_view(
        *db, std::nullopt, scheduled(std::move(schedule)), clock, vault))["next_run_at"];
  };
  EXPECT_EQ(next("0 7 * * *", kNow - 15 * 3600), kNow);  // yesterday 17:00: today's 07:00 is due
  // Written 4 h ago with a 6 h interval, the first run is due 2 h from now.
  EXPECT_EQ(next("every 6h", kNow - 4 * 3600), kNow + 2 * 3600);
  // Counting from the file's date, a day ahead, would give now + 30 h; counting from now gives 6
  // h.
  EXPECT_EQ(next("every 6h", kNow + 86'400), kNow + 6 * 3600);
}

}  // namespace
}  // namespace vellumio::commands::routines
