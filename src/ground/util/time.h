// Timestamps as text. Files carry RFC 3339 UTC text, databases SQLite's datetime('now') text
// ("YYYY-MM-DD HH:MM:SS", UTC), transcripts milliseconds since the Unix epoch.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.h"

namespace vellumio::time {

using TimePoint = std::chrono::system_clock::time_point;

// Strict RFC 3339: "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)". "T" and "Z" may be lower
// case; the fraction has at least one digit (digits past nanoseconds are dropped); a leap
// second ":60" counts as the first second of the next minute. Anything else, including
// surrounding spaces and impossible dates, is refused with an error naming what is wrong.
Result<TimePoint> parse_rfc3339(std::string_view text);
// The same, also taking a space between date and time, the readable form RFC 3339 allows in its
// note on the "T" separator. For hand-written instants (routine schedules, meeting times).
Result<TimePoint> parse_rfc3339_spaced(std::string_view text);

// An instant as seconds since the Unix epoch plus nanoseconds (0..999,999,999): wide enough for
// every year 0000-9999 that RFC 3339 text can name, where TimePoint stops at 1677 and 2262.
// For comparing instants read from outside input.
struct Instant {
  int64_t seconds = 0;
  int32_t nanos = 0;
  auto operator<=>(const Instant&) const = default;
};
// The RFC 3339 forms of parse_rfc3339_spaced, for any year 0000-9999.
Result<Instant> parse_rfc3339_instant(std::string_view text);
// Milliseconds since the Unix epoch; digits below the millisecond are dropped, so an instant
// before 1970 goes down (-0.0005 s is -1 ms), never toward zero.
int64_t to_unix_millis(const Instant& instant);

// "2024-05-01T09:30:00Z": whole seconds (rounded down), UTC.
// A span of time in the largest unit that fits among s, ms, µs and ns, two decimals:
// "1.25s", "312.40ms", "7.00µs", "0.00ns".
std::string format_elapsed(std::chrono::nanoseconds elapsed);

std::string format_rfc3339_utc(TimePoint tp);
// "2024-05-01T09:30:00.123Z" and "2024-05-01T09:30:00.123456Z".
std::string format_rfc3339_utc_millis(TimePoint tp);
std::string format_rfc3339_utc_micros(TimePoint tp);
// "2024-05-01T09:30:00.123+00:00": a numeric zero offset and as many fraction digits as the
// instant needs in groups of three (none, 3, 6 or 9).
std::string format_rfc3339_utc_offset(TimePoint tp);

// SQLite's datetime('now') form, UTC: "2024-05-01 09:30:00".
std::string format_sqlite_datetime(TimePoint tp);
// Reads exactly that form (as written by SQLite or by format_sqlite_datetime).
Result<TimePoint> parse_sqlite_datetime(std::string_view text);

// Milliseconds since the Unix epoch (rounded down for instants before it).
int64_t to_unix_millis(TimePoint tp);
TimePoint from_unix_millis(int64_t millis);

}  // namespace vellumio::time
