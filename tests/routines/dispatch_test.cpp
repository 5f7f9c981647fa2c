// Firing routines: the guards of an agent firing, the single-flight claim, and the webhook
// enqueue with its de-duplication, on a real data folder, vault and meetings.db. The agent is
// a fake the test manages in place of the program's.
#include "routines/dispatch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/dispatch_fixture.h"
#include "connectors/service.h"
#include "db/db_fixture.h"
#include "db/meeting_database.h"
#include "platform/secret_store/secret_store_fake.h"
#include "portable/portable.h"
#include "settings/store.h"
#include "support/temp_dir.h"
#include "util/log.h"

namespace vellumio::routines {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vellumio::testing::write_file;

Clock::Wall at(int64_t unix_seconds) { return Clock::Wall(std::chrono::seconds(unix_seconds)); }

// Gives each test its own data folder, settings, database and a clock that the test sets. The data
// folder and settings store are registered through free functions rather than passed along, so the
// destructor has to undo both for the next test.
class DispatchTest : public db::testing::DbTest {
 protected:
  DispatchTest() {
    portable::set_portable_data_dir(tmp_.path() / "data");
    settings::use_settings_store(&store_);
    db_ = init_db();
  }
  // The body runs before the members are destroyed, so the registered pointer is dropped while
  // store_ still exists.
  ~DispatchTest() override {
    settings::use_settings_store(nullptr);
    portable::set_portable_data_dir(std::nullopt);
  }

  // An app whose agent answers at once, or waits for `gate` first.
  std::unique_ptr<app::testing::AppFixture> app_with_agent(std::shared_future<void> gate = {}) {
    // Held by pointer so that a test can destroy the app early. Destroying it waits for the
    // detached run, which is how the tests know a run has ended; a gate must therefore be released
    // first, or that wait would not end.
    auto fx = std::make_unique<app::testing::AppFixture>();
    fx->app.manage(std::make_shared<RoutineAgentHook>(RoutineAgentHook{
        .make_agent = [gate](app::App&, const db::MeetingDatabase&, EventSink&) -> RoutineAgent {
          // A default shared_future has no state and must not be waited on. The wait sits in
          // make_agent, so a held run is already claimed but has no agent yet.
          if (gate.valid()) gate.wait();
          return [](const RoutineAgentCall&) -> Result<std::string> { return std::string("done"); };
        }}));
    return fx;
  }

  int64_t count(std::string_view sql, std::string_view arg) {
    auto conn = db_.get_connection();
    EXPECT_TRUE(conn);
    auto st = conn->prepare(sql);
    EXPECT_TRUE(st) << st.error().full_message();
    EXPECT_TRUE(st->bind_all(arg));
    auto row = st->step();
    EXPECT_TRUE(row && *row);
    return st->column_int64(0);
  }
  // Leaves out the rows that finished_run plants, so a planted run is not mistaken for a firing.
  int64_t runs_of(std::string_view routine_id) {
    return count(
        "SELECT COUNT(*) FROM routine_runs WHERE routine_id = ?1 AND trigger_kind <> 'seed'",
        routine_id);
  }
  int64_t deliveries_of(std::string_view routine_id) {
    return count("SELECT COUNT(*) FROM routine_deliveries WHERE routine_id = ?1", routine_id);
  }
  // Plants a finished run for the minimum-gap guard to find. The row id is built from the routine
  // id, so use it once per routine.
  void finished_run(std::string_view routine_id, int64_t finished_at) {
    auto conn = db_.get_connection();
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->execute(
        "INSERT INTO routine_runs (id, routine_id, state, trigger_kind, queued_at, finished_at) "
        "VALUES (?1, ?2, 'succeeded', 'seed', ?3, ?3)",
        std::string(routine_id) + "-seed", routine_id, finished_at));
  }

  FakeClock clock_;
  // Declared before store_, which is built from it; members are initialised in order of
  // declaration.
  std::shared_ptr<settings::KvStore> kv_ = std::make_shared<settings::KvStore>(
      tmp_.path() / "settings_store.json", settings::KvStore::Options{.background_save = false});
  settings::SettingsStore store_{kv_, std::make_shared<platform::FakeSecretStore>()};
  db::MeetingDatabase db_;
};

