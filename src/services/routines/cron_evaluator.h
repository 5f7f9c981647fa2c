// The six-field cron evaluator behind routine schedules.
//
// Fields, in order, with the names used in messages: "Seconds" 0-59, "Minutes" 0-59, "Hours"
// 0-23, "Days of Month" 1-31, "Months" 1-12 (English names, three-letter or full), "Days of
// Week" 1-7 with Sunday = 1 (English names, three-letter or full, also "tues" and "thurs").
// Names are matched without regard to ASCII case. A field is a comma-separated list of items;
// an item is "*", a value, a name or a range "a-b", each optionally with a step "/n"; the two day
// fields also take "?" for any value.
//
// Unlike classic cron, a day qualifies only when it is in the day-of-month set AND its weekday
// is in the day-of-week set, so "0 0 9 13 * 6" is Friday the 13th only.
//
// Pure: no clock, no zone. Times are local wall-clock times; the caller maps them to instants.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "util/error.h"

namespace vellumio::routines {

class CronExpression {
 public:
  // Years searched, inclusive.
  static constexpr int kFirstYear = 1970;
  static constexpr int kLastYear = 2100;

  // Reads the six-field form. The error's message is the evaluator's reason alone
  // ("Minutes must be less than or equal to 59. ('61' specified.)"); callers wrap it.
  static Result<CronExpression> parse(std::string_view text);

  // True when every field holds the local time's component (year within the searched years).
  bool matches(std::chrono::local_seconds t) const;

  // The first matching local time at or after `from`, or none up to the end of kLastYear.
  // Walks the fields from the year down to the second, so an expression that matches rarely
  // or never (a 31st of February) answers after at most a few thousand steps.
  std::optional<std::chrono::local_seconds> next_match(std::chrono::local_seconds from) const;

 private:
  bool day_matches(std::chrono::year_month_day ymd) const;

  // One bit per allowed value, bit n for value n.
  uint64_t seconds_ = 0;
  uint64_t minutes_ = 0;
  uint64_t hours_ = 0;
  uint64_t days_of_month_ = 0;  // bits 1-31
  uint64_t months_ = 0;         // bits 1-12
  uint64_t days_of_week_ = 0;   // bits 1-7, Sunday = 1
};

}  // namespace vellumio::routines
