/*
 * Converts between timestamp text and instants. Reading goes in stages: a cursor takes the text
 * apart into checked fields, then a fraction and offset where the format has them, and only then
 * is anything converted. The result is either a TimePoint, limited to the years its nanosecond
 * count can hold, or an Instant of seconds and nanoseconds, which is not limited that way. Writing
 * runs through one formatter that splits with floor, so times before 1970 come out right.
 */
#include "util/time.h"

#include <fmt/core.h>

#include <algorithm>
#include <optional>

namespace vellumio::time {
namespace {

using namespace std::chrono;

// A cursor over the text that reads fixed-width fields and literal characters.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  std::optional<int> digits(size_t n) {
    // The cursor moves only when all `n` digits are there, so after a failure pos() still names
    // the start of the field for the error message.
    if (pos_ + n > s_.size()) return std::nullopt;
    int v = 0;
    for (size_t i = 0; i < n; ++i) {
      char c = s_[pos_ + i];
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + (c - '0');
    }
    pos_ += n;
    return v;
  }
  // `options` is a set of characters, not a word: one of them is consumed if it comes next.
  bool literal(std::string_view options) {
    if (pos_ < s_.size() && options.find(s_[pos_]) != std::string_view::npos) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool at_end() const { return pos_ == s_.size(); }
  size_t pos() const { return pos_; }
  // The '\0' at the end matches neither a digit nor a sign, so callers need no separate end check.
  char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }

 private:
  std::string_view s_;
  size_t pos_ = 0;
};

struct Fields {
  int year, month, day, hour, minute, second;
};

// Reads "YYYY-MM-DD<sep>HH:MM:SS" and checks the ranges.
Result<Fields> read_date_time(Reader& r, std::string_view separators) {
  Fields f{};
  auto field = [&](size_t width, int& out, const char* name) -> Status {
    auto v = r.digits(width);
    if (!v) return fail("expected {} digits for the {} at offset {}", width, name, r.pos());
    out = *v;
    return {};
  };
  auto sep = [&](std::string_view chars, const char* what) -> Status {
    if (!r.literal(chars)) return fail("expected {} at offset {}", what, r.pos());
    return {};
  };
  VL_TRY(field(4, f.year, "year"));
  VL_TRY(sep("-", "'-'"));
  VL_TRY(field(2, f.month, "month"));
  VL_TRY(sep("-", "'-'"));
  VL_TRY(field(2, f.day, "day"));
  // Only the SQLite form passes a set that starts with a blank; "Tt " also accepts one but is
  // reported as 'T'.
  VL_TRY(sep(separators, separators.front() == ' ' ? "' '" : "'T'"));
  VL_TRY(field(2, f.hour, "hour"));
  VL_TRY(sep(":", "':'"));
  VL_TRY(field(2, f.minute, "minute"));
  VL_TRY(sep(":", "':'"));
  VL_TRY(field(2, f.second, "second"));

  // Knows month lengths and leap years: 2024-02-29 passes and 2023-02-29 does not.
  if (!year_month_day{year(f.year), month(unsigned(f.month)), day(unsigned(f.day))}.ok()) {
    return fail("no such date {:04}-{:02}-{:02}", f.year, f.month, f.day);
  }
  // Second 60 is let through for leap seconds. Later arithmetic simply adds it, so 23:59:60
  // becomes 00:00:00 of the next day.
  if (f.hour > 23 || f.minute > 59 || f.second > 60) {
    return fail("no such time {:02}:{:02}:{:02}", f.hour, f.minute, f.second);
  }
  return f;
}

// TimePoint counts nanoseconds in 64 bits, which reach from 1677 to 2262; the years in between
// that margin leave room for a fraction and an offset. Outside it the count would wrap into a
// wrong instant.
constexpr int kFirstYear = 1678;
constexpr int kLastYear = 2261;

Result<TimePoint> to_time_point(const Fields& f) {
  if (f.year < kFirstYear || f.year > kLastYear) {
    return fail("year {:04} out of range ({}-{})", f.year, kFirstYear, kLastYear);
  }
  sys_days d{year_month_day{year(f.year), month(unsigned(f.month)), day(unsigned(f.day))}};
  return time_point_cast<TimePoint::duration>(d + hours(f.hour) + minutes(f.minute) +
                                              seconds(f.second));
}

