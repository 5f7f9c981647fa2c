/*
 * Fires the meeting-ended and meeting-started triggers at a test database and a vault on disk,
 * with a fake engine that records what reaches it. The fixture stores session s1 and registers the
 * engine with the app; a test then writes the meeting's index.md, sets the engine's routines and
 * fires. The trigger uses the engine in a fixed order: load the routines, ask about the filters,
 * dispatch the matches. The helper tests need none of that setup and check the path, address,
 * filter and calendar rules as plain functions.
 */
#include "routines/meeting_ended.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/dispatch_fixture.h"
#include "db/db_fixture.h"
#include "db/meeting_database.h"
#include "routines/meeting_started.h"
#include "support/temp_dir.h"
#include "util/log.h"

namespace vellumio::routines {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using vellumio::testing::write_file;

// Records what the trigger asks of the engine; a routine's filters match unless its
// `title_matches` is "no".
class FakeEngine : public MeetingRoutineEngine {
 public:
  std::vector<Routine> routines;
  struct Dispatch {
    std::string routine;
    TriggerKind kind;
    TriggerContext context;
    fs::path folder;
  };
  std::vector<Dispatch> dispatched;
  // One entry for each filter question, whatever the answer, so its size tells how many routines
  // got as far as the filters.
  std::vector<std::vector<std::string>> domains_seen;
  fs::path loaded_from;

  std::vector<Routine> load_routines(const fs::path& vault_root) override {
    loaded_from = vault_root;
    return routines;
  }
  // The meeting itself is ignored here. A routine without a title filter holds nullopt, which
  // differs from "no" and therefore matches.
  bool trigger_filters_match(const vault::markdown::Frontmatter&, const EventFilters& filters,
                             const std::vector<std::string>& domains) override {
    domains_seen.push_back(domains);
    return filters.title_matches != "no";
  }
  void dispatch_routine(app::App&, const db::MeetingDatabase&, const Routine& routine,
                        TriggerKind kind, TriggerContext context, const fs::path& folder) override {
    dispatched.push_back({routine.frontmatter.id, kind, std::move(context), folder});
  }
};

Routine routine(std::string id, TriggerKind kind, bool enabled = true,
                std::optional<std::string> title_matches = std::nullopt) {
  Routine r;
  r.frontmatter.id = std::move(id);
  r.frontmatter.enabled = enabled;
  r.frontmatter.trigger.kind = kind;
  r.frontmatter.trigger.filters.title_matches = std::move(title_matches);
  return r;
}

class MeetingEndedTest : public db::testing::DbTest {
 protected:
  // The app and the fixture share one engine, which lets a test change the routines between
  // firings and read the records afterwards. The session's folder_id is relative to the vault's
  // folders directory and has to agree with folder().
  void SetUp() override {
    db_ = init_db();
    engine = std::make_shared<FakeEngine>();
    fx.app.manage<MeetingRoutineEngine>(engine);
    db::MeetingSession s;
    s.id = "s1";
    s.title = "Weekly sync";
    s.started_at = "2024-05-01T09:30:00Z";
    s.status = "completed";
    s.created_at = s.updated_at = "2024-05-01 09:30:00";
    s.folder_id = "Work/Weekly";
    ASSERT_TRUE(db_.insert_session(s));
  }
  fs::path folder() const { return root() / "vault" / "folders" / "Work" / "Weekly"; }

