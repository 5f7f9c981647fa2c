/*
 * Drives routine runs through a real SQLite file: claiming, recording an outcome, parking for
 * approval, finishing and reading back. The tests reach the same table by different routes: the
 * operations under test, insert() and exec() for rows set up by hand, and raw_row() for stored
 * columns checked by position. Most tests pass clock_, which moves only when told to, so leases
 * and finish times can be checked to the second. The JSON forms of runs, trigger contexts and
 * delivery targets are compared as well, and tool access is classified without a database.
 */
#include "routines/claim.h"

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "db/connection.h"
#include "db/meeting_database.h"
#include "routines/error_chain.h"
#include "support/temp_dir.h"

namespace vellumio::routines {
namespace {

namespace fs = std::filesystem;
using Row = std::vector<std::optional<std::string>>;

// Unix time in seconds. Leases and queue times below are written as offsets from it, so a lease of
// kNow + 1 has one second left while the clock has not been advanced.
constexpr int64_t kNow = 1'800'000'000;

// A real meetings database made by the schema, and a clock standing at kNow.
class RunRecordsTest : public ::testing::Test {
 protected:
  RunRecordsTest()
      : db_(*db::MeetingDatabase::init([this]() -> Result<fs::path> { return root_.path(); })) {
    clock_.set_wall(Clock::Wall(std::chrono::seconds(kNow)));
  }

  // Takes several statements separated by semicolons. A failed ASSERT here leaves only this
  // helper, not the test that called it, so the test goes on with the table as it was left.
  void exec(std::string_view sql) {
    auto conn = db_.get_connection();
    ASSERT_TRUE(conn) << conn.error().message();
    auto r = conn->execute_batch(sql);
    ASSERT_TRUE(r) << r.error().message();
  }

  // A run row written directly, as another writer (or an older build) would have left it.
  void insert(std::string_view id, std::string_view routine, std::string_view state,
              std::optional<int64_t> lease, int64_t queued_at = kNow - 60) {
    auto conn = db_.get_connection();
    ASSERT_TRUE(conn);
    // The token is the same fixed text for each inserted row, including rows in a finished state,
    // so a token in the table does not by itself mean that a run is live. By default the row was
    // queued a minute before kNow.
    auto r = conn->execute(
        "INSERT INTO routine_runs (id, routine_id, state, claim_token, claim_expires_at, "
        "trigger_kind, queued_at) VALUES (?1, ?2, ?3, 'token', ?4, 'schedule', ?5)",
        id, routine, state, lease, queued_at);
    ASSERT_TRUE(r) << r.error().message();
  }

  // Every column of the run's row as text (NULL as none); empty without a row.
  Row raw_row(std::string_view id) {
    // Positions follow the table's own column order: 2 is the state, 3 the claim token, 4 the
    // lease, 8 the pending approval, 10 the queue time, 12 the finish time and 13 the error. A new
    // column placed before any of these shifts the indexes used in the tests.
    auto conn = db_.get_connection();
    auto st = conn->prepare("SELECT * FROM routine_runs WHERE id = ?1");
    EXPECT_TRUE(st && st->bind_all(id));
    Row out;
    // A missing row gives an empty vector, so comparing before and after also works for an id that
    // does not exist: both sides are empty.
    if (!*st->step()) return out;
    for (int i = 0; i < st->column_count(); ++i)
      out.push_back(st->is_null(i) ? std::nullopt : std::optional(st->column_text(i)));
    return out;
  }

  int64_t count_runs(std::string_view routine) {
    auto conn = db_.get_connection();
    auto st = conn->prepare("SELECT COUNT(*) FROM routine_runs WHERE routine_id = ?1");
    // The step has to succeed before the column is read, and the && chain keeps bind_all and step
    // from running on a statement that failed to prepare.
    EXPECT_TRUE(st && st->bind_all(routine) && *st->step());
    return st->column_int64(0);
  }

