/*
 * Parses six-field cron text into one 64-bit mask per field, where bit v set means that the value
 * v is allowed, and then answers questions about local times from those masks alone. Parsing
 * splits the text at blanks and hands each field to a FieldParser together with that field's
 * limits; the first fault ends it with an error. Matching one time and searching for the next one
 * share the same day test, and both stay within kFirstYear to kLastYear.
 */
#include "routines/cron_evaluator.h"

#include <array>
#include <limits>
#include <span>

#include "util/text.h"

namespace vellumio::routines {
namespace {

using namespace std::chrono;

struct Name {
  std::string_view text;
  unsigned value;
};

// Spellings are lower case because read_atom lowers the input before comparing; an upper-case
// entry here would never match.
constexpr Name kMonthNames[] = {
    {"jan", 1},       {"january", 1},   {"feb", 2},       {"february", 2}, {"mar", 3},
    {"march", 3},     {"apr", 4},       {"april", 4},     {"may", 5},      {"jun", 6},
    {"june", 6},      {"jul", 7},       {"july", 7},      {"aug", 8},      {"august", 8},
    {"sep", 9},       {"september", 9}, {"oct", 10},      {"october", 10}, {"nov", 11},
    {"november", 11}, {"dec", 12},      {"december", 12},
};

// Sunday is 1 and Saturday 7, the numbering day_matches produces from the calendar, so "mon-fri"
// sets bits 2 to 6.
constexpr Name kWeekdayNames[] = {
    {"sun", 1},     {"sunday", 1}, {"mon", 2},       {"monday", 2},   {"tue", 3},   {"tues", 3},
    {"tuesday", 3}, {"wed", 4},    {"wednesday", 4}, {"thu", 5},      {"thurs", 5}, {"thursday", 5},
    {"fri", 6},     {"friday", 6}, {"sat", 7},       {"saturday", 7},
};

// `max` also caps the step of a field. It must stay below 64, since values are bit positions in a
// 64-bit mask.
struct FieldSpec {
  std::string_view name;
  unsigned min;
  unsigned max;
  std::span<const Name> names;  // empty: the field takes no names
  bool any_mark;                // takes "?"
};

// The order is that of the fields in the text, and CronExpression::parse picks its masks by the
// same index.
constexpr std::array<FieldSpec, 6> kFields = {{
    {"Seconds", 0, 59, {}, false},
    {"Minutes", 0, 59, {}, false},
    {"Hours", 0, 23, {}, false},
    {"Days of Month", 1, 31, {}, true},
    {"Months", 1, 12, kMonthNames, false},
    {"Days of Week", 1, 7, kWeekdayNames, true},
}};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Reads a run of digits; values past the 32-bit range saturate (they are refused as too large
// by the caller anyway, with the text as written).
unsigned read_number(std::string_view digits) {
  uint64_t v = 0;
  for (char c : digits) {
    v = v * 10 + unsigned(c - '0');
    // Checked after each digit, so `v` is at most 2^32 - 1 before the next multiplication and the
    // 64-bit sum cannot overflow, however long the run.
    if (v > std::numeric_limits<unsigned>::max()) return std::numeric_limits<unsigned>::max();
  }
  return unsigned(v);
}

// Keeps the whole text and the field's offset in it only to report columns. The spec is held by
// reference and must outlive the parser.
class FieldParser {
 public:
  FieldParser(std::string_view whole, size_t offset, const FieldSpec& spec)
      : whole_(whole), offset_(offset), spec_(spec) {}

  // Joins the comma-separated items by OR, so repeats and overlaps do no harm: "5,10-12,11" sets
  // bits 5, 10, 11 and 12. An empty item, as in "1,,2" or after a trailing comma, reaches
  // read_atom and fails there.
  Result<uint64_t> parse(std::string_view field) {
    uint64_t mask = 0;
    size_t start = 0;
    while (true) {
      size_t comma = field.find(',', start);
      std::string_view item = field.substr(
          start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
      mask |= VL_TRY(parse_item(item, start));
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    return mask;
  }

 private:
  struct Atom {
    std::string_view text;
    unsigned value = 0;
    bool named = false;
  };

  // "parse error at line 1, column N", N counting characters of the whole text from 1.
  std::unexpected<Error> parse_error(size_t field_pos) const {
    size_t at = offset_ + field_pos;
    return fail("parse error at line 1, column {}", text::char_count(whole_.substr(0, at)) + 1);
  }

  // Reads one number or name at `p` and leaves `p` just behind it, where parse_item looks for "-"
  // or "/". The whole run of letters has to be a listed name, so "mond" is refused, with the
  // column of its first letter.
  Result<Atom> read_atom(std::string_view item, size_t& p, size_t item_pos) const {
    size_t begin = p;
    if (p < item.size() && is_digit(item[p])) {
      while (p < item.size() && is_digit(item[p])) ++p;
      Atom a{item.substr(begin, p - begin)};
      a.value = read_number(a.text);
      if (a.value < spec_.min) {
        return fail("{} must be greater than or equal to {}. ('{}' specified.)", spec_.name,
                    spec_.min, a.text);
      }
      if (a.value > spec_.max) {
        return fail("{} must be less than or equal to {}. ('{}' specified.)", spec_.name, spec_.max,
                    a.text);
      }
      return a;
    }
    if (p < item.size() && is_alpha(item[p])) {
      while (p < item.size() && is_alpha(item[p])) ++p;
      Atom a{item.substr(begin, p - begin), 0, true};
      if (spec_.names.empty()) {
        return fail("The '{}' field does not support using names. '{}' specified.", spec_.name,
                    a.text);
      }
      std::string lower = text::ascii_lower(a.text);
      for (const Name& n : spec_.names) {
        if (n.text == lower) {
          a.value = n.value;
          return a;
        }
      }
      return parse_error(item_pos + begin);
    }
    return parse_error(item_pos + p);
  }

  Result<uint64_t> parse_item(std::string_view item, size_t item_pos) const {
    size_t p = 0;
    unsigned lo = spec_.min;
    unsigned hi = spec_.max;
    bool single = false;
    if (p < item.size() && (item[p] == '*' || (item[p] == '?' && spec_.any_mark))) {
      ++p;
    } else {
      Atom first = VL_TRY(read_atom(item, p, item_pos));
      lo = hi = first.value;
      single = true;
      if (p < item.size() && item[p] == '-') {
        ++p;
        Atom last = VL_TRY(read_atom(item, p, item_pos));
        // Ranges do not wrap: "fri-mon" is 6 to 2 and is refused. A name and a number may be
        // mixed, as in "mon-6".
        if (first.value > last.value) {
          if (first.named && last.named) {
            return fail("Invalid named range for {}: {}-{}", spec_.name, first.text, last.text);
          }
          return fail("Invalid range for {}: {}-{}", spec_.name, first.text, last.text);
        }
        hi = last.value;
        single = false;
      }
    }
    unsigned step = 1;
    if (p < item.size() && item[p] == '/') {
      ++p;
      size_t begin = p;
      while (p < item.size() && is_digit(item[p])) ++p;
      if (p == begin) return parse_error(item_pos + p);
      std::string_view digits = item.substr(begin, p - begin);
      step = read_number(digits);
      // A zero step would keep the mask loop below from ending.
      if (step == 0) return fail("range step cannot be zero");
      if (step > spec_.max) {
        return fail("{} must be between 1 and {}. ('{}' specified.)", spec_.name, spec_.max,
                    digits);
      }
      // A lone value with a step runs from the value to the field's end ("5/15").
      if (single) hi = spec_.max;
    }
    // Anything left over is refused at its own column, such as the second "-" in "1-2-3".
    if (p != item.size()) return parse_error(item_pos + p);
    uint64_t mask = 0;
    // The 64-bit one is needed because values reach 59, too far for a 32-bit shift.
    for (unsigned v = lo; v <= hi; v += step) mask |= uint64_t{1} << v;
    return mask;
  }

  std::string_view whole_;
  size_t offset_;
  const FieldSpec& spec_;
};

bool has(uint64_t mask, unsigned v) { return (mask >> v) & 1; }

}  // namespace

Result<CronExpression> CronExpression::parse(std::string_view text) {
  std::array<uint64_t, 6> masks{};
  size_t count = 0;
  size_t p = 0;
  while (true) {
    while (p < text.size() && is_blank(text[p])) ++p;
    if (p == text.size()) break;
    size_t begin = p;
    while (p < text.size() && !is_blank(text[p])) ++p;
    // Tested before kFields is indexed, so a seventh field is an error at its first character and
    // not a read past the array.
    if (count == kFields.size()) {
      return fail("parse error at line 1, column {}", text::char_count(text.substr(0, begin)) + 1);
    }
    FieldParser parser(text, begin, kFields[count]);
    masks[count] = VL_TRY(parser.parse(text.substr(begin, p - begin)));
    ++count;
  }
  // Too few fields are reported one column past the end of the text, so empty text gives column 1.
  if (count < kFields.size()) {
    return fail("parse error at line 1, column {}", text::char_count(text) + 1);
  }
  CronExpression e;
  e.seconds_ = masks[0];
  e.minutes_ = masks[1];
  e.hours_ = masks[2];
  e.days_of_month_ = masks[3];
  e.months_ = masks[4];
  e.days_of_week_ = masks[5];
  return e;
}

// Both day fields must hold: day 13 with "fri" means only a Friday the 13th. "*" and "?" set every
// bit, so they restrict nothing. The calendar counts Sunday as 0, hence the added 1.
bool CronExpression::day_matches(year_month_day ymd) const {
  unsigned weekday_bit = weekday{local_days{ymd}}.c_encoding() + 1;
  return has(days_of_month_, unsigned(ymd.day())) && has(days_of_week_, weekday_bit);
}

bool CronExpression::matches(local_seconds t) const {
  // Flooring keeps the time of day non-negative for times before 1970 too.
  local_days d = floor<days>(t);
  year_month_day ymd{d};
  hh_mm_ss hms{t - d};
  int y = int(ymd.year());
  return y >= kFirstYear && y <= kLastYear && has(months_, unsigned(ymd.month())) &&
         day_matches(ymd) && has(hours_, unsigned(hms.hours().count())) &&
         has(minutes_, unsigned(hms.minutes().count())) &&
         has(seconds_, unsigned(hms.seconds().count()));
}

// Returns the earliest match at or after `from`, which may be `from` itself, so a caller that
// wants a later one has to pass a later second. The result is a local time with no zone applied.
// None comes back when no date fits up to kLastYear, for example day 30 in February, or when
// `from` lies beyond that year.
std::optional<local_seconds> CronExpression::next_match(local_seconds from) const {
  local_days first_day = local_days{year{kFirstYear} / January / 1};
  if (from < first_day) from = first_day;
  local_days d0 = floor<days>(from);
  year_month_day start{d0};
  hh_mm_ss start_time{from - d0};
  int y0 = int(start.year());
  unsigned m0 = unsigned(start.month());
  unsigned day0 = unsigned(start.day());
  unsigned h0 = unsigned(start_time.hours().count());
  unsigned min0 = unsigned(start_time.minutes().count());
  unsigned s0 = unsigned(start_time.seconds().count());

  // Each "at_start" flag says the larger fields still equal the start's, so the start's own
  // component is the lower bound; once a larger field has moved on, the field starts at its
  // minimum.
  for (int y = y0; y <= kLastYear; ++y) {
    bool at_start_y = y == y0;
    for (unsigned m = at_start_y ? m0 : 1; m <= 12; ++m) {
      if (!has(months_, m)) continue;
      bool at_start_m = at_start_y && m == m0;
      // The month's real length bounds the days, so day 31 skips short months and 29 February
      // matches in leap years only.
      unsigned last_day = unsigned((year{y} / month{m} / last).day());
      for (unsigned d = at_start_m ? day0 : 1; d <= last_day; ++d) {
        year_month_day ymd{year{y}, month{m}, day{d}};
        if (!day_matches(ymd)) continue;
        bool at_start_d = at_start_m && d == day0;
        // With 10:15:00 wanted daily and a start at 10:20:30, hour 10 begins at minute 20 and
        // finds nothing, and the later hours do not match; the next day starts from hour 0 and
        // gives 10:15:00.
        for (unsigned h = at_start_d ? h0 : 0; h < 24; ++h) {
          if (!has(hours_, h)) continue;
          bool at_start_h = at_start_d && h == h0;
          for (unsigned mi = at_start_h ? min0 : 0; mi < 60; ++mi) {
            if (!has(minutes_, mi)) continue;
            bool at_start_mi = at_start_h && mi == min0;
            for (unsigned s = at_start_mi ? s0 : 0; s < 60; ++s) {
              if (!has(seconds_, s)) continue;
              // Each loop ascends, from the largest unit to the smallest, so the first hit is the
              // earliest.
              return local_days{ymd} + hours{h} + minutes{mi} + seconds{s};
            }
          }
        }
      }
    }
  }
  return std::nullopt;
}

}  // namespace vellumio::routines
