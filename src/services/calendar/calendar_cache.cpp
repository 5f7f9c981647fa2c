/*
 * Turns the calendar cache into JSON bytes and back, and manages the one file that holds them.
 * Writing stamps the events with the clock's time and the fetch window, serialises them and
 * replaces the file; loading reverses this and reduces a failure to no value. Neither age nor
 * schema number is judged here, so a caller must check both before it uses loaded events.
 */
#include "calendar/calendar_cache.h"

#include <nlohmann/json.hpp>
#include <system_error>

#include "portable/portable.h"
#include "util/atomic.h"
#include "util/file.h"
#include "util/json.h"
#include "util/json_fields.h"
#include "util/time.h"

namespace vellumio::calendar {

namespace fs = std::filesystem;

Result<fs::path> calendar_cache_path() {
  auto scope = portable::user_scope_dir();
  if (!scope) {
    // The outermost part of the message, "cache_root", is added last because each prefix goes in
    // front of the text so far.
    return fail(std::move(scope.error()).prefixed(portable::kAppDataError).prefixed("cache_root"));
  }
  fs::path folder = *scope / "cache" / kCalendarCacheFolder;
  // The error_code overload reports a failure as a value instead of throwing; a folder that
  // already exists leaves ec clear.
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(os_error(ec).prefixed("create cache/calendar"));
  return folder / kCalendarCacheFileName;
}

Result<CalendarCacheFile> read_calendar_cache(std::string_view bytes) {
  json::Json doc = VL_TRY(json::parse(bytes));
  if (!doc.is_object()) return fail(json::invalid_type(doc, "a calendar cache file"));
  CalendarCacheFile file;
  // A version other than the current one still decodes; fetch_upcoming_events is what refuses it.
  VL_TRY(json::read_field(doc, "schema_version", file.schema_version));
  VL_TRY(json::read_field(doc, "cached_at_ms", file.cached_at_ms));
  VL_TRY(json::read_field(doc, "window_minutes", file.window_minutes));
  auto events = doc.find("events");
  if (events == doc.end()) return fail("missing field `events`");
  file.events = VL_TRY(CalendarEvent::deserialize_list(*events));
  return file;
}

std::string serialize_calendar_cache(const CalendarCacheFile& file) {
  // OrderedJson keeps keys in insertion order, so the order of the assignments below is the order
  // in the file.
  json::OrderedJson j = json::OrderedJson::object();
  j["schema_version"] = file.schema_version;
  j["cached_at_ms"] = file.cached_at_ms;
  j["window_minutes"] = file.window_minutes;
  json::OrderedJson events = json::OrderedJson::array();
  for (const auto& e : file.events) events.push_back(calendar_event_to_json(e));
  j["events"] = std::move(events);
  return json::dump(j, 2);
}

Status write_calendar_cache(const fs::path& path, uint32_t window_minutes,
                            const std::vector<CalendarEvent>& events, const Clock& clock) {
  CalendarCacheFile file{.schema_version = kCalendarCacheSchemaVersion,
                         .cached_at_ms = time::to_unix_millis(clock.wall_now()),
                         .window_minutes = window_minutes,
                         .events = events};
  // Serialising cannot fail: the writer repairs text that is not UTF-8 instead of refusing it.
  std::string bytes = serialize_calendar_cache(file);
  auto written = atomic_write(path, bytes);
  if (!written) return fail(std::move(written.error()).prefixed("write cache"));
  return {};
}

Status discard_calendar_cache() {
  // Resolving the path creates the folder when it is missing, even though the aim is a removal.
  const fs::path path = VL_TRY(calendar_cache_path());
  std::error_code ec;
  // For a missing file remove returns false and leaves ec clear, so it passes as success.
  fs::remove(path, ec);
  if (ec) return fail(os_error(ec).prefixed("remove cache"));
  return {};
}

std::optional<CalendarCacheFile> load_calendar_cache(const fs::path& path) {
  auto bytes = read_file_if_exists(path);
  // The first test catches a failed read, the second a file that does not exist.
  if (!bytes || !*bytes) return std::nullopt;
  auto file = read_calendar_cache(**bytes);
  if (!file) return std::nullopt;
  return std::move(*file);
}

}  // namespace vellumio::calendar
