/*
 * Pins down how schedule text becomes a Schedule value, and how that value and a time zone yield
 * the next firing instant. Text goes through parse_schedule into a cron, interval or one-shot
 * form. Five-field cron is rewritten by cron_with_seconds into six fields that number Sunday as 1,
 * which CronExpression then parses and searches. next_fire_after is tested on Schedules built
 * directly by the helpers, so its tests do not depend on parse_schedule. Most tests loop over
 * tables, and the last one compares two ways of finding a match.
 */
#include "routines/schedule.h"

#include <gtest/gtest.h>

#include "routines/cron_evaluator.h"

namespace vellumio::routines {
namespace {

using std::chrono::seconds;

// Turns a literal into an instant for the expected values. A literal that does not parse marks the
// test as failed, and the default time point lets the helper still return something.
time::TimePoint at(const char* rfc3339) {
  auto tp = time::parse_rfc3339(rfc3339);
  // EXPECT rather than ASSERT, because ASSERT expands to a plain return, which does not compile in
  // a function with a return value.
  EXPECT_TRUE(tp) << rfc3339;
  return tp.value_or(time::TimePoint{});
}

// These three helpers fill the Schedule alternatives without calling parse_schedule. That keeps
// expected values independent of the parser, and lets a test hold cron text the parser would
// reject.
Schedule cron(const char* text) { return Schedule{Schedule::Cron{text}}; }
Schedule every(int64_t secs) { return Schedule{Schedule::Interval{seconds(secs)}}; }
Schedule once(const char* rfc3339) { return Schedule{Schedule::OneShot{at(rfc3339)}}; }

// Wording for text that fits none of the accepted forms, with the input echoed in backquotes. Five
// fields with a bad value get the "invalid cron" message instead: `61 9 * * *` is reported as
// cron, while the four fields of `0 9 * *` land here.
std::string unrecognised(const std::string& text) {
  return "unrecognised schedule `" + text +
         "` \u2014 expected 5-field cron, an @macro, `every 30m`, or an RFC3339 instant";
}

// The longest accepted interval is 106751991167 days, or 9223372036828800 seconds, which still
// fits a signed 64-bit count of microseconds. One more day would pass that limit, so it is refused
// rather than wrapped. Column numbers in cron errors include the added seconds field: in `0 9 * *
// 1;2` the semicolon is the 10th character, and the leading "0 " makes it column 12.
TEST(ParseSchedule, FormsAndMessages) {
  struct Case {
    std::string text;
    // An empty optional means parsing must fail, and then the error text is compared. When a
    // schedule is given, the error member is not looked at.
    std::optional<Schedule> schedule;
    std::string error;
  } cases[] = {
      // Aliases: any case, blanks around them, stored as their expansion.
      {"  @Daily \t", cron("0 0 * * *"), ""},
      {"@DAILY", cron("0 0 * * *"), ""},
      {"@midnight", cron("0 0 * * *"), ""},
      {"@hourly", cron("0 * * * *"), ""},
      {"@Weekly", cron("0 0 * * 0"), ""},
      {"@monthly", cron("0 0 1 * *"), ""},
      {"@yearly", cron("0 0 1 1 *"), ""},
      {"@ANNUALLY", cron("0 0 1 1 *"), ""},
      {"@every", std::nullopt, unrecognised("@every")},
      // Intervals.
      {"every 2H", every(7200), ""},
      {"Every 2 hours", every(7200), ""},
      {"every2h", every(7200), ""},
      {"every 30m", every(1800), ""},
      {"every 5 mins", every(300), ""},
      {"every 1 day", every(86400), ""},
      {"every 106751991167 days", every(106751991167 * 86400), ""},
      {"every 0m", std::nullopt, unrecognised("every 0m")},
      {"every -5m", std::nullopt, unrecognised("every -5m")},
      {"every 1.5h", std::nullopt, unrecognised("every 1.5h")},
      {"every 30 s", std::nullopt, unrecognised("every 30 s")},
      {"every 2 weeks", std::nullopt, unrecognised("every 2 weeks")},
      {"every 30", std::nullopt, unrecognised("every 30")},
      {"every 106751991168 days", std::nullopt, unrecognised("every 106751991168 days")},
      {"every 999999999999999 days", std::nullopt, unrecognised("every 999999999999999 days")},
      {"every 99999999999999999999m", std::nullopt, unrecognised("every 99999999999999999999m")},
      // One instant, converted to UTC.
      {"2030-01-01T09:00:00+01:00", once("2030-01-01T08:00:00Z"), ""},
      {"2030-01-01 09:00:00+01:00", once("2030-01-01T08:00:00Z"), ""},
      {"2030-01-01t08:00:00.5z", once("2030-01-01T08:00:00.5Z"), ""},
      // Cron: the text as written after trimming, case kept.
      {" 30 9 * * 1-5 ", cron("30 9 * * 1-5"), ""},
      {"0 9 ? * MON-Fri", cron("0 9 ? * MON-Fri"), ""},
      {"0 9 * jan,March tues,THURS", cron("0 9 * jan,March tues,THURS"), ""},
      {"0 9 * *", std::nullopt, unrecognised("0 9 * *")},
      {"0 9 * * * *", std::nullopt, unrecognised("0 9 * * * *")},
      {"61 9 * * *", std::nullopt,
       "invalid cron `61 9 * * *`: Minutes must be less than or equal to 59. ('61' specified.)"},
      {"0 9 0 * *", std::nullopt,
       "invalid cron `0 9 0 * *`: Days of Month must be greater than or equal to 1. ('0' "
       "specified.)"},
      {"*/0 * * * *", std::nullopt, "invalid cron `*/0 * * * *`: range step cannot be zero"},
      {"*/60 * * * *", std::nullopt,
       "invalid cron `*/60 * * * *`: Minutes must be between 1 and 59. ('60' specified.)"},
      {"0 mon * * *", std::nullopt,
       "invalid cron `0 mon * * *`: The 'Hours' field does not support using names. 'mon' "
       "specified."},
      {"0 9 * DEC-jan *", std::nullopt,
       "invalid cron `0 9 * DEC-jan *`: Invalid named range for Months: DEC-jan"},
      {"0 9 20-10 * *", std::nullopt,
       "invalid cron `0 9 20-10 * *`: Invalid range for Days of Month: 20-10"},
      // 7 becomes 1 before the evaluator sees it, so the range runs backwards.
      {"0 9 * * 5-7", std::nullopt,
       "invalid cron `0 9 * * 5-7`: Invalid range for Days of Week: 6-1"},
      // Positions count in the evaluator's six-field text.
      {"0 9 * * 1;2", std::nullopt, "invalid cron `0 9 * * 1;2`: parse error at line 1, column 12"},
      {"0 9 ? ? *", std::nullopt, "invalid cron `0 9 ? ? *`: parse error at line 1, column 9"},
      {"0 9 * * mo", std::nullopt, "invalid cron `0 9 * * mo`: parse error at line 1, column 11"},
      {"0,,5 9 * * *", std::nullopt,
       "invalid cron `0,,5 9 * * *`: parse error at line 1, column 5"},
      {"", std::nullopt, "empty schedule"},
      {" \t\u00a0\u3000 ", std::nullopt, "empty schedule"},
  };
  for (const auto& c : cases) {
    auto got = parse_schedule(c.text);
    if (c.schedule) {
      // ASSERT stops the test here, since the next line dereferences the result. The streamed
      // error() is evaluated on failure alone, when an error exists.
      ASSERT_TRUE(got) << c.text << ": " << got.error().message();
      EXPECT_EQ(*got, *c.schedule) << c.text;
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error().message(), c.error) << c.text;
    }
  }
}

// The rewrite puts "0 " in front and shifts day-of-week numbers from Sunday 0 or 7 to Sunday 1, so
// 5 becomes 6 and both 0 and 7 become 1. Range ends and list items are shifted separately, but a
// step is a count and stays: `1-5/2` gives `2-6/2`. Names, `*`, `?` and the out-of-range 8 pass
// through unchanged. Nothing is rejected at this stage, so `5-7` comes out as `6-1` and the
// evaluator reports it.
TEST(CronWithSeconds, MapsDaysOfWeekToSundayOne) {
  struct Case {
    const char* text;
    const char* six;
  } cases[] = {
      {"30 9 * * 1-5", "0 30 9 * * 2-6"},
      {"0 8 * * 0,6", "0 0 8 * * 1,7"},
      {"0 8 * * 7", "0 0 8 * * 1"},
      {"0 8 * * 5-7", "0 0 8 * * 6-1"},
      {"0 8 * * 1-5/2", "0 0 8 * * 2-6/2"},
      {"0 8 * * */2", "0 0 8 * * */2"},
      {"0 8 * * ?", "0 0 8 * * ?"},
      {"0 8 * * +3", "0 0 8 * * 4"},
      {"0 8 * * mon,8,x-2", "0 0 8 * * mon,8,x-3"},
      {"0\t8  *\u00a0* 0", "0 0 8 * * 1"},
      {"0 9 * *", "0 0 9 * *"},
  };
  for (const auto& c : cases) EXPECT_EQ(cron_with_seconds(c.text), c.six) << c.text;
}

// Results lie strictly later than `after`. Day of month and day of week must both match: `0 9 13 *
// 5` from 1 January 2025 skips Friday the 3rd and waits for 13 June. A local time skipped by a
// clock change does not fire that day, and a repeated one fires at its first occurrence: Berlin's
// 02:30 on 26 October is 00:30Z, and the second, at 01:30Z, is passed over.
TEST(NextFireAfter, FiringsInZones) {
  struct Case {
    const char* what;
    Schedule schedule;
    const char* after;
    const char* zone;
    // Matters for intervals: the next firing is anchor plus span if that is later than `after`,
    // otherwise `after` plus one second. With a one-hour span and `after` at 09:00, an anchor of
    // 08:30 gives 09:30, while 07:00 gives 09:00:01. Without an anchor the span counts from
    // `after`.
    const char* anchor;  // nullptr: none
    // Having no further firing is a successful result holding an empty optional, not an error.
    const char* next;    // nullptr: nothing
  } cases[] = {
      {"weekday range, Friday to Monday", cron("0 9 * * 1-5"), "2025-03-07T10:00:00Z", "UTC",
       nullptr, "2025-03-10T09:00:00Z"},
      {"weekday range, same day", cron("0 9 * * 1-5"), "2025-03-07T08:59:59Z", "UTC", nullptr,
       "2025-03-07T09:00:00Z"},
      {"Sunday as 0", cron("0 9 * * 0"), "2025-03-05T12:00:00Z", "UTC", nullptr,
       "2025-03-09T09:00:00Z"},
      {"Sunday as 7", cron("0 9 * * 7"), "2025-03-05T12:00:00Z", "UTC", nullptr,
       "2025-03-09T09:00:00Z"},
      {"Sunday by name", cron("0 9 * * sun"), "2025-03-05T12:00:00Z", "UTC", nullptr,
       "2025-03-09T09:00:00Z"},
      {"Friday the 13th", cron("0 9 13 * 5"), "2025-01-01T00:00:00Z", "UTC", nullptr,
       "2025-06-13T09:00:00Z"},
      {"29 February", cron("0 0 29 2 *"), "2025-01-01T00:00:00Z", "UTC", nullptr,
       "2028-02-29T00:00:00Z"},
      {"30 February never", cron("0 0 30 2 *"), "2025-01-01T00:00:00Z", "UTC", nullptr, nullptr},
      {"nothing after 2100", cron("* * * * *"), "2100-12-31T23:59:30Z", "UTC", nullptr, nullptr},
      {"whole minute after a fraction", cron("* * * * *"), "2025-01-01T09:00:00.5Z", "UTC", nullptr,
       "2025-01-01T09:01:00Z"},
      {"whole minute just before", cron("* * * * *"), "2025-01-01T08:59:59.5Z", "UTC", nullptr,
       "2025-01-01T09:00:00Z"},
      {"unknown zone is UTC", cron("0 9 * * *"), "2025-01-01T00:00:00Z", "Mars/Olympus", nullptr,
       "2025-01-01T09:00:00Z"},
      {"local time in Berlin", cron("0 9 * * *"), "2025-01-01T00:00:00Z", "Europe/Berlin", nullptr,
       "2025-01-01T08:00:00Z"},
      {"Berlin spring forward: no 02:30 that day", cron("30 2 * * *"), "2025-03-29T12:00:00Z",
       "Europe/Berlin", nullptr, "2025-03-31T00:30:00Z"},
      {"Berlin autumn: 02:30 is the first instant", cron("30 2 * * *"), "2025-10-25T12:00:00Z",
       "Europe/Berlin", nullptr, "2025-10-26T00:30:00Z"},
      {"Berlin autumn: not again at the second 02:30", cron("30 2 * * *"), "2025-10-26T00:30:00Z",
       "Europe/Berlin", nullptr, "2025-10-27T01:30:00Z"},
      {"Berlin autumn: after inside the repeated hour", cron("30 2 * * *"), "2025-10-26T01:15:00Z",
       "Europe/Berlin", nullptr, "2025-10-27T01:30:00Z"},
      {"New York spring-forward day", cron("0 9 * * *"), "2025-03-08T15:00:00Z", "America/New_York",
       nullptr, "2025-03-09T13:00:00Z"},
      {"Lord Howe half-hour gap", cron("15 2 * * *"), "2025-10-04T00:00:00Z", "Australia/Lord_Howe",
       nullptr, "2025-10-05T15:15:00Z"},
      {"Lord Howe half-hour overlap", cron("45 1 * * *"), "2025-04-05T00:00:00Z",
       "Australia/Lord_Howe", nullptr, "2025-04-05T14:45:00Z"},
      {"interval without anchor", every(1800), "2025-01-01T09:00:00Z", "UTC", nullptr,
       "2025-01-01T09:30:00Z"},
      {"interval from its anchor", every(3600), "2025-01-01T09:00:00Z", "UTC",
       "2025-01-01T08:30:00Z", "2025-01-01T09:30:00Z"},
      {"overdue interval: after plus one second", every(3600), "2025-01-01T09:00:00Z", "UTC",
       "2025-01-01T07:00:00Z", "2025-01-01T09:00:01Z"},
      {"anchor plus span equal to after is overdue", every(3600), "2025-01-01T09:00:00Z", "UTC",
       "2025-01-01T08:00:00Z", "2025-01-01T09:00:01Z"},
      {"interval past the time point's range", every(kMaxIntervalSeconds), "2025-01-01T09:00:00Z",
       "UTC", nullptr, nullptr},
      {"one-shot later", once("2030-01-01T08:00:00Z"), "2025-01-01T00:00:00Z", "UTC", nullptr,
       "2030-01-01T08:00:00Z"},
      {"one-shot equal to after", once("2030-01-01T08:00:00Z"), "2030-01-01T08:00:00Z", "UTC",
       nullptr, nullptr},
  };
  for (const auto& c : cases) {
    std::optional<time::TimePoint> anchor;
    if (c.anchor) anchor = at(c.anchor);
    // An unknown zone name resolves to nullptr, which next_fire_after treats as UTC.
    auto got = next_fire_after(c.schedule, at(c.after), resolve_time_zone(c.zone), anchor);
    // Checks the outer result, which says whether the schedule could be evaluated. The optional
    // inside it is checked separately below.
    ASSERT_TRUE(got) << c.what << ": " << got.error().message();
    if (!c.next) {
      // The double dereference runs when the expectation fails, which is exactly when the inner
      // optional holds a value.
      EXPECT_FALSE(*got) << c.what << ": " << time::format_rfc3339_utc(**got);
    } else {
      ASSERT_TRUE(*got) << c.what;
      EXPECT_EQ(time::format_rfc3339_utc(**got), c.next) << c.what;
    }
  }
}

// A Schedule can hold cron text that was never checked, so next_fire_after has to report a parse
// failure itself. The message matches the form parse_schedule gives for bad cron.
TEST(NextFireAfter, StoredCronThatNoLongerParses) {
  auto got = next_fire_after(cron("61 * * * *"), at("2025-01-01T00:00:00Z"), nullptr, {});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(),
            "invalid cron `61 * * * *`: Minutes must be less than or equal to 59. ('61' "
            "specified.)");
}

