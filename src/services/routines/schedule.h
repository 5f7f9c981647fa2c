// Schedule expressions of routines: a five-field cron line (or an @-alias of one), a fixed
// interval ("every 30m") or one RFC 3339 instant, and when such a schedule fires next in the
// routine's time zone. The routine scheduler, the routine editor, the routine view and the
// trigger preview all go through these functions, so they share one grammar, one set of
// messages and one arithmetic. Pure: no I/O, no clock.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "util/error.h"
#include "util/time.h"

namespace date {
class time_zone;
}

namespace vellumio::routines {

struct Schedule {
  // The expression as the user wrote it after trimming (letter case kept), or an alias's
  // five-field expansion. Translated again on every evaluation.
  struct Cron {
    std::string expression;
    bool operator==(const Cron&) const = default;
  };
  // A fixed span of at least 60 s and at most kMaxIntervalSeconds.
  struct Interval {
    std::chrono::seconds span;
    bool operator==(const Interval&) const = default;
  };
  // One instant, in UTC.
  struct OneShot {
    time::TimePoint at;
    bool operator==(const OneShot&) const = default;
  };

  std::variant<Cron, Interval, OneShot> value;
  bool operator==(const Schedule&) const = default;
};

// The largest interval: the largest 64-bit millisecond count, in whole seconds.
inline constexpr int64_t kMaxIntervalSeconds = 9'223'372'036'854'775;

// Reads a schedule text. Errors (the message is the whole text):
//   "empty schedule"
//   "invalid cron `{text}`: {evaluator's reason}"  (five fields the evaluator refuses)
//   "unrecognised schedule `{text}` — expected 5-field cron, an @macro, `every 30m`, or an
//    RFC3339 instant"
Result<Schedule> parse_schedule(std::string_view text);

// The evaluator's six-field form of a cron text: "0 " and the five fields with their
// day-of-week numbers moved from Sunday = 0 (or 7) to Sunday = 1; any other field count gives
// "0 " and the text unchanged.
std::string cron_with_seconds(std::string_view text);

// The zone of an IANA name, or nullptr (meaning UTC) when the name is empty or unknown, or when
// the system's zone database cannot be read.
const date::time_zone* resolve_time_zone(std::string_view name);

// The next firing strictly later than `after`, none when the schedule will not fire again (up to
// the end of 2100 for cron, within the time point's range for the others), or
// "invalid cron `{text}`: {reason}" for a stored cron text that no longer parses. `zone` nullptr
// is UTC. `anchor` is the end of the routine's last finished run; only intervals use it.
Result<std::optional<time::TimePoint>> next_fire_after(const Schedule& schedule,
                                                       time::TimePoint after,
                                                       const date::time_zone* zone,
                                                       std::optional<time::TimePoint> anchor);

// What the schedule of a routine that has never fired counts from: when its file
// `<vault_root>/.routines/<id>/routine.md` was last written, or `seen` when that is earlier or
// the file's time cannot be read (so a file dated ahead by another machine's clock holds
// nothing back).
time::TimePoint never_fired_since(const std::filesystem::path& vault_root, std::string_view id,
                                  time::TimePoint seen);

}  // namespace vellumio::routines
