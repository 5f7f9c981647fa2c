// The meeting-start follow-up: its routines step over a real meetings database with the
// routines engine recorded, in virtual time, and the recording notice once per session.
#include "calendar/meeting_followup/meeting_followup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/dispatch_fixture.h"
#include "calendar/calendar_event.h"
#include "db/db_fixture.h"
#include "db/meeting_database.h"
#include "portable/portable.h"
#include "routines/meeting_ended.h"
#include "settings/app_settings.h"
#include "support/temp_dir.h"
#include "util/log.h"

namespace vellumio::calendar {
namespace {

namespace fs = std::filesystem;
using routines::Routine;
using routines::TriggerKind;
using ::testing::ElementsAre;
using vellumio::testing::write_file;

// Takes the place of the routines engine and records what it is asked to do, so the tests can see
// which routines would run and what data their filters were given.
class FakeEngine : public routines::MeetingRoutineEngine {
 public:
  std::vector<Routine> routines;
  std::vector<std::string> dispatched;
  // Filled together with domains_seen, so equal indexes in the two belong to the same call.
  std::vector<std::vector<vault::markdown::AttendeeRich>> attendees_seen;
  std::vector<std::vector<std::string>> domains_seen;

  std::vector<Routine> load_routines(const fs::path&) override { return routines; }
  // Accepts each meeting, which leaves the trigger kind and the enabled flag to decide whether a
  // routine is dispatched.
  bool trigger_filters_match(const vault::markdown::Frontmatter& meeting,
                             const routines::EventFilters&,
                             const std::vector<std::string>& domains) override {
    attendees_seen.push_back(meeting.attendees);
    domains_seen.push_back(domains);
    return true;
  }
  void dispatch_routine(app::App&, const db::MeetingDatabase&, const Routine& routine, TriggerKind,
                        routines::TriggerContext, const fs::path&) override {
    dispatched.push_back(routine.frontmatter.id);
  }
};

Routine routine(std::string id, TriggerKind kind, bool enabled = true) {
  Routine r;
  r.frontmatter.id = std::move(id);
  r.frontmatter.enabled = enabled;
  r.frontmatter.trigger.kind = kind;
  return r;
}

constexpr int64_t k9 = 1'714'554'000'000;  // 2024-05-01 09:00 UTC

CalendarEvent candidate(std::string id, int64_t start, int64_t end) {
  CalendarEvent e;
  // One id serves as both the event's own and the provider's.
  e.id = e.provider_event_id = std::move(id);
  e.starts_at_ms = start;
  e.ends_at_ms = end;
  return e;
}

class FollowupTest : public db::testing::DbTest {
 protected:
  void SetUp() override {
    // The snapshot's cache folder and the settings live in the temporary data folder; no
    // account is managed, so the snapshot finds nothing and stores nothing.
    portable::set_portable_data_dir(tmp_.path() / "data");
    // Comes after the data folder has been set, and before the row is inserted below.
    db_ = init_db();
    engine = std::make_shared<FakeEngine>();
    // The type is named explicitly so that the engine is registered under its interface; otherwise
    // it would be managed as a FakeEngine and a lookup by the interface would not find it.
    fx.app.manage<routines::MeetingRoutineEngine>(engine);
    db::MeetingSession s;
    s.id = "s1";
    s.title = "Weekly sync";
    s.started_at = "2024-05-01T09:45:00Z";
    s.status = "recording";
    s.created_at = s.updated_at = "2024-05-01 09:45:00";
    // Has to agree with folder(), where the tests put this meeting's index.md.
    s.folder_id = "Work/Weekly";
    ASSERT_TRUE(db_.insert_session(s));
    // 09:45, the same moment as the row's started_at, and within both candidate events used below.
    clock.set_wall(Clock::Wall(std::chrono::milliseconds(k9 + 45 * 60'000)));
  }
  void TearDown() override { portable::set_portable_data_dir(std::nullopt); }
  fs::path folder() const { return root() / "vault" / "folders" / "Work" / "Weekly"; }
  // Replaces the whole metadata of s1, so a second call leaves nothing of the first.
  void store_candidates(const std::vector<CalendarEvent>& events) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& e : events) list.push_back(to_json_value(e));
    auto conn = db_.get_connection();
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->execute("UPDATE sessions SET metadata = ?1 WHERE id = 's1'",
                              nlohmann::json{{"calendar_candidates", list}}.dump()));
  }