// The schedule text stays unset. validate_routine would refuse that, but dispatch_routine goes
// ahead without one.
Routine agent_routine(std::string id) {
  Routine r;
  r.frontmatter.id = std::move(id);
  r.frontmatter.display_name = "Brief";
  r.frontmatter.trigger.kind = TriggerKind::Schedule;
  r.instructions = "Summarise.";
  return r;
}

// Each case expects either a new run row or the debug line that names the guard. The cases share
// one database, and the case name serves as routine id, which keeps their runs apart.
TEST_F(DispatchTest, GuardsOfAnAgentFiring) {
  // kNoService leaves the service out of the app, and kUnknown adds it without statuses. In both,
  // nothing is known about the account and the firing goes ahead; a known inactive account is what
  // pauses it.
  enum class Accounts { kNoService, kUnknown, kGmailInactive, kGmailActive };
  struct Case {
    std::string name;
    TriggerKind kind = TriggerKind::Schedule;
    // In minutes, while finished_ago is in seconds: a gap of 10 covers 600 seconds, so a run that
    // ended 599 seconds ago suppresses the firing and one that ended 600 seconds ago does not.
    // Zero imposes no gap.
    std::optional<uint32_t> min_gap;
    std::optional<int64_t> finished_ago;
    std::optional<QuietHours> quiet;
    std::string zone = "UTC";
    int64_t now = 1'705'311'000;  // 2024-01-15 09:30 UTC
    std::vector<std::string> tools;
    Accounts accounts = Accounts::kNoService;
    std::string expect;  // "claimed", "MinGap", "QuietHours" or "paused"
  };
  const QuietHours night{"22:00", "07:00"};
  const std::vector<std::string> gmail = {"GMAIL_FETCH_EMAILS", "GMAIL_SEND_EMAIL"};
  // The gap holds back schedule and calendar firings but not a meeting's end, while quiet hours
  // hold back a meeting's start too. 1705293000 is 04:30 UTC, so 23:30 the evening before in New
  // York, inside the window; 1705320000 is 12:00 UTC, so 07:00 there, where the window has just
  // ended. An unknown zone is treated as UTC.
  const std::vector<Case> cases = {
      {.name = "gap599", .min_gap = 10, .finished_ago = 599, .expect = "MinGap"},
      {.name = "gap600", .min_gap = 10, .finished_ago = 600, .expect = "claimed"},
      {.name = "gap-calendar",
       .kind = TriggerKind::EventUpcoming,
       .min_gap = 10,
       .finished_ago = 1,
       .expect = "MinGap"},
      {.name = "gap-meeting",
       .kind = TriggerKind::MeetingEnded,
       .min_gap = 10,
       .finished_ago = 1,
       .expect = "claimed"},
      {.name = "gap0", .min_gap = 0, .finished_ago = 1, .expect = "claimed"},
      // New York in January is five hours behind UTC.
      {.name = "night2330",
       .quiet = night,
       .zone = "America/New_York",
       .now = 1'705'293'000,
       .expect = "QuietHours"},
      {.name = "night0659",
       .quiet = night,
       .zone = "America/New_York",
       .now = 1'705'319'940,
       .expect = "QuietHours"},
      {.name = "night0700",
       .quiet = night,
       .zone = "America/New_York",
       .now = 1'705'320'000,
       .expect = "claimed"},
      {.name = "night-meeting",
       .kind = TriggerKind::MeetingStarted,
       .quiet = night,
       .zone = "America/New_York",
       .now = 1'705'293'000,
       .expect = "QuietHours"},
      {.name = "same-ends", .quiet = QuietHours{"09:00", "09:00"}, .expect = "claimed"},
      {.name = "unreadable-end", .quiet = QuietHours{"09:00", "25:00"}, .expect = "claimed"},
      // 12:00 UTC; it would be 07:00 in New York, outside the window.
      {.name = "unknown-zone",
       .quiet = QuietHours{"11:00", "13:00"},
       .zone = "Mars/Olympus",
       .now = 1'705'320'000,
       .expect = "QuietHours"},
      {.name = "gmail-off",
       .tools = gmail,
       .accounts = Accounts::kGmailInactive,
       .expect = "paused"},
      {.name = "gmail-on", .tools = gmail, .accounts = Accounts::kGmailActive, .expect = "claimed"},
      {.name = "gmail-unknown",
       .tools = gmail,
       .accounts = Accounts::kUnknown,
       .expect = "claimed"},
      {.name = "gmail-noservice",
       .tools = gmail,
       .accounts = Accounts::kNoService,
       .expect = "claimed"},
      {.name = "vault-only",
       .tools = {"read_note"},
       .accounts = Accounts::kGmailInactive,
       .expect = "claimed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fx = app_with_agent();
    if (c.accounts != Accounts::kNoService) {
      auto service = std::make_shared<connectors::ConnectorsService>(
          *connectors::build_connector_client(), [] { return std::string("http://127.0.0.1:1"); });
      if (c.accounts != Accounts::kUnknown) {
        connectors::ConnectorStatus gmail_status;
        gmail_status.toolkit = "GMAIL";
        // `Active` must count as active, so case is ignored. Notion is active in both cases but
        // unused by the tools, and so must not keep a Gmail routine from pausing.
        gmail_status.status = c.accounts == Accounts::kGmailActive ? "Active" : "EXPIRED";
        connectors::ConnectorStatus notion;
        notion.toolkit = "NOTION";
        notion.status = "ACTIVE";
        service->replace_statuses({gmail_status, notion});
      }
      fx->app.manage(service);
    }
    Routine r = agent_routine(c.name);
    r.frontmatter.trigger.kind = c.kind;
    r.frontmatter.trigger.min_gap_minutes = c.min_gap;
    r.frontmatter.trigger.quiet_hours = c.quiet;
    r.frontmatter.timezone = c.zone;
    r.frontmatter.tools = c.tools;
    if (c.finished_ago) finished_run(c.name, c.now - *c.finished_ago);
    clock_.set_wall(at(c.now));

    log::CaptureSink logs;
    dispatch_routine(fx->app, db_, r, c.kind, TriggerContext{}, std::nullopt, clock_);
    // The run row exists as soon as dispatch returns, however far the detached run has got, so no
    // wait is needed.
    const bool claimed = runs_of(c.name) == 1;
    EXPECT_EQ(claimed, c.expect == "claimed");
    if (c.expect == "paused") {
      EXPECT_TRUE(
          logs.contains(log::Level::debug,
                        "[routines] " + c.name + " paused: every account it uses is disconnected"));
    } else if (!claimed) {
      EXPECT_TRUE(
          logs.contains(log::Level::debug, "[routines] " + c.name + " suppressed: " + c.expect));
    }
    fx.reset();  // the detached run ends before the next case
  }
}

// The gate makes the time between claim and completion observable: the row is read once while the
// agent is held and again after the run has ended.
TEST_F(DispatchTest, AClaimedRunGetsTheContextAndRunsDetached) {
  std::promise<void> release;
  auto fx = app_with_agent(release.get_future().share());
  Routine r = agent_routine("brief");
  TriggerContext context{"Work/Weekly", "Budget", std::nullopt, {"a@x.org"}};
  // The routine's own trigger is a schedule; the row must record the kind passed here instead.
  dispatch_routine(fx->app, db_, r, TriggerKind::MeetingEnded, context, std::nullopt, clock_);
  // Dispatch returned while the agent still waits: the run is queued under its claim.
  auto conn = db_.get_connection();
  ASSERT_TRUE(conn);
  EXPECT_EQ(db::testing::query_text(*conn,
                                    "SELECT trigger_kind || ' ' || state || ' ' || "
                                    "trigger_context FROM routine_runs"),
            "meeting_ended queued " + context.to_json_text());
  // This has to precede fx.reset(), which waits for the run, while the run waits on the gate.
  release.set_value();
  fx.reset();
  EXPECT_EQ(db::testing::query_text(*conn, "SELECT state FROM routine_runs"), "succeeded");
}

// The gate keeps the winner's run unfinished while the other thread fires, so the second call
// meets a live claim and not a completed run. Losing that race is ordinary and must leave no line
// from dispatch in the log.
TEST_F(DispatchTest, TwoFiringsAtOnceMakeOneRunAndTheSecondIsSilent) {
  std::promise<void> release;
  auto fx = app_with_agent(release.get_future().share());
  const Routine r = agent_routine("brief");
  log::CaptureSink logs;
  std::promise<void> go;
  std::shared_future<void> start = go.get_future().share();
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&] {
      start.wait();
      dispatch_routine(fx->app, db_, r, TriggerKind::Schedule, TriggerContext{}, std::nullopt,
                       clock_);
    });
  }
  go.set_value();
  for (auto& t : threads) t.join();
  EXPECT_EQ(runs_of("brief"), 1);
  for (const auto& line : logs.lines()) {
    if (line.target == "vellumio_app_lib::routines::dispatch")
      ADD_FAILURE() << "unexpected log line: " << line.text;
  }
  // fx is destroyed at the end of the test and waits for the run, so the gate has to open before
  // that.
  release.set_value();
}

