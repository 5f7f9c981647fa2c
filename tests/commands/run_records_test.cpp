/*
 * Checks how run rows are selected, read and turned into JSON, along with the routine names and
 * meeting documents listed beside them. A filter becomes a clause with bound values, the query
 * reads the rows into run records, and runs_to_json writes those out. The query tests share a
 * fixture with a fresh database for each test and seed it through plain inserts. The usage row
 * reader and the sorting of documents are checked on their own, without that database.
 */
#include "commands/routines/run_records.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "db/meeting_database.h"
#include "support/temp_dir.h"
#include "util/json.h"
#include "vault/notes/generated_doc.h"

namespace vellumio::commands::routines {
namespace {

namespace fs = std::filesystem;
using vellumio::routines::RunState;
using vellumio::testing::TempDir;
using vellumio::testing::write_file;

// A meetings database made by the schema, seeded with run rows written as the runner would.
class RunRecordsQueryTest : public ::testing::Test {
 protected:
  RunRecordsQueryTest()
      : db_(*db::MeetingDatabase::init([this]() -> Result<fs::path> { return root_.path(); })) {}

  // Sets only five columns, so the others keep what the schema gives them. RunsAsJson relies on
  // this to show how unset columns are written.
  void insert(std::string_view id, std::string_view routine, std::string_view state,
              int64_t queued_at) {
    auto conn = db_.get_connection();
    ASSERT_TRUE(conn);
    auto r = conn->execute(
        "INSERT INTO routine_runs (id, routine_id, state, trigger_kind, queued_at) "
        "VALUES (?1, ?2, ?3, 'manual', ?4)",
        id, routine, state, queued_at);
    ASSERT_TRUE(r) << r.error().message();
  }

  // Keeps the order of the runs, so comparing the ids checks the sorting as well as the selection.
  static std::vector<std::string> ids(const std::vector<RoutineRun>& runs) {
    std::vector<std::string> out;
    for (const auto& r : runs) out.push_back(r.id);
    return out;
  }

