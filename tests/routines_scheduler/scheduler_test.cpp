// The routine scheduler in virtual time, on a real data folder, vault and meetings.db, with a
// loopback stand-in for the cloud's calendar route and a fake routine agent.
#include "routines/scheduler/scheduler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/dispatch_fixture.h"
#include "auth/service.h"
#include "db/connection.h"
#include "platform/secret_store/secret_store_fake.h"
#include "portable/portable.h"
#include "routines/dispatch.h"
#include "settings/scoped_env.h"
#include "settings/store.h"
#include "support/http_stand_in.h"
#include "support/temp_dir.h"
#include "util/log.h"
#include "util/time.h"

namespace vellumio::routines {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using settings::testing::ScopedEnv;
using vellumio::testing::HttpStandIn;
using vellumio::testing::ScriptedResponse;
using vellumio::testing::write_file;

// 2027-01-15 08:00:00 UTC.
constexpr int64_t kStart = 1'800'000'000;
constexpr int64_t kDay = 86'400;

Clock::Wall at(int64_t unix_seconds) { return Clock::Wall(std::chrono::seconds(unix_seconds)); }
// Seconds of `hh:mm:ss` UTC on the fixture's day plus `days`.
int64_t day_time(int days, int h, int m, int s = 0) {
  return kStart - 8 * 3600 + days * kDay + h * 3600 + m * 60 + s;
}

class RoutineSchedulerTest : public ::testing::Test {
 protected:
  RoutineSchedulerTest() {
    portable::set_portable_data_dir(tmp_.path() / "data");
    settings::use_settings_store(&store_);
    auto db = db::MeetingDatabase::init([this]() -> Result<fs::path> { return scope(); });
    EXPECT_TRUE(db);
    db_ = *db;
    fx_.app.manage(std::make_shared<db::MeetingDatabase>(db_));
    fx_.app.manage(auth_);
    fx_.app.manage(std::make_shared<RoutineAgentHook>(RoutineAgentHook{
        .make_agent = [](app::App&, const db::MeetingDatabase&, EventSink&) -> RoutineAgent {
          return [](const RoutineAgentCall&) -> Result<std::string> { return std::string("ok"); };
        }}));
    clock_.set_wall(at(kStart));
  }
  ~RoutineSchedulerTest() override {
    fx_.app.pool().shutdown();
    settings::use_settings_store(nullptr);
    portable::set_portable_data_dir(std::nullopt);
  }

  fs::path scope() const { return tmp_.path() / "data" / "users" / "anon"; }
  fs::path vault() const { return scope() / "vault"; }