// The text read as fields, its fraction and its offset, before any conversion.
struct Parsed {
  Fields fields;
  // Stays within 0 to 999,999,999 and always counts forward from the whole second, also before
  // 1970.
  int32_t nanos = 0;
  int64_t offset_seconds = 0;  // local time = UTC + offset
};

Result<Parsed> read_rfc3339(std::string_view text, std::string_view separators) {
  Reader r(text);
  Parsed p;
  p.fields = VL_TRY(read_date_time(r, separators));

  if (r.literal(".")) {
    int32_t nanos = 0;
    size_t n = 0;
    // A fraction may have any number of digits. Those past the ninth are consumed but dropped, not
    // rounded, which also keeps `nanos` within 32 bits.
    while (r.peek() >= '0' && r.peek() <= '9') {
      int d = *r.digits(1);
      if (n < 9) nanos = nanos * 10 + d;
      ++n;
    }
    if (n == 0) return fail("expected a digit after '.' at offset {}", r.pos());
    // Scales a short fraction up to nanoseconds: ".5" is read as 5 and multiplied by ten eight
    // times, to 500,000,000.
    for (size_t i = n; i < 9; ++i) nanos *= 10;
    p.nanos = nanos;
  }

  if (r.literal("Zz")) {
    // UTC.
  } else if (char sign = r.peek(); sign == '+' || sign == '-') {
    // Called only to step over the sign, which is already held in `sign`.
    r.literal("+-");
    auto oh = r.digits(2);
    if (!oh) return fail("expected 2 digits for the offset hours at offset {}", r.pos());
    if (!r.literal(":")) return fail("expected ':' at offset {}", r.pos());
    auto om = r.digits(2);
    if (!om) return fail("expected 2 digits for the offset minutes at offset {}", r.pos());
    if (*oh > 23 || *om > 59) return fail("offset {}{:02}:{:02} out of range", sign, *oh, *om);
    // "+05:30" gives 5 * 3600 + 30 * 60 = 19800 seconds.
    int64_t offset = *oh * 3600 + *om * 60;
    p.offset_seconds = sign == '+' ? offset : -offset;
  } else {
    return fail("expected 'Z' or a numeric offset at offset {}", r.pos());
  }
  if (!r.at_end()) return fail("unexpected text after the time at offset {}", r.pos());
  return p;
}

Result<TimePoint> parse_rfc3339_inner(std::string_view text, std::string_view separators) {
  Parsed p = VL_TRY(read_rfc3339(text, separators));
  TimePoint tp = VL_TRY(to_time_point(p.fields));
  tp += duration_cast<TimePoint::duration>(nanoseconds(p.nanos));
  // Local time is UTC plus the offset, so 10:00:00+02:00 becomes 08:00:00. The year check ran on
  // the local year; 1678-01-01T00:00:00+23:59 lands on the last day of 1677, which still fits.
  tp -= seconds(p.offset_seconds);
  return tp;
}

std::string format_with(TimePoint tp, char separator, int fraction_digits, bool zone) {
  // Rounding down rather than toward zero keeps the fraction non-negative: 250 ms before 1970 is
  // second -1 plus 750 ms, printed as 23:59:59.750.
  auto secs = floor<seconds>(tp);
  auto days = floor<std::chrono::days>(secs);
  year_month_day ymd{days};
  hh_mm_ss hms{secs - days};
  std::string out = fmt::format("{:04}-{:02}-{:02}{}{:02}:{:02}:{:02}", int(ymd.year()),
                                unsigned(ymd.month()), unsigned(ymd.day()), separator,
                                hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  if (fraction_digits == 3) {
    // The cast cuts off instead of rounding, so 999,999,999 ns prints .999 and never carries into
    // the seconds.
    out += fmt::format(".{:03}", duration_cast<milliseconds>(tp - secs).count());
  } else if (fraction_digits == 6) {
    out += fmt::format(".{:06}", duration_cast<microseconds>(tp - secs).count());
  } else if (fraction_digits == 9) {
    out += fmt::format(".{:09}", duration_cast<nanoseconds>(tp - secs).count());
  }
  if (zone) out += 'Z';
  return out;
}

}  // namespace

