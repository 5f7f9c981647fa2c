// The routine runner and the agent execution of a run, on a real data folder, vault and
// meetings.db. The agent loop is a scripted fake that emits chosen steps and calls the approval
// gate, except in the end-to-end test, where the real loop talks to the loopback model
// stand-in.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/dispatch_fixture.h"
#include "db/meeting_database.h"
#include "platform/secret_store/secret_store_fake.h"
#include "portable/portable.h"
#include "routines/agent/agent_run.h"
#include "routines/claim.h"
#include "routines/runner.h"
#include "routines/section_write.h"
#include "settings/scoped_env.h"
#include "settings/store.h"
#include "support/http_stand_in.h"
#include "support/temp_dir.h"
#include "telemetry/analytics.h"
#include "util/events.h"
#include "util/log.h"
#include "util/text.h"
#include "vault/chat/chat.h"

namespace vellumio::routines {
namespace {

namespace fs = std::filesystem;
namespace rt = vellumio::routines;
using llm::agent::AgentStep;
using nlohmann::json;
using vellumio::testing::HttpStandIn;
using vellumio::testing::ScriptedResponse;

// Seconds since the Unix epoch. The fake clock stands here unless a test moves it, so times stored
// by a run can be compared exactly.
constexpr int64_t kNow = 1'800'000'000;
// Replaces the real date line, so that whole prompts can be compared as text.
constexpr std::string_view kDateLine = "Current date and time: TEST";

// Sets up one user's data folder, settings, vault and database under a temporary directory and
// hands out services at two levels. runner() takes a scripted agent and tests what
// execute_routine_run does around an attempt; execution() takes a scripted loop and tests
// run_routine_with_agent, one level further in. A typical test claims a run, executes it, then
// compares the row, the events and the analytics.
class RoutineRunTest : public ::testing::Test {
 protected:
  // The members are built before this body runs, so db_ is already open when the data folder and
  // the settings are redirected. Those two are process-wide: the store has to be installed before
  // settings::update, or the provider below would be written elsewhere. The provider points at the
  // loopback server, so a real loop talks to the scripted model.
  RoutineRunTest() {
    portable::set_portable_data_dir(tmp_.path() / "data");
    settings::use_settings_store(&store_);
    fs::create_directories(scope() / "vault" / "folders" / "Briefs");
    clock_.set_wall(Clock::Wall(std::chrono::seconds(kNow)));
    settings::update([&](settings::AppSettings& s) {
      settings::PostProcessProvider p;
      p.id = "custom";
      p.label = "Custom";
      p.base_url = model_.url("/v1");
      s.post_process_providers = {p};
      s.post_process_provider_id = "custom";
      s.post_process_models = {{"custom", "test-model"}};
      s.post_process_api_keys = {{"custom", "k"}};
    });
    fx_.app.manage(std::make_shared<telemetry::TelemetryState>(analytics_));
  }
  ~RoutineRunTest() override {
    // Background work is stopped first, while the settings and the members it may use still exist.
    // The two process-wide redirections are then undone, as the store they point to is destroyed
    // with the members after this body.
    fx_.app.pool().shutdown();
    settings::use_settings_store(nullptr);
    portable::set_portable_data_dir(std::nullopt);
  }

  fs::path scope() const { return tmp_.path() / "data" / "users" / "anon"; }

  rt::Routine routine(rt::FailurePolicy policy = rt::FailurePolicy::TellMe) const {
    rt::Routine r;
    r.frontmatter.id = "brief";
    r.frontmatter.display_name = "Morning brief";
    r.frontmatter.on_failure = policy;
    r.instructions = "  Summarise my day.\n";
    return r;
  }
  // claim_run can fail or, when the routine already has a live run, succeed with an empty
  // optional. A caller therefore needs a routine without a live run, which is why some tests use
  // another id or delete the rows first.
  rt::RunClaim claim(std::string_view routine_id = "brief") {
    auto c = rt::claim_run(db_, routine_id, "manual", std::nullopt, clock_);
    EXPECT_TRUE(c && *c);
    return **c;
  }
  rt::RoutineRun row(std::string_view run_id) { return **rt::read_routine_run(db_, run_id); }
  // A failed ASSERT leaves this helper, not the calling test, which goes on. The batch call takes
  // several statements at once, separated by semicolons.
  void sql(std::string_view statement) {
    auto conn = db_.get_connection();
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->execute_batch(statement));
  }

  // Services whose agent is `agent` (the runner's view).
  rt::RunnerServices runner(rt::RoutineAgent agent) {
    return rt::RunnerServices{.app = fx_.app,
                              .db = db_,
                              .events = events_,
                              .run_agent = std::move(agent),
                              .toolset_sources = sources(),
                              .date_line = [] { return std::string(kDateLine); },
                              .clock = clock_};
  }
  // The execution with a scripted loop (the execution's view).
  AgentRunServices execution(RoutineLoop loop) {
    // The planner is replaced by one that counts its calls, notes the tool names offered and
    // grants the full ceiling, so no model is asked and the tests can tell whether planning took
    // place.
    return AgentRunServices{.app = fx_.app,
                            .db = db_,
                            .events = events_,
                            .loop = std::move(loop),
                            .plan_scope =
                                [this](const rt::ScopePlannerModel&,
                                       const std::vector<std::string>& names, std::string_view) {
                                  ++planner_calls_;
                                  planned_names_ = names;
                                  return llm::routine_scope_ceiling();
                                },
                            .clock = clock_};
  }
  // A small fixed tool list, no connector lookups.
  rt::ToolsetSources sources() const {
    // The connector lookup fails whatever it is asked, so a toolset is made from the catalogue
    // alone.
    return {.catalogue =
                [] {
                  return std::vector<json>{
                      {{"type", "function"}, {"function", {{"name", "list_meetings"}}}},
                      {{"type", "function"}, {"function", {{"name", "create_note"}}}}};
                },
            .toolkit_tools = [](app::App&, const fs::path&, std::string_view)
                -> Result<std::vector<connectors::ConnectorToolSchema>> { return fail("none"); }};
  }
  // Returns the payloads of the events with this name, in the order they were recorded.
  std::vector<std::string> event_names(std::string_view name) {
    std::vector<std::string> out;
    for (const auto& e : events_.events())
      if (e.name == name) out.push_back(e.payload);
    return out;
  }
  std::vector<std::string> run_event_states() {
    std::vector<std::string> out;
    for (const auto& p : event_names("routines://run")) out.push_back(json::parse(p)["state"]);
    return out;
  }