// Adds a meeting record on disk, from which payloads are built, and an app without the agent hook,
// which webhook firings do not need.
class WebhookDispatchTest : public DispatchTest {
 protected:
  WebhookDispatchTest() {
    write_file(folder() / "index.md",
               "---\ntitle: Budget review\ntype: meeting\ndate: 2024-05-01\nduration: 0s\n"
               "modified_at: '2024-05-01T10:00:00+00:00'\n---\n\n## Summary\n\nShip it.\n");
  }
  fs::path folder() const { return root() / "vault" / "folders" / "Work" / "Weekly"; }
  // Keeps the schedule trigger of agent_routine; the event of a delivery follows the kind given to
  // fire().
  Routine hook(std::string id, std::string url = "https://hooks.example.com/catch/123/abc") {
    Routine r = agent_routine(std::move(id));
    WebhookAction action;
    action.url = std::move(url);
    action.include = {PayloadPart::Summary};
    r.frontmatter.action = action;
    return r;
  }
  // Meeting id and folder are given together or not at all. The id `Work/Weekly` is the folder's
  // path below vault/folders.
  void fire(const Routine& r, TriggerKind kind, bool meeting = true) {
    TriggerContext context;
    if (meeting) context.meeting_id = "Work/Weekly";
    dispatch_routine(fx.app, db_, r, kind, context,
                     meeting ? std::optional<fs::path>(folder()) : std::nullopt, clock_);
  }
  app::testing::AppFixture fx;
};