  db::MeetingDatabase db_;
  app::testing::AppFixture fx;
  std::shared_ptr<FakeEngine> engine;
  FakeClock clock;
};

TEST_F(FollowupTest, WithoutAStartedRoutineNoMeetingFileIsRead) {
  // A meeting file that cannot be read would be reported if it were read.
  write_file(folder() / "index.md", "---\ntitle: [unclosed\n---\n");
  // Neither counts: one has the wrong trigger and the other is disabled. The follow-up should stop
  // before it touches the broken file.
  engine->routines = {routine("ended", TriggerKind::MeetingEnded),
                      routine("off", TriggerKind::MeetingStarted, false)};
  log::CaptureSink logs;
  meeting_start_followup(fx.app, db_, "s1", clock);
  EXPECT_TRUE(engine->dispatched.empty());
  // The filters were not asked either, so the work ended at the choice of routines.
  EXPECT_TRUE(engine->attendees_seen.empty());
  EXPECT_EQ(logs.count("[routines] unreadable meeting record"), 0u);
  EXPECT_EQ(logs.count("no readable meeting"), 0u);

  // With one, the same file is read and reported.
  engine->routines.push_back(routine("started", TriggerKind::MeetingStarted));
  meeting_start_followup(fx.app, db_, "s1", clock);
  // The sink still holds the lines of the first call, so a count of one also shows that only the
  // second call reported the file.
  EXPECT_EQ(logs.count("[routines] meeting_started: no readable meeting for s1"), 1u);
}

TEST_F(FollowupTest, TheLaterOfTwoOverlappingCandidatesSuppliesTheAttendees) {
  write_file(folder() / "index.md",
             "---\ntitle: Budget review\ntype: meeting\ndate: 2024-05-01\nduration: 0s\n"
             "modified_at: '2024-05-01T10:00:00+00:00'\n---\n\n## Notes\n\nx\n");
  engine->routines = {routine("started", TriggerKind::MeetingStarted)};
  // This event runs from 09:00 to 10:00 and the other from 09:30 to 10:30, so at 09:45 both are
  // under way. The one that starts later is chosen.
  CalendarEvent nine = candidate("nine", k9, k9 + 3'600'000);
  nine.attendees = {{.email = "x@nine.org"}};
  CalendarEvent half = candidate("half", k9 + 1'800'000, k9 + 5'400'000);
  half.attendees = {{.email = "ANN@Corp.com", .name = "Ann"}, {.email = "guest@other.org"}};
  // Differs from Ann's address only in letter case. She is still recognised as the organizer, her
  // address keeps its own spelling, and the domain is handed on in small letters as corp.com.
  half.organizer_email = "ann@corp.COM";
  store_candidates({nine, half});

  meeting_start_followup(fx.app, db_, "s1", clock);
  EXPECT_THAT(engine->dispatched, ElementsAre("started"));
  ASSERT_EQ(engine->attendees_seen.size(), 1u);
  EXPECT_EQ(engine->attendees_seen[0],
            (std::vector<vault::markdown::AttendeeRich>{
                {"ANN@Corp.com", "Ann", true, std::nullopt},
                {"guest@other.org", std::nullopt, false, std::nullopt}}));
  EXPECT_THAT(engine->domains_seen[0], ElementsAre("corp.com"));

  // Without an organizer address nobody is the organizer and there are no own domains.
  half.organizer_email.reset();
  // The row holds a copy made by the first call, so the changed event has to be stored again.
  store_candidates({nine, half});
  meeting_start_followup(fx.app, db_, "s1", clock);
  // Two in total: the follow-up does not remember that it has already run for this session.
  ASSERT_EQ(engine->attendees_seen.size(), 2u);
  EXPECT_FALSE(engine->attendees_seen[1][0].is_organizer);
  EXPECT_TRUE(engine->domains_seen[1].empty());

  // Signed out, the snapshot left the stored candidates as they were.
  auto row = db_.get_session("s1");
  // Checks in turn that the query worked, that the row exists and that it has metadata, before all
  // three are dereferenced.
  ASSERT_TRUE(row && *row && (*row)->metadata);
  EXPECT_EQ(nlohmann::json::parse(*(*row)->metadata)["calendar_candidates"].size(), 2u);
}

TEST(RecordingNotice, PostedOncePerSessionAndOnlyWhenEnabled) {
  // Declared outside the inner block, like the set of sessions, so that both outlive the pool
  // whose tasks may still log.
  log::CaptureSink logs;
  NoticedSessions noticed;
  settings::AppSettings on;
  on.consent_notice_enabled = true;
  settings::AppSettings off;
  off.consent_notice_enabled = false;
  {
    // The pool finishes its queued tasks before the App is gone.
    app::testing::AppFixture fx;
    // While the setting is off the session is not marked, so the same meeting can still get its
    // notice in the next call.
    post_recording_notice_once(fx.app, off, noticed, "meeting-1");
    EXPECT_EQ(noticed.size(), 0u);  // off: the set is left as it was
    post_recording_notice_once(fx.app, on, noticed, "meeting-1");
    post_recording_notice_once(fx.app, on, noticed, "meeting-1");
    post_recording_notice_once(fx.app, on, noticed, "meeting-2");
    post_recording_notice_once(fx.app, off, noticed, "meeting-3");
    fx.app.pool().shutdown();
  }
  // meeting-1 and meeting-2. Both are remembered although the log says that their notices were not
  // posted, so an unsupported platform is not tried again for the same session.
  EXPECT_EQ(noticed.size(), 2u);
  EXPECT_TRUE(noticed.contains("meeting-1"));
  EXPECT_FALSE(noticed.contains("meeting-3"));
  EXPECT_EQ(logs.count("[notice] not posted for meeting-1: unsupported"), 1u);
  EXPECT_EQ(logs.count("[notice] not posted for meeting-2: unsupported"), 1u);
  EXPECT_EQ(logs.count("[notice] already posted for session meeting-1"), 1u);
  // Repeated calls are logged only at debug level, while a notice that could not be posted is
  // reported at info.
  for (const auto& line : logs.lines()) {
    if (line.text.starts_with("[notice] not posted")) {
      EXPECT_EQ(line.level, log::Level::info);
      EXPECT_EQ(line.target, "vellumio_app_lib::meeting_notice");
    }
    if (line.text.starts_with("[notice] already posted")) EXPECT_EQ(line.level, log::Level::debug);
  }
}

}  // namespace
}  // namespace vellumio::calendar
