// The calendar cache file, "<per-user cache>/calendar/events.json": the latest answer of the
// cloud's upcoming-events request, kept so that the many callers polling for events share one
// request per two minutes (the freshness rule is the cloud client's, calendar_client.h).
//
// Layout (schema_version 2), pretty-printed with two spaces, no final line break:
//   {
//     "schema_version": 2,
//     "cached_at_ms": <when written, ms since the Unix epoch>,
//     "window_minutes": <look-ahead of the fetch whose answer this is>,
//     "events": [<CalendarEvent>, ...]   (the order the writer was given)
//   }
// Reading is strict (util/json): exactly one JSON value, a key repeated anywhere refused,
// unknown keys skipped, integers without fraction or exponent, one bad event fails the file.
// The file is only ever replaced whole (atomic_write), so a reader sees the old or the new one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/calendar_event.h"
#include "util/clock.h"
#include "util/error.h"

namespace vellumio::calendar {

inline constexpr uint32_t kCalendarCacheSchemaVersion = 2;
inline constexpr std::string_view kCalendarCacheFolder = "calendar";
inline constexpr std::string_view kCalendarCacheFileName = "events.json";

struct CalendarCacheFile {
  uint32_t schema_version = kCalendarCacheSchemaVersion;
  int64_t cached_at_ms = 0;
  uint32_t window_minutes = 0;
  std::vector<CalendarEvent> events;
  bool operator==(const CalendarCacheFile&) const = default;
};

// "<user scope>/cache/calendar/events.json", creating the "calendar" folder with its parents.
// Errors: "cache_root: Failed to resolve app data dir: <cause>", "create cache/calendar: <cause>".
Result<std::filesystem::path> calendar_cache_path();

// Decodes the whole content of the cache file.
Result<CalendarCacheFile> read_calendar_cache(std::string_view bytes);
// The file's bytes for `file`, keys in the layout's order, nulls written.
std::string serialize_calendar_cache(const CalendarCacheFile& file);
// Writes schema_version 2, cached_at_ms = now on `clock`, the window and the events to `path`
// through atomic_write. Error: "write cache: <cause>".
Status write_calendar_cache(const std::filesystem::path& path, uint32_t window_minutes,
                            const std::vector<CalendarEvent>& events,
                            const Clock& clock = SystemClock::instance());

// Removes the file, so that the next read asks the cloud however recent the cached answer is:
// for when the calendars were just asked to sync. A missing file is not an error. Errors: those
// of calendar_cache_path, "remove cache: <cause>".
Status discard_calendar_cache();

// What every reader of the file does once it has the path: the decoded file, or none when the
// file is missing, unreadable or does not decode (silently: no cache is not an error).
std::optional<CalendarCacheFile> load_calendar_cache(const std::filesystem::path& path);

}  // namespace vellumio::calendar
