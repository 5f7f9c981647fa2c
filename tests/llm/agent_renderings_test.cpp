/*
 * Pins down the exact text and JSON that the agent's tools hand to the model: calendar events,
 * event times, shortened descriptions, connector rows and image parts. Inputs are built in memory
 * and the results are compared with literal values, so a change in key order, null handling or
 * rounding fails here. Event times follow the process time zone, so the tests that format them set
 * TZ first.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <nlohmann/json.hpp>

#include "llm/agent/executor/renderings.h"
#include "util/json.h"

namespace vellumio::llm::agent {
namespace {
using nlohmann::json;

class UtcZone : public ::testing::Test {
 protected:
  void SetUp() override {
    // The C library keeps its zone data until tzset reads TZ again, so both calls are needed
    // before a time is formatted.
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

TEST_F(UtcZone, UpcomingEventsRenderAsSortedMaps) {
  calendar::CalendarEvent full;
  full.title = "Standup";
  full.starts_at_ms = 1741356300000;  // 2025-03-07T14:05Z
  full.ends_at_ms = 1741357200000;
  full.conferencing_url = "https://meet.example/abc";
  full.attendees = {{"a@x.io", std::nullopt, std::nullopt, false, false},
                    {"room@x.io", "Room 1", "accepted", true, true}};
  calendar::CalendarEvent bare;
  bare.is_all_day = true;
  calendar::CalendarEvent empty_title;
  empty_title.title = "";

  json out = render_upcoming_events({full, bare, empty_title});
  // Absent values differ by level: an attendee leaves out unset fields and false flags, while an
  // event writes a null join_url and an empty attendee list. A missing title becomes "(untitled)",
  // but an empty one stays empty.
  EXPECT_EQ(
      vellumio::json::dump(out),
      R"j([{"all_day":false,"attendees":[{"email":"a@x.io"},{"email":"room@x.io","is_self":true,)j"
      R"j("name":"Room 1","resource":true,"status":"accepted"}],"ends_at":"2025-03-07T14:20+00:00",)j"
      R"j("join_url":"https://meet.example/abc","starts_at":"2025-03-07T14:05+00:00","title":"Standup"},)j"
      R"j({"all_day":true,"attendees":[],"ends_at":"1970-01-01T00:00+00:00","join_url":null,)j"
      R"j("starts_at":"1970-01-01T00:00+00:00","title":"(untitled)"},)j"
      R"j({"all_day":false,"attendees":[],"ends_at":"1970-01-01T00:00+00:00","join_url":null,)j"
      R"j("starts_at":"1970-01-01T00:00+00:00","title":""}])j");
}

TEST(EventTime, LocalOffsetWithColonAndOutOfRangeAsNumber) {
  setenv("TZ", "Europe/Paris", 1);
  tzset();
  EXPECT_EQ(format_event_time(1741356300000), "2025-03-07T15:05+01:00");
  // Times that do not fit a calendar date come back as the plain number of milliseconds.
  EXPECT_EQ(format_event_time(INT64_MAX), std::to_string(INT64_MAX));
  EXPECT_EQ(format_event_time(INT64_MIN), std::to_string(INT64_MIN));
  setenv("TZ", "UTC", 1);
  tzset();
  // One millisecond before the epoch belongs to the previous minute, so the division has to round
  // down and not towards zero.
  EXPECT_EQ(format_event_time(-1), "1969-12-31T23:59+00:00");
}

TEST(ShortenChars, CutsAtScalarValuesAndTrimsBeforeTheEllipsis) {
  std::string exact(140, 'a');
  EXPECT_EQ(shorten_chars(exact, 140), exact);
  std::string long_one = std::string(139, 'a') + " b";  // 141 characters
  // The first 140 characters end in a space, which is trimmed, so 139 letters remain before the
  // ellipsis.
  EXPECT_EQ(shorten_chars(long_one, 140), std::string(139, 'a') + "\u2026");
  std::string multibyte;
  // Two bytes each in UTF-8, so a limit counted in bytes would cut after 70 of them.
  for (int i = 0; i < 141; ++i) multibyte += "\u00e9";
  std::string cut;
  for (int i = 0; i < 140; ++i) cut += "\u00e9";
  EXPECT_EQ(shorten_chars(multibyte, 140), cut + "\u2026");
}

TEST(ConnectorActions, RowsAndWordFilter) {
  auto rows =
      connector_action_rows({{.slug = "GMAIL_SEND", .name = "", .description = "Send an Email"},
                             {.slug = "SLACK_POST", .name = "", .description = "Post a message"},
                             {.slug = "LONG", .name = "", .description = std::string(150, 'x')}});
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(vellumio::json::dump(rows[0]),
            R"({"action":"GMAIL_SEND","description":"Send an Email"})");
  EXPECT_EQ(rows[2]["description"], std::string(140, 'x') + "\u2026");

  // Every word must occur, in any order and ignoring case, in the action or the description: "post
  // slack" finds SLACK_POST. Blank input gives no words and keeps all rows.
  struct Case {
    const char* search;
    std::vector<int> kept;
  } cases[] = {{"gmail EMAIL", {0}}, {"   ", {0, 1, 2}}, {"post slack", {1}}, {"nothing", {}}};
  for (const auto& c : cases) {
    auto words = search_words(c.search);
    std::vector<int> kept;
    for (int i = 0; i < 3; ++i)
      if (filter_rows_by_words(rows[size_t(i)], words)) kept.push_back(i);
    EXPECT_EQ(kept, c.kept) << c.search;
  }
}

TEST(ImageParts, OnlyImageObjectsOfAContentArray) {
  json result = json::parse(R"({"content": [{"type":"text","text":"hi"},
      {"type":"image","data":"AAA","mimeType":"image/png"}, "image", {"type":"image"}]})");
  auto parts = collect_image_parts(result);
  // The text item and the bare string are dropped. The image without data is kept, since only the
  // type is looked at here.
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0]["data"], "AAA");
  // A content that is not an array, or a result that is not an object, gives an empty list and no
  // exception.
  EXPECT_TRUE(collect_image_parts(json::parse(R"({"content": {"type":"image"}})")).empty());
  EXPECT_TRUE(collect_image_parts(json::parse(R"([{"type":"image"}])")).empty());
  EXPECT_TRUE(collect_image_parts(json::parse(R"({"content":[{"type":"text"}]})")).empty());
}

}  // namespace
}  // namespace vellumio::llm::agent
