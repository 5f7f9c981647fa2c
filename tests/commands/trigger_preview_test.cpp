#include "commands/routines/trigger_preview.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "calendar/calendar_event.h"
#include "routines/schedule.h"
#include "util/json.h"

namespace vellumio::commands::routines {
namespace {

using namespace vellumio::routines;
using std::chrono::seconds;

// 2025-03-04T09:30:00.250Z, a Tuesday, with no clock change in Berlin in the week before it.
const time::TimePoint kNow = time::TimePoint(seconds(1741080600)) + std::chrono::milliseconds(250);

class FakeCalendar final : public PreviewCalendar {
 public:
  bool client = true;
  Result<std::vector<calendar::CalendarEvent>> events = std::vector<calendar::CalendarEvent>{};
  int lookups = 0;
  bool connect() override { return client; }
  Result<std::vector<calendar::CalendarEvent>> upcoming(uint32_t window_minutes) override {
    ++lookups;
    EXPECT_EQ(window_minutes, 10'080u);
    return events;
  }
};

RoutineFrontmatter with_trigger(TriggerKind kind) {
  RoutineFrontmatter fm;
  fm.id = "r";
  fm.display_name = "R";
  fm.trigger.kind = kind;
  return fm;
}

RoutineFrontmatter scheduled(std::optional<std::string> schedule, std::string zone = "UTC") {
  RoutineFrontmatter fm = with_trigger(TriggerKind::Schedule);
  fm.schedule = std::move(schedule);
  fm.timezone = std::move(zone);
  return fm;
}

std::string text_of(const TriggerPreview& p) {
  nlohmann::ordered_json j = p;
  return json::dump(j);
}

TEST(TriggerPreview, OnDemandKindsAskNothing) {
  for (TriggerKind kind :
       {TriggerKind::Manual, TriggerKind::MeetingStarted, TriggerKind::MeetingEnded}) {
    FakeCalendar calendar;
    RoutineFrontmatter fm = with_trigger(kind);
    fm.schedule = "not a schedule";  // not looked at
    auto p = preview_trigger(fm, calendar, kNow);
    ASSERT_TRUE(p);
    EXPECT_EQ(text_of(*p), R"({"would_have_run":0,"next_at":null,"unavailable":"runs on demand"})");
    EXPECT_EQ(calendar.lookups, 0);
  }
}

TEST(TriggerPreview, ScheduleReplay) {
  // 09:00 in Berlin is 08:00 UTC in March before the clock change.
  const int64_t next_berlin_nine = 1741161600;  // 2025-03-05T08:00:00Z
  const int64_t next_utc_nine = 1741165200;     // 2025-03-05T09:00:00Z
  struct Case {
    RoutineFrontmatter fm;
    TriggerPreview want;
  };
  const Case cases[] = {
      {scheduled("* * * * *"), {500, 1741080660, std::nullopt}},
      {scheduled("0 9 * * *", "Europe/Berlin"), {7, next_berlin_nine, std::nullopt}},
      // Zone names are exact: any other spelling is UTC.
      {scheduled("0 9 * * *", "europe/berlin"), {7, next_utc_nine, std::nullopt}},
      {scheduled("0 9 * * *", ""), {7, next_utc_nine, std::nullopt}},
      // The firing at 09:30:00, a quarter second before now, counts.
      {scheduled("30 9 * * *"), {7, 1741167000, std::nullopt}},
      // Replayed from the cursor, the seventh daily firing falls exactly at now and counts;
      // next_at drops the quarter second.
      {scheduled("every 1d"), {7, 1741167000, std::nullopt}},
      // A one-shot instant: in the window, or still to come.
      {scheduled("2025-03-01T00:00:00Z"), {1, std::nullopt, std::nullopt}},
      {scheduled("2025-04-01T00:00:00Z"), {0, 1743465600, std::nullopt}},
      {scheduled(std::nullopt), {0, std::nullopt, "no schedule set"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fm.schedule.value_or("none") + " in " + c.fm.timezone);
    FakeCalendar calendar;
    auto p = preview_trigger(c.fm, calendar, kNow);
    ASSERT_TRUE(p) << p.error().message();
    EXPECT_EQ(*p, c.want) << text_of(*p);
  }

  FakeCalendar calendar;
  for (const char* bad : {"0 9 * *", "  "}) {
    auto p = preview_trigger(scheduled(bad), calendar, kNow);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().message(), parse_schedule(bad).error().message());
  }
}

calendar::CalendarEvent event(std::string id, int64_t starts_at_ms, bool all_day = false) {
  calendar::CalendarEvent e;
  e.id = std::move(id);
  e.starts_at_ms = starts_at_ms;
  e.ends_at_ms = starts_at_ms + 1'800'000;
  e.is_all_day = all_day;
  e.integration_email = "me@example.com";
  e.title = "Sync";
  return e;
}

TEST(TriggerPreview, EventTrigger) {
  const int64_t start = 1741084200'000;  // 2025-03-04T10:30:00Z
  RoutineFrontmatter fm = with_trigger(TriggerKind::EventUpcoming);
  FakeCalendar calendar;

  calendar.events = std::vector{event("a", start)};
  auto p = preview_trigger(fm, calendar, kNow);
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, (TriggerPreview{1, start / 1000 - 1800, std::nullopt}));

  fm.trigger.lead_minutes = 10;
  calendar.events = std::vector{event("late", start + 3'600'000), event("a", start),
                                event("all-day", start - 7'200'000, true)};
  p = preview_trigger(fm, calendar, kNow);
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, (TriggerPreview{2, start / 1000 - 600, std::nullopt}));

  // Filters use the user's own domains from the events' calendar addresses.
  fm.trigger.filters.external_guests_only = true;
  calendar::CalendarEvent external = event("ext", start + 60'000);
  external.attendees = {{"me@example.com"}, {"guest@other.org"}};
  calendar::CalendarEvent internal = event("int", start);
  internal.attendees = {{"me@example.com"}, {"colleague@example.com"}};
  calendar.events = std::vector{internal, external};
  p = preview_trigger(fm, calendar, kNow);
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, (TriggerPreview{1, (start + 60'000) / 1000 - 600, std::nullopt}));

  // An event that starts within the lead gives a firing in the past; before the epoch the
  // seconds are truncated toward zero.
  fm.trigger.filters = {};
  calendar.events = std::vector{event("soon", -1'500)};
  p = preview_trigger(fm, calendar, kNow);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->next_at, (-1'500 - 600'000) / 1000);
  EXPECT_EQ(p->next_at, -601);

  // Only all-day events: nothing accepted, and nothing unavailable either.
  calendar.events = std::vector{event("d", start, true)};
  p = preview_trigger(fm, calendar, kNow);
  ASSERT_TRUE(p);
  EXPECT_EQ(text_of(*p), R"({"would_have_run":0,"next_at":null,"unavailable":null})");

  calendar.events = std::vector<calendar::CalendarEvent>{};
  EXPECT_EQ(*preview_trigger(fm, calendar, kNow),
            (TriggerPreview{0, std::nullopt, "no upcoming events"}));
  calendar.events = fail("upcoming-events request");
  EXPECT_EQ(*preview_trigger(fm, calendar, kNow),
            (TriggerPreview{0, std::nullopt, "no upcoming events"}));
  calendar.client = false;
  const int before = calendar.lookups;
  EXPECT_EQ(*preview_trigger(fm, calendar, kNow),
            (TriggerPreview{0, std::nullopt, "no calendar connected"}));
  EXPECT_EQ(calendar.lookups, before);
}

}  // namespace
}  // namespace vellumio::commands::routines
