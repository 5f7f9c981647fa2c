#include "routines/meeting_ended.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/dispatch_fixture.h"
#include "db/db_fixture.h"
#include "db/meeting_database.h"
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
  std::vector<std::vector<std::string>> domains_seen;
  fs::path loaded_from;

  std::vector<Routine> load_routines(const fs::path& vault_root) override {
    loaded_from = vault_root;
    return routines;
  }
  bool trigger_filters_match(const markdown::Frontmatter&, const EventFilters& filters,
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

TEST_F(MeetingEndedTest, MatchingEnabledRoutinesAreDispatchedInOrderWithTheirOwnContext) {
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
  const TriggerContext expected{"Work/Weekly", "Budget review", std::nullopt,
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
  EXPECT_TRUE(logs.contains(log::Level::warn, "[routines] meeting_ended: no readable meeting for s1"));

  // No routines: the meeting is not even looked at.
  engine->routines = {routine("off", TriggerKind::MeetingEnded, false)};
  log::CaptureSink quiet;
  fire_meeting_ended_routines(fx.app, db_, "s1");
  EXPECT_FALSE(quiet.contains("no readable meeting"));

  // No engine at all: nothing to fire.
  app::testing::AppFixture bare;
  fire_meeting_ended_routines(bare.app, db_, "s1");
  EXPECT_TRUE(engine->dispatched.empty());
}

TEST(MeetingEndedHelpers, FolderIdAndOrganisers) {
  EXPECT_EQ(meeting_folder_rel_path("/v", "/v/folders/Work/Weekly"), "Work/Weekly");
  EXPECT_EQ(meeting_folder_rel_path("/v", "/v/folders/Solo"), "Solo");
  EXPECT_EQ(meeting_folder_rel_path("/v", "/elsewhere/Meeting"), "Meeting");
  std::vector<markdown::AttendeeRich> people(2);
  people[0].email = "a@x";
  people[1].email = "b@y";
  people[1].is_organizer = true;
  EXPECT_THAT(meeting_attendee_emails(people), ElementsAre("b@y"));
}

}  // namespace
}  // namespace vellumio::routines