  db::MeetingDatabase db_;
  app::testing::AppFixture fx;
  std::shared_ptr<FakeEngine> engine;
};

// Of the six routines, off is dropped for being disabled, and started and scheduled for their
// kind, before the filters are asked. The filters then see first, filtered and second, which makes
// three questions, and filtered fails, which leaves two dispatches in list order.
TEST_F(MeetingEndedTest, MatchingEnabledRoutinesAreDispatchedInOrderWithTheirOwnContext) {
  // The title differs from the session's "Weekly sync", so the expected context shows that the
  // file is the source. Two attendees are organisers, with one domain spelled in two ways.
  write_file(folder() / "index.md",
             "---\ntitle: Budget review\ntype: meeting\ndate: 2024-05-01\nduration: 0s\n"
             "attendees:\n- email: boss@Example.com\n  is_organizer: true\n"
             "- email: guest@other.org\n- email: me@example.COM\n  is_organizer: true\n"
             "modified_at: '2024-05-01T10:00:00+00:00'\n---\n\n## Notes\n\nx\n");
  engine->routines = {routine("off", TriggerKind::MeetingEnded, false),
                      routine("first", TriggerKind::MeetingEnded),
                      routine("started", TriggerKind::MeetingStarted),
                      routine("scheduled", TriggerKind::Schedule),
                      routine("filtered", TriggerKind::MeetingEnded, true, "no"),
                      routine("second", TriggerKind::MeetingEnded)};
  fire_meeting_ended_routines(fx.app, db_, "s1");

  EXPECT_EQ(engine->loaded_from, root() / "vault");
  ASSERT_EQ(engine->dispatched.size(), 2u);
  EXPECT_EQ(engine->dispatched[0].routine, "first");
  EXPECT_EQ(engine->dispatched[1].routine, "second");
  // Attendees keep the file's order and spelling, organisers or not; lower-casing applies to the
  // domains alone.
  const TriggerContext expected{"Work/Weekly",
                                "Budget review",
                                std::nullopt,
                                {"boss@Example.com", "guest@other.org", "me@example.COM"}};
  for (const auto& d : engine->dispatched) {
    EXPECT_EQ(d.kind, TriggerKind::MeetingEnded);
    EXPECT_EQ(d.context, expected);
    EXPECT_EQ(d.folder, folder());
  }
  // The organisers' domains, lower-cased, sorted and once each.
  ASSERT_EQ(engine->domains_seen.size(), 3u);
  EXPECT_THAT(engine->domains_seen[0], ElementsAre("example.com"));
}

TEST_F(MeetingEndedTest, WithoutAMeetingFileOrRoutinesNothingIsDispatched) {
  fs::create_directories(folder());
  engine->routines = {routine("first", TriggerKind::MeetingEnded)};
  log::CaptureSink logs;
  fire_meeting_ended_routines(fx.app, db_, "s1");
  EXPECT_TRUE(engine->dispatched.empty());
  EXPECT_TRUE(
      logs.contains(log::Level::warn, "[routines] meeting_ended: no readable meeting for s1"));

  // No routines: the meeting is not even looked at.
  engine->routines = {routine("off", TriggerKind::MeetingEnded, false)};
  // The index.md is still missing, so a warning here would mean the meeting was read before the
  // disabled routine was dropped.
  log::CaptureSink quiet;
  fire_meeting_ended_routines(fx.app, db_, "s1");
  EXPECT_FALSE(quiet.contains("no readable meeting"));

  // No engine at all: nothing to fire.
  app::testing::AppFixture bare;
  fire_meeting_ended_routines(bare.app, db_, "s1");
  EXPECT_TRUE(engine->dispatched.empty());
}

TEST(MeetingEndedHelpers, FolderIdAndOrganisers) {
  struct Case {
    fs::path folder;
    std::string id;
  };
  // Dot components are resolved first, so /v/folders/./Work/../Solo becomes Solo. Below the
  // folders directory the rest of the path is the id; elsewhere the last name is. The comparison
  // goes by whole path components, which is why folders-old does not count as folders. A byte that
  // is not valid UTF-8 becomes U+FFFD.
  const std::vector<Case> cases = {
      {"/v/folders/Work/Weekly", "Work/Weekly"},
      {"/v/folders/Solo", "Solo"},
      {"/v/folders/Solo/", "Solo"},
      {"/v/folders/./Work/../Solo", "Solo"},
      {"/elsewhere/Meeting", "Meeting"},
      {"/v/folders-old/Meeting", "Meeting"},
      {"/v/folders", "folders"},
      {"/", ""},
      {"/v/folders/Caf\xE9", "Caf\uFFFD"},
  };
  for (const Case& c : cases) EXPECT_EQ(meeting_folder_rel_path("/v", c.folder), c.id) << c.folder;
  std::vector<vault::markdown::AttendeeRich> people(2);
  people[0].email = "a@x";
  people[1].email = "b@y";
  people[1].is_organizer = true;
  // Only the attendee flagged as organiser is returned, although a@x has an address too and comes
  // first.
  EXPECT_THAT(meeting_attendee_emails(people), ElementsAre("b@y"));
}

TEST(MeetingEndedHelpers, TriggerFiltersAgainstAMeeting) {
  auto meeting = [](std::vector<std::string> emails, std::string title = "Weekly Sync") {
    vault::markdown::Frontmatter m;
    m.title = std::move(title);
    for (auto& e : emails) m.attendees.push_back({.email = std::move(e)});
    return m;
  };
  EventFilters external;
  external.external_guests_only = true;
  auto titled = [](std::string pattern) {
    EventFilters f;
    f.title_matches = std::move(pattern);
    return f;
  };
  const std::vector<std::string> ours = {"example.com"};
  struct Case {
    std::string name;
    vault::markdown::Frontmatter meeting;
    EventFilters filters;
    std::vector<std::string> domains;
    bool fires;
  };
  const std::vector<Case> cases = {
      {"all internal", meeting({"a@example.com", "b@EXAMPLE.com"}), external, ours, false},
      {"one outside", meeting({"a@example.com", "c@other.org"}), external, ours, true},
      {"no organiser, an address", meeting({"nobody", "c@other.org"}), external, {}, true},
      {"no organiser, no address", meeting({"nobody"}), external, {}, false},
      {"no attendees", meeting({}), external, {}, false},
      {"last at sign", meeting({"\"x@other.org\"@example.com"}), external, ours, false},
      {"word with spaces", meeting({}, "Weekly SYNC with Ann"), titled("  sync "), {}, true},
      {"word missing", meeting({}, "Planning"), titled("sync"), {}, false},
      {"only spaces", meeting({}, "Anything"), titled("   "), {}, true},
      {"unicode case", meeting({}, "ÜBERSICHT Q3"), titled("übersicht"), {}, true},
      {"no folding", meeting({}, "Strasse"), titled("straße"), {}, false},
      {"both must pass", meeting({"c@other.org"}, "Planning"),
       [&] {
         // The outside guest satisfies the first filter, but "Planning" lacks "sync", and one
         // failing filter is enough to stop the routine.
         EventFilters f = external;
         f.title_matches = "sync";
         return f;
       }(),
       ours, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(trigger_filters_match(c.meeting, c.filters, c.domains), c.fires) << c.name;
}

calendar::CalendarEvent candidate(std::string id, int64_t start_ms, int64_t end_ms) {
  calendar::CalendarEvent e;
  e.id = std::move(id);
  e.provider_event_id = e.id;
  e.starts_at_ms = start_ms;
  e.ends_at_ms = end_ms;
  return e;
}

TEST(MeetingStartedHelpers, TheCandidateThatIsTheMeetingNow) {
  constexpr int64_t kMin = 60'000;
  // Taking off the remainder rounds down to a multiple of 3,600,000 ms: 1,700,000,000,000 leaves
  // 800,000, which gives 1,699,999,200,000.
  constexpr int64_t k9 = 1'700'000'000'000 - 1'700'000'000'000 % (60 * kMin);  // an hour's start
  std::vector<calendar::CalendarEvent> list = {candidate("nine", k9, k9 + 60 * kMin),
                                               candidate("half", k9 + 30 * kMin, k9 + 90 * kMin)};
  // This event covers every moment tested below, so without the all-day exclusion it would be the
  // answer in the two cases that expect none.
  calendar::CalendarEvent all_day = candidate("day", k9 - 600 * kMin, k9 + 600 * kMin);
  all_day.is_all_day = true;
  list.push_back(all_day);
  struct Case {
    int64_t now;
    std::string chosen;  // "" for none
  };
  // A candidate holds from ten minutes before its start, inclusive, to ten minutes after its end,
  // exclusive. At 09:45 nine covers 08:50 to 10:10 and half 09:20 to 10:40, so both hold and the
  // start decides.
  const std::vector<Case> cases = {
      {k9 + 45 * kMin, "half"},  // both qualify; the later start wins
      {k9 + 10 * kMin, "nine"},  // the second's window opens at 09:20
      {k9 - 10 * kMin, "nine"},  // ten minutes early, inclusive
      {k9 - 10 * kMin - 1, ""}, {k9 + 99 * kMin + 59'999, "half"},  // until 10:39:59.999
      {k9 + 100 * kMin, ""},
  };
  for (const Case& c : cases) {
    const calendar::CalendarEvent* got = current_calendar_candidate(list, c.now);
    EXPECT_EQ(got ? got->id : "", c.chosen) << c.now - k9;
  }
  // Equal starts: the later in the list.
  std::vector<calendar::CalendarEvent> twins = {candidate("a", k9, k9 + kMin),
                                                candidate("b", k9, k9 + kMin)};
  EXPECT_EQ(current_calendar_candidate(twins, k9)->id, "b");
}

// The file names no attendees, so the context has to take them from the calendar candidates stored
// with the session, chosen by the clock. The three firings share one engine, so its records add up
// from step to step.
TEST_F(MeetingEndedTest, AMeetingStartedWithoutAttendeesTakesThemFromItsCalendarEvent) {
  write_file(folder() / "index.md",
             "---\ntitle: Budget review\ntype: meeting\ndate: 2024-05-01\nduration: 0s\n"
             "modified_at: '2024-05-01T10:00:00+00:00'\n---\n\n## Notes\n\nx\n");
  engine->routines = {routine("ended", TriggerKind::MeetingEnded),
                      routine("started", TriggerKind::MeetingStarted)};
  // 09:00-10:00 and 09:30-10:30; the meeting starts at 09:45.
  const int64_t k9 = 1'714'554'000'000;  // 2024-05-01 09:00 UTC
  calendar::CalendarEvent nine = candidate("nine", k9, k9 + 3'600'000);
  nine.attendees = {{.email = "x@nine.org"}};
  nine.organizer_email = "x@nine.org";
  calendar::CalendarEvent half = candidate("half", k9 + 1'800'000, k9 + 5'400'000);
  half.attendees = {{.email = "Ann@Corp.com", .name = "Ann"}, {.email = "guest@other.org"}};
  half.organizer_email = "ann@corp.COM";
  nlohmann::json metadata = {{"calendar_candidates", nlohmann::json::array()}};
  metadata["calendar_candidates"].push_back(calendar::to_json_value(nine));
  metadata["calendar_candidates"].push_back(calendar::to_json_value(half));
  {
    auto conn = db_.get_connection();
    ASSERT_TRUE(conn);
    ASSERT_TRUE(
        conn->execute("UPDATE sessions SET metadata = ?1 WHERE id = 's1'", metadata.dump()));
  }
  FakeClock clock;
  clock.set_wall(Clock::Wall(std::chrono::milliseconds(k9 + 2'700'000)));
  fire_meeting_started_routines(fx.app, db_, "s1", clock);

  ASSERT_EQ(engine->dispatched.size(), 1u);
  EXPECT_EQ(engine->dispatched[0].routine, "started");
  EXPECT_EQ(engine->dispatched[0].kind, TriggerKind::MeetingStarted);
  EXPECT_EQ(
      engine->dispatched[0].context,
      (TriggerContext{
          "Work/Weekly", "Budget review", std::nullopt, {"Ann@Corp.com", "guest@other.org"}}));
  // The organiser's domain is the internal one.
  ASSERT_EQ(engine->domains_seen.size(), 1u);
  EXPECT_THAT(engine->domains_seen[0], ElementsAre("corp.com"));

  // No candidate holds now: the attendees stay empty.
  clock.set_wall(Clock::Wall(std::chrono::milliseconds(k9 + 6 * 3'600'000)));
  fire_meeting_started_routines(fx.app, db_, "s1", clock);
  ASSERT_EQ(engine->dispatched.size(), 2u);
  EXPECT_TRUE(engine->dispatched[1].context.attendees.empty());
  EXPECT_TRUE(engine->domains_seen[1].empty());

  // Unreadable candidates count as none.
  {
    auto conn = db_.get_connection();
    ASSERT_TRUE(conn);
    // The id is a number instead of text, which makes the event unreadable. The clock goes back to
    // 09:45 below, a time at which the earlier candidates did apply, so the empty list comes from
    // the bad data.
    ASSERT_TRUE(conn->execute_batch(
        "UPDATE sessions SET metadata = '{\"calendar_candidates\":[{\"id\":1}]}'"));
  }
  clock.set_wall(Clock::Wall(std::chrono::milliseconds(k9 + 2'700'000)));
  fire_meeting_started_routines(fx.app, db_, "s1", clock);
  ASSERT_EQ(engine->dispatched.size(), 3u);
  EXPECT_TRUE(engine->dispatched[2].context.attendees.empty());
}

TEST(MeetingStartedHelpers, AttendeesOfTheChosenEvent) {
  calendar::CalendarEvent e = candidate("e", 0, 1);
  e.attendees = {{.email = "BOSS@X.ORG", .name = "Boss"}, {.email = "me@y.org"}};
  StandInAttendees none = candidate_attendees(e);
  EXPECT_FALSE(none.attendees[0].is_organizer);
  EXPECT_TRUE(none.own_addresses.empty());
  e.organizer_email = "boss@x.org";
  StandInAttendees people = candidate_attendees(e);
  ASSERT_EQ(people.attendees.size(), 2u);
  EXPECT_EQ(people.attendees[0],
            (vault::markdown::AttendeeRich{"BOSS@X.ORG", "Boss", true, std::nullopt}));
  EXPECT_FALSE(people.attendees[1].is_organizer);
  // Without the calendar account's address the organizer attendee is the user, as written.
  EXPECT_THAT(people.own_addresses, ElementsAre("BOSS@X.ORG"));
  // The calendar account's address wins.
  e.integration_email = "me@y.org";
  EXPECT_THAT(candidate_attendees(e).own_addresses, ElementsAre("me@y.org"));
  // An organizer who is not among the attendees gives no address.
  e.integration_email.reset();
  e.organizer_email = "chair@z.org";
  StandInAttendees absent = candidate_attendees(e);
  EXPECT_FALSE(absent.attendees[0].is_organizer);
  EXPECT_TRUE(absent.own_addresses.empty());
}

}  // namespace
}  // namespace vellumio::routines