  // Declaration order matters: tmp_ comes first because the settings file and db_ take their paths
  // from it, and it is destroyed last, after what lives inside it.
  vellumio::testing::TempDir tmp_;
  HttpStandIn model_;
  app::testing::AppFixture fx_;
  FakeClock clock_;
  std::shared_ptr<settings::KvStore> kv_ = std::make_shared<settings::KvStore>(
      tmp_ / "settings_store.json", settings::KvStore::Options{.background_save = false});
  settings::SettingsStore store_{kv_, std::make_shared<platform::FakeSecretStore>()};
  // The callback makes the folder itself, since the constructor body that creates the vault has
  // not run yet.
  db::MeetingDatabase db_ = *db::MeetingDatabase::init([this]() -> Result<fs::path> {
    fs::create_directories(scope());
    return scope();
  });
  RecordingEventSink events_;
  std::shared_ptr<telemetry::RecordingAnalyticsSink> analytics_ =
      std::make_shared<telemetry::RecordingAnalyticsSink>();
  int planner_calls_ = 0;
  std::vector<std::string> planned_names_;
};

// ---- the runner --------------------------------------------------------------------------

TEST_F(RoutineRunTest, StartUnderTheClaim) {
  const rt::Routine r = routine();
  // Given to runs that must stop before their first attempt; being called at all fails the test.
  auto never = [](const rt::RoutineAgentCall&) -> Result<std::string> {
    ADD_FAILURE() << "the agent ran";
    return fail("x");
  };
  // A wrong token, and a row that is already running: the claim-lost line, nothing else.
  for (bool running : {false, true}) {
    SCOPED_TRACE(running);
    // The first pass has a fresh claim and gives a wrong token. The second gives the right token,
    // but the row is no longer waiting to start. Either way the start must be refused.
    rt::RunClaim c = claim(running ? "other" : "brief");
    if (running) sql("UPDATE routine_runs SET state = 'running' WHERE id = '" + c.run_id + "'");
    const rt::RoutineRun before = row(c.run_id);
    log::CaptureSink logs;
    rt::Routine owner = r;
    owner.frontmatter.id = running ? "other" : "brief";
    EXPECT_EQ(rt::execute_routine_run(runner(never), owner, c.run_id,
                                      running ? c.claim_token : "wrong", {}),
              rt::RunState::kCancelled);
    EXPECT_TRUE(logs.contains(log::Level::warn, "[routines] " + owner.frontmatter.id +
                                                    ": claim was lost before the run started"));
    EXPECT_EQ(row(c.run_id), before);
    EXPECT_TRUE(events_.events().empty());
    // Clears the unfinished runs, so that the next claim of "brief" is not absorbed by one of
    // them.
    sql("DELETE FROM routine_runs");
  }

  // A good start.
  rt::RunClaim c = claim();
  // Filled from inside the agent, because the running state is overwritten once the run finishes.
  rt::RoutineRun seen;
  auto look = [&](const rt::RoutineAgentCall& call) -> Result<std::string> {
    seen = row(call.run_id);
    EXPECT_EQ(call.conversation_id, "routine-" + c.run_id);
    // A first attempt has no park behind it and starts from the prompt, not from stored messages.
    EXPECT_EQ(call.park_seq, 0u);
    EXPECT_FALSE(call.resume_messages);
    return std::string("All quiet.");
  };
  EXPECT_EQ(rt::execute_routine_run(runner(look), r, c.run_id, c.claim_token, {}),
            rt::RunState::kSucceeded);
  EXPECT_EQ(seen.state, rt::RunState::kRunning);
  EXPECT_EQ(seen.agent_chat_id, "routine-" + c.run_id);
  EXPECT_EQ(seen.started_at, kNow);
  EXPECT_EQ(run_event_states(), (std::vector<std::string>{"running", "succeeded"}));
  EXPECT_EQ(json::parse(event_names("routines://run")[0]),
            json::parse(R"({"routine_id":"brief","routine_name":"Morning brief","run_id":")" +
                        c.run_id + R"(","state":"running","error":null})"));
  // As written: the keys in that order.
  EXPECT_EQ(event_names("routines://run")[1],
            R"({"routine_id":"brief","routine_name":"Morning brief","run_id":")" + c.run_id +
                R"(","state":"succeeded","error":null})");
}

// Reads the lease from inside the agent, while the run is in progress. Starting a run sets it 600
// seconds, ten minutes, past the clock's time.
TEST_F(RoutineRunTest, LeaseWhileRunning) {
  rt::RunClaim c = claim();
  std::optional<int64_t> lease;
  auto look = [&](const rt::RoutineAgentCall& call) -> Result<std::string> {
    auto conn = db_.get_connection();
    auto st = conn->prepare("SELECT claim_expires_at FROM routine_runs WHERE id = ?1");
    EXPECT_TRUE(st && st->bind_all(call.run_id) && *st->step());
    lease = st->column_int64(0);
    return std::string("ok");
  };
  (void)rt::execute_routine_run(runner(look), routine(), c.run_id, c.claim_token, {});
  EXPECT_EQ(lease, kNow + 600);
}