TEST(ResolveTimeZone, EmptyAndUnknownNamesAreUtc) {
  EXPECT_EQ(resolve_time_zone(""), nullptr);
  EXPECT_EQ(resolve_time_zone("Not/AZone"), nullptr);
  // Needs zone data that includes Europe/Berlin. Without it the Berlin rows above would be
  // computed as UTC and fail too.
  EXPECT_NE(resolve_time_zone("Europe/Berlin"), nullptr);
}

// The field walk must agree with a plain minute-by-minute scan over the same expression.
TEST(CronExpression, FieldWalkAgreesWithMinuteScan) {
  using namespace std::chrono;
  // Six-field text handed straight to the evaluator, without cron_with_seconds, so `1-3` here
  // means Sunday to Tuesday.
  const char* expressions[] = {"0 */7 3-5 * * ?", "0 0 0 1,15,31 * mon,fri",
                               "0 30 23 28-31 feb,dec *", "0 5/20 * * jul-aug 1-3"};
  // Starts shortly before a leap day, so the walk has to cross 29 February. Local times carry no
  // zone, which keeps clock changes out of the comparison.
  local_seconds start = local_days{year{2024} / February / 27} + hours{22};
  for (const char* text : expressions) {
    auto e = CronExpression::parse(text);
    ASSERT_TRUE(e) << text << ": " << e.error().message();
    local_seconds from = start;
    // Twenty steps carry the sparse expressions across years: `0 30 23 28-31 feb,dec *` begins on
    // 28 February 2024 and reaches 30 December 2027.
    for (int i = 0; i < 20; ++i) {
      auto walked = e->next_match(from);
      // Must come before the scan, which has no end of its own and would run on if nothing
      // matched.
      ASSERT_TRUE(walked) << text;
      // The scan tests `from` itself first, so next_match has to count its starting point as a
      // possible match.
      local_seconds scanned = from;
      while (!e->matches(scanned)) scanned += minutes{1};
      ASSERT_EQ(*walked, scanned) << text << " step " << i;
      // Moves past the match, which would otherwise be found again. After 23:30:00 this gives
      // 23:30:01, and rounding up gives 23:31:00.
      from = *walked + seconds{1};
      // Keep the scan on whole minutes, as the seconds field is always 0 in these.
      from = ceil<minutes>(from);
    }
  }
}

}  // namespace
}  // namespace vellumio::routines