// A delivery is keyed by routine id and meeting id, here `notify:Work/Weekly`. While a pending or
// delivered row holds the key, another firing adds nothing; a failed row gives it up.
TEST_F(WebhookDispatchTest, OneDeliveryPerRoutineAndMeetingUntilItGivesUp) {
  clock_.set_wall(at(1'800'000'000));
  const Routine r = hook("notify");
  {
    log::CaptureSink logs;
    fire(r, TriggerKind::MeetingEnded);
    EXPECT_TRUE(logs.contains(log::Level::info,
                              "[routines] notify: queued a meeting.ended delivery to "
                              "hooks.example.com"));
    // The path of a webhook URL often works as its credential, so the log names the host and
    // leaves the path out.
    for (const auto& line : logs.lines())
      EXPECT_THAT(line.text, ::testing::Not(::testing::HasSubstr("catch/123")));
  }
  auto conn = db_.get_connection();
  ASSERT_TRUE(conn);
  // A new row has no attempts behind it and is due at once, as next_attempt_at equals created_at.
  // 36 characters is the length of a UUID in text form.
  EXPECT_EQ(db::testing::query_text(
                *conn,
                "SELECT routine_id || '|' || event || '|' || dedup_key || '|' || url || '|' || "
                "state || '|' || attempt || '|' || next_attempt_at || '|' || created_at || '|' || "
                "length(id) FROM routine_deliveries"),
            "notify|meeting.ended|notify:Work/Weekly|https://hooks.example.com/catch/123/abc|"
            "pending|0|1800000000|1800000000|36");
  const json payload =
      json::parse(db::testing::query_text(*conn, "SELECT payload FROM routine_deliveries"));
  // Payload and row share one id, so what a receiver got can be matched to its row.
  EXPECT_EQ(payload["id"], db::testing::query_text(*conn, "SELECT id FROM routine_deliveries"));
  EXPECT_EQ(payload["event"], "meeting.ended");
  EXPECT_EQ(payload["data"]["summary"], "Ship it.");

  {
    log::CaptureSink logs;
    fire(r, TriggerKind::MeetingEnded);
    EXPECT_TRUE(logs.contains(
        log::Level::debug,
        "[routines] notify: a meeting.ended delivery for this meeting is already queued"));
  }
  EXPECT_EQ(deliveries_of("notify"), 1);

  // Delivered counts as held too; a delivery that gave up lets the meeting go out again.
  ASSERT_TRUE(conn->execute_batch("UPDATE routine_deliveries SET state = 'delivered'"));
  fire(r, TriggerKind::MeetingEnded);
  EXPECT_EQ(deliveries_of("notify"), 1);
  ASSERT_TRUE(conn->execute_batch("UPDATE routine_deliveries SET state = 'failed'"));
  fire(r, TriggerKind::MeetingEnded);
  EXPECT_EQ(deliveries_of("notify"), 2);
  // COUNT(dedup_key) skips nulls: of the two rows one has a key, so the failed row's key was
  // cleared to make room for the new one.
  EXPECT_EQ(db::testing::query_text(
                *conn, "SELECT COUNT(*) || ' ' || COUNT(dedup_key) FROM routine_deliveries"),
            "2 1");

  // The other meeting trigger has a key of the same form: one routine fires for one meeting once.
  fire(hook("started"), TriggerKind::MeetingStarted);
  fire(hook("started"), TriggerKind::MeetingStarted);
  EXPECT_EQ(deliveries_of("started"), 1);
}

// Without a meeting there is nothing to key on: the key is null, and two firings queue two
// deliveries. The payload still has `data`, as an empty object.
TEST_F(WebhookDispatchTest, ScheduledFiringsHaveNoKeyAndRefusedUrlsQueueNothing) {
  const Routine scheduled = hook("daily");
  fire(scheduled, TriggerKind::Schedule, false);
  fire(scheduled, TriggerKind::Schedule, false);
  EXPECT_EQ(deliveries_of("daily"), 2);
  auto conn = db_.get_connection();
  ASSERT_TRUE(conn);
  EXPECT_EQ(db::testing::query_text(*conn,
                                    "SELECT group_concat(event || ':' || "
                                    "IFNULL(dedup_key, 'null')) FROM routine_deliveries"),
            "routine.run:null,routine.run:null");
  EXPECT_EQ(json::parse(db::testing::query_text(*conn,
                                                "SELECT payload FROM routine_deliveries "
                                                "LIMIT 1"))["data"],
            json::object());

  struct Refused {
    std::string url;
    std::string log;
  };
  // The reasons after the host are those validate_webhook_url gives, so the destination is checked
  // at firing time as well. A URL that does not parse has no host to name and is logged as
  // `<unparseable>`.
  const std::vector<Refused> refused = {
      {"http://hooks.example.com/catch/1",
       "[routines] plain: refusing a meeting.ended delivery to hooks.example.com: destination "
       "must use https (http is allowed only on localhost)"},
      {"not a url at all",
       "[routines] plain: refusing a meeting.ended delivery to <unparseable>: "
       "destination is not a URL"},
      {"ftp://files.example.com/x",
       "[routines] plain: refusing a meeting.ended delivery to files.example.com: destination "
       "must be an http(s) URL, got ftp"},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.url);
    log::CaptureSink logs;
    fire(hook("plain", c.url), TriggerKind::MeetingEnded);
    // The cases share the id `plain`, so a row left by an earlier one would show up here too.
    EXPECT_EQ(deliveries_of("plain"), 0);
    EXPECT_TRUE(logs.contains(log::Level::warn, c.log));
  }
  // Loopback over plain http is allowed.
  fire(hook("local", "http://127.0.0.1:9/hook"), TriggerKind::MeetingEnded);
  EXPECT_EQ(deliveries_of("local"), 1);
}

// The payload is built from index.md at firing time, so without that file there is nothing to send
// and no row may be left behind. The expected warning stops before the path, which lies in a
// temporary folder.
TEST_F(WebhookDispatchTest, APayloadThatCannotBeBuiltQueuesNothing) {
  fs::remove(folder() / "index.md");
  log::CaptureSink logs;
  fire(hook("notify"), TriggerKind::MeetingEnded);
  EXPECT_EQ(deliveries_of("notify"), 0);
  EXPECT_TRUE(logs.contains(log::Level::warn,
                            "[routines] notify: could not build a meeting.ended payload: reading "
                            "meeting record at "));
}

}  // namespace
}  // namespace vellumio::routines