  // Has to stay above db_: members are built in declaration order, and the callback given to the
  // database reads root_. Destruction runs the other way, so the database goes before the
  // directory that holds its file.
  vellumio::testing::TempDir root_;
  db::MeetingDatabase db_;
  FakeClock clock_;
};

TEST_F(RunRecordsTest, ClaimInsertsOneQueuedRunAndRefusesTheNext) {
  auto first = claim_run(db_, "daily", "manual", std::nullopt, clock_);
  ASSERT_TRUE(first && *first) << (first ? "refused" : first.error().message());
  // The form of a random version 4 UUID: the third group starts with 4 and the fourth with 8, 9, a
  // or b. Both the run id and the token must have it, and they must differ from each other.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  EXPECT_TRUE(std::regex_match((*first)->run_id, uuid)) << (*first)->run_id;
  EXPECT_TRUE(std::regex_match((*first)->claim_token, uuid)) << (*first)->claim_token;
  EXPECT_NE((*first)->run_id, (*first)->claim_token);

  Row row = raw_row((*first)->run_id);
  // An ASSERT, because the lines below index the row by position and would read past the end of a
  // shorter one.
  ASSERT_EQ(row.size(), 23u);
  EXPECT_EQ(row[2], "queued");
  EXPECT_EQ(row[3], (*first)->claim_token);
  // A claim holds for ten minutes from the clock's time: 1800000000 + 600 = 1800000600.
  EXPECT_EQ(row[4], std::to_string(kNow + 600));  // the lease
  EXPECT_EQ(row[5], "manual");
  EXPECT_EQ(row[6], std::nullopt);  // no trigger context
  EXPECT_EQ(row[10], std::to_string(kNow));

  // A refusal is a successful result that holds nothing, not an error, so callers have to test
  // both levels. The trigger kind makes no difference: a scheduled claim is stopped by a manual
  // one, and no second row is written.
  auto second = claim_run(db_, "daily", "schedule", "{}", clock_);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_FALSE(*second);
  EXPECT_EQ(count_runs("daily"), 1);
}

// Claims race on one file from two threads while a second routine is claimed beside them:
// exactly one run per routine, no busy failure.
TEST_F(RunRecordsTest, ConcurrentClaimsLetExactlyOneThrough) {
  // The counters are atomic because two threads raise them; the error list is a plain vector and
  // needs the mutex. Two threads with 50 tries each make 100 claims, which must split into 1
  // granted and 99 refused.
  std::atomic<int> granted{0}, refused{0};
  std::vector<std::string> errors;
  std::mutex errors_mutex;
  auto claim_many = [&](std::string_view routine, int times) {
    for (int i = 0; i < times; ++i) {
      auto r = claim_run(db_, routine, "schedule", std::nullopt);
      if (!r) {
        std::lock_guard l(errors_mutex);
        errors.push_back(r.error().full_message());
      } else if (*r) {
        ++granted;
      } else {
        ++refused;
      }
    }
  };
  // Only the third thread writes this. The jthreads join at the end of the block below, so the
  // checks after it read finished values without a lock.
  std::optional<Result<std::optional<RunClaim>>> other;
  {
    std::jthread a([&] { claim_many("daily", 50); });
    std::jthread b([&] { claim_many("daily", 50); });
    std::jthread c([&] { other = claim_run(db_, "weekly", "manual", std::nullopt); });
  }
  // The streamed message is evaluated only when the check fails, so front() is not called on an
  // empty vector.
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(granted.load(), 1);
  EXPECT_EQ(refused.load(), 99);
  EXPECT_EQ(count_runs("daily"), 1);
  ASSERT_TRUE(other.has_value());
  ASSERT_TRUE(*other) << other->error().message();
  EXPECT_TRUE(other->value());
  EXPECT_EQ(count_runs("weekly"), 1);
}

TEST_F(RunRecordsTest, ActiveRunCheckAtTheLeaseEdges) {
  struct Case {
    const char* what;
    const char* state;
    std::optional<int64_t> lease;
    bool blocks;
  };
  // A queued or running row blocks only while its lease lies strictly after now: a lease equal to
  // kNow is already over, and one of kNow + 1 still holds. A missing lease counts as over. A run
  // waiting for the user blocks whatever its lease says, even ten hours past. State text is
  // matched exactly, so "Running" does not block despite a lease ahead.
  const Case cases[] = {
      {"queued, lease ends now", "queued", kNow, false},
      {"queued, lease ends a second later", "queued", kNow + 1, true},
      {"running, no lease", "running", std::nullopt, false},
      {"running, lease ahead", "running", kNow + 600, true},
      {"waiting, lease long past", "waiting_for_user", kNow - 36'000, true},
      {"waiting, no lease", "waiting_for_user", std::nullopt, true},
      {"succeeded", "succeeded", std::nullopt, false},
      {"unknown state text", "Running", kNow + 600, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a routine of its own (r0, r1 and so on), since a run left by one case would
    // otherwise block the claim of the next.
    const std::string routine = "r" + std::to_string(n++);
    insert(routine + "-old", routine, c.state, c.lease);
    auto claim = claim_run(db_, routine, "manual", std::nullopt, clock_);
    ASSERT_TRUE(claim) << claim.error().message();
    EXPECT_EQ(claim->has_value(), !c.blocks);
    // A blocked claim leaves just the inserted row. A granted one adds a second row beside the old
    // one, which is neither replaced nor deleted.
    EXPECT_EQ(count_runs(routine), c.blocks ? 1 : 2);
  }
}

TEST_F(RunRecordsTest, FinishRunChangesOnlyLiveRuns) {
  insert("queued", "r", "queued", kNow + 600);
  insert("running", "r", "running", kNow + 600);
  insert("waiting", "r", "waiting_for_user", kNow + 600);
  insert("cancelled", "r", "cancelled", std::nullopt);
  exec("UPDATE routine_runs SET error = 'Cancelled', finished_at = 1 WHERE id = 'cancelled'");
  // Moves the clock off kNow, so the finish time must be read when the run is finished:
  // 1800000005, not the time the rows were set up around.
  clock_.advance(std::chrono::seconds(5));
  const std::string finished = std::to_string(kNow + 5);

  struct Case {
    const char* id;
    RunState state;
    std::optional<std::string_view> error;
    bool changes;
  };
  // Only queued and running rows can be finished. A waiting, already finished or unknown run gives
  // false rather than an error, and the whole row is compared to show that nothing in it moved.
  const Case cases[] = {
      {"running", RunState::kFailed, "boom", true},
      {"queued", RunState::kCancelled, "Cancelled", true},
      {"waiting", RunState::kSucceeded, std::nullopt, false},
      // A run the user cancelled while it ran keeps its cancellation.
      {"cancelled", RunState::kSucceeded, std::nullopt, false},
      {"no-such-run", RunState::kFailed, "boom", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const Row before = raw_row(c.id);
    auto r = finish_run(db_, c.id, c.state, c.error, clock_);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, c.changes);
    const Row after = raw_row(c.id);
    if (!c.changes) {
      EXPECT_EQ(after, before);
      continue;
    }
    // Finishing writes the state, time and error and clears the token and the lease together, so
    // the ended run no longer carries a claim.
    EXPECT_EQ(after[2], run_state_text(c.state));
    EXPECT_EQ(after[3], std::nullopt);  // claim token
    EXPECT_EQ(after[4], std::nullopt);  // lease
    EXPECT_EQ(after[12], finished);
    EXPECT_EQ(after[13], c.error);
  }

  // A target state that is not terminal is an error, unlike a run that cannot be finished, which
  // is reported as false.
  auto live = finish_run(db_, "waiting", RunState::kRunning, std::nullopt, clock_);
  ASSERT_FALSE(live);
  testing::expect_chain(live.error(), "finish run", "running is not a terminal state",
                        "non-terminal state");
}

TEST_F(RunRecordsTest, RunJsonOfFreshClaims) {
  auto manual = claim_run(db_, "daily", "manual", std::nullopt, clock_);
  // The default context is not the same as no context: it is stored as JSON text with null fields
  // and an empty attendee list, while the manual claim stores NULL.
  auto scheduled = claim_run(db_, "weekly", "schedule", TriggerContext{}.to_json_text(), clock_);
  ASSERT_TRUE(manual && *manual && scheduled && *scheduled);

  auto golden = [](std::string_view id, std::string_view routine, std::string_view kind,
                   std::string_view context) {
    // Doubled braces are fmt's escape for literal ones. The text is compared whole, so field order
    // and explicit nulls are part of the contract. The token and the lease do not appear in it.
    return fmt::format(
        R"({{"id":"{}","routine_id":"{}","state":"queued","trigger_kind":"{}",)"
        R"("trigger_context":{},"agent_chat_id":null,"pending_approval":null,)"
        R"("had_write_decision":false,"queued_at":{},"started_at":null,"finished_at":null,)"
        R"("error":null,"answer":null,"input_tokens":null,"output_tokens":null,)"
        R"("cached_tokens":null,"tool_calls":0,"writes":0,"model":null,"delivered_to":null}})",
        id, routine, kind, context, kNow);
  };
  auto run = read_routine_run(db_, (*manual)->run_id);
  ASSERT_TRUE(run && *run);
  EXPECT_EQ((*run)->to_json_text(), golden((*manual)->run_id, "daily", "manual", "null"));

  run = read_routine_run(db_, (*scheduled)->run_id);
  ASSERT_TRUE(run && *run);
  // The stored context comes out as a JSON string with escaped quotes, not as a nested object, so
  // a consumer has to parse it a second time.
  EXPECT_EQ((*run)->to_json_text(), golden((*scheduled)->run_id, "weekly", "schedule",
                                           R"("{\"meeting_id\":null,\"event_title\":null,)"
                                           R"(\"event_starts_at_ms\":null,\"attendees\":[]}")"));
}

TEST_F(RunRecordsTest, TriggerContextAndTargetJson) {
  const TriggerContext context{
      "Work/Weekly", "Budget \"review\"", 1'700'000'000'123, {"a@example.com", "b@example.com"}};
  EXPECT_EQ(context.to_json_text(),
            R"({"meeting_id":"Work/Weekly","event_title":"Budget \"review\"",)"
            R"("event_starts_at_ms":1700000000123,"attendees":["a@example.com","b@example.com"]})");

  // Each target must write exactly this text and read back as an equal value. The "kind" field
  // tells the alternatives apart.
  const std::pair<DeliveredTo, std::string_view> targets[] = {
      {{DeliveredTo::Note{"standup", "Work", "Standup"}},
       R"({"kind":"note","note_id":"standup","folder_id":"Work","title":"Standup"})"},
      {{DeliveredTo::MeetingSection{"Work/Weekly", "Risks"}},
       R"({"kind":"meeting_section","meeting_id":"Work/Weekly","section":"Risks"})"},
      {{DeliveredTo::MeetingDoc{"Work/Weekly", "brief.md", "Brief"}},
       R"({"kind":"meeting_doc","meeting_id":"Work/Weekly","file":"brief.md","title":"Brief"})"},
  };
  for (const auto& [target, text] : targets) {
    EXPECT_EQ(target.to_json_text(), text);
    auto back = DeliveredTo::parse(text);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, target);
  }
}

TEST_F(RunRecordsTest, DeliveredToReading) {
  const DeliveredTo note{DeliveredTo::Note{"n", "f", "t"}};
  struct Case {
    const char* text;
    std::optional<DeliveredTo> want;
    const char* error;
  };
  // Key order, unknown extra keys and surrounding blanks are accepted. Text after the object, a
  // missing or repeated field, an unknown kind and a wrong type are refused. The error column is
  // looked at only where no value is wanted, so it stays empty in the first case.
  const Case cases[] = {
      {R"( {"title":"t","extra":[1],"folder_id":"f","note_id":"n","kind":"note"} )", note, ""},
      {R"({"kind":"note","note_id":"n","folder_id":"f","title":"t"} more)", std::nullopt,
       "trailing"},
      {R"({"kind":"note","note_id":"n","folder_id":"f"})", std::nullopt, "missing field `title`"},
      {R"({"kind":"note","note_id":"n","note_id":"n","folder_id":"f","title":"t"})", std::nullopt,
       "duplicate field `note_id`"},
      {R"({"kind":"email","to":"x"})", std::nullopt,
       "unknown variant `email`, expected one of `note`, `meeting_section`, `meeting_doc`"},
      {R"({"note_id":"n"})", std::nullopt, "missing field `kind`"},
      {R"({"kind":"meeting_section","meeting_id":"m","section":3})", std::nullopt, "invalid type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = DeliveredTo::parse(c.text);
    if (c.want) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_NE(got.error().message().find(c.error), std::string::npos) << got.error().message();
    }
  }
}

// What the row reader forgives (state text, delivery target) and what it does not (storage
// types, counters beyond 32 bits).
TEST_F(RunRecordsTest, RowReadingRules) {
  insert("a", "r", "Succeeded", std::nullopt);
  insert("b", "r", "paused", std::nullopt);
  insert("c", "r", "failed", std::nullopt);
  insert("d", "r", "failed", std::nullopt);
  // Rows 'a' and 'b' stay readable, while 'c' and 'd' do not. SQLite keeps 'soon' as text because
  // it cannot be turned into an integer, and 4294967296 is 2^32, one more than a 32-bit unsigned
  // counter can hold.
  exec(R"(UPDATE routine_runs SET had_write_decision = 7,
            delivered_to = '{"kind":"note","note_id":"n","folder_id":"f","title":"t"} more'
          WHERE id = 'a';
          UPDATE routine_runs SET
            delivered_to = '{"kind":"note","note_id":"n","folder_id":"f","title":"t"}'
          WHERE id = 'b';
          UPDATE routine_runs SET queued_at = 'soon' WHERE id = 'c';
          UPDATE routine_runs SET tool_calls = 4294967296 WHERE id = 'd';)");

  auto a = read_routine_run(db_, "a");
  ASSERT_TRUE(a && *a) << (a ? "none" : a.error().message());
  // Both "Succeeded" and "paused" are unknown state texts and read as cancelled. In row 'a' the
  // flag value 7 reads as true, and the target with trailing text becomes none instead of failing
  // the row.
  EXPECT_EQ((*a)->state, RunState::kCancelled);
  EXPECT_TRUE((*a)->had_write_decision);
  EXPECT_EQ((*a)->delivered_to, std::nullopt);
  auto b = read_routine_run(db_, "b");
  ASSERT_TRUE(b && *b);
  EXPECT_EQ((*b)->state, RunState::kCancelled);
  const DeliveredTo note{DeliveredTo::Note{"n", "f", "t"}};
  EXPECT_EQ((*b)->delivered_to, note);

  auto c = read_routine_run(db_, "c");
  ASSERT_FALSE(c);
  // The reader selects its own list of columns, so queued_at is index 8 here but index 10 in
  // raw_row(), which also returns the token and the lease.
  testing::expect_chain(c.error(), "read run",
                        "Invalid column type Text at index: 8, name: queued_at",
                        "text in an integer column");
  auto d = read_routine_run(db_, "d");
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message(), "read run");
  // A list fails on the row it meets, with the database's error alone.
  auto list = list_runs_for_routine(db_, "r", 10);
  // The readable rows do not rescue the call: it gives an error and no partial list.
  ASSERT_FALSE(list);
  EXPECT_NE(list.error().message().find("Invalid column type"), std::string::npos);

  auto missing = read_routine_run(db_, "nope");
  // An unknown id is a success that holds nothing, so an error from this call means that the read
  // itself failed.
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
}

TEST_F(RunRecordsTest, RunStateText) {
  // Matching is exact and case-sensitive, and other text, the empty string included, falls back to
  // cancelled. The six real names must stay first, because the reverse check below takes just
  // those.
  const std::pair<std::string_view, RunState> cases[] = {
      {"queued", RunState::kQueued},
      {"running", RunState::kRunning},
      {"waiting_for_user", RunState::kWaitingForUser},
      {"succeeded", RunState::kSucceeded},
      {"failed", RunState::kFailed},
      {"cancelled", RunState::kCancelled},
      {"Failed", RunState::kCancelled},
      {"QUEUED", RunState::kCancelled},
      {"", RunState::kCancelled},
      {"paused", RunState::kCancelled},
  };
  for (const auto& [text, state] : cases) EXPECT_EQ(run_state_from_text(text), state) << text;
  // The later entries cannot make the round trip: "paused" becomes cancelled, which is written as
  // "cancelled".
  for (const auto& [text, state] : std::span(cases).first(6))
    EXPECT_EQ(run_state_text(state), text);
}

// The life of one run through the operations the runner, the agent execution and the run
// history use.
TEST_F(RunRecordsTest, OutcomeApprovalAndHistory) {
  auto claim = claim_run(db_, "daily", "manual", std::nullopt, clock_);
  ASSERT_TRUE(claim && *claim);
  const std::string id = (*claim)->run_id;
  // A run without a trace and an id without a run both give nothing, so this call cannot tell them
  // apart.
  EXPECT_EQ(read_run_steps(db_, id).value(), std::nullopt);  // NULL trace
  EXPECT_EQ(read_run_steps(db_, "nope").value(), std::nullopt);

  // Sets a stored answer first, so that an outcome without an answer can be seen to leave it
  // alone.
  exec("UPDATE routine_runs SET state = 'running', answer = 'earlier' WHERE routine_id = 'daily'");
  RunOutcome outcome{
      .model = "m1", .usage = RunOutcome::TokenUsage{100, 20, 0}, .tool_calls = 3, .writes = 1};
  ASSERT_TRUE(record_run_outcome(db_, id, "[]", std::nullopt, outcome));
  auto run = read_routine_run(db_, id).value().value();
  EXPECT_EQ(run.answer, "earlier");  // no answer keeps the stored one
  EXPECT_EQ(run.input_tokens, 100u);
  EXPECT_EQ(run.output_tokens, 20u);
  EXPECT_EQ(run.cached_tokens, 0u);  // a reported zero stays zero
  EXPECT_EQ(run.tool_calls, 3u);
  EXPECT_EQ(run.writes, 1u);
  EXPECT_EQ(run.model, "m1");

  // Totals replace; no usage is NULL in all three token columns.
  ASSERT_TRUE(record_run_outcome(db_, id, R"([{"x":1}])", "final", RunOutcome{.tool_calls = 2}));
  run = read_routine_run(db_, id).value().value();
  EXPECT_EQ(run.answer, "final");
  EXPECT_EQ(run.input_tokens, std::nullopt);
  EXPECT_EQ(run.output_tokens, std::nullopt);
  EXPECT_EQ(run.cached_tokens, std::nullopt);
  EXPECT_EQ(run.tool_calls, 2u);
  EXPECT_EQ(run.writes, 0u);
  // The model does not follow the answer's rule: an outcome without one overwrites the stored "m1"
  // with NULL, just as writes fell from 1 to 0.
  EXPECT_EQ(run.model, std::nullopt);
  EXPECT_EQ(read_run_steps(db_, id).value(), R"([{"x":1}])");

  // Taken just before parking, so the token and lease can be compared with what the claim wrote.
  // Parking changes the state and stores the request, and a waiting run goes on blocking new
  // claims for its routine.
  const Row before_park = raw_row(id);
  ASSERT_TRUE(park_run_for_approval(db_, id, R"({"tool":"GMAIL_SEND_EMAIL"})"));
  EXPECT_EQ(read_run_state(db_, id).value(), RunState::kWaitingForUser);
  const Row parked = raw_row(id);
  EXPECT_EQ(parked[3], before_park[3]);  // the claim stays
  EXPECT_EQ(parked[4], before_park[4]);
  EXPECT_EQ(parked[8], R"({"tool":"GMAIL_SEND_EMAIL"})");
  EXPECT_EQ(read_run_state(db_, "nope").value(), std::nullopt);

  // History: two finished runs and one still queued, newest first.
  exec(
      "UPDATE routine_runs SET state = 'succeeded', had_write_decision = 1, finished_at = 50, "
      "claim_token = NULL, claim_expires_at = NULL WHERE routine_id = 'daily'");
  // Inserted after the update above, which matches every row of the routine and would have marked
  // these as succeeded too.
  insert("older", "daily", "failed", std::nullopt, kNow - 500);
  insert("newest", "daily", "queued", kNow + 600, kNow + 10);
  insert("other", "weekly", "succeeded", std::nullopt);
  exec(
      "UPDATE routine_runs SET finished_at = 90 WHERE id IN ('older', 'other');"
      "UPDATE routine_runs SET had_write_decision = 1 WHERE id = 'other'");
  // Counts 1: the claimed run has its write decision set, 'older' does not, and 'other' has one
  // but belongs to another routine.
  EXPECT_EQ(count_autonomy_runs(db_, "daily").value(), 1u);
  EXPECT_EQ(count_autonomy_runs(db_, "none").value(), 0u);
  // The latest finish time decides here, not the latest start in the queue: 'older' finished at 90
  // and the claimed run at 50, although 'older' was queued 500 seconds earlier.
  EXPECT_EQ(last_finished_run(db_, "daily").value()->id, "older");
  EXPECT_EQ(last_finished_run(db_, "none").value(), std::nullopt);

  auto list = list_runs_for_routine(db_, "daily", 10);
  ASSERT_TRUE(list) << list.error().message();
  std::vector<std::string> ids;
  for (const auto& r : *list) ids.push_back(r.id);
  // The list goes by queue time, descending: kNow + 10, kNow, kNow - 500. Unlike the lookup of the
  // last finished run, it includes the queued one.
  EXPECT_EQ(ids, (std::vector<std::string>{"newest", id, "older"}));
  EXPECT_EQ(list_runs_for_routine(db_, "daily", 1).value().size(), 1u);
}

// Each operation names its step around the database's error; the list passes it up bare.
TEST_F(RunRecordsTest, ErrorsNameTheirStep) {
  // With the table gone, each operation below fails in the database itself, so the same cause must
  // turn up under each step's name.
  exec("DROP TABLE routine_runs");
  const std::string cause = "no such table: routine_runs";
  // Generic because the operations return different Result types. The outer message must equal the
  // step's name exactly, while the cause is searched for only in the full message.
  auto check = [&](const auto& result, std::string_view context) {
    ASSERT_FALSE(result) << context;
    EXPECT_EQ(result.error().message(), context);
    EXPECT_NE(result.error().full_message().find(cause), std::string::npos)
        << result.error().full_message();
  };
  // The claim fails while looking for an active run, before it gets to inserting a row, so this is
  // the step that gets named.
  check(claim_run(db_, "r", "manual", std::nullopt, clock_), "check for an active run");
  check(last_finished_run(db_, "r"), "last finished run");
  check(read_routine_run(db_, "x"), "read run");
  check(read_run_state(db_, "x"), "read run state");
  check(count_autonomy_runs(db_, "r"), "count autonomy runs");
  check(read_run_steps(db_, "x"), "read run steps");
  // Uses a terminal state on purpose: a non-terminal one is an error of its own and would not show
  // the database's.
  check(finish_run(db_, "x", RunState::kFailed, std::nullopt, clock_), "finish run");
  check(park_run_for_approval(db_, "x", "{}"), "park for approval");
  check(record_run_outcome(db_, "x", "[]", std::nullopt, {}), "record run outcome");
  auto list = list_runs_for_routine(db_, "r", 5);
  ASSERT_FALSE(list);
  EXPECT_NE(list.error().message().find(cause), std::string::npos);

  // A database that cannot be reached: the connection's own error.
  db::MeetingDatabase nowhere([]() -> Result<fs::path> { return fail("no data folder"); });
  // The callback's failure comes out of the operation that needs a connection, here without a step
  // name in front of the text that is searched for.
  auto refused = claim_run(nowhere, "r", "manual", std::nullopt, clock_);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("no data folder"), std::string::npos)
      << refused.error().message();
}

TEST(ClassifyToolAccess, Rules) {
  using nlohmann::json;
  struct Case {
    const char* name;
    std::optional<json> args;
    ToolAccess want;
  };
  // "memory" is a write only when its arguments are an object whose action is the text "add"; a
  // number, an array or no arguments count as a read. The note, folder, command and section tools
  // are writes whatever their arguments. An unknown tool of a known toolkit counts as a write, but
  // an unknown name without a toolkit counts as a read.
  const Case cases[] = {
      {"memory", json{{"action", "read"}}, ToolAccess::kRead},
      {"memory", json{{"action", "add"}}, ToolAccess::kWrite},
      {"memory", json{{"action", 5}}, ToolAccess::kRead},
      {"memory", json::object(), ToolAccess::kRead},
      {"memory", json::array({"add"}), ToolAccess::kRead},
      {"memory", std::nullopt, ToolAccess::kRead},
      {"create_note", std::nullopt, ToolAccess::kWrite},
      {"update_note", json::object(), ToolAccess::kWrite},
      {"run_command", std::nullopt, ToolAccess::kWrite},
      {"create_folder", std::nullopt, ToolAccess::kWrite},
      {"write_meeting_section", std::nullopt, ToolAccess::kWrite},
      {"GMAIL_FETCH_EMAILS", std::nullopt, ToolAccess::kRead},
      {"GMAIL_SEND_EMAIL", std::nullopt, ToolAccess::kWrite},
      {"GMAIL_SOMETHING_NEW", std::nullopt, ToolAccess::kWrite},
      {"gmail_send_email", std::nullopt, ToolAccess::kRead},  // no toolkit: not a connector tool
      {"complete_action_item", std::nullopt, ToolAccess::kRead},
      {"search_meetings", std::nullopt, ToolAccess::kRead},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.name << " " << (c.args ? c.args->dump() : "none"));
    // Missing arguments are passed as a null pointer, which the classifier must accept; otherwise
    // the pointer refers to the case's own JSON value.
    EXPECT_EQ(classify_tool_access(c.name, c.args ? &*c.args : nullptr), c.want);
  }
}

}  // namespace
}  // namespace vellumio::routines
