#include "calendar/calendar_client.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "app_handle/app.h"
#include "auth/service.h"
#include "calendar/calendar_cache.h"
#include "settings/providers.h"
#include "util/http/http.h"
#include "util/json.h"
#include "util/json_fields.h"
#include "util/log.h"
#include "util/text.h"
#include "util/time.h"

namespace vellumio::calendar {

namespace {

constexpr log::Target kTarget{"vellumio_app_lib::calendar::cloud"};

using Json = json::Json;

Status read_string_list(const Json& object, std::string_view key, std::vector<std::string>& out) {
  auto it = object.find(key);
  if (it == object.end()) return fail("missing field `{}`", key);
  if (!it->is_array()) return fail(json::invalid_type(*it, "a sequence of strings"));
  for (const Json& v : *it) {
    if (!v.is_string()) return fail(json::invalid_type(v, "a string"));
    out.push_back(v.get<std::string>());
  }
  return {};
}

Result<RawEvent> read_raw_event(const Json& v) {
  if (!v.is_object()) return fail(json::invalid_type(v, "an upcoming event"));
  RawEvent e;
  VL_TRY(json::read_field(v, "id", e.id));
  VL_TRY(json::read_field(v, "integration_id", e.integration_id));
  VL_TRY(json::read_field(v, "provider_event_id", e.provider_event_id));
  VL_TRY(json::read_field(v, "source", e.source));
  VL_TRY(json::read_field(v, "title", e.title));
  VL_TRY(json::read_field(v, "starts_at", e.starts_at));
  VL_TRY(json::read_field(v, "ends_at", e.ends_at));
  VL_TRY(json::read_field(v, "location", e.location));
  VL_TRY(json::read_field(v, "description", e.description));
  VL_TRY(json::read_field(v, "conferencing_url", e.conferencing_url));
  VL_TRY(json::read_field(v, "organizer_email", e.organizer_email));
  VL_TRY(json::read_field(v, "integration_email", e.integration_email));
  VL_TRY(read_string_list(v, "attendees", e.attendees));
  if (auto it = v.find("attendees_detailed"); it != v.end()) {
    if (!it->is_array()) return fail(json::invalid_type(*it, "a sequence of attendees"));
    for (const Json& a : *it) e.attendees_detailed.push_back(VL_TRY(Attendee::deserialize(a)));
  }
  VL_TRY(json::read_field(v, "is_all_day", e.is_all_day));
  return e;
}

// A code point that ends a link: White_Space, or one of the six delimiters.
bool ends_link(char32_t c) {
  switch (c) {
    case U'"':
    case U')':
    case U',':
    case U'<':
    case U'>':
    case U']':
      return true;
    default:
      return text::is_white_space(c);
  }
}

// The RFC 3339 instant as milliseconds since the Unix epoch, or none.
std::optional<int64_t> instant_millis(std::string_view text) {
  auto instant = time::parse_rfc3339_instant(text);
  if (!instant) return std::nullopt;
  return time::to_unix_millis(*instant);
}

void sort_by_start(std::vector<CalendarEvent>& events) {
  std::stable_sort(events.begin(), events.end(),
                   [](const auto& a, const auto& b) { return a.starts_at_ms < b.starts_at_ms; });
}

// The cached events when the file is fresh for this window: schema 2, a window at least as wide,
// written at most 119,999 ms ago. A file written "in the future" was written while the clock ran
// ahead (set back since, by hand or by the network time): it would otherwise answer for as long
// as the clock had been ahead, and the calendar would stand still. Only events starting by
// now + window.
std::optional<std::vector<CalendarEvent>> fresh_cached_events(const CalendarCacheFile& cache,
                                                              uint32_t window_minutes,
                                                              int64_t now_ms) {
  if (cache.schema_version != kCalendarCacheSchemaVersion) return std::nullopt;
  if (cache.window_minutes < window_minutes) return std::nullopt;
  // 128-bit arithmetic: cached_at_ms comes from a file and may lie anywhere in the i64 range.
  const __int128 age = __int128(now_ms) - cache.cached_at_ms;
  if (age < 0 || age > kCalendarCacheFreshMs) return std::nullopt;
  const int64_t horizon = now_ms + int64_t(window_minutes) * kMsPerWindowMinute;
  std::vector<CalendarEvent> events;
  for (const auto& e : cache.events)
    if (e.starts_at_ms <= horizon) events.push_back(e);
  sort_by_start(events);
  return events;
}

}  // namespace

Result<std::vector<RawEvent>> parse_events_response(std::string_view body) {
  Json doc = VL_TRY(json::parse(body));
  if (!doc.is_object()) return fail(json::invalid_type(doc, "an upcoming-events answer"));
  auto events = doc.find("events");
  if (events == doc.end()) return fail("missing field `events`");
  if (!events->is_array()) return fail(json::invalid_type(*events, "a sequence of events"));
  std::vector<RawEvent> out;
  out.reserve(events->size());
  for (const Json& e : *events) out.push_back(VL_TRY(read_raw_event(e)));
  return out;
}

std::optional<std::string> find_meeting_link(std::string_view text) {
  size_t secure = text.find("https://");
  size_t plain = text.find("http://");
  size_t start = std::min(secure, plain);
  if (start == std::string_view::npos) return std::nullopt;
  size_t end = start;
  while (end < text.size()) {
    size_t next = end;
    if (ends_link(text::decode_next(text, next))) break;
    end = next;
  }
  return std::string(text.substr(start, end - start));
}

std::optional<std::string> meeting_link(const RawEvent& raw) {
  if (raw.conferencing_url && (raw.conferencing_url->starts_with("http://") ||
                               raw.conferencing_url->starts_with("https://"))) {
    return raw.conferencing_url;
  }
  if (raw.location) {
    if (auto link = find_meeting_link(*raw.location)) return link;
  }
  if (raw.description) return find_meeting_link(*raw.description);
  return std::nullopt;
}

std::optional<CalendarEvent> convert_raw_event(RawEvent raw) {
  auto starts = instant_millis(raw.starts_at);
  if (!starts) return std::nullopt;
  auto ends = instant_millis(raw.ends_at);
  if (!ends) return std::nullopt;
  // Events of other calendars (Apple's is read on the device, not through the cloud) are not
  // the cloud's to report.
  std::optional<CalendarSource> source;
  if (raw.source == "google") source = CalendarSource::kGoogle;
  if (raw.source == "microsoft") source = CalendarSource::kMicrosoft;
  if (!source) return std::nullopt;

  CalendarEvent e;
  e.conferencing_url = meeting_link(raw);
  e.id = std::string(kCloudEventIdPrefix) + raw.id;
  e.source = *source;
  e.provider_event_id = std::move(raw.provider_event_id);
  e.integration_email = std::move(raw.integration_email);
  e.starts_at_ms = *starts;
  e.ends_at_ms = *ends;
  e.title = std::move(raw.title);
  if (!raw.attendees_detailed.empty()) {
    e.attendees = std::move(raw.attendees_detailed);
  } else {
    for (auto& email : raw.attendees) e.attendees.push_back(Attendee{.email = std::move(email)});
  }
  e.organizer_email = std::move(raw.organizer_email);
  e.is_all_day = raw.is_all_day;
  return e;
}

http::ClientOptions calendar_client_options() {
  http::ClientOptions options;
  options.timeouts.total = kCalendarRequestTimeout;
  return options;
}

std::optional<std::string> calendar_access_token(app::App& app) {
  auto service = app.try_get<auth::AuthService>();
  if (!service) return std::nullopt;
  return service->valid_access_token();
}

Result<std::vector<CalendarEvent>> fetch_upcoming_events(const http::Client& client, app::App& app,
                                                         uint32_t window_minutes,
                                                         const Clock& clock) {
  // 1-2. A fresh cache that covers the window answers without the network or the account.
  if (auto path = calendar_cache_path(); !path) {
    log::warn(kTarget, "[calendar-cache] cache_path failed: {}", path.error());
  } else if (auto cache = load_calendar_cache(*path)) {
    const int64_t now_ms = time::to_unix_millis(clock.wall_now());
    if (auto events = fresh_cached_events(*cache, window_minutes, now_ms)) return *events;
  }

  // 3. Signed out: nothing to ask for, and nothing stale is served in its place.
  auto token = calendar_access_token(app);
  if (!token) return std::vector<CalendarEvent>{};

  // 4-5. One request, never repeated here.
  http::Request request = http::Request::get(fmt::format(
      "{}{}?window_minutes={}", settings::api_base_url(), kUpcomingEventsPath, window_minutes));
  request.headers.push_back({"Authorization", "Bearer " + *token});
  // An error answer is reported by its status even when its body is lost.
  request.keep_answer_on_body_error = true;
  auto response = client.send(request);
  if (!response) return fail(std::move(response.error()).context("upcoming-events request"));
  if (!response->ok()) {
    std::string body = response->body_error ? std::string() : response->text();
    return fail("upcoming-events {}: {}", http::status_text(response->status), body);
  }

  // 6-7. The whole answer or nothing; single events that do not convert are left out.
  if (response->body_error) {
    return fail(Error(*response->body_error).context("decode upcoming-events"));
  }
  auto raw = parse_events_response(response->body);
  if (!raw) return fail(std::move(raw.error()).context("decode upcoming-events"));
  std::vector<CalendarEvent> events;
  events.reserve(raw->size());
  for (auto& r : *raw) {
    if (auto e = convert_raw_event(std::move(r))) events.push_back(std::move(*e));
  }
  sort_by_start(events);

  // 8. The whole list is cached, unfiltered, under the requested window.
  auto path = calendar_cache_path();
  if (!path) {
    log::warn(kTarget, "[calendar-cache] cache_path failed: {}", path.error());
    return events;
  }
  VL_TRY(write_calendar_cache(*path, window_minutes, events, clock));
  return events;
}

std::expected<std::vector<CalendarEvent>, std::string> build_calendar_client(
    app::App& app, uint32_t window_minutes) {
  http::Client client(calendar_client_options());
  auto events = fetch_upcoming_events(client, app, window_minutes);
  if (!events) return std::unexpected(events.error().message());
  sort_by_start(*events);
  return std::move(*events);
}

}  // namespace vellumio::calendar
