// Finding a routine's prepared meeting (by calendar event, by the time window).
#include "calendar/prepared_meetings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

#include "db/meeting_database.h"
#include "support/temp_dir.h"

namespace vellumio::calendar {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vellumio::testing::TempDir;

db::MeetingSession session(std::string id, std::optional<std::string> metadata = std::nullopt) {
  db::MeetingSession s;
  s.id = std::move(id);
  s.status = "scheduled";
  // Uses s.id, because the parameter has already been moved from.
  s.folder_id = "f/" + s.id;
  s.started_at = s.created_at = s.updated_at = "2026-03-07T13:00:00.000Z";
  s.metadata = std::move(metadata);
  return s;
}

// Both bounds go in as raw JSON text, so a row can pass a fraction, a quoted number or one too
// large for int64_t, which an integer parameter could not express.
std::string window(const std::string& starts, const std::string& ends) {
  return R"({"calendar_event":{"starts_at_ms":)" + starts + R"(,"ends_at_ms":)" + ends + "}}";
}

TEST(PreparedMeetingForNow, OnlyAnIntegerWindowAroundNowMatches) {
  // A row matches if start - 600,000 <= now <= end + 600,000. The start 1,000,600,000 less the
  // margin is exactly now and matches; one more misses. Likewise the end 999,400,000 plus the
  // margin reaches now, and 999,399,999 falls one short. Unusable metadata means no match, not an
  // error.
  struct Case {
    std::string name;
    std::optional<std::string> metadata;
    bool match;
  };
  // now = 1,000,000,000; the margin is 600,000 on both sides.
  const Case cases[] = {
      {"inside", window("999000000", "1001000000"), true},
      {"lower bound", window("1000600000", "1000700000"), true},
      {"past lower bound", window("1000600001", "1000700000"), false},
      {"upper bound", window("999000000", "999400000"), true},
      {"past upper bound", window("999000000", "999399999"), false},
      {"no metadata", std::nullopt, false},
      {"not JSON", "{nope", false},
      {"not an object", "[1]", false},
      {"no event", R"({"other":1})", false},
      {"event not an object", R"({"calendar_event":"x"})", false},
      {"start missing", R"({"calendar_event":{"ends_at_ms":1000000000}})", false},
      {"fractional start", window("999000000.5", "1001000000"), false},
      {"text start", window("\"999000000\"", "1001000000"), false},
      {"huge unsigned end", window("999000000", "18446744073709551615"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<db::MeetingSession> list{session("a", c.metadata)};
    // The span only views the list, so the list has to outlive it. The search takes the span by
    // reference and moves its front forward.
    std::span<const db::MeetingSession> rest(list);
    EXPECT_EQ(find_prepared_meeting_for_now(rest, 1'000'000'000).has_value(), c.match);
    // Empty in both cases: a row that matches is consumed just like one that is skipped.
    EXPECT_TRUE(rest.empty());
  }
}

TEST(PreparedMeetingForNow, TenMinutesEitherSideOfTheEventInclusive) {
  constexpr int64_t k10 = 1'767'261'600'000;  // 2026-01-01 10:00 UTC
  constexpr int64_t kMin = 60'000;
  // The event runs from 10:00 to 11:00, so with ten minutes on each side it matches from 09:50 to
  // 11:10, both ends included. The "exponent start" row would fit by its value, as 1.7e12 lies
  // before 10:00, and fails only because it is not written as an integer.
  const std::string hour = window(std::to_string(k10), std::to_string(k10 + 60 * kMin));
  struct Case {
    std::string name;
    std::string metadata;
    int64_t t;
    bool match;
  };
  const Case cases[] = {
      {"09:50:00.000", hour, k10 - 10 * kMin, true},
      {"09:49:59.999", hour, k10 - 10 * kMin - 1, false},
      {"11:10:00.000", hour, k10 + 70 * kMin, true},
      {"11:10:00.001", hour, k10 + 70 * kMin + 1, false},
      {"exponent start", window("1.7e12", std::to_string(k10 + 60 * kMin)), k10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<db::MeetingSession> list{session("a", c.metadata)};
    std::span<const db::MeetingSession> rest(list);
    EXPECT_EQ(find_prepared_meeting_for_now(rest, c.t).has_value(), c.match);
  }
}

TEST(PreparedMeetingForNow, EachCallGoesOnWhereTheLastStopped) {
  const std::string now_window = window("0", "100");
  // "b" and "d" have no metadata and can never match; they show that the search passes over such
  // rows.
  const std::vector<db::MeetingSession> list{session("a", now_window), session("b"),
                                             session("c", now_window), session("d")};
  std::span<const db::MeetingSession> rest(list);
  // Stops right behind "a" and leaves three rows. The next call skips "b" and returns "c", the
  // third uses up "d" without a match, and the fourth finds an empty span, which is allowed.
  EXPECT_EQ(find_prepared_meeting_for_now(rest, 50)->id, "a");
  EXPECT_EQ(rest.size(), 3u);
  EXPECT_EQ(find_prepared_meeting_for_now(rest, 50)->id, "c");
  EXPECT_FALSE(find_prepared_meeting_for_now(rest, 50));
  EXPECT_FALSE(find_prepared_meeting_for_now(rest, 50));
}

TEST(MeetingForCalendarEvent, NewestLiveLinkedRowWithAFolder) {
  TempDir dir;
  // The database lives in dir, which is declared first and so is removed only after the database
  // object is gone.
  db::MeetingDatabase db =
      *db::MeetingDatabase::init([p = dir.path()]() -> Result<fs::path> { return p; });
  // The defaults link a row to the event that is looked up. A failed ASSERT in here leaves only
  // the lambda, not the test.
  auto add = [&](std::string id, std::string started_at, std::string status, bool folder,
                 std::string provider = "google", std::string event = "evt-1") {
    db::MeetingSession s = session(std::move(id));
    s.started_at = std::move(started_at);
    s.status = std::move(status);
    if (!folder) s.folder_id.reset();
    s.calendar_provider = std::move(provider);
    s.calendar_event_id = std::move(event);
    ASSERT_TRUE(db.insert_session(s));
  };
  // From the second row on, each start is later than that of "newer", and each of those rows fails
  // one condition: state, folder, deletion, provider or event id. If a condition were not checked,
  // its row would win as the newest.
  add("old", "2026-03-01T10:00:00.000Z", "scheduled", true);
  add("newer", "2026-03-02T10:00:00.000Z", "scheduled", true);
  add("newest-done", "2026-03-03T10:00:00.000Z", "completed", true);
  add("no-folder", "2026-03-04T10:00:00.000Z", "scheduled", false);
  add("deleted", "2026-03-05T10:00:00.000Z", "scheduled", true);
  add("other-provider", "2026-03-06T10:00:00.000Z", "scheduled", true, "microsoft");
  add("other-event", "2026-03-06T10:00:00.000Z", "scheduled", true, "google", "evt-2");
  auto conn = db.get_connection();
  ASSERT_TRUE(conn);
  // The row is inserted live and marked as deleted afterwards, straight in the table.
  ASSERT_TRUE(conn->execute("UPDATE sessions SET deleted_at = ?1 WHERE id = ?2",
                            "2026-03-06T00:00:00Z", "deleted"));

  // The last argument limits the search to scheduled rows, which rules out "newest-done".
  auto scheduled = find_meeting_for_calendar_event(db, "google", "evt-1", true);
  ASSERT_TRUE(scheduled) << scheduled.error().message();
  ASSERT_TRUE(*scheduled);
  EXPECT_EQ((*scheduled)->id, "newer");

  // Without that limit the completed row wins, but rows that are deleted or have no folder still
  // do not count, although they are newer.
  auto any = find_meeting_for_calendar_event(db, "google", "evt-1", false);
  ASSERT_TRUE(any && *any);
  EXPECT_EQ((*any)->id, "newest-done");

  // The id is compared as plain text, quotes included, so it equals no stored id. Finding nothing
  // is a success that holds an empty optional.
  auto none = find_meeting_for_calendar_event(db, "google", "evt-9' OR '1'='1", false);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

}  // namespace
}  // namespace vellumio::calendar