// The reason is part of the message: "invalid timestamp" alone would leave a user guessing.
Result<TimePoint> parse_rfc3339(std::string_view text) {
  return with_prefix(parse_rfc3339_inner(text, "Tt"), "invalid RFC 3339 timestamp \"{}\"", text);
}

Result<TimePoint> parse_rfc3339_spaced(std::string_view text) {
  return with_prefix(parse_rfc3339_inner(text, "Tt "), "invalid RFC 3339 timestamp \"{}\"", text);
}

Result<Instant> parse_rfc3339_instant(std::string_view text) {
  // Stops at the fields and does not go through to_time_point(), so years outside 1678-2261 are
  // accepted here.
  auto p = read_rfc3339(text, "Tt ");
  if (!p) return fail(std::move(p.error()).prefixed("invalid RFC 3339 timestamp \"{}\"", text));
  const Fields& f = p->fields;
  // Days and seconds in 64 bits: years 0000-9999 are a few hundred billion seconds.
  sys_days d{year_month_day{year(f.year), month(unsigned(f.month)), day(unsigned(f.day))}};
  // Widened before multiplying, as the seconds of distant years exceed 32 bits.
  // 1970-01-01T00:00:00+01:00 gives -3600.
  int64_t secs = int64_t{d.time_since_epoch().count()} * 86400 + f.hour * 3600 + f.minute * 60 +
                 f.second - p->offset_seconds;
  return Instant{secs, p->nanos};
}

int64_t to_unix_millis(const Instant& instant) {
  // nanos is never negative, so the division rounds down for every instant.
  return instant.seconds * 1000 + instant.nanos / 1'000'000;
}

std::string format_rfc3339_utc(TimePoint tp) { return format_with(tp, 'T', 0, true); }
std::string format_rfc3339_utc_millis(TimePoint tp) { return format_with(tp, 'T', 3, true); }
std::string format_rfc3339_utc_micros(TimePoint tp) { return format_with(tp, 'T', 6, true); }
std::string format_sqlite_datetime(TimePoint tp) { return format_with(tp, ' ', 0, false); }

std::string format_rfc3339_utc_offset(TimePoint tp) {
  auto nanos = duration_cast<nanoseconds>(tp - floor<seconds>(tp)).count();
  // Takes the shortest of no, 3, 6 or 9 digits that loses nothing: 250 ms prints as .250, while
  // 1,500 ns needs all nine, .000001500.
  int digits = nanos == 0 ? 0 : nanos % 1'000'000 == 0 ? 3 : nanos % 1'000 == 0 ? 6 : 9;
  return format_with(tp, 'T', digits, false) + "+00:00";
}

Result<TimePoint> parse_sqlite_datetime(std::string_view text) {
  Reader r(text);
  auto f = read_date_time(r, " ");
  // Checked only when the fields were read, so that an earlier and more precise error is not
  // replaced.
  if (f && !r.at_end()) f = fail("unexpected text after the time at offset {}", r.pos());
  Result<TimePoint> tp = f ? to_time_point(*f) : fail(std::move(f.error()));
  if (!tp) return fail(std::move(tp.error()).prefixed("invalid datetime \"{}\"", text));
  return *tp;
}

// Rounds down, as the Instant overload does: half a millisecond before 1970 is -1, not 0.
int64_t to_unix_millis(TimePoint tp) { return floor<milliseconds>(tp.time_since_epoch()).count(); }

TimePoint from_unix_millis(int64_t millis) {
  return TimePoint(duration_cast<TimePoint::duration>(milliseconds(millis)));
}

std::string format_elapsed(std::chrono::nanoseconds elapsed) {
  // A negative span is shown as "0.00ns". The first unit that the span fills at least once is
  // used, so 1,500,000 ns prints as "1.50ms".
  const int64_t ns = std::max<int64_t>(elapsed.count(), 0);
  if (ns >= 1'000'000'000) return fmt::format("{:.2f}s", double(ns) / 1e9);
  if (ns >= 1'000'000) return fmt::format("{:.2f}ms", double(ns) / 1e6);
  if (ns >= 1'000) return fmt::format("{:.2f}\u00b5s", double(ns) / 1e3);
  return fmt::format("{:.2f}ns", double(ns));
}

}  // namespace vellumio::time