  // Must stand before db_: members are built in the order they are declared, and opening the
  // database asks for this path.
  TempDir root_;
  db::MeetingDatabase db_;
};

// The clause, the placeholder numbers and the bound values for each filter shape, and the
// rows the statement picks from one seeded table: `since` is inclusive, newest first.
TEST_F(RunRecordsQueryTest, RunLogFilterTable) {
  // 999 and 1000 lie on either side of the bound used below, so with since = 1000 "edge" is kept
  // and "old" is dropped. The rows are not inserted in time order, which means the expected order
  // has to come from the query.
  insert("old", "daily", "succeeded", 999);
  insert("edge", "daily", "failed", 1000);
  insert("new", "daily", "succeeded", 1500);
  insert("other", "weekly", "succeeded", 1200);
  insert("older", "weekly", "succeeded", 10);

  // The position of a column matters as well as its name: queued_at is the ninth, index 8, and
  // that is the index in the error message expected in RunsAsJson.
  const std::string head =
      "SELECT id, routine_id, state, trigger_kind, trigger_context, agent_chat_id, "
      "pending_approval, had_write_decision, queued_at, started_at, finished_at, error, answer, "
      "input_tokens, output_tokens, tool_calls, cached_tokens, writes, model, delivered_to "
      "FROM routine_runs\nWHERE ";
  struct Case {
    RunLogFilter filter;
    uint32_t limit;
    std::string clause;
    std::vector<db::SqlValue> params;  // the limit last
    std::vector<std::string> rows;
  };
  // "1 = 1" keeps the WHERE valid without any condition and lets each one be added with AND.
  // Placeholders are numbered in the order they are added: since is ?1 when alone but ?2 after a
  // routine id, and the limit takes the next free number. The values in params must follow the
  // same order.
  const Case cases[] = {
      {{},
       50,
       "1 = 1 ORDER BY queued_at DESC LIMIT ?1",
       {int64_t{50}},
       {"new", "other", "edge", "old", "older"}},
      {{}, 2, "1 = 1 ORDER BY queued_at DESC LIMIT ?1", {int64_t{2}}, {"new", "other"}},
      {{std::nullopt, 1000},
       50,
       "1 = 1 AND queued_at >= ?1 ORDER BY queued_at DESC LIMIT ?2",
       {int64_t{1000}, int64_t{50}},
       {"new", "other", "edge"}},
      {{"daily", std::nullopt},
       50,
       "1 = 1 AND routine_id = ?1 ORDER BY queued_at DESC LIMIT ?2",
       {std::string("daily"), int64_t{50}},
       {"new", "edge", "old"}},
      {{"daily", 1000},
       50,
       "1 = 1 AND routine_id = ?1 AND queued_at >= ?2 ORDER BY queued_at DESC LIMIT ?3",
       {std::string("daily"), int64_t{1000}, int64_t{50}},
       {"new", "edge"}},
      // The routine id is a bound value taken as given: quotes stay data, blanks are not trimmed.
      {{" daily' OR '1'='1", std::nullopt},
       50,
       "1 = 1 AND routine_id = ?1 ORDER BY queued_at DESC LIMIT ?2",
       {std::string(" daily' OR '1'='1"), int64_t{50}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clause + " limit " + std::to_string(c.limit));
    FilterClause q = run_log_query(c.filter, c.limit);
    EXPECT_EQ(q.sql, head + c.clause);
    EXPECT_EQ(q.params, c.params);
    // The same filter is now run against the seeded rows, so a clause that has the expected text
    // but picks the wrong rows still fails.
    auto runs = query_run_log(db_, c.filter, c.limit);
    ASSERT_TRUE(runs) << runs.error().message();
    EXPECT_EQ(ids(*runs), c.rows);
  }
  // The filter alone, as the aggregate queries take it.
  EXPECT_EQ(run_log_filter_sql({}).sql, "1 = 1");
  EXPECT_TRUE(run_log_filter_sql({}).params.empty());
}

// How runs leave the back end: every key present, NULLs as null, numbers as numbers; an unknown
// state word reads as cancelled; no runs is "[]"; and a row that does not read fails the list.
TEST_F(RunRecordsQueryTest, RunsAsJson) {
  auto empty = query_run_log(db_, {}, 50);
  ASSERT_TRUE(empty);
  EXPECT_EQ(json::dump(runs_to_json(*empty)), "[]");
  auto none_waiting = list_waiting_approvals(db_);
  ASSERT_TRUE(none_waiting);
  EXPECT_EQ(json::dump(runs_to_json(*none_waiting)), "[]");

  // The state is a word that the reader does not know, while the rest of the row is valid.
  insert("bare", "daily", "Weird", 1741080600);
  auto runs = query_run_log(db_, {}, 50);
  ASSERT_TRUE(runs) << runs.error().message();
  ASSERT_EQ(runs->size(), 1u);
  EXPECT_EQ((*runs)[0].state, RunState::kCancelled);
  // Compared as text, so the order of the keys counts too. It differs from the order of the
  // selected columns: cached_tokens is written before tool_calls. Unset token counts stay null,
  // while tool_calls and writes come out as 0.
  EXPECT_EQ(json::dump(runs_to_json(*runs)),
            R"([{"id":"bare","routine_id":"daily","state":"cancelled","trigger_kind":"manual",)"
            R"("trigger_context":null,"agent_chat_id":null,"pending_approval":null,)"
            R"("had_write_decision":false,"queued_at":1741080600,"started_at":null,)"
            R"("finished_at":null,"error":null,"answer":null,"input_tokens":null,)"
            R"("output_tokens":null,"cached_tokens":null,"tool_calls":0,"writes":0,)"
            R"("model":null,"delivered_to":null}])");

  auto conn = db_.get_connection();
  ASSERT_TRUE(conn);
  // SQLite keeps a text that does not look like a number as text, even in an integer column. The
  // update therefore succeeds and the fault appears only when the row is read.
  ASSERT_TRUE(conn->execute_batch("UPDATE routine_runs SET queued_at = 'soon'"));
  auto broken = query_run_log(db_, {}, 50);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(), "Invalid column type Text at index: 8, name: queued_at");
}

TEST_F(RunRecordsQueryTest, WaitingApprovalsOldestFirstAcrossRoutines) {
  insert("a-parked", "alpha", "waiting_for_user", 300);
  insert("b-parked", "beta", "waiting_for_user", 100);
  insert("c-parked", "gamma", "waiting_for_user", 200);
  insert("b-running", "beta", "running", 50);
  insert("a-done", "alpha", "succeeded", 10);
  auto waiting = list_waiting_approvals(db_);
  ASSERT_TRUE(waiting) << waiting.error().message();
  // Ordered by queued_at, 100, 200, 300, and not by routine or id. The running and the finished
  // run are older than all three but wait for nobody, so they are left out.
  EXPECT_EQ(ids(*waiting), (std::vector<std::string>{"b-parked", "c-parked", "a-parked"}));
}

std::string routine_file(std::string_view id, std::string_view name) {
  return fmt::format("---\nid: {}\ndisplay_name: {}\ntrigger:\n  kind: manual\n---\n", id, name);
}

// Names come from the routines that load; without a vault root there are none, and the log
// still answers with its runs.
TEST_F(RunRecordsQueryTest, RoutineNamesBesideTheLog) {
  TempDir vault;
  write_file(vault / ".routines" / "daily" / "routine.md", routine_file("daily", "Daily brief"));
  write_file(vault / ".routines" / "weekly" / "routine.md", routine_file("weekly", "Weekly"));
  // Has neither a display name nor a trigger, so it does not load. It is left out of the names
  // without costing the other two theirs.
  write_file(vault / ".routines" / "broken" / "routine.md", "---\nid: broken\n---\n");

  const RoutineNames names = routine_display_names(Result<fs::path>(vault.path()));
  EXPECT_EQ(names, (RoutineNames{{"daily", "Daily brief"}, {"weekly", "Weekly"}}));

  insert("r1", "daily", "succeeded", 100);
  insert("r2", "deleted", "failed", 200);
  // The failed Result is handed in as it is: routine_display_names answers with an empty map
  // instead of passing the error on.
  const RoutineNames unresolved =
      routine_display_names(Result<fs::path>(fail("Failed to resolve app data dir: no home")));
  EXPECT_TRUE(unresolved.empty());
  auto runs = query_run_log(db_, {}, 10);
  ASSERT_TRUE(runs);
  // No routine file exists for "deleted", yet its run is listed, since the query reads only the
  // database.
  EXPECT_EQ(ids(*runs), (std::vector<std::string>{"r2", "r1"}));
}

TEST(RoutineUsageRow, ReadsTheFourColumns) {
  TempDir root;
  // No schema is needed: the statements select literals, which fixes the type of each column
  // exactly.
  auto conn = db::Connection::open(root / "t.db");
  ASSERT_TRUE(conn);
  struct Case {
    const char* select;
    std::optional<RoutineUsage> want;
    const char* error;
  };
  // Types are not converted on reading: a NULL token sum is an error rather than 0, and the
  // integer 5 is not accepted as a routine id.
  const Case cases[] = {
      {"SELECT 'daily', 6000000000, 3, 7", RoutineUsage{"daily", 6'000'000'000, 3, 7}, ""},
      {"SELECT 'idle', 0, 1, 0", RoutineUsage{"idle", 0, 1, 0}, ""},
      {"SELECT 'daily', NULL, 3, 7", std::nullopt, "Invalid column type Null at index: 1"},
      {"SELECT 5, 1, 1, 1", std::nullopt, "Invalid column type Integer at index: 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.select);
    auto st = conn->prepare(c.select);
    // The statement has to be stepped onto its row before from_row can read the columns.
    ASSERT_TRUE(st && *st->step());
    auto got = RoutineUsage::from_row(*st);
    if (c.want) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got);
      // Only the start of the message is compared, so whatever follows the index is left open.
      EXPECT_TRUE(got.error().message().starts_with(c.error)) << got.error().message();
    }
  }
}

TEST(MeetingDocsOrder, ByTitleBytesKeepingEqualTitlesInReadOrder) {
  auto doc = [](std::string file, std::string title) {
    vault::MeetingDoc d;
    d.file = std::move(file);
    d.title = std::move(title);
    return d;
  };
  // By bytes "B" (0x42) and "Z" (0x5A) come before "a" (0x61), so capitals lead regardless of the
  // alphabet. Bytes count as unsigned here; as signed values 0xC3 would be negative and "4.md"
  // would come first.
  std::vector<vault::MeetingDoc> docs = {doc("1.md", "b"), doc("2.md", "B"),
                                         doc("3.md", "a"), doc("4.md", "\xC3\xA9"),
                                         doc("5.md", "a"), doc("6.md", "Z")};
  sort_meeting_docs(docs);
  std::vector<std::string> files;
  for (const auto& d : docs) files.push_back(d.file);
  // "é" (0xC3 0xA9) sorts after every ASCII letter; the two "a" keep their order.
  EXPECT_EQ(files, (std::vector<std::string>{"2.md", "6.md", "3.md", "5.md", "1.md", "4.md"}));
}

}  // namespace
}  // namespace vellumio::commands::routines
