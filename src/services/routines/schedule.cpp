#include "routines/schedule.h"

#include <date/tz.h>

#include <algorithm>
#include <charconv>
#include <vector>

#include "routines/cron_evaluator.h"
#include "routines/definition.h"
#include "util/text.h"

namespace vellumio::routines {
namespace {

using namespace std::chrono;

std::optional<std::string_view> alias_expansion(std::string_view lower) {
  struct Alias {
    std::string_view name, expansion;
  };
  static constexpr Alias kAliases[] = {
      {"@hourly", "0 * * * *"},   {"@daily", "0 0 * * *"},   {"@midnight", "0 0 * * *"},
      {"@weekly", "0 0 * * 0"},   {"@monthly", "0 0 1 * *"}, {"@yearly", "0 0 1 1 *"},
      {"@annually", "0 0 1 1 *"},
  };
  for (const Alias& a : kAliases) {
    if (a.name == lower) return a.expansion;
  }
  return std::nullopt;
}

// "every" has already been taken off; `rest` is the lower-cased remainder.
std::optional<seconds> parse_interval(std::string_view rest) {
  rest = text::trim(rest);
  size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  // A unit must follow: "every 30" alone is no interval.
  if (digits == 0 || digits == rest.size()) return std::nullopt;
  int64_t count = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + digits, count);
  if (ec != std::errc() || count < 1) return std::nullopt;
  std::string_view unit = text::trim(rest.substr(digits));
  struct Unit {
    std::string_view word;
    int64_t seconds;
  };
  static constexpr Unit kUnits[] = {
      {"m", 60},    {"min", 60},    {"mins", 60},    {"minute", 60}, {"minutes", 60},
      {"h", 3600},  {"hr", 3600},   {"hrs", 3600},   {"hour", 3600}, {"hours", 3600},
      {"d", 86400}, {"day", 86400}, {"days", 86400},
  };
  for (const Unit& u : kUnits) {
    if (u.word != unit) continue;
    // A span past the time-span type's bound is not an interval at all.
    if (count > kMaxIntervalSeconds / u.seconds) return std::nullopt;
    return seconds(count * u.seconds);
  }
  return std::nullopt;
}

std::string map_weekday_token(std::string_view token) {
  std::string_view digits = token;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  unsigned value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || value > 7) {
    return std::string(token);
  }
  return std::to_string(value == 7 ? 1 : value + 1);
}

