/*
 * Runs rows of call details through clean_call_title and compares each result with a fixed string.
 * The rows share one calendar date and choose only a clock time, so a fallback title that carries
 * a time comes out the same on every run. One loop copies a row field by field into a
 * CallTitleInput and labels a failure with the row's two titles. A second test pins the platform
 * names that the fallback titles put before the word "meeting".
 */
#include "autorecord/call_title.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vellumio::autorecord {
namespace {

// std::tm counts years from 1900 and months from 0, so 126 and 11 stand for December 2026. Fields
// not set here, such as the weekday, stay zero.
std::tm at(int hour, int minute) {
  std::tm t{};
  t.tm_year = 126;
  t.tm_mon = 11;
  t.tm_mday = 17;
  t.tm_hour = hour;
  t.tm_min = minute;
  return t;
}

struct Case {
  // Missing and blank are separate inputs with the same effect: a blank event title (" ") gives
  // way to the window title just as an absent one does.
  std::optional<std::string> event_title;
  std::optional<std::string> window_title;
  std::optional<MeetingPlatform> platform;
  std::vector<std::string> names;
  std::tm when;
  std::string expected;
};

TEST(CleanCallTitle, Table) {
  using enum MeetingPlatform;
  // 14:07 shows up in fallback titles as "2:07 PM": a 12-hour clock, no padding on the hour, two
  // digits for the minute. The rows at 0:05 and 12:00 hold the edges, "12:05 AM" and "12:00 PM".
  const std::tm t = at(14, 7);
  const std::vector<Case> cases = {
      // The event title wins, trimmed, whatever the window says.
      {"  Design review \n", "Zoom | Other - Zoom", Zoom, {"Ann"}, t, "Design review"},
      {" ", "Roadmap", std::nullopt, {}, t, "Roadmap"},
      // One prefix and one suffix rule each, the rest trimmed again.
      {std::nullopt, "Meet \u2013 Budget talk", GoogleMeet, {}, t, "Budget talk"},
      {std::nullopt, "Zoom | Budget talk - Zoom", Zoom, {}, t, "Budget talk"},
      {std::nullopt, "  Budget talk | Microsoft Teams ", Teams, {}, t, "Budget talk"},
      {std::nullopt, "Budget talk  - Jitsi Meet", Jitsi, {}, t, "Budget talk"},
      // Rules match case-sensitively and each is tried once.
      {std::nullopt, "zoom | Budget", Zoom, {}, t, "zoom | Budget"},
      {std::nullopt, "Zoom | Zoom | Budget", Zoom, {}, t, "Zoom | Budget"},
      // "Meet - " trims to "Meet -" before the rules run: no prefix applies.
      {std::nullopt, "Meet - ", GoogleMeet, {}, t, "Meet -"},
      // Generic names fall back: one attendee name gives "Call with".
      {std::nullopt, "zoom meeting", Zoom, {"Ann Lee"}, t, "Call with Ann Lee"},
      {std::nullopt, "Microsoft TEAMS", Teams, {"Ann Lee"}, t, "Call with Ann Lee"},
      {std::nullopt, "Webex | Webex", Zoom, {}, t, "Zoom meeting \u00b7 2:07 PM"},
      {std::nullopt, "Meeting", std::nullopt, {"A", "B"}, at(9, 30), "Meeting \u00b7 9:30 AM"},
      {std::nullopt, std::nullopt, Other, {}, at(0, 5), "Meeting \u00b7 12:05 AM"},
      {std::nullopt,
       std::nullopt,
       GoogleMeet,
       {},
       at(12, 0),
       "Google Meet meeting \u00b7 12:00 PM"},
      {std::nullopt, "  ", Teams, {}, at(23, 59), "Microsoft Teams meeting \u00b7 11:59 PM"},
      // A Meet code is rejected on Google Meet only.
      {std::nullopt, "abc-defg-hij", GoogleMeet, {}, t, "Google Meet meeting \u00b7 2:07 PM"},
      {std::nullopt, "abc-defg-hij", Zoom, {}, t, "abc-defg-hij"},
      {std::nullopt, "abc-defg-hij", std::nullopt, {}, t, "abc-defg-hij"},
      {std::nullopt, "Abc-defg-hij", GoogleMeet, {}, t, "Abc-defg-hij"},
      {std::nullopt, "abc-defg-hijk", GoogleMeet, {}, t, "abc-defg-hijk"},
      {std::nullopt, "abc-defg-hij-", GoogleMeet, {}, t, "abc-defg-hij-"},
  };
  for (const Case& c : cases) {
    const CallTitleInput input{.attendee_names = c.names,
                               .at = c.when,
                               .event_title = c.event_title,
                               .window_title = c.window_title,
                               .platform = c.platform};
    EXPECT_EQ(clean_call_title(input), c.expected)
        << c.event_title.value_or("<none>") << " / " << c.window_title.value_or("<none>");
  }
}

TEST(CleanCallTitle, DisplayNames) {
  using enum MeetingPlatform;
  EXPECT_EQ(display_name(GoogleMeet), "Google Meet");
  EXPECT_EQ(display_name(Teams), "Microsoft Teams");
  // Other has no name of its own, which is why its fallback title in the table above starts with
  // plain "Meeting".
  EXPECT_EQ(display_name(Other), std::nullopt);
}

}  // namespace
}  // namespace vellumio::autorecord