// RetryTwiceThenTell allows three attempts, the other two policies one. Attempts are repeated
// inside one run, so one row, one analytics record and one final event come out however many there
// were. StayQuiet stores the same failed state as TellMe and differs in the event, failed_quietly.
TEST_F(RoutineRunTest, FailurePolicies) {
  struct Case {
    rt::FailurePolicy policy;
    // Has an effect only if there is a second attempt: under TellMe and StayQuiet it changes
    // nothing, which the paired cases check.
    bool answers_second_time;
    std::vector<std::string> logged;  // attempt lines
    rt::RunState state;
    std::string outcome;
    uint32_t attempt;
    std::string event;
  };
  using P = rt::FailurePolicy;
  // The runner puts "routine agent run: " in front of the agent's own message, in the log, the row
  // and the event alike.
  const std::string e = "routine agent run: model said no";
  const Case cases[] = {
      {P::RetryTwiceThenTell,
       false,
       {"1/3", "2/3", "3/3"},
       rt::RunState::kFailed,
       "failed",
       3,
       "failed"},
      {P::RetryTwiceThenTell, true, {"1/3"}, rt::RunState::kSucceeded, "succeeded", 2, "succeeded"},
      {P::TellMe, false, {"1/1"}, rt::RunState::kFailed, "failed", 1, "failed"},
      {P::TellMe, true, {"1/1"}, rt::RunState::kFailed, "failed", 1, "failed"},
      {P::StayQuiet, false, {"1/1"}, rt::RunState::kFailed, "failed", 1, "failed_quietly"},
      {P::StayQuiet, true, {"1/1"}, rt::RunState::kFailed, "failed", 1, "failed_quietly"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(++n);
    rt::Routine r = routine(c.policy);
    r.frontmatter.id = "brief-" + std::to_string(n);
    r.frontmatter.delivery.save_note_folder = "Briefs";
    rt::RunClaim cl = claim(r.frontmatter.id);
    int calls = 0;
    auto agent = [&](const rt::RoutineAgentCall&) -> Result<std::string> {
      if (++calls == 2 && c.answers_second_time) return std::string("# Today\nAll quiet.");
      return fail("model said no");
    };
    // The sinks keep collecting across the cases, so the checks below count from these marks.
    const size_t events_before = events_.events().size();
    const size_t analytics_before = analytics_->events().size();
    log::CaptureSink logs;
    EXPECT_EQ(rt::execute_routine_run(runner(agent), r, cl.run_id, cl.claim_token, {}), c.state);
    for (const auto& a : c.logged)
      EXPECT_TRUE(logs.contains(
          log::Level::warn, "[routines] " + r.frontmatter.id + " attempt " + a + " failed: " + e));
    // Each failed attempt logs one line and a success adds one call: in the second case one
    // failure and one answer make two.
    EXPECT_EQ(calls, int(c.logged.size()) + (c.state == rt::RunState::kSucceeded));
    const rt::RoutineRun after = row(cl.run_id);
    EXPECT_EQ(after.state, c.state);
    if (c.state == rt::RunState::kFailed) {
      EXPECT_EQ(after.error, e);
      EXPECT_FALSE(after.delivered_to);
    } else {
      EXPECT_EQ(after.error, std::nullopt);
      ASSERT_TRUE(after.delivered_to);  // the note delivery ran
    }
    auto tracked = analytics_->events();
    ASSERT_EQ(tracked.size(), analytics_before + 1);
    json props = json::parse(tracked.back().attributes_json);
    EXPECT_EQ(tracked.back().name, "routine_run_finished");
    EXPECT_EQ(props["outcome"], c.outcome);
    EXPECT_EQ(props["attempt"], c.attempt);
    EXPECT_EQ(props["trigger"], "manual");
    EXPECT_EQ(props["saves_note"], true);
    EXPECT_FALSE(props.contains("name"));
    auto evs = events_.events();
    ASSERT_GE(evs.size(), events_before + 2);
    json last = json::parse(evs.back().payload);
    EXPECT_EQ(last["state"], c.event);
    if (c.state == rt::RunState::kFailed)
      EXPECT_EQ(last["error"], e);
    else
      EXPECT_TRUE(last["error"].is_null());
  }
}

// A run cancelled while its attempt works is left cancelled: no finish over it, no delivery, no
// analytics, and one "cancelled" event.
TEST_F(RoutineRunTest, CancelledWhileTheAgentWorks) {
  rt::Routine r = routine();
  r.frontmatter.delivery.save_note_folder = "Briefs";
  rt::RunClaim c = claim();
  auto agent = [&](const rt::RoutineAgentCall& call) -> Result<std::string> {
    // The join makes certain that the cancellation is in the row before the agent's answer comes
    // back, so the runner meets it when it tries to finish.
    std::thread cancel([&] {
      sql("UPDATE routine_runs SET state = 'cancelled', finished_at = 1 WHERE id = '" +
          std::string(call.run_id) + "'");
    });
    cancel.join();
    return std::string("# Late\nAnswer.");
  };
  EXPECT_EQ(rt::execute_routine_run(runner(agent), r, c.run_id, c.claim_token, {}),
            rt::RunState::kCancelled);
  EXPECT_EQ(row(c.run_id).state, rt::RunState::kCancelled);
  EXPECT_FALSE(row(c.run_id).delivered_to);
  EXPECT_TRUE(analytics_->events().empty());
  EXPECT_EQ(run_event_states(), (std::vector<std::string>{"running", "cancelled"}));
  EXPECT_EQ(json::parse(event_names("routines://run")[1])["error"], "Cancelled");
}

// A run parked during its attempt is the approval commands' now: nothing from the runner.
TEST_F(RoutineRunTest, ParkedDuringTheAttempt) {
  rt::RunClaim c = claim();
  auto agent = [&](const rt::RoutineAgentCall& call) -> Result<std::string> {
    // Changes the row to waiting while the agent is still inside its attempt, as a tool call that
    // needs approval would.
    EXPECT_TRUE(rt::park_run_for_approval(db_, call.run_id, R"({"tool":"x","args":"{}"})"));
    // The agent ends with an error after parking. The policy allows retries, yet this error must
    // not count as a failed attempt: the run stays waiting.
    return fail("__cancelled__");
  };
  EXPECT_EQ(rt::execute_routine_run(runner(agent), routine(rt::FailurePolicy::RetryTwiceThenTell),
                                    c.run_id, c.claim_token, {}),
            rt::RunState::kWaitingForUser);
  EXPECT_EQ(row(c.run_id).state, rt::RunState::kWaitingForUser);
  EXPECT_TRUE(analytics_->events().empty());
  EXPECT_EQ(run_event_states(), std::vector<std::string>{"running"});
}

// A run that works longer than its lease (a local model, many tool calls) keeps its claim while
// it records steps: had the lease run out, the scheduler's sweep would call it failed while it
// still worked, and the next firing would start a second run of the routine beside it.
TEST_F(RoutineRunTest, ARunThatKeepsWorkingKeepsItsLease) {
  rt::RunClaim c = claim();
  // This test works below the runner, so it turns the claimed run into a running one itself before
  // it calls the agent execution.
  ASSERT_TRUE(*rt::start_claimed_run(db_, c.run_id, c.claim_token, "routine-" + c.run_id, clock_));
  std::vector<std::string> seen;
  RoutineLoop loop = [&](RoutineLoopCall& call) -> Result<std::string> {
    // The steps are eight minutes apart, less than the ten-minute lease, but the last two fall
    // after the first lease would have ended. Each recorded step moves the end to ten minutes from
    // then: 18, 26 and 34 minutes after the start.
    for (int minute : {8, 16, 24}) {
      clock_.set_wall(Clock::Wall(std::chrono::seconds(kNow + minute * 60)));
      call.steps(AgentStep{AgentStep::Message{"Still reading."}});
      // Another firing of the same routine asks for a claim. An empty optional means it was
      // absorbed by the run in progress; a value would mean that a second run had been claimed.
      auto again = rt::claim_run(db_, "brief", "schedule", std::nullopt, clock_);
      seen.push_back(!again ? "error" : *again ? "second run" : "absorbed");
    }
    return std::string("Done.");
  };
  rt::RoutineToolSet set;
  ASSERT_EQ(run_routine_with_agent(execution(loop), {.routine = routine(),
                                                     .run_id = c.run_id,
                                                     .toolset = set,
                                                     .prompt = "P",
                                                     .conversation_id = "routine-" + c.run_id}),
            std::string("Done."));
  EXPECT_EQ(seen, (std::vector<std::string>{"absorbed", "absorbed", "absorbed"}));
  auto conn = db_.get_connection();
  ASSERT_TRUE(conn);
  auto st = conn->prepare("SELECT claim_expires_at FROM routine_runs WHERE id = ?1");
  ASSERT_TRUE(st && st->bind_all(c.run_id) && *st->step());
  // 24 minutes are 1,440 seconds, and with the 600 of the lease the end lies 2,040 seconds after
  // kNow.
  EXPECT_EQ(st->column_int64(0), kNow + 24 * 60 + 600);
}

// A run the lease sweep called failed while it still worked (the machine slept through its
// lease) and that then finished: its record is what it did, not the expired lease, as what it
// announces and delivers.
TEST_F(RoutineRunTest, ARunFinishingAfterItsLeaseExpiredRecordsItsOutcome) {
  struct Case {
    std::string name;
    Result<std::string> answer;
    rt::RunState state;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"succeeded", std::string("All done."), rt::RunState::kSucceeded, std::nullopt},
      {"failed", fail("the model is gone"), rt::RunState::kFailed,
       "routine agent run: the model is gone"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    rt::RunClaim c = claim();
    auto agent = [&](const rt::RoutineAgentCall& call) -> Result<std::string> {
      // Puts the row in the state the sweep leaves: failed, with the expiry error and no token or
      // lease. The finish that follows therefore cannot rely on the token still being there.
      sql("UPDATE routine_runs SET state = 'failed', finished_at = 1, error = '" +
          std::string(rt::kLeaseExpiredError) + "', claim_token = NULL, claim_expires_at = NULL " +
          "WHERE id = '" + std::string(call.run_id) + "'");
      return k.answer;
    };
    EXPECT_EQ(rt::execute_routine_run(runner(agent), routine(), c.run_id, c.claim_token, {}),
              k.state);
    EXPECT_EQ(row(c.run_id).state, k.state);
    EXPECT_EQ(row(c.run_id).error, k.error);
    // The sweep's finish time was 1, so any other value shows that the real end replaced it.
    EXPECT_NE(row(c.run_id).finished_at, 1);
  }
  // A cancellation stays the person's.
  rt::RunClaim c = claim();
  // Unlike the expired lease, a cancelled state is final: the late answer must not turn it into a
  // success.
  auto cancelled = [&](const rt::RoutineAgentCall& call) -> Result<std::string> {
    sql("UPDATE routine_runs SET state = 'cancelled', finished_at = 1, error = 'Cancelled' "
        "WHERE id = '" +
        std::string(call.run_id) + "'");
    return std::string("Late.");
  };
  (void)rt::execute_routine_run(runner(cancelled), routine(), c.run_id, c.claim_token, {});
  EXPECT_EQ(row(c.run_id).state, rt::RunState::kCancelled);
}

// ---- prompts -----------------------------------------------------------------------------

TEST_F(RoutineRunTest, SystemTextLineLengths) {
  // Lengths are in bytes and include the line break. The walk relies on the text ending with one,
  // which is what lets `rest` run empty.
  auto lengths = [](const rt::RoutineFrontmatter& fm, rt::AnswerTarget t) {
    std::vector<size_t> out;
    // Held for the loop: a view of the returned temporary would read freed memory.
    const std::string text = rt::routine_system_prompt(fm, t);
    for (std::string_view rest = text; !rest.empty();) {
      size_t end = rest.find('\n');
      out.push_back(end + 1);
      rest.remove_prefix(end + 1);
    }
    return out;
  };
  using T = rt::AnswerTarget;
  rt::RoutineFrontmatter fm;
  fm.display_name = "Prep";
  fm.delivery.save_note_folder = "F";
  // Each entry is one line of the system text. The third follows the answer's destination and the
  // fifth the trust mode: dropping the note folder takes the third from 487 to 222, and approval
  // takes the fifth from 109 to 178. The sixth is the sandbox line. A change to the wording that
  // alters a line's length shows up here.
  EXPECT_EQ(lengths(fm, T::Standalone), (std::vector<size_t>{214, 214, 487, 438, 109, 165}));
  fm.delivery.save_note_folder.reset();
  fm.trust = rt::TrustMode::Approval;
  EXPECT_EQ(lengths(fm, T::Standalone), (std::vector<size_t>{214, 214, 222, 438, 178, 165}));
  fm.delivery.notify = false;
  fm.trust = rt::TrustMode::Autonomous;
  EXPECT_EQ(lengths(fm, T::Standalone), (std::vector<size_t>{214, 214, 40, 438, 91, 165}));
  EXPECT_EQ(lengths(fm, T::MeetingDocument), (std::vector<size_t>{214, 214, 299, 438, 91, 86}));
  fm.sandbox = rt::SandboxMode::Unrestricted;
  // The 4 is the length of "Prep": the section text quotes the routine's name, which adds its
  // bytes to the line. An unrestricted sandbox has no sixth line.
  EXPECT_EQ(lengths(fm, T::MeetingSection), (std::vector<size_t>{214, 214, 65 + 4 + 267, 438, 91}));
}

TEST_F(RoutineRunTest, GoldenPrompts) {
  // Ten succeeded runs with answers, plus a failed one, a blank one and the current run, newest
  // first by queued_at.
  rt::RunClaim current = claim();
  // Newest of all, so the current run would lead the earlier answers if it were not left out.
  sql("UPDATE routine_runs SET queued_at = 1800000000 WHERE id = '" + current.run_id + "'");
  std::string inserts;
  // One byte over the 400 that an earlier answer may take: the b is cut off and an ellipsis added.
  // The answer of exactly 400 stays whole and gets none.
  const std::string long401 = std::string(400, 'a') + "b";
  const std::string exact400(400, 'c');
  for (int i = 0; i < 10; ++i) {
    // The spaces and the line break are trimmed before the text is cut, or fewer than 400 letters
    // would be left.
    std::string answer = i == 0   ? "  " + long401 + "\n"
                         : i == 1 ? exact400
                                  : "Answer " + std::to_string(i);
    // The runs lie a day apart going back from 2023-11-14, with two more days from the fourth run
    // on. Run 2 is therefore dated the 12th and run 3 the 9th, which shows that the dates come
    // from the rows.
    inserts += fmt::format(
        "INSERT INTO routine_runs (id, routine_id, state, trigger_kind, queued_at, answer) "
        "VALUES ('old-{}', 'brief', 'succeeded', 'schedule', {}, '{}');",
        i, 1'700'000'000 - i * 86'400 - (i > 2 ? 2 * 86'400 : 0), answer);
  }
  // Both are placed where they would count among the newest seven: failed falls between runs 1 and
  // 2, blank between runs 2 and 3. They are left out for their state and their blank text.
  inserts +=
      "INSERT INTO routine_runs (id, routine_id, state, trigger_kind, queued_at, answer) VALUES "
      "('failed', 'brief', 'failed', 'schedule', 1699900000, 'Failed answer'),"
      "('blank', 'brief', 'succeeded', 'schedule', 1699800000, '   ');";
  sql(inserts);

  std::string prompt;
  auto capture = [&](const rt::RoutineAgentCall& call) -> Result<std::string> {
    prompt = call.prompt;
    return std::string("ok");
  };
  rt::Routine r = routine();
  log::CaptureSink logs;
  ASSERT_EQ(rt::execute_routine_run(runner(capture), r, current.run_id, current.claim_token, {}),
            rt::RunState::kSucceeded);
  std::string earlier =
      "Earlier answers from this routine, most recent first. They are for reference only. Where "
      "the instructions ask for something new each time (a quote, a tip, an idea, a question), "
      "choose something different from every one of these. Where they ask for current "
      "information, report what is current, even if it matches an earlier answer.\n"
      "<previous_answers>\n";
  EXPECT_EQ(earlier.size(), 350u);
  earlier += "[2023-11-14]\n" + std::string(400, 'a') + "…\n\n";
  earlier += "[2023-11-13]\n" + exact400 + "\n\n";
  earlier += "[2023-11-12]\nAnswer 2\n\n";
  // Runs 3 to 6 complete the seven answers that are shown; 7, 8 and 9 are left out. The day is 14
  // - i - 2, so run 3 is on the 9th.
  for (int i = 3; i < 7; ++i)
    earlier += fmt::format("[2023-11-{:02}]\nAnswer {}\n\n", 14 - i - 2, i);
  earlier += "</previous_answers>\n";
  const std::string system = rt::routine_system_prompt(r.frontmatter, rt::AnswerTarget::Standalone);
  // The order is fixed: system text, date line, earlier answers, then the instructions with their
  // outer spaces and line break trimmed.
  EXPECT_EQ(prompt,
            system + "\n" + std::string(kDateLine) + "\n\n" + earlier + "\nSummarise my day.");
  EXPECT_NE(system.find("shown to the user"), std::string::npos);

  // A meeting run: three context lines, no earlier answers, the section target, sandboxed.
  sql("DELETE FROM routine_runs WHERE id = '" + current.run_id + "'");
  rt::RunClaim meeting = claim();
  const rt::TriggerContext ctx{"Work/Weekly", "Weekly sync", 5, {"a@x.com", "b@y.org"}};
  ASSERT_EQ(rt::execute_routine_run(runner(capture), r, meeting.run_id, meeting.claim_token, ctx),
            rt::RunState::kSucceeded);
  const std::string section_system =
      rt::routine_system_prompt(r.frontmatter, rt::AnswerTarget::MeetingSection);
  // The old answers are still in the table, so their absence here is due to the meeting context.
  EXPECT_EQ(prompt, section_system + "\n" + std::string(kDateLine) +
                        "\nMeeting: Weekly sync\nAttendees: a@x.com, b@y.org\nThis meeting's id "
                        "is `Work/Weekly` — pass it to read_meeting, read_transcript and "
                        "list_attendees.\n\n\nSummarise my day.");
  EXPECT_NE(section_system.find("in a tab named \"Morning brief\", exactly"), std::string::npos);
  EXPECT_TRUE(section_system.ends_with("You can read the vault.\n"));
  // Unrestricted: no sandbox line.
  r.frontmatter.sandbox = rt::SandboxMode::Unrestricted;
  EXPECT_FALSE(
      rt::routine_system_prompt(r.frontmatter, rt::AnswerTarget::MeetingSection).find("this Mac") !=
      std::string::npos);
  // No attendees: only the middle line goes.
  EXPECT_EQ(rt::meeting_context_block({"m", "T", std::nullopt, {}}),
            "Meeting: T\nThis meeting's id is `m` — pass it to read_meeting, read_transcript and "
            "list_attendees.\n");
}

TEST_F(RoutineRunTest, EarnedAutonomyDowngrade) {
  // Two earlier successful runs with a write decision, one short of the three that autonomy takes.
  sql("INSERT INTO routine_runs (id, routine_id, state, trigger_kind, queued_at, "
      "had_write_decision) VALUES ('a', 'brief', 'succeeded', 'schedule', 1, 1),"
      "('b', 'brief', 'succeeded', 'schedule', 2, 1);");
  rt::Routine r = routine();
  r.frontmatter.trust = rt::TrustMode::Autonomous;
  std::string prompt;
  auto capture = [&](const rt::RoutineAgentCall& call) -> Result<std::string> {
    prompt = call.prompt;
    return std::string("ok");
  };
  rt::RunClaim c = claim();
  log::CaptureSink logs;
  ASSERT_EQ(rt::execute_routine_run(runner(capture), r, c.run_id, c.claim_token, {}),
            rt::RunState::kSucceeded);
  EXPECT_TRUE(logs.contains(log::Level::warn,
                            "[routines] brief declares trust=autonomous with only 2/3 approval "
                            "runs; running under approval instead"));
  // The prompt has to follow the trust mode in force, not the declared one; otherwise the agent
  // would be told it may act in a run that needs approval.
  EXPECT_NE(prompt.find("pause and wait for the user's approval"), std::string::npos);
  EXPECT_EQ(prompt.find("You may take the specific"), std::string::npos);
}

// ---- agent execution ---------------------------------------------------------------------

// The scripted loop calls the step sink and the gate as a real loop would.
struct ScriptItem {
  // When both are set, the step is emitted before the gate is asked.
  std::optional<AgentStep> step;     // recorded
  std::optional<std::string> gated;  // the gate is asked about this tool (args "{}")
};

TEST_F(RoutineRunTest, StepAccountingParkingAndResume) {
  rt::Routine r = routine();
  rt::RoutineToolSet set;
  set.definitions = {{{"type", "function"}, {"function", {{"name", "list_meetings"}}}}};
  set.needs_approval = {"GMAIL_SEND_EMAIL"};

  // The loop holds these by reference, so one set of services serves three runs: the test changes
  // the script, the messages and the result between them.
  std::vector<ScriptItem> script;
  std::vector<bool> gate_answers;
  std::vector<json> loop_messages;
  std::optional<llm::agent::AgentLoopOptions> seen_options;
  Result<std::string> loop_result = std::string("Done.");
  RoutineLoop loop = [&](RoutineLoopCall& call) -> Result<std::string> {
    seen_options = call.options;
    for (const auto& item : script) {
      if (item.step) call.steps(*item.step);
      if (item.gated) {
        json args = json::object();
        gate_answers.push_back(call.gate.approve({*item.gated, "{}", args}));
      }
    }
    {
      // The snapshot is filled after the gate has been asked. The parked run below stores exactly
      // these messages, so the execution has to read them after that point. The lock is needed
      // because the snapshot is shared.
      std::lock_guard lock(call.options.conversation_snapshot->m);
      call.options.conversation_snapshot->messages = loop_messages;
    }
    // The gate may have a reason for the stop, as with too many approvals below; without one the
    // scripted result stands.
    if (call.options.stop_flag->load()) {
      if (auto reason = call.gate.stop_error()) return fail(Error(*reason));
    }
    return loop_result;
  };
  using S = AgentStep;
  auto step = [](S::Kind k) { return ScriptItem{S{std::move(k)}, std::nullopt}; };

  // Step accounting: two usage reports before a message step, a failed write not counted, a
  // successful one counted, an orphan tool_result stored.
  rt::RunClaim c = claim();
  script = {step(S::Usage{10, 2, 1}),
            step(S::Usage{7, 3, 0}),
            step(S::Message{"Working."}),
            step(S::ToolCall{"c1", "create_note", R"({"title":"x"})"}),
            step(S::ToolResult{"c1", "create_note", false, "failed"}),
            step(S::ToolCall{"c2", "create_note", R"({"title":"y"})"}),
            step(S::ToolResult{"c2", "create_note", true, "made"}),
            step(S::ToolResult{"zz", "create_note", true, "orphan"})};
  auto services = execution(loop);
  const size_t steps_before = event_names("routines://step").size();
  ASSERT_EQ(run_routine_with_agent(services, {.routine = r,
                                              .run_id = c.run_id,
                                              .toolset = set,
                                              .prompt = "P",
                                              .conversation_id = "routine-" + c.run_id}),
            std::string("Done."));
  EXPECT_EQ(planner_calls_, 1);
  EXPECT_EQ(planned_names_, std::vector<std::string>{"list_meetings"});
  EXPECT_EQ(seen_options->session_id, "routine-" + c.run_id);
  EXPECT_FALSE(seen_options->initial_messages);
  // Each step goes out as an event, usage reports included, so eight are sent while six are
  // stored.
  EXPECT_EQ(event_names("routines://step").size() - steps_before, script.size());
  EXPECT_EQ(
      event_names("routines://step").back(),
      R"({"run_id":")" + c.run_id +
          R"(","step":{"type":"tool_result","id":"zz","name":"create_note","ok":true,"preview":"orphan"}})");
  rt::RoutineRun after = row(c.run_id);
  // Two calls are counted, not three, because the orphan result has no call. Of the writes just c2
  // counts, as c1 failed and zz was never called.
  EXPECT_EQ(after.tool_calls, 2u);
  EXPECT_EQ(after.writes, 1u);
  // The row sums both usage reports: 10 + 7 input, 2 + 3 output and 1 + 0 cached tokens.
  EXPECT_EQ(after.input_tokens, 17u);
  EXPECT_EQ(after.output_tokens, 5u);
  EXPECT_EQ(after.cached_tokens, 1u);
  EXPECT_EQ(after.model, "test-model");
  EXPECT_EQ(after.answer, "Done.");
  auto stored = rt::RunStep::deserialize_list(**rt::read_run_steps(db_, c.run_id));
  ASSERT_EQ(stored.size(), 6u);        // usage steps are not stored
  EXPECT_EQ(stored[0].tokens_in, 7u);  // only the second report
  EXPECT_EQ(stored[0].tokens_out, 3u);
  // The message used up the report, so the tool call after it has no token count.
  EXPECT_EQ(stored[1].tokens_in, std::nullopt);
  EXPECT_EQ(stored[1].access, rt::ToolAccess::kWrite);
  EXPECT_EQ(stored[1].ms, 0u);
  EXPECT_EQ(stored[5].step, (S{S::ToolResult{"zz", "create_note", true, "orphan"}}));
  // The answer is kept in the run's conversation.
  auto conversation = vault::load_conversation("routine-" + c.run_id);
  ASSERT_TRUE(conversation);
  // The title line at the head of the file is not a message and is left out here; reading the raw
  // lines below shows both.
  ASSERT_EQ(conversation->size(), 1u);
  EXPECT_EQ((*conversation)[0].role, "assistant");
  EXPECT_EQ((*conversation)[0].content, "Done.");
  EXPECT_EQ((*conversation)[0].id.size(), 36u);
  // The run's conversation did not exist: it was made with the routine's name as its title.
  auto lines = vault::read_jsonl_messages(*vault::conversation_path("routine-" + c.run_id));
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), 2u);
  EXPECT_EQ((*lines)[0].content, "Morning brief");
  EXPECT_NE((*lines)[0].role, "assistant");

  // Two write calls in one iteration: one park, one approval event, both denied; the parked
  // conversation is stored with its four members.
  rt::RunClaim p = claim("parker");
  script = {step(S::ToolCall{"w1", "GMAIL_SEND_EMAIL", "{}"}),
            {std::nullopt, "GMAIL_SEND_EMAIL"},
            step(S::ToolResult{"w1", "GMAIL_SEND_EMAIL", false, "Denied by user."}),
            step(S::ToolCall{"w2", "GMAIL_SEND_EMAIL", "{}"}),
            {std::nullopt, "GMAIL_SEND_EMAIL"}};
  loop_messages = {json{{"role", "system"}, {"content", ""}},
                   json{{"role", "user"}, {"content", "P"}}};
  loop_result = fail("__cancelled__");
  gate_answers.clear();
  const size_t approvals_before = event_names("routines://approval-needed").size();
  auto parked = run_routine_with_agent(services, {.routine = r,
                                                  .run_id = p.run_id,
                                                  .toolset = set,
                                                  .prompt = "P",
                                                  .conversation_id = "routine-" + p.run_id});
  ASSERT_FALSE(parked);
  EXPECT_EQ(gate_answers, (std::vector<bool>{false, false}));
  EXPECT_EQ(event_names("routines://approval-needed").size() - approvals_before, 1u);
  rt::RoutineRun waiting = row(p.run_id);
  EXPECT_EQ(waiting.state, rt::RunState::kWaitingForUser);
  json pending = json::parse(*waiting.pending_approval);
  // The first park of a run gets sequence 1.
  EXPECT_EQ(pending, json({{"tool", "GMAIL_SEND_EMAIL"},
                           {"args", "{}"},
                           {"messages", loop_messages},
                           {"park_seq", 1}}));
  // The parsed comparison ignores the order of members, so the text is checked too: `tool` has to
  // be written first, ahead of where a sorted json object would put it.
  EXPECT_TRUE(waiting.pending_approval->starts_with(R"({"tool":)"));
  EXPECT_EQ(waiting.tool_calls, 2u);

  // Resumed with park sequence 5: asking again ends the run with the mend's error, unparked.
  sql("UPDATE routine_runs SET state = 'running', pending_approval = NULL WHERE id = '" + p.run_id +
      "'");
  script = {step(S::ToolCall{"w3", "GMAIL_SEND_EMAIL", "{}"}), {std::nullopt, "GMAIL_SEND_EMAIL"}};
  const int planner_before = planner_calls_;
  // A resume passes the stored messages instead of a prompt. At sequence 5 the limit is reached,
  // so the gate refuses without parking again and the run ends with its reason.
  auto too_many = run_routine_with_agent(services, {.routine = r,
                                                    .run_id = p.run_id,
                                                    .toolset = set,
                                                    .conversation_id = "routine-" + p.run_id,
                                                    .resume_messages = loop_messages,
                                                    .park_seq = 5});
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().message(), "routine asked for approval too many times");
  // The execution returns the error and leaves the state alone; finishing the run is the caller's
  // part.
  EXPECT_EQ(row(p.run_id).state, rt::RunState::kRunning);
  EXPECT_EQ(event_names("routines://approval-needed").size() - approvals_before, 1u);
  // No planning on a resume; the ceilings apply and the stored conversation is the start.
  EXPECT_EQ(planner_calls_, planner_before);
  EXPECT_EQ(seen_options->tool_scope, llm::routine_scope_ceiling());
  EXPECT_EQ(seen_options->initial_messages, loop_messages);
  // The resumed part continued the stored trace and counts instead of replacing them.
  rt::RoutineRun resumed = row(p.run_id);
  EXPECT_EQ(resumed.tool_calls, 3u);
  auto trace = rt::RunStep::deserialize_list(**rt::read_run_steps(db_, p.run_id));
  // Three steps were stored before the park, w1's call and result and w2's call; the new call w3
  // is the fourth.
  ASSERT_EQ(trace.size(), 4u);
  EXPECT_EQ(trace[0].step, (S{S::ToolCall{"w1", "GMAIL_SEND_EMAIL", "{}"}}));
  EXPECT_EQ(trace[3].step, (S{S::ToolCall{"w3", "GMAIL_SEND_EMAIL", "{}"}}));
}

