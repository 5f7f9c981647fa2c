/*
 * Checks how a recorded session is tied to a calendar event, first as pure scoring and then
 * against a real database. The scoring table feeds events to match_calendar_event and compares the
 * ranked scores and the chosen id. The SessionLinkTest cases store a session whose metadata holds
 * a snapshot of events, call link_session_calendar, and read the effects back from the row, the
 * people folder and the log. There add_session has to come before the link call and the readers,
 * which look for the id s1.
 */
#include "calendar/session_link/session_link.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "db/session_updates.h"
#include "support/temp_dir.h"
#include "util/log.h"

namespace fs = std::filesystem;
using namespace vellumio;
using calendar::Attendee;
using calendar::CalendarEvent;
using nlohmann::json;

namespace {

constexpr int64_t kMin = 60'000;
constexpr int64_t kStart = 1'700'000'000'000;  // the recording: [kStart, kStart + 30 min]
constexpr int64_t kEnd = kStart + 30 * kMin;

// The id is copied into e.id because the next line still needs it: "a" gives the provider id
// "p-a". An event without a join link needs an explicit std::nullopt.
CalendarEvent event(std::string id, int64_t start, int64_t end,
                    std::optional<std::string> url = "https://meet.example/abc",
                    std::optional<std::string> title = std::nullopt) {
  CalendarEvent e;
  e.id = id;
  e.provider_event_id = "p-" + id;
  e.starts_at_ms = start;
  e.ends_at_ms = end;
  e.conferencing_url = std::move(url);
  e.title = std::move(title);
  return e;
}

struct ScoreCase {
  const char* name;
  std::vector<CalendarEvent> events;
  std::optional<std::string> url;
  std::optional<std::string> title;
  // Ranked is not the same as sorted by score: an event whose address matches the session's comes
  // first, so one row expects 0.9 ahead of 1.0. There 15 of 30 minutes give 0.5 and the address
  // adds 0.4; a title match adds 0.05 in the 0.55 rows.
  std::vector<double> scores;  // ranked candidates
  std::optional<std::string> chosen;
};

TEST(CalendarMatch, ScoresRanksAndChoosesAsTabled) {
  auto all_day = event("a", kStart, kEnd);
  all_day.is_all_day = true;
  const std::vector<ScoreCase> cases = {
      {"whole span without join link is capped at 0.5 and not chosen",
       {event("a", kStart, kEnd, std::nullopt)},
       {},
       {},
       {0.5},
       {}},
      {"whole span with a join link scores 1.0 and is chosen",
       {event("a", kStart, kEnd)},
       {},
       {},
       {1.0},
       "a"},
      {"two equal events leave no choice",
       {event("a", kStart, kEnd), event("b", kStart, kEnd)},
       {},
       {},
       {1.0, 1.0},
       {}},
      {"ending 4 minutes before the start is within slack but has no overlap",
       {event("a", kStart - 60 * kMin, kStart - 4 * kMin)},
       {},
       {},
       {},
       {}},
      {"all-day events are never candidates", {all_day}, {}, {}, {}, {}},
      {"below 0.3 is no candidate",
       {event("a", kEnd - 8 * kMin, kEnd + 60 * kMin)},
       {},
       {},
       {},
       {}},
      {"half the span, session title begins the event title",
       {event("a", kStart, kStart + 15 * kMin, "https://x", "Weekly Sync with Ann")},
       {},
       "  weekly sync ",
       {0.55},
       {}},
      {"event title begins the session title",
       {event("a", kStart, kStart + 15 * kMin, "https://x", "Weekly")},
       {},
       "WEEKLY sync notes",
       {0.55},
       {}},
      {"a title only inside the other adds nothing",
       {event("a", kStart, kStart + 15 * kMin, "https://x", "Our weekly sync")},
       {},
       "weekly sync",
       {0.5},
       {}},
      {"join link differing in case, query, fragment and trailing slashes matches",
       {event("a", kStart, kStart + 15 * kMin, "https://Meet.Example/ABC//?pwd=1#x"),
        event("b", kStart, kEnd, "https://other.example/abc")},
       "https://meet.example/abc/#frag",
       {},
       {0.9, 1.0},
       "a"},
      {"address match beats a higher runner-up without one only when itself confident",
       {event("a", kStart, kStart + 6 * kMin, "https://meet.example/abc"),
        event("b", kStart, kEnd, "https://other.example/abc")},
       "https://meet.example/abc",
       {},
       {0.6, 1.0},
       "a"},
      {"runner-up below 0.5 leaves the top chosen",
       {event("a", kStart, kEnd), event("b", kStart, kStart + 12 * kMin)},
       {},
       {},
       {1.0, 0.4},
       "a"},
      {"a reversed window has nothing", {event("a", kStart, kEnd)}, {}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The window is swapped by the row's name, so the two strings must stay equal. Run forwards,
    // the same event would score 1.0 and the row would fail.
    const bool reversed = std::string_view(c.name) == "a reversed window has nothing";
    auto r = reversed ? calendar::match_calendar_event(kEnd, kStart, c.url, c.title, c.events)
                      : calendar::match_calendar_event(kStart, kEnd, c.url, c.title, c.events);
    // Has to be an ASSERT: the loop below indexes candidates by the expected count, and a shorter
    // list would be read past its end.
    ASSERT_EQ(r.candidates.size(), c.scores.size());
    for (size_t i = 0; i < c.scores.size(); ++i)
      EXPECT_NEAR(r.candidates[i].score, c.scores[i], 1e-9);
    EXPECT_EQ(r.chosen ? std::optional(r.chosen->id) : std::nullopt, c.chosen);
  }
}

TEST(CalendarMatch, AttendeesExceptAccountIgnoresCase) {
  std::vector<Attendee> people = {{"Me@Acme.com"}, {"ann@x.com"}};
  EXPECT_EQ(calendar::attendees_except_account(people, "me@ACME.com"),
            std::vector<Attendee>{{"ann@x.com"}});
  EXPECT_EQ(calendar::attendees_except_account(people, ""), people);
}

class SessionLinkTest : public ::testing::Test {
 protected:
  // Also called by hand in a loop below; each call opens the same folder again and replaces db_,
  // so rows from the earlier call are still there.
  void SetUp() override {
    auto db = db::MeetingDatabase::init([p = tmp_ / "user"]() -> Result<fs::path> { return p; });
    ASSERT_TRUE(db.has_value());
    db_ = std::move(*db);
  }

  db::MeetingSession add_session(std::optional<std::string> metadata) {
    db::MeetingSession s;
    s.id = "s1";
    s.title = "Weekly sync";
    s.started_at = "2023-11-14T22:13:20Z";  // kStart
    s.ended_at = "2023-11-14T22:43:20Z";    // kEnd
    s.status = "processing";
    s.metadata = std::move(metadata);
    EXPECT_TRUE(db_->insert_session(s));
    return s;
  }

  static std::string snapshot(const std::vector<CalendarEvent>& events) {
    json list = json::array();
    for (const auto& e : events) list.push_back(calendar::to_json_value(e));
    return json{{"calendar_candidates", list}}.dump();
  }

  // Covers the whole recording and has a join link, which is what makes it score 1.0. The first
  // attendee is the account itself in other letter case, so counts and pages depend on comparing
  // addresses without regard to case.
  CalendarEvent meeting() {
    auto e = event("ev1", kStart, kEnd, "https://meet.example/abc", "Weekly sync");
    e.source = calendar::CalendarSource::kMicrosoft;
    e.integration_email = "me@acme.com";
    e.attendees = {{"ME@acme.com", "Me"}, {"ann@x.com", "Ann Lee"}, {"bob@y.com"}};
    return e;
  }

  // Unwraps the result and the optional row unchecked, so add_session must have run; metadata()
  // further needs the row's metadata to be set.
  db::MeetingSession row() { return **db_->get_session("s1"); }
  json metadata() { return json::parse(*row().metadata); }
  std::vector<std::string> people_pages() {
    std::vector<std::string> names;
    const auto dir = tmp_ / "user/vault/people";
    // A missing folder counts as no pages; otherwise the names are sorted, as directory_iterator
    // gives no fixed order.
    if (!fs::exists(dir)) return names;
    for (auto& f : fs::directory_iterator(dir)) names.push_back(f.path().filename().string());
    std::ranges::sort(names);
    return names;
  }

  vellumio::testing::TempDir tmp_;
  std::optional<db::MeetingDatabase> db_;
};

TEST_F(SessionLinkTest, LinksRowMetadataSpeakersAndPeople) {
  auto s = add_session(snapshot({meeting()}));
  log::CaptureSink logs;
  calendar::link_session_calendar(*db_, s, std::nullopt);

  auto r = row();
  EXPECT_EQ(r.calendar_event_id, "p-ev1");
  EXPECT_EQ(r.calendar_provider, "microsoft");
  ASSERT_TRUE(r.calendar_link_confidence);
  EXPECT_DOUBLE_EQ(*r.calendar_link_confidence, 1.0);

  auto m = metadata();
  EXPECT_EQ(m["calendar_event"], calendar::to_json_value(meeting()));
  EXPECT_EQ(m["expected_speakers"], 3);  // the user, Ann and Bob
  EXPECT_EQ(m["expected_speakers_counts_self"], true);
  EXPECT_EQ(m["expected_speakers_source"], "calendar");
  EXPECT_TRUE(m.contains("calendar_candidates"));

  // The account's own address gets no page.
  EXPECT_EQ(people_pages().size(), 2u);
  // Matches the letters anywhere in a file name, so a new attendee whose page name contains "me"
  // would fail here too.
  for (auto& name : people_pages()) EXPECT_EQ(name.find("me"), std::string::npos) << name;
  EXPECT_TRUE(logs.contains(log::Level::info, "[calendar-link] people sync: 2 created, 0 updated"));
  EXPECT_TRUE(logs.contains(
      log::Level::info,
      "Calendar link: 's1' → microsoft event 'Weekly sync' (score 1.00, 3 attendee(s))"));
}

TEST_F(SessionLinkTest, ExpectedSpeakersSetEarlierWinEvenWhenNull) {
  auto meta = json::parse(snapshot({meeting()}));
  // A key that is present counts as set, whatever its value; so null stays and no source is
  // written beside it.
  meta["expected_speakers"] = nullptr;
  auto s = add_session(meta.dump());
  calendar::link_session_calendar(*db_, s, std::nullopt);
  auto m = metadata();
  EXPECT_TRUE(m["expected_speakers"].is_null());
  EXPECT_FALSE(m.contains("expected_speakers_source"));
  EXPECT_EQ(row().calendar_event_id, "p-ev1");  // the link itself is still made
  // An id with no row is a success, not an error.
  EXPECT_TRUE(calendar::set_expected_speakers_from_calendar(*db_, "nobody", 4));
}

TEST_F(SessionLinkTest, NothingHappensWithoutAUsableSnapshotOrMatch) {
  struct Case {
    const char* name;
    std::optional<std::string> metadata;
    const char* log_line;  // nullptr: silent
  };
  auto far = meeting();
  // Both times go to ten hours before the recording, then the end moves one minute on, so there is
  // no overlap to score. The logged count of 1 is the size of the snapshot, not of the matches.
  far.starts_at_ms = far.ends_at_ms = kStart - 600 * kMin;
  far.ends_at_ms += kMin;
  const std::vector<Case> cases = {
      {"no metadata", std::nullopt, nullptr},
      {"no snapshot key", R"({"a":1})", nullptr},
      {"unreadable snapshot", R"({"calendar_candidates":[{"id":1}]})", nullptr},
      {"empty snapshot", R"({"calendar_candidates":[]})", nullptr},
      {"no confident match", snapshot({far}),
       "Calendar link: no confident match for 's1' (1 candidate(s))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    auto s = add_session(c.metadata);
    log::CaptureSink logs;
    calendar::link_session_calendar(*db_, s, std::nullopt);
    EXPECT_EQ(row().calendar_event_id, std::nullopt);
    EXPECT_EQ(row().metadata, c.metadata);
    EXPECT_TRUE(people_pages().empty());
    if (c.log_line)
      EXPECT_TRUE(logs.contains(log::Level::info, c.log_line));
    else
      EXPECT_EQ(logs.count("Calendar link"), 0u);
    // Every row inserts the id s1 into the same database folder, so the session has to go before
    // the next pass.
    ASSERT_TRUE(db_->get_connection()->execute("DELETE FROM sessions"));
  }
}

TEST_F(SessionLinkTest, SignedInUserIsNotCountedTwice) {
  auto e = meeting();
  e.integration_email.reset();
  auto s = add_session(snapshot({e}));
  // The event no longer names its account, so the user is recognised by the address passed here.
  // It equals the first attendee's but for case: three attendees stay 3, where adding the user
  // again would make 4.
  calendar::link_session_calendar(*db_, s, "me@acme.com");
  EXPECT_EQ(metadata()["expected_speakers"], 3);
  // Without the account's address on the event, every attendee gets a page.
  EXPECT_EQ(people_pages().size(), 3u);
}

}  // namespace
