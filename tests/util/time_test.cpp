/*
 * Checks reading and writing of timestamps: the strict RFC 3339 form, its variant with a space,
 * the SQLite form and a wider instant type. Tables pair text with Unix milliseconds or with the
 * exact error message. Formatting is tested from one instant with digits down to the microsecond,
 * which is then parsed back to close the loop.
 */
#include "util/time.h"

#include <gtest/gtest.h>

namespace vellumio::time {
namespace {

using std::chrono::microseconds;
using std::chrono::nanoseconds;

TEST(TimeParse, AcceptsTheRfc3339Forms) {
  struct Case {
    const char* text;
    int64_t millis;
  } cases[] = {
      {"2024-05-01T09:30:00Z", 1714555800000},
      {"2024-05-01t09:30:00z", 1714555800000},
      {"1985-04-12T23:20:50.52Z", 482196050520},
      {"1996-12-19T16:39:57-08:00", 851042397000},
      {"2024-05-01T11:00:00+01:30", 1714555800000},
      {"2024-05-01T09:30:00-00:00", 1714555800000},
      {"2024-02-29T12:00:00.000Z", 1709208000000},
      {"1990-12-31T23:59:60Z", 662688000000},  // leap second
      {"1969-12-31T23:59:59.999Z", -1},
  };
  // The offset is subtracted to reach UTC: 11:00 at +01:30 is 09:30Z, the same instant as the
  // first row. The leap second 23:59:60 counts as the following midnight, here
  // 1991-01-01T00:00:00Z.
  for (const auto& c : cases) {
    auto tp = parse_rfc3339(c.text);
    ASSERT_TRUE(tp) << c.text << ": " << tp.error().full_message();
    EXPECT_EQ(to_unix_millis(*tp), c.millis) << c.text;
  }
  // Twelve fractional digits are accepted but nanoseconds hold nine, so the final 123 is dropped.
  // The remainder by one second isolates the fraction.
  auto fine = parse_rfc3339("2024-01-01T00:00:00.123456789123Z");
  ASSERT_TRUE(fine);
  EXPECT_EQ(fine->time_since_epoch() % std::chrono::seconds(1), nanoseconds(123456789));
}

// Offsets in the messages count from zero: "2024-01-01T00:00:00" fills positions 0 to 18, so a
// missing zone is reported at 19. Text of the right shape with an impossible date or time is
// refused by naming that date or time instead.
TEST(TimeParse, RefusesEverythingElseWithTheReason) {
  struct Case {
    const char* text;
    const char* reason;
  } cases[] = {
      {"2024-02-30T00:00:00Z", "no such date 2024-02-30"},
      {"2023-02-29T00:00:00Z", "no such date 2023-02-29"},
      {"2024-13-01T00:00:00Z", "no such date 2024-13-01"},
      {"2024-01-01T24:00:00Z", "no such time 24:00:00"},
      {"2024-01-01T00:00:00", "expected 'Z' or a numeric offset at offset 19"},
      {"2024-01-01 00:00:00Z", "expected 'T' at offset 10"},
      {"2024-01-01T00:00:00.Z", "expected a digit after '.' at offset 20"},
      {"2024-01-01T00:00:00+0100", "expected ':' at offset 22"},
      {"2024-01-01T00:00:00+24:00", "offset +24:00 out of range"},
      {"2024-01-01T00:00:00Z ", "unexpected text after the time at offset 20"},
      {" 2024-01-01T00:00:00Z", "expected 4 digits for the year at offset 0"},
      {"2024-1-01T00:00:00Z", "expected 2 digits for the month at offset 5"},
      {"", "expected 4 digits for the year at offset 0"},
  };
  for (const auto& c : cases) {
    auto tp = parse_rfc3339(c.text);
    ASSERT_FALSE(tp) << c.text;
    EXPECT_EQ(tp.error().full_message(),
              std::string("invalid RFC 3339 timestamp \"") + c.text + "\": " + c.reason);
  }
}

TEST(TimeFormat, Rfc3339AndSqliteForms) {
  // The extra 456 microseconds show that the coarser forms cut digits off: .123456 is written as
  // .123 or left out.
  TimePoint tp = from_unix_millis(1714555800123) + microseconds(456);
  EXPECT_EQ(format_rfc3339_utc(tp), "2024-05-01T09:30:00Z");
  EXPECT_EQ(format_rfc3339_utc_millis(tp), "2024-05-01T09:30:00.123Z");
  EXPECT_EQ(format_rfc3339_utc_micros(tp), "2024-05-01T09:30:00.123456Z");
  EXPECT_EQ(format_sqlite_datetime(tp), "2024-05-01 09:30:00");
  EXPECT_EQ(to_unix_millis(tp), 1714555800123);

  // Instants before the epoch round down, not toward zero.
  TimePoint before = from_unix_millis(-1);
  EXPECT_EQ(format_rfc3339_utc(before), "1969-12-31T23:59:59Z");
  EXPECT_EQ(format_rfc3339_utc_millis(before), "1969-12-31T23:59:59.999Z");
  // One microsecond below -1 ms is -1.001 ms, which rounds down to -2; integer division would give
  // -1.
  EXPECT_EQ(to_unix_millis(before - microseconds(1)), -2);

  // The instant has whole microseconds, so this form loses nothing and the round trip must be
  // exact.
  auto back = parse_rfc3339(format_rfc3339_utc_micros(tp));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, tp);
}

TEST(TimeSqlite, ReadsOnlyTheDatetimeForm) {
  auto tp = parse_sqlite_datetime("2024-05-01 09:30:00");
  ASSERT_TRUE(tp);
  EXPECT_EQ(to_unix_millis(*tp), 1714555800000);

  for (const char* bad :
       {"2024-05-01T09:30:00", "2024-05-01 09:30:00Z", "2024-05-01", "2024-02-30 00:00:00"}) {
    auto r = parse_sqlite_datetime(bad);
    ASSERT_FALSE(r) << bad;
    // Searching backwards from position 0 can match only at the very start, so this tests the
    // prefix and leaves the reason after it open.
    EXPECT_EQ(r.error().full_message().rfind(std::string("invalid datetime \"") + bad + "\": ", 0),
              0u)
        << r.error().full_message();
  }
}

TEST(TimeParse, SpacedFormAlsoTakesASpaceSeparator) {
  struct Case {
    const char* text;
    int64_t millis;  // -1: refused
  } cases[] = {
      {"2030-01-01T09:00:00+01:00", 1893484800000},
      {"2030-01-01 09:00:00+01:00", 1893484800000},
      {"2030-01-01t08:00:00z", 1893484800000},
      {"2030-01-01  09:00:00+01:00", -1},
      {"2030-01-01_09:00:00+01:00", -1},
  };
  for (const auto& c : cases) {
    auto tp = parse_rfc3339_spaced(c.text);
    // The -1 marker works because the accepted rows all lie after 1970; a row with an earlier
    // instant would be taken for a refusal.
    if (c.millis < 0) {
      EXPECT_FALSE(tp) << c.text;
      continue;
    }
    ASSERT_TRUE(tp) << c.text << ": " << tp.error().message();
    EXPECT_EQ(to_unix_millis(*tp), c.millis) << c.text;
  }
}

// Years the nanosecond time point cannot hold are refused instead of wrapping to another instant.
TEST(TimeParse, RefusesYearsOutsideTheTimePointRange) {
  // Signed 64-bit nanoseconds reach about 292 years either side of 1970, ending on 2262-04-11.
  // Only whole years that fit are taken, hence 1678 to 2261.
  for (const char* text :
       {"9999-12-31T23:59:59Z", "0001-01-01T00:00:00Z", "2262-04-12T00:00:00Z"}) {
    auto tp = parse_rfc3339(text);
    ASSERT_FALSE(tp) << text;
    EXPECT_NE(tp.error().message().find("out of range (1678-2261)"), std::string::npos)
        << tp.error().message();
  }
  EXPECT_FALSE(parse_sqlite_datetime("3000-01-01 00:00:00"));
  // The year is judged as written, before the offset is applied: this text is
  // 2262-01-01T23:58:59.999999999Z in UTC, and the next is 1677-12-31T00:01:00Z. Both still fit
  // the time point.
  EXPECT_TRUE(parse_rfc3339("2261-12-31T23:59:59.999999999-23:59"));
  EXPECT_TRUE(parse_rfc3339("1678-01-01T00:00:00+23:59"));
}

// The wide form orders every year RFC 3339 can name, where TimePoint stops at 1677 and 2262.
TEST(TimeParse, InstantsCoverEveryYear) {
  const char* ordered[] = {
      "0000-01-01T00:00:00Z", "0001-01-01T00:00:00+01:00", "0001-01-01T00:00:00Z",
      "1600-02-29T12:00:00Z", "1970-01-01T00:00:00Z",      "1970-01-01T00:00:00.000000001Z",
      "2026-05-01 09:00:00Z", "2300-01-01T00:00:00z",      "9999-12-31T23:59:59.999999999Z",
  };
  // Comparing neighbours is enough to check the whole order. The second entry comes before the
  // third because its +01:00 offset puts it at 23:00Z on the last day of year 0.
  for (size_t i = 0; i + 1 < std::size(ordered); ++i) {
    auto a = parse_rfc3339_instant(ordered[i]);
    auto b = parse_rfc3339_instant(ordered[i + 1]);
    ASSERT_TRUE(a && b) << ordered[i] << " " << ordered[i + 1];
    EXPECT_LT(*a, *b) << ordered[i] << " < " << ordered[i + 1];
  }
  EXPECT_EQ(parse_rfc3339_instant("1970-01-01T01:00:00+01:00").value(), Instant{});
  // An instant is seconds since the epoch followed by nanoseconds, so the fraction .5 becomes
  // 500000000.
  EXPECT_EQ(parse_rfc3339_instant("2024-05-01T09:30:00.5Z").value(),
            (Instant{1714555800, 500000000}));
  auto bad = parse_rfc3339_instant("2023-02-29T00:00:00Z");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(),
            "invalid RFC 3339 timestamp \"2023-02-29T00:00:00Z\": no such date 2023-02-29");
}

// Digits below the millisecond are dropped: after 1970 that is toward zero, before it downward.
TEST(TimeParse, InstantMillisDropSubMillisecondDigits) {
  struct Case {
    const char* text;
    int64_t millis;
  } cases[] = {
      {"2030-01-01T09:00:00.9999+01:00", 1893484800999},
      {"1970-01-01T00:00:00.0019Z", 1},
      {"1969-12-31T23:59:59.9995Z", -1},
      {"1969-12-31T23:59:59Z", -1000},
      {"1969-12-31 23:59:59.001-00:00", -999},
      {"9999-12-31T23:59:59.999999999Z", 253402300799999},
  };
  // The row ending in .9995 lies half a millisecond before the epoch, and -0.5 goes down to -1,
  // not to 0. The year 9999 row needs the wide instant, as TimePoint cannot hold it.
  for (const auto& c : cases) {
    auto instant = parse_rfc3339_instant(c.text);
    ASSERT_TRUE(instant) << c.text;
    EXPECT_EQ(to_unix_millis(*instant), c.millis) << c.text;
  }
  EXPECT_FALSE(parse_rfc3339_instant("2030-01-01"));  // a date alone is no instant
}

}  // namespace
}  // namespace vellumio::time