std::string map_weekday_field(std::string_view field) {
  std::string out;
  size_t start = 0;
  while (true) {
    size_t comma = field.find(',', start);
    std::string_view item = field.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (start > 0) out += ',';
    size_t slash = item.find('/');
    std::string_view base = item.substr(0, slash);
    if (size_t dash = base.find('-'); dash != std::string_view::npos) {
      out += map_weekday_token(base.substr(0, dash));
      out += '-';
      out += map_weekday_token(base.substr(dash + 1));
    } else if (base == "*" || base == "?") {
      out += base;
    } else {
      out += map_weekday_token(base);
    }
    if (slash != std::string_view::npos) out += item.substr(slash);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

Result<CronExpression> parse_stored_cron(std::string_view expression) {
  auto parsed = CronExpression::parse(cron_with_seconds(expression));
  if (!parsed) return fail("invalid cron `{}`: {}", expression, parsed.error().message());
  return parsed;
}

// The first local time at or after `from` that matches and exists in the zone, as an instant
// later than `after`. A local time in a spring-forward gap is skipped; a local time that occurs
// twice takes its earlier instant, and is skipped when that instant is not later than `after`
// (it fired then already; taking the later one would fire the same wall-clock time twice).
std::optional<sys_seconds> next_cron_instant(const CronExpression& cron, sys_seconds after_floor,
                                             time::TimePoint after, const date::time_zone* zone) {
  sys_seconds start = after_floor + seconds(1);
  local_seconds from = zone ? local_seconds(zone->to_local(start).time_since_epoch())
                            : local_seconds(start.time_since_epoch());
  while (true) {
    std::optional<local_seconds> candidate = cron.next_match(from);
    if (!candidate) return std::nullopt;
    from = *candidate + seconds(1);
    sys_seconds instant;
    if (zone) {
      date::local_info info = zone->get_info(date::local_seconds(candidate->time_since_epoch()));
      if (info.result == date::local_info::nonexistent) continue;
      instant = sys_seconds(candidate->time_since_epoch()) - info.first.offset;
    } else {
      instant = sys_seconds(candidate->time_since_epoch());
    }
    if (instant > after) return instant;
  }
}

}  // namespace

std::string cron_with_seconds(std::string_view text) {
  std::vector<std::string_view> fields = text::split_white_space(text);
  if (fields.size() != 5) return "0 " + std::string(text);
  std::string out = "0";
  for (size_t i = 0; i < 4; ++i) {
    out += ' ';
    out += fields[i];
  }
  out += ' ';
  out += map_weekday_field(fields[4]);
  return out;
}

Result<Schedule> parse_schedule(std::string_view raw) {
  std::string_view trimmed = text::trim(raw);
  if (trimmed.empty()) return fail("empty schedule");
  std::string lower = text::ascii_lower(trimmed);

  if (auto expansion = alias_expansion(lower)) {
    return Schedule{Schedule::Cron{std::string(*expansion)}};
  }
  if (lower.starts_with("every")) {
    if (auto span = parse_interval(std::string_view(lower).substr(5))) {
      return Schedule{Schedule::Interval{*span}};
    }
  }
  if (auto instant = time::parse_rfc3339_spaced(trimmed)) {
    return Schedule{Schedule::OneShot{*instant}};
  }
  if (text::split_white_space(trimmed).size() == 5) {
    VL_TRY(parse_stored_cron(trimmed));
    return Schedule{Schedule::Cron{std::string(trimmed)}};
  }
  return fail(
      "unrecognised schedule `{}` — expected 5-field cron, an @macro, `every 30m`, or an "
      "RFC3339 instant",
      trimmed);
}

const date::time_zone* resolve_time_zone(std::string_view name) {
  if (name.empty()) return nullptr;
  try {
    return date::locate_zone(name);
  } catch (const std::exception&) {
    // An unknown name, or no readable zone database: the routine runs on UTC.
    return nullptr;
  }
}

Result<std::optional<time::TimePoint>> next_fire_after(const Schedule& schedule,
                                                       time::TimePoint after,
                                                       const date::time_zone* zone,
                                                       std::optional<time::TimePoint> anchor) {
  using Out = std::optional<time::TimePoint>;
  constexpr auto kMax = time::TimePoint::max();

  if (const auto* interval = std::get_if<Schedule::Interval>(&schedule.value)) {
    time::TimePoint base = anchor.value_or(after);
    // The sum in 128 bits: a long span from a late base can pass the time point's range, and
    // such a firing is never reached.
    __int128 candidate = __int128(base.time_since_epoch().count()) +
                         __int128(interval->span.count()) * 1'000'000'000;
    if (candidate > __int128(kMax.time_since_epoch().count())) return Out();
    time::TimePoint next{time::TimePoint::duration(int64_t(candidate))};
    if (next > after) return Out(next);
    if (after > kMax - seconds(1)) return Out();
    return Out(after + seconds(1));
  }
  if (const auto* one_shot = std::get_if<Schedule::OneShot>(&schedule.value)) {
    return one_shot->at > after ? Out(one_shot->at) : Out();
  }
  const auto& cron = std::get<Schedule::Cron>(schedule.value);
  CronExpression expression = VL_TRY(parse_stored_cron(cron.expression));
  // Past 2100 (plus a day for any zone's offset) nothing can match; stopping here also keeps the
  // one-second step below clear of the time point's end.
  if (after >= sys_days(year(CronExpression::kLastYear + 1) / January / 2)) return Out();
  auto found = next_cron_instant(expression, floor<seconds>(after), after, zone);
  if (!found) return Out();
  return Out(time::TimePoint(*found));
}

time::TimePoint never_fired_since(const std::filesystem::path& vault_root, std::string_view id,
                                  time::TimePoint seen) {
  std::error_code ec;
  const auto written = std::filesystem::last_write_time(routine_md_path(vault_root, id), ec);
  if (ec) return seen;
  return std::min(seen, std::chrono::time_point_cast<time::TimePoint::duration>(
                            std::chrono::file_clock::to_sys(written)));
}

}  // namespace vellumio::routines