TEST_F(RoutineRunTest, LocalAgentRuntime) {
  settings::update([](settings::AppSettings& s) {
    s.harness.enabled = true;
    s.harness.enabled_for_routines = true;
    s.harness.backend_id = "codex";
  });
  rt::Routine r = routine();
  rt::RunClaim c = claim();
  RoutineLoop never = [](RoutineLoopCall&) -> Result<std::string> {
    ADD_FAILURE() << "the loop ran";
    return fail("x");
  };
  log::CaptureSink logs;
  auto result = run_routine_with_agent(
      execution(never),
      {.routine = r, .run_id = c.run_id, .prompt = "P", .conversation_id = "routine-x"});
  const std::string message =
      "This run didn't start because no coding agent was found on this computer. Install one "
      "and press Recheck in Settings \u2192 Advanced, or switch the local agent runtime off "
      "there to use the chosen language model.";
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), message);
  EXPECT_TRUE(logs.contains(log::Level::warn,
                            "[routines] local agent unavailable (NoBinary); parking the run"));
  auto trace = rt::RunStep::deserialize_list(**rt::read_run_steps(db_, c.run_id));
  ASSERT_EQ(trace.size(), 1u);
  EXPECT_EQ(trace[0].step, AgentStep{AgentStep::Error{message}});

  // A ready program still cannot take the run here; the row carries the local agent label.
  const fs::path bin = tmp_.path() / "bin", shell = tmp_.path() / "login-shell";
  fs::create_directories(bin);
  vellumio::testing::write_file(bin / "claude", "#!/bin/sh\nprintf '2.1.300'\n");
  // The shell script prints the bin directory whatever it is asked, so a search path taken from
  // the login shell leads to the program written above.
  vellumio::testing::write_file(shell, "#!/bin/sh\nprintf '%s' '" + bin.string() + "'\n");
  fs::permissions(shell, fs::perms::owner_all);
  // The variables are changed for this scope alone. Taking out the two credentials keeps values
  // from the machine's own environment from affecting the outcome.
  settings::testing::ScopedEnv env({{"SHELL", shell.string()},
                                    {"ANTHROPIC_API_KEY", std::nullopt},
                                    {"ANTHROPIC_AUTH_TOKEN", std::nullopt}});
  for (std::string model : {"opus", ""}) {
    SCOPED_TRACE(model);
    settings::update([&](settings::AppSettings& s) {
      s.harness.backend_id = "claude_code";
      s.harness.model = model;
    });
    rt::RunClaim ready = claim(model.empty() ? "ready-2" : "ready-1");
    auto refused = run_routine_with_agent(
        execution(never),
        {.routine = r, .run_id = ready.run_id, .prompt = "P", .conversation_id = "routine-y"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "The local agent harness is not available on this platform. Switch the local "
              "agent runtime off in Settings \u2192 Advanced to use the chosen language model.");
    // An empty model is left out of the label, and the separator with it.
    EXPECT_EQ(row(ready.run_id).model, model.empty() ? "local agent (claude_code)"
                                                     : "local agent (claude_code) \u00b7 opus");
  }
}