  // A routine file written at the virtual clock's now, or at `written` (Unix seconds).
  void routine(std::string_view id, std::string_view trigger_and_action,
               std::optional<int64_t> written = std::nullopt) {
    const fs::path file = vault() / ".routines" / std::string(id) / "routine.md";
    write_file(file, fmt::format("---\nid: {}\ndisplay_name: {}\n{}---\n\nDo it.\n", id, id,
                                 trigger_and_action));
    const Clock::Wall when = written ? at(*written) : clock_.wall_now();
    fs::last_write_time(file, std::chrono::file_clock::from_sys(when));
  }
  RoutineSchedulerOptions options() { return RoutineSchedulerOptions{.clock = &clock_}; }
  void sql(std::string_view statement) {
    auto conn = db_.get_connection();
    ASSERT_TRUE(conn);
    auto r = conn->execute_batch(statement);
    ASSERT_TRUE(r) << r.error().full_message();
  }
  std::string text(std::string_view query) {
    auto conn = db_.get_connection();
    EXPECT_TRUE(conn);
    auto st = conn->prepare(query);
    EXPECT_TRUE(st) << st.error().full_message();
    std::string out;
    while (true) {
      auto row = st->step();
      if (!row || !*row) break;
      if (!out.empty()) out += ";";
      out += st->is_null(0) ? "null" : st->column_text(0);
    }
    return out;
  }
  // Ticks at `when`, then waits until the runs it started have ended.
  void tick_at(RoutineScheduler& scheduler, int64_t when) {
    clock_.set_wall(at(when));
    scheduler.tick();
    for (int i = 0; i < 1000; ++i) {
      if (text("SELECT COUNT(*) FROM routine_runs WHERE state IN ('queued', 'running')") == "0")
        return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "runs did not end";
  }
  int64_t runs(std::string_view routine_id) {
    return std::stoll(text(fmt::format(
        "SELECT COUNT(*) FROM routine_runs WHERE routine_id = '{}' AND trigger_kind <> 'seed'",
        routine_id)));
  }
  void finished_run(std::string_view routine_id, int64_t finished_at) {
    sql(
        fmt::format("INSERT INTO routine_runs (id, routine_id, state, trigger_kind, queued_at, "
                    "finished_at) VALUES ('{0}-seed', '{0}', 'succeeded', 'seed', {1}, {1})",
                    routine_id, finished_at));
  }

  vellumio::testing::TempDir tmp_;
  FakeClock clock_;
  std::shared_ptr<settings::KvStore> kv_ = std::make_shared<settings::KvStore>(
      tmp_.path() / "settings_store.json", settings::KvStore::Options{.background_save = false});
  settings::SettingsStore store_{kv_, std::make_shared<platform::FakeSecretStore>()};
  HttpStandIn cloud_;
  ScopedEnv api_{"VELLUMIO_API_URL", cloud_.url()};
  std::shared_ptr<auth::AuthService> auth_ = std::make_shared<auth::AuthService>(
      nullptr, nullptr,
      auth::AuthSession{"tok-1", std::nullopt, std::nullopt, auth::UserInfo{"u1"}}, nullptr);
  db::MeetingDatabase db_;
  app::testing::AppFixture fx_;
};

TEST_F(RoutineSchedulerTest, StartFailsRunsLeftOpenBeforeTheFirstTick) {
  sql("INSERT INTO routine_runs (id, routine_id, state, trigger_kind, queued_at, claim_token, "
      "claim_expires_at) VALUES "
      "('r1', 'a', 'running', 'schedule', 1, 't', 99999999999),"
      "('r2', 'b', 'queued', 'schedule', 1, 't', 99999999999),"
      "('r3', 'c', 'waiting_for_user', 'schedule', 1, 't', 99999999999)");
  log::CaptureSink logs;
  std::vector<std::chrono::milliseconds> sleeps;
  RoutineSchedulerOptions o = options();
  o.sleep = [&](std::chrono::milliseconds d) {
    sleeps.push_back(d);
    return false;
  };
  // Start-up serves commands once told: by then the repair has happened, before any sleep.
  std::vector<std::string> told;
  o.on_restart_repaired = [&] {
    told.push_back(fmt::format("{} sleeps, {} open", sleeps.size(),
                               text("SELECT COUNT(*) FROM routine_runs WHERE state IN "
                                    "('queued', 'running')")));
  };
  routine_scheduler_loop(fx_.app, std::move(o));
  EXPECT_EQ(told, std::vector<std::string>{"0 sleeps, 0 open"});
  EXPECT_EQ(text("SELECT id || ' ' || state || ' ' || IFNULL(error, '-') || ' ' || "
                 "IFNULL(finished_at, '-') || ' ' || IFNULL(claim_token, '-') FROM routine_runs "
                 "ORDER BY id"),
            fmt::format("r1 failed Interrupted by app restart {0} -;"
                        "r2 failed Interrupted by app restart {0} -;"
                        "r3 waiting_for_user - - t",
                        kStart));
  EXPECT_TRUE(logs.contains(log::Level::info, "[routines] failed 2 run(s) interrupted by restart"));
  EXPECT_EQ(sleeps, std::vector<std::chrono::milliseconds>{kRoutineTick});
}

TEST_F(RoutineSchedulerTest, SweepEdges) {
  const int64_t now = kStart;
  sql(fmt::format(
      "INSERT INTO routine_runs (id, routine_id, state, trigger_kind, queued_at, claim_token, "
      "claim_expires_at) VALUES "
      "('lease-now', 'a', 'running', 'schedule', 1, 't', {0}),"
      "('lease-later', 'b', 'running', 'schedule', 1, 't', {1}),"
      "('queued-now', 'c', 'queued', 'schedule', 1, 't', {0}),"
      "('ask-day', 'd', 'waiting_for_user', 'schedule', {2}, 't', 1),"
      "('ask-less', 'e', 'waiting_for_user', 'schedule', {3}, 't', 1)",
      now, now + 1, now - kApprovalLimitSeconds, now - kApprovalLimitSeconds + 1));
  RoutineScheduler scheduler(fx_.app, db_, options());
  clock_.set_wall(at(now));
  scheduler.tick();
  EXPECT_EQ(text("SELECT id || ' ' || state || ' ' || IFNULL(error, '-') || ' ' || "
                 "IFNULL(claim_token, '-') FROM routine_runs ORDER BY id"),
            "ask-day cancelled Approval was never answered -;"
            "ask-less waiting_for_user - t;"
            "lease-later running - t;"
            "lease-now failed Run did not complete (lease expired) -;"
            "queued-now failed Run did not complete (lease expired) -");
}

TEST_F(RoutineSchedulerTest, ScheduledFirings) {
  routine("cron", "trigger:\n  kind: schedule\nschedule: 0 7 * * *\n");
  routine("late", "trigger:\n  kind: schedule\nschedule: 0 9 * * *\n");
  routine("half", "trigger:\n  kind: schedule\nschedule: every 30m\n");
  routine("fresh", "trigger:\n  kind: schedule\nschedule: 0 9 * * *\n");
  routine("bad", "trigger:\n  kind: schedule\nschedule: whenever\n");
  // Every run seeded has finished by the first tick: one finished later than the clock is a
  // clock set back, which its own test covers.
  finished_run("cron", day_time(0, 7, 0, 30));
  finished_run("late", day_time(-3, 9, 0, 30));
  finished_run("half", day_time(0, 8, 0));
  RoutineScheduler scheduler(fx_.app, db_, options());

  // 08:00: only the routine whose last run is three days old is due, and only once.
  log::CaptureSink logs;
  tick_at(scheduler, day_time(0, 8, 0));
  EXPECT_TRUE(logs.contains(log::Level::warn, "[routines] bad has an unparseable schedule"));
  EXPECT_EQ(runs("late"), 1);
  tick_at(scheduler, day_time(0, 8, 0, 30));
  EXPECT_EQ(runs("late"), 1);
  // Every 30 minutes after the 08:00 finish: due at the first tick at or after 08:30.
  tick_at(scheduler, day_time(0, 8, 29, 59));
  EXPECT_EQ(runs("half"), 0);
  tick_at(scheduler, day_time(0, 8, 30));
  EXPECT_EQ(runs("half"), 1);
  // 09:00: the new routine fires at its first occurrence, the repaired one follows the
  // schedule again, and the 07:00 one that finished at 07:00:30 waits for tomorrow.
  tick_at(scheduler, day_time(0, 8, 59, 30));
  EXPECT_EQ(runs("fresh"), 0);
  tick_at(scheduler, day_time(0, 9, 0, 10));
  EXPECT_EQ(runs("fresh"), 1);
  EXPECT_EQ(runs("late"), 2);
  EXPECT_EQ(runs("cron"), 0);
  // The next day every daily routine fires once at its hour.
  tick_at(scheduler, day_time(1, 6, 59, 59));
  EXPECT_EQ(runs("cron"), 0);
  tick_at(scheduler, day_time(1, 7, 0));
  EXPECT_EQ(runs("cron"), 1);
  tick_at(scheduler, day_time(1, 8, 59, 59));
  tick_at(scheduler, day_time(1, 9, 0));
  tick_at(scheduler, day_time(1, 9, 0, 30));
  EXPECT_EQ(runs("cron"), 1);
  EXPECT_EQ(runs("late"), 3);
  EXPECT_EQ(runs("fresh"), 2);
}

// A routine that has never run counts from when its file was written, not from when this
// process first saw it: an occurrence missed while the program was closed fires once at the
// first tick after start, and an interval is reached though the program restarts more often
// than the interval is long.
TEST_F(RoutineSchedulerTest, ANeverRunRoutineCountsFromItsFileAcrossRestarts) {
  routine("brief", "trigger:\n  kind: schedule\nschedule: 0 9 * * *\n", day_time(-1, 17, 0));
  routine("sweep", "trigger:\n  kind: schedule\nschedule: every 6h\n", day_time(0, 10, 0));
  {
    RoutineScheduler opened(fx_.app, db_, options());
    tick_at(opened, day_time(0, 9, 30));
    EXPECT_EQ(runs("brief"), 1);
    tick_at(opened, day_time(0, 9, 30, 30));
    EXPECT_EQ(runs("brief"), 1);
    tick_at(opened, day_time(0, 13, 59, 30));
  }
  {
    RoutineScheduler restarted(fx_.app, db_, options());
    tick_at(restarted, day_time(0, 14, 0));
    EXPECT_EQ(runs("sweep"), 0);
    tick_at(restarted, day_time(0, 16, 0));
    EXPECT_EQ(runs("sweep"), 1);
    EXPECT_EQ(runs("brief"), 1);
  }
  // A file written in the future (a clock ahead elsewhere) counts from the first tick.
  routine("ahead", "trigger:\n  kind: schedule\nschedule: every 1h\n", day_time(3, 0, 0));
  RoutineScheduler later(fx_.app, db_, options());
  tick_at(later, day_time(0, 17, 0));
  tick_at(later, day_time(0, 18, 0));
  EXPECT_EQ(runs("ahead"), 1);
}

// A run stamped while the clock ran ahead (set right again by the network's time later) lies
// after now: counted from it, a schedule and its minimum gap held the routine back for as long
// as the clock had been ahead. The runs that finished by now are what the schedule counts from.
TEST_F(RoutineSchedulerTest, ARunStampedWhileTheClockRanAheadHoldsNoScheduleBack) {
  routine("daily", "trigger:\n  kind: schedule\nschedule: 0 9 * * *\n", day_time(-5, 12, 0));
  routine("half", "trigger:\n  kind: schedule\n  min_gap_minutes: 20\nschedule: every 30m\n",
          day_time(-5, 12, 0));
  finished_run("daily", day_time(-1, 9, 0, 5));
  sql(fmt::format(
      "INSERT INTO routine_runs (id, routine_id, state, trigger_kind, queued_at, finished_at) "
      "VALUES ('daily-ahead', 'daily', 'succeeded', 'seed', {0}, {0}), "
      "('half-ahead', 'half', 'succeeded', 'seed', {1}, {1})",
      day_time(1, 9, 0, 5), day_time(0, 12, 0)));
  RoutineScheduler scheduler(fx_.app, db_, options());
  // With no run finished by now the interval has been missed, as for a routine never run.
  tick_at(scheduler, day_time(0, 8, 59, 30));
  EXPECT_EQ(runs("daily"), 0);
  EXPECT_EQ(runs("half"), 1);
  // Today's 09:00 follows yesterday's run, not the one stamped tomorrow.
  tick_at(scheduler, day_time(0, 9, 0));
  EXPECT_EQ(runs("daily"), 1);
  // The interval and its gap count from the run just made, not from the one stamped at 12:00.
  tick_at(scheduler, day_time(0, 9, 29));
  EXPECT_EQ(runs("half"), 1);
  tick_at(scheduler, day_time(0, 9, 29, 30));
  EXPECT_EQ(runs("half"), 2);
  EXPECT_EQ(runs("daily"), 1);

  // A webhook's last firing is its newest delivery, and one queued at 12:00 is not yet one.
  routine("hook",
          "trigger:\n  kind: schedule\naction:\n  kind: webhook\n"
          "  url: http://127.0.0.1:9/hook\nschedule: every 30m\n",
          day_time(-5, 12, 0));
  sql(fmt::format(
      "INSERT INTO routine_deliveries (id, routine_id, event, url, payload, state, attempt, "
      "next_attempt_at, created_at) VALUES ('ahead', 'hook', 'routine.run', "
      "'http://127.0.0.1:9/hook', '{{}}', 'delivered', 1, {0}, {0}), ('before', 'hook', "
      "'routine.run', 'http://127.0.0.1:9/hook', '{{}}', 'delivered', 1, {1}, {1})",
      day_time(0, 12, 0), day_time(0, 9, 10)));
  auto deliveries = [&] { return text("SELECT COUNT(*) FROM routine_deliveries"); };
  tick_at(scheduler, day_time(0, 9, 39, 30));
  EXPECT_EQ(deliveries(), "2");
  tick_at(scheduler, day_time(0, 9, 40));
  EXPECT_EQ(deliveries(), "3");
}

TEST_F(RoutineSchedulerTest, AScheduledWebhookQueuesOneDeliveryPerOccurrence) {
  routine("hook",
          "trigger:\n  kind: schedule\naction:\n  kind: webhook\n"
          "  url: http://127.0.0.1:9/hook\nschedule: every 30m\n",
          day_time(0, 10, 0));
  RoutineScheduler scheduler(fx_.app, db_, options());
  auto deliveries = [&] { return text("SELECT COUNT(*) FROM routine_deliveries"); };
  tick_at(scheduler, day_time(0, 10, 0));
  EXPECT_EQ(deliveries(), "0");
  tick_at(scheduler, day_time(0, 10, 29, 30));
  EXPECT_EQ(deliveries(), "0");
  tick_at(scheduler, day_time(0, 10, 30));
  EXPECT_EQ(deliveries(), "1");
  tick_at(scheduler, day_time(0, 10, 30, 30));
  tick_at(scheduler, day_time(0, 10, 59, 30));
  EXPECT_EQ(deliveries(), "1");
  tick_at(scheduler, day_time(0, 11, 0));
  EXPECT_EQ(deliveries(), "2");
}

// One event as the cloud sends it.
json raw_event(std::string id, int64_t starts_ms, std::string title = "Planning") {
  auto rfc = [](int64_t ms) { return time::format_rfc3339_utc_millis(time::from_unix_millis(ms)); };
  return json{{"id", id},
              {"integration_id", "i1"},
              {"source", "google"},
              {"provider_event_id", "p-" + id},
              {"title", title},
              {"starts_at", rfc(starts_ms)},
              {"ends_at", rfc(starts_ms + 1'800'000)},
              {"attendees", json::array({"ann@corp.com", "bob@other.org"})},
              {"is_all_day", false}};
}

TEST_F(RoutineSchedulerTest, CalendarFirings) {
  routine("soon", "trigger:\n  kind: event_upcoming\n  lead_minutes: 15\n");
  routine("hour", "trigger:\n  kind: event_upcoming\n  lead_minutes: 60\n");
  routine("nolead", "trigger:\n  kind: event_upcoming\n");
  const int64_t now_ms = kStart * 1000;
  json events = json::array({raw_event("e1", now_ms + 10 * 60'000)});
  cloud_.set_handler([&](const vellumio::testing::RecordedRequest&) {
    return ScriptedResponse::json(200, json{{"events", events}}.dump());
  });
  const fs::path cache = scope() / "cache" / "calendar" / "events.json";
  RoutineScheduler scheduler(fx_.app, db_, options());
  tick_at(scheduler, kStart);
  ASSERT_EQ(cloud_.request_count(), 1u);
  EXPECT_THAT(cloud_.requests()[0].target, ::testing::EndsWith("?window_minutes=65"));
  EXPECT_EQ(runs("soon"), 1);
  EXPECT_EQ(runs("hour"), 1);
  EXPECT_EQ(runs("nolead"), 0);

  // Both share the stub prepared for the event.
  EXPECT_EQ(text("SELECT COUNT(*) FROM sessions WHERE status = 'scheduled'"), "1");
  const std::string folder = text("SELECT folder_id FROM sessions WHERE status = 'scheduled'");
  EXPECT_THAT(folder, ::testing::StartsWith("Inbox/"));
  EXPECT_TRUE(fs::exists(vault() / "folders" / folder / "index.md"));
  EXPECT_EQ(text("SELECT json_extract(trigger_context, '$.meeting_id') FROM routine_runs "
                 "ORDER BY routine_id"),
            folder + ";" + folder);
  const TriggerContext expected{
      folder, "Planning", now_ms + 10 * 60'000, {"ann@corp.com", "bob@other.org"}};
  EXPECT_EQ(text("SELECT trigger_context FROM routine_runs WHERE routine_id = 'soon'"),
            expected.to_json_text());
  EXPECT_EQ(text("SELECT kind || '|' || title || '|' || capture_mode || '|' || provider_policy "
                 "|| '|' || started_at || '|' || status || '|' || sample_rate || '|' || "
                 "channels || '|' || quote(stt_provider) || '|' || calendar_provider || '|' || "
                 "calendar_event_id || '|' || calendar_link_confidence || '|' || "
                 "json_extract(metadata, '$.calendar_event.id') || '|' || "
                 "(id = 'meeting-' || " +
                 std::to_string(now_ms) +
                 ") || '|' || created_at FROM sessions WHERE status = 'scheduled'"),
            "meeting|Planning|dual|manual|2027-01-15T08:10:00.000Z|scheduled|0|0|''|google|p-e1|"
            "1.0|cloud:e1|1|2027-01-15T08:00:00.000Z");

  // The event is stored in its own declared key order, not sorted ("id" leads, "title" before
  // "attendees").
  EXPECT_THAT(text("SELECT metadata FROM sessions WHERE status = 'scheduled'"),
              ::testing::StartsWith("{\"calendar_event\":{\"id\":\"cloud:e1\""));

  // The same event again: nothing; moved to a new start: once more.
  fs::remove(cache);
  tick_at(scheduler, kStart + 30);
  EXPECT_EQ(runs("soon"), 1);
  events = json::array({raw_event("e1", now_ms + 12 * 60'000)});
  fs::remove(cache);
  tick_at(scheduler, kStart + 60);
  EXPECT_EQ(runs("soon"), 2);
  EXPECT_EQ(cloud_.request_count(), 3u);
}

// A restart inside an event's lead window forgets the firings of the process before; the runs
// they made are in the table, so the event does not fire its routine a second time (a second
// brief, a second note). Another event at the same time still fires it.
TEST_F(RoutineSchedulerTest, ARestartInsideTheLeadWindowFiresNoEventTwice) {
  routine("soon",
          "trigger:\n  kind: event_upcoming\n  lead_minutes: 15\ndelivery:\n  "
          "into_meeting: false\n");
  const int64_t now_ms = kStart * 1000;
  json events = json::array({raw_event("e1", now_ms + 10 * 60'000)});
  cloud_.set_handler([&](const vellumio::testing::RecordedRequest&) {
    return ScriptedResponse::json(200, json{{"events", events}}.dump());
  });
  const fs::path cache = scope() / "cache" / "calendar" / "events.json";
  {
    RoutineScheduler before(fx_.app, db_, options());
    tick_at(before, kStart);
    EXPECT_EQ(runs("soon"), 1);
  }
  fs::remove(cache);
  RoutineScheduler restarted(fx_.app, db_, options());
  tick_at(restarted, kStart + 120);
  EXPECT_EQ(runs("soon"), 1);
  events.push_back(raw_event("e2", now_ms + 10 * 60'000, "Hiring sync"));
  fs::remove(cache);
  tick_at(restarted, kStart + 150);
  EXPECT_EQ(runs("soon"), 2);
}

TEST_F(RoutineSchedulerTest, FiredEventsAreForgottenADayAfterTheyStarted) {
  routine("soon",
          "trigger:\n  kind: event_upcoming\n  lead_minutes: 15\ndelivery:\n  "
          "into_meeting: false\n");
  const int64_t now_ms = kStart * 1000;
  cloud_.set_fallback(ScriptedResponse::json(
      200, json{{"events", json::array({raw_event("e1", now_ms + 10 * 60'000)})}}.dump()));
  const fs::path cache = scope() / "cache" / "calendar" / "events.json";
  RoutineScheduler scheduler(fx_.app, db_, options());
  tick_at(scheduler, kStart);
  EXPECT_EQ(scheduler.fired_events().size(), 1u);
  // Still remembered a day after its start; forgotten once more than a day has passed.
  fs::remove(cache);
  tick_at(scheduler, kStart + 600 + kDay);
  EXPECT_EQ(scheduler.fired_events().size(), 1u);
  fs::remove(cache);
  tick_at(scheduler, kStart + 600 + kDay + 1);
  EXPECT_TRUE(scheduler.fired_events().empty());
}

TEST_F(RoutineSchedulerTest, AFailedStubLeavesNothingAndTheRoutineStillFires) {
  routine("soon", "trigger:\n  kind: event_upcoming\n  lead_minutes: 15\n");
  const int64_t now_ms = kStart * 1000;
  cloud_.set_fallback(ScriptedResponse::json(
      200, json{{"events", json::array({raw_event("e1", now_ms + 10 * 60'000)})}}.dump()));
  RoutineSchedulerOptions o = options();
  o.write_stub_file = [](const db::MeetingDatabase&, std::string_view) -> Status {
    return fail("disk full");
  };
  RoutineScheduler scheduler(fx_.app, db_, o);
  log::CaptureSink logs;
  tick_at(scheduler, kStart);
  EXPECT_EQ(text("SELECT COUNT(*) FROM sessions WHERE status = 'scheduled'"), "0");
  EXPECT_TRUE(!fs::exists(vault() / "folders" / "Inbox") ||
              fs::is_empty(vault() / "folders" / "Inbox"));
  EXPECT_EQ(runs("soon"), 1);
  EXPECT_EQ(text("SELECT json_extract(trigger_context, '$.meeting_id') FROM routine_runs"), "null");
  EXPECT_TRUE(logs.contains(
      log::Level::warn,
      "[routines] could not prepare a meeting for Planning: write scheduled meeting: disk full"));
}

TEST_F(RoutineSchedulerTest, NoCalendarRoutineAsksNothing) {
  routine("off", "enabled: false\ntrigger:\n  kind: event_upcoming\n  lead_minutes: 15\n");
  routine("daily", "trigger:\n  kind: schedule\nschedule: 0 9 * * *\n");
  RoutineScheduler scheduler(fx_.app, db_, options());
  tick_at(scheduler, kStart);
  EXPECT_EQ(cloud_.request_count(), 0u);
}

TEST_F(RoutineSchedulerTest, TheHundredTwentiethTickPrunesOldDeliveries) {
  // The 120th tick of the loop comes 120 x 30 s after start.
  const int64_t now = kStart + 120 * 30;
  auto row = [](std::string id, std::string state, int64_t created, std::string delivered) {
    return fmt::format(
        "('{0}', 'r', 'routine.run', 'https://x.example/', '{{}}', '{1}', 0, "
        "99999999999, {2}, {3})",
        id, state, created, delivered);
  };
  sql("INSERT INTO routine_deliveries (id, routine_id, event, url, payload, state, attempt, "
      "next_attempt_at, created_at, delivered_at) VALUES " +
      row("delivered-30d", "delivered", now - 40 * kDay, std::to_string(now - 30 * kDay)) + "," +
      row("delivered-young", "delivered", now - 40 * kDay, std::to_string(now - 30 * kDay + 1)) +
      "," + row("delivered-old-no-time", "delivered", now - 31 * kDay, "NULL") + "," +
      row("failed-89d", "failed", now - 89 * kDay, "NULL") + "," +
      row("failed-90d", "failed", now - 90 * kDay, "NULL") + "," +
      row("pending-old", "pending", now - 400 * kDay, "NULL"));
  int ticks = 0;
  log::CaptureSink logs;
  RoutineSchedulerOptions o = options();
  o.sleep = [&](std::chrono::milliseconds d) {
    if (ticks == 119) {
      EXPECT_EQ(text("SELECT COUNT(*) FROM routine_deliveries"), "6") << "pruned early";
    }
    if (ticks == 120) return false;
    clock_.advance(d);
    ++ticks;
    return true;
  };
  routine_scheduler_loop(fx_.app, std::move(o));
  EXPECT_EQ(text("SELECT id FROM routine_deliveries ORDER BY id"),
            "delivered-young;failed-89d;pending-old");
  EXPECT_TRUE(logs.contains(log::Level::info, "[webhook] pruned 3 old deliveries"));
}

}  // namespace
}  // namespace vellumio::routines
