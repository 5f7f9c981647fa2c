// The run history, approval, cancel, detail, log, statistics, usage and CSV commands through
// the built program, over one seeded meetings database and a vault with routine files.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "db/meeting_database.h"
#include "support/headless_program.h"
#include "support/temp_dir.h"

namespace vellumio::commands::routines {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vellumio::testing::answered;
using vellumio::testing::HeadlessProgram;
using vellumio::testing::HeadlessRun;
using vellumio::testing::request;

// In seconds, the unit of queued_at, so whole days can be subtracted from a Unix time directly.
constexpr int64_t kDay = 86'400;

// Rounded down to whole seconds, so that two readings can be compared for equality to tell whether
// they fell within the same second.
int64_t unix_now() {
  return std::chrono::floor<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The tests and the program share one database: the fixture opens it in the program's own scope
// folder, seeds rows directly with SQL, and reads them back beside the running program.
class RoutineRunsProgram : public ::testing::Test {
 protected:
  RoutineRunsProgram()
      : db_(*db::MeetingDatabase::init([this]() -> Result<fs::path> { return program_.scope(); })) {
    // No file is written for deleted-routine, which the tests use as the routine of runs that
    // outlived it; its name is therefore expected to be null or blank in the answers.
    for (auto [id, name] : {std::pair{"daily", "Daily brief"},
                            {"busy", "Busy"},
                            {"alpha", "Alpha"},
                            {"beta", "Beta"}}) {
      vellumio::testing::write_file(
          program_.scope() / "vault" / ".routines" / id / "routine.md",
          fmt::format("---\nid: {}\ndisplay_name: {}\ntrigger:\n  kind: manual\n---\n\nGo.\n", id,
                      name));
    }
  }

  // A manual run of `routine` queued at `queued_at`, in state queued unless `columns` (column name
  // to SQL literal) says otherwise; every other column keeps its default.
  void insert(std::string_view id, std::string_view routine, int64_t queued_at,
              std::map<std::string, std::string> columns = {}) {
    // try_emplace leaves a value given by the caller alone, so these two are only fallbacks.
    columns.try_emplace("state", "'queued'");
    columns.try_emplace("trigger_kind", "'manual'");
    std::string names = "id, routine_id, queued_at";
    std::string values = fmt::format("'{}', '{}', {}", id, routine, queued_at);
    // Values are pasted into the statement as they are, so text must carry its own SQL quotes, as
    // in "'failed'", while numbers go in bare, as in "100".
    for (const auto& [name, value] : columns) {
      names += ", " + name;
      values += ", " + value;
    }
    auto conn = db_.get_connection();
    // A failed ASSERT in a helper returns from the helper only; the test is marked as failed but
    // carries on without the row.
    ASSERT_TRUE(conn);
    auto r = conn->execute_batch(
        fmt::format("INSERT INTO routine_runs ({}) VALUES ({})", names, values));
    ASSERT_TRUE(r) << r.error().message();
  }

  // Returns state, error, whether the run has finished, claim token and claim expiry. The
  // finishing time is reduced to true or false because its exact value depends on when the program
  // ran.
  json row(std::string_view id) {
    auto conn = db_.get_connection();
    auto st = conn->prepare(
        "SELECT state, error, finished_at IS NOT NULL, claim_token, claim_expires_at "
        "FROM routine_runs WHERE id = ?1");
    EXPECT_TRUE(st && st->bind_all(id) && *st->step());
    // Non-null columns come back as text, which is why an expiry of 99 is compared with "99"
    // further down.
    auto text = [&](int i) { return st->is_null(i) ? json(nullptr) : json(st->column_text(i)); };
    return json::array({text(0), text(1), st->column_int64(2) == 1, text(3), text(4)});
  }

  HeadlessProgram program_{VELLUMIO_BIN};
  db::MeetingDatabase db_;
};

TEST_F(RoutineRunsProgram, HistoryApprovalsCancelAndDetail) {
  // 250 runs exceed the 200 that one history answer returns, and the rising queue times, 1000 to
  // 1249, make busy-249 the newest.
  for (int i = 0; i < 250; ++i) insert(fmt::format("busy-{:03}", i), "busy", 1000 + i);
  insert("gone-1", "deleted-routine", 500);
  insert("parked-late", "alpha", 100, {{"state", "'waiting_for_user'"}});
  // Inserted after parked-late but queued before it, 50 against 100, so the expected order can
  // only come from the queue time and not from the order of insertion.
  insert("parked-early", "beta", 50, {{"state", "'waiting_for_user'"}});
  insert("running", "alpha", 10);
  auto conn = db_.get_connection();
  // The claim on parked-late is there so that a cancel which wrongly cleared it would be noticed.
  ASSERT_TRUE(conn->execute_batch(
      "UPDATE routine_runs SET claim_token = 't', claim_expires_at = 99 WHERE id = 'parked-late';"
      "UPDATE routine_runs SET steps = '[{\"at\":5,\"ms\":null,\"tokens_in\":null,"
      "\"tokens_out\":null,\"access\":null,\"step\":{\"type\":\"message\",\"text\":\"hi\"}}]' "
      "WHERE id = 'busy-000';"));

  // The program fails at its start whatever it finds queued or running (nothing runs them any
  // more); the run to cancel is set running once that repair is done, as one started since.
  auto repaired = [this](const HeadlessRun&) { return row("gone-1")[0] == "failed"; };
  // Builds the request only when its step is reached, so the row changes before the cancel is
  // sent. Set running any earlier, the row would be failed by the startup repair and there would
  // be nothing left to cancel.
  auto set_running = [this](const HeadlessRun&) {
    auto c = db_.get_connection();
    EXPECT_TRUE(c &&
                c->execute_batch("UPDATE routine_runs SET state = 'running', error = NULL, "
                                 "finished_at = NULL, claim_token = 't', claim_expires_at = 9e9 "
                                 "WHERE id = 'running';"));
    return request(5, "cancel_routine_run", {{"runId", "running"}});
  };
  auto run = program_.converse({
      {request(1, "routine_run_history", {{"id", "busy"}, {"limit", 0}}), answered(1)},
      {request(2, "routine_run_history", {{"id", "busy"}, {"limit", 1000}}), answered(2)},
      {request(3, "routine_run_history", {{"id", "deleted-routine"}, {"limit", 5}}), answered(3)},
      {request(4, "routine_pending_approvals"), repaired},
      {"", answered(5), set_running},
      {request(6, "cancel_routine_run", {{"runId", "parked-late"}}), answered(6)},
      {request(7, "cancel_routine_run", {{"runId", "no-such-run"}}), answered(7)},
      {request(8, "routine_run_detail", {{"runId", "gone-1"}}), answered(8)},
      {request(9, "routine_run_detail", {{"runId", "busy-000"}}), answered(9)},
      {request(10, "routine_run_detail", {{"runId", "no-such-run"}}), answered(10)},
      {request(11, "routine_run_history", {{"id", "busy"}}), answered(11)},
  });
  ASSERT_EQ(run.status, 0) << run.err;

  // A limit of 0 is raised to 1 rather than giving an empty list or an error.
  ASSERT_EQ(run.answer(1)["ok"].size(), 1u);
  EXPECT_EQ(run.answer(1)["ok"][0]["id"], "busy-249");
  const json many = run.answer(2)["ok"];
  // A limit of 1000 is cut to 200, newest first, so the last entry is 249 - 199 = 50.
  ASSERT_EQ(many.size(), 200u);
  EXPECT_EQ(many[0]["id"], "busy-249");
  EXPECT_EQ(many[199]["id"], "busy-050");
  ASSERT_EQ(run.answer(3)["ok"].size(), 1u);
  EXPECT_EQ(run.answer(3)["ok"][0]["id"], "gone-1");

  const json parked = run.answer(4)["ok"];
  // Pending approvals run oldest first, the reverse of the history.
  ASSERT_EQ(parked.size(), 2u);
  EXPECT_EQ(parked[0]["id"], "parked-early");
  EXPECT_EQ(parked[1]["id"], "parked-late");
  EXPECT_EQ(parked[0]["state"], "waiting_for_user");

  // Cancelling answers the same for a running, a parked and an unknown run, so only the rows show
  // what happened.
  for (int id : {5, 6, 7}) EXPECT_EQ(run.answer(id), json({{"id", id}, {"ok", nullptr}}));
  // A cancelled run gets an error text and a finishing time and gives up its claim; the parked run
  // below keeps its state and claim.
  EXPECT_EQ(row("running"), json::parse(R"(["cancelled","Cancelled",true,null,null])"));
  EXPECT_EQ(row("parked-late"), json::parse(R"(["waiting_for_user",null,false,"t","99"])"));

  EXPECT_EQ(run.answer(8)["ok"]["steps"], json::array());
  EXPECT_EQ(run.answer(8)["ok"]["run"]["id"], "gone-1");
  EXPECT_EQ(run.answer(9)["ok"]["steps"].size(), 1u);
  EXPECT_EQ(run.answer(9)["ok"]["steps"][0]["step"]["text"], "hi");
  // Unlike cancel, asking for the detail of an unknown run is an error.
  EXPECT_EQ(run.answer(10)["err"], "That run no longer exists.");
  EXPECT_EQ(run.answer(11)["err"],
            "invalid args `limit` for command `routine_run_history`: command routine_run_history "
            "missing required key limit");
}

// Both answers of the `days` window depend on the second the program reads its clock: the runs
// are seeded once the program is up, at the edge of a window ending at the seeding second, and
// the edge is checked when the answers came within that same second.
TEST_F(RoutineRunsProgram, LogStatisticsUsageAndExport) {
  int64_t seeded_at = 0;
  int64_t answered_at = 0;
  // This condition may be evaluated many times, so the zero check makes sure the rows go in once.
  // Waiting for the first answer also keeps them clear of the startup repair, which would fail the
  // queued ones and make the failed count 3 instead of 1.
  auto seed = [&](const HeadlessRun& r) {
    if (r.answer(1).is_null()) return false;
    if (seeded_at == 0) {
      seeded_at = unix_now();
      insert("edge-in", "alpha", seeded_at - 7 * kDay,
             {{"input_tokens", "100"}, {"output_tokens", "20"}, {"tool_calls", "3"}});
      // One second older than edge-in and so just outside the window. Its 5000 tokens would make a
      // wrong inclusion obvious: 5160 input tokens instead of 160.
      insert("edge-out", "alpha", seeded_at - 7 * kDay - 1, {{"input_tokens", "5000"}});
      insert("beta-1", "beta", seeded_at - 60,
             {{"input_tokens", "60"}, {"output_tokens", "60"}, {"state", "'failed'"}});
      // Has cached tokens but no input or output tokens, which shows below that cached tokens are
      // left out of a routine's usage total.
      insert("gone-1", "deleted-routine", seeded_at - 30,
             {{"cached_tokens", "7"}, {"writes", "2"}});
    }
    return true;
  };
  auto record_answer = [&](const HeadlessRun& r) {
    if (r.answer(4).is_null()) return false;
    // Keeps the first moment at which the answer was seen. The program read its clock between
    // seeding and this moment, so equal seconds pin down the window it used.
    if (answered_at == 0) answered_at = unix_now();
    return true;
  };
  const json week = {{"days", 7}};
  auto run = program_.converse({
      {request(1, "routine_run_log_stats", {{"days", 0}}), seed},
      {request(2, "routine_run_log", {{"days", 7}, {"limit", 50}}), nullptr},
      {request(3, "routine_run_log_stats", week), nullptr},
      {request(4, "routine_usage_by_routine", week), record_answer},
      {request(5, "routine_run_log", {{"limit", 0}}), nullptr},
      {request(6, "routine_run_log_stats", {{"routineId", "beta"}, {"days", nullptr}}), nullptr},
  });
  ASSERT_EQ(run.status, 0) << run.err;

  // Over an empty table the sums are 0, not null.
  EXPECT_EQ(run.answer(1)["ok"], json::parse(R"({"runs":0,"failed":0,"tool_calls":0,)"
                                             R"("input_tokens":0,"output_tokens":0,)"
                                             R"("cached_tokens":0,"writes":0})"));
  // In a later second edge-in would already have left the window, so these exact totals are
  // compared only when the clock did not move on.
  if (answered_at == seeded_at) {
    std::vector<json> ids;
    const json log = run.answer(2)["ok"];
    for (const auto& row : log) ids.push_back(row["run"]["id"]);
    EXPECT_EQ(ids, (std::vector<json>{"gone-1", "beta-1", "edge-in"}));
    // Input is 100 + 60 = 160 and output 20 + 60 = 80, with edge-out left out.
    EXPECT_EQ(run.answer(3)["ok"], json::parse(R"({"runs":3,"failed":1,"tool_calls":3,)"
                                               R"("input_tokens":160,"output_tokens":80,)"
                                               R"("cached_tokens":7,"writes":2})"));
    // alpha and beta both spent 120 tokens and stand next to each other.
    const json usage = run.answer(4)["ok"];
    ASSERT_EQ(usage.size(), 3u) << usage.dump();
    EXPECT_EQ(usage[0]["usage"]["tokens"], 120);
    EXPECT_EQ(usage[1]["usage"]["tokens"], 120);
    // The order of routines with equal totals is not fixed, so either one may come first.
    EXPECT_EQ(
        json({usage[0]["routine_name"], usage[1]["routine_name"]}) == json({"Alpha", "Beta"}) ||
            json({usage[0]["routine_name"], usage[1]["routine_name"]}) == json({"Beta", "Alpha"}),
        true)
        << usage.dump();
    EXPECT_EQ(usage[2], json::parse(R"({"usage":{"routine_id":"deleted-routine","tokens":0,)"
                                    R"("runs":1,"tool_calls":0},"routine_name":null})"));
  }
  // These checks hold whatever the second, since gone-1 and beta-1 were queued within the last
  // minute or so, far from the edge of the window.
  const json names = run.answer(2)["ok"];
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names[0]["run"]["id"], "gone-1");
  EXPECT_EQ(names[0]["routine_name"], nullptr);
  EXPECT_EQ(names[1]["routine_name"], "Beta");
  // The log raises a limit of 0 to 1, as the history does.
  ASSERT_EQ(run.answer(5)["ok"].size(), 1u);
  EXPECT_EQ(run.answer(6)["ok"]["runs"], 1);
  EXPECT_EQ(run.answer(6)["ok"]["failed"], 1);
}

TEST_F(RoutineRunsProgram, CsvExport) {
  // The error text holds a comma and quotes, so the CSV field must be quoted and its inner quotes
  // doubled. The duration is 1741080661 - 1741080601 = 60.
  insert("r-1", "daily", 1741080600,
         {{"state", "'failed'"},
          {"started_at", "1741080601"},
          {"finished_at", "1741080661"},
          {"tool_calls", "2"},
          {"writes", "0"},
          {"model", "'gpt-x'"},
          {"error", "'boom, \"bad\"'"}});
  // Parked runs: a start of the program fails what it finds queued or running, not these.
  insert("q-1", "alpha", 1741080000, {{"state", "'waiting_for_user'"}});
  // A leading @ can make a spreadsheet read a cell as a formula, so the export puts an apostrophe
  // before it. The line break in the error stays inside a quoted field.
  insert(
      "q-2", "alpha", 1741080100,
      {{"state", "'waiting_for_user'"}, {"error", "'line one\nline two'"}, {"model", "'@evil'"}});
  // Finishes a second before it starts, and the duration is exported as -1 rather than raised to
  // 0. The error needs both treatments: the apostrophe before the = sign, then quoting for its
  // inner quotes.
  insert("q-3", "deleted-routine", 1741080200,
         {{"state", "'succeeded'"},
          {"started_at", "1741080201"},
          {"finished_at", "1741080200"},
          {"input_tokens", "10"},
          {"output_tokens", "20"},
          {"cached_tokens", "5"},
          {"error", "'=HYPERLINK(\"http://x\")'"}});

  auto run = program_.run(request(1, "routine_run_log_csv", {{"routineId", "daily"}}) + "\n" +
                          request(2, "routine_run_log_csv", json::object()) + "\n" +
                          request(3, "routine_run_log_csv", {{"routineId", "none"}}) + "\n");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string header =
      "run_id,routine,routine_id,state,trigger,queued_at,started_at,finished_at,duration_s,"
      "tool_calls,writes,input_tokens,output_tokens,cached_tokens,model,error\n";
  EXPECT_EQ(run.answer(1)["ok"],
            header +
                "r-1,Daily brief,daily,failed,manual,2025-03-04T09:30:00+00:00,"
                "2025-03-04T09:30:01+00:00,2025-03-04T09:31:01+00:00,60,2,0,,,,gpt-x,"
                "\"boom, \"\"bad\"\"\"\n");
  // Rows run from the newest queue time to the oldest. Tool calls and writes that were never set
  // appear as 0, while unset token counts, times and durations are left blank.
  EXPECT_EQ(
      run.answer(2)["ok"],
      header +
          "r-1,Daily brief,daily,failed,manual,2025-03-04T09:30:00+00:00,"
          "2025-03-04T09:30:01+00:00,2025-03-04T09:31:01+00:00,60,2,0,,,,gpt-x,"
          "\"boom, \"\"bad\"\"\"\n"
          "q-3,,deleted-routine,succeeded,manual,2025-03-04T09:23:20+00:00,"
          "2025-03-04T09:23:21+00:00,2025-03-04T09:23:20+00:00,-1,0,0,10,20,5,,"
          "\"'=HYPERLINK(\"\"http://x\"\")\"\n"
          "q-2,Alpha,alpha,waiting_for_user,manual,2025-03-04T09:21:40+00:00,,,,0,0,,,,'@evil,"
          "\"line one\nline two\"\n"
          "q-1,Alpha,alpha,waiting_for_user,manual,2025-03-04T09:20:00+00:00,,,,0,0,,,,,\n");
  // A routine id without runs gives the header line alone, not an error.
  EXPECT_EQ(run.answer(3)["ok"], header);
}

}  // namespace
}  // namespace vellumio::commands::routines