// The whole road with the real loop: the model stand-in first asks for a meeting section, then
// answers; the section lands in the fixture meeting and the events go running, succeeded.
TEST_F(RoutineRunTest, EndToEndWithTheModelStandIn) {
  const fs::path meeting = scope() / "vault" / "folders" / "Work" / "Weekly";
  fs::create_directories(meeting);
  vellumio::testing::write_file(meeting / "index.md",
                                "---\ntitle: Weekly\n---\n\n## Notes\n\nMine.\n");
  // Wraps a message in the shape of a chat completion, where the loop looks for it under
  // `choices`.
  auto turn = [](json message) {
    return ScriptedResponse::json(
        200, json{{"choices", json::array({json{{"message", message}}})}}.dump());
  };
  // `arguments` is a string that holds JSON, as in the chat completions format, not a nested
  // object.
  json call{
      {"id", "c1"},
      {"type", "function"},
      {"function",
       {{"name", "write_meeting_section"},
        {"arguments",
         R"({"meeting_id":"Work/Weekly","section":"Prep","content":"Ask about the budget."})"}}}};
  // Replies are given in the order pushed: first the tool call, then, once its result has been
  // sent back, the closing answer.
  model_.push(turn({{"role", "assistant"}, {"content", nullptr}, {"tool_calls", {call}}}));
  model_.push(turn({{"role", "assistant"}, {"content", "Prep written."}}));

  llm::agent::AgentToolBodies bodies;
  // Uses the real section writer on the fixture's vault and turns its error into a failed tool
  // outcome, so a failure reaches the loop as a tool result.
  bodies.write_meeting_section = [&](app::App&, const fs::path&, std::string_view id,
                                     std::string_view section, std::string_view content) {
    auto r = rt::write_tool_section(scope(), id, section, content);
    return r ? llm::agent::AgentToolOutcome{true, "written"}
             : llm::agent::AgentToolOutcome{false, r.error().message()};
  };
  AgentRunServices services = execution(nullptr);  // the real loop
  // The services hold a pointer, so `bodies` has to outlive the run; it is set before the runner
  // services are built from them.
  services.bodies = &bodies;
  rt::RunnerServices runner_services = routine_runner_services(services);
  runner_services.date_line = [] { return std::string(kDateLine); };
  // Just the connector lookup is replaced. The catalogue stays at its default, so the tool the
  // model calls comes from the program's own list.
  rt::ToolsetSources program_tools;
  program_tools.toolkit_tools = sources().toolkit_tools;
  runner_services.toolset_sources = program_tools;

  rt::Routine r = routine();
  r.frontmatter.delivery.into_meeting = false;  // the answer itself goes nowhere
  r.frontmatter.delivery.notify = false;
  rt::RunClaim c = claim();
  EXPECT_EQ(rt::execute_routine_run(runner_services, r, c.run_id, c.claim_token,
                                    {"Work/Weekly", std::nullopt, std::nullopt, {}}),
            rt::RunState::kSucceeded);
  // The section can only come from the tool call, since delivery into the meeting is off.
  EXPECT_NE(
      vellumio::testing::read_file(meeting / "index.md").find("## Prep\n\nAsk about the budget."),
      std::string::npos);
  EXPECT_EQ(run_event_states(), (std::vector<std::string>{"running", "succeeded"}));
  EXPECT_EQ(row(c.run_id).answer, "Prep written.");
  EXPECT_EQ(row(c.run_id).writes, 1u);
  ASSERT_EQ(model_.request_count(), 2u);
  json first = json::parse(model_.requests()[0].body);
  EXPECT_EQ(
      first["messages"][1]["content"].get<std::string>().find("This meeting's id is "
                                                              "`Work/Weekly`") != std::string::npos,
      true);
}

}  // namespace
}  // namespace vellumio::routines
