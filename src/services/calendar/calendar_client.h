// The cloud calendar client: the one way the program reads the signed-in user's upcoming
// calendar events. It asks the product's cloud
//   GET {api_base_url}/api/integrations/upcoming-events?window_minutes=N
//   Authorization: Bearer <token>
// turns the answer into CalendarEvent records (ids "cloud:<id>", Google and Microsoft events
// only, instants from RFC 3339 text) and keeps it for two minutes in the calendar cache file,
// which serves every caller whose window it covers without touching the network or the account.
//
// Rules callers rely on: a stale cache is never served after a failed request; signed out
// without a fresh cache gives an empty list, not an error; a failed cache write fails the call.
// No lock guards the cache file: concurrent callers may each fetch and each replace it whole.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/calendar_event.h"
#include "util/clock.h"
#include "util/error.h"

namespace vellumio::app {
class App;
}
namespace vellumio::http {
class Client;
struct ClientOptions;
}  // namespace vellumio::http

namespace vellumio::calendar {

// Connect, send and reading the body together.
inline constexpr std::chrono::seconds kCalendarRequestTimeout{15};
// A cache written at most this long ago, and not after now, is fresh (under two minutes).
inline constexpr int64_t kCalendarCacheFreshMs = 119'999;
inline constexpr int64_t kMsPerWindowMinute = 60'000;
inline constexpr std::string_view kCloudEventIdPrefix = "cloud:";
inline constexpr std::string_view kUpcomingEventsPath = "/api/integrations/upcoming-events";

// One event of the cloud's answer. Keys not declared here are skipped; a key given twice, a
// missing required key, a null in a required key or a value of the wrong type makes the whole
// answer undecodable.
struct RawEvent {
  std::string id;
  std::string integration_id;
  std::string provider_event_id;
  std::string source;
  std::optional<std::string> title;
  std::string starts_at;
  std::string ends_at;
  std::optional<std::string> location;
  std::optional<std::string> description;
  std::optional<std::string> conferencing_url;
  std::optional<std::string> organizer_email;
  std::optional<std::string> integration_email;
  std::vector<std::string> attendees;
  std::vector<Attendee> attendees_detailed;  // absent: empty; null: an error
  bool is_all_day = false;
};

// The answer's body: {"events": [RawEvent, ...]}.
Result<std::vector<RawEvent>> parse_events_response(std::string_view body);

// The first link in `text`: from the earlier of the first "https://" and the first "http://"
// up to the first White_Space character or one of `"` `)` `,` `<` `>` `]`, or the end.
std::optional<std::string> find_meeting_link(std::string_view text);
// An http(s) conferencing_url as given, else the first link of location, else of description.
std::optional<std::string> meeting_link(const RawEvent& raw);
// The event, or none when its start or end is not an RFC 3339 date-time with an offset or its
// source is neither "google" nor "microsoft" (dropped without a word).
std::optional<CalendarEvent> convert_raw_event(RawEvent raw);

// The options every calendar client is built with: a 15 s total time-out per request.
http::ClientOptions calendar_client_options();

// The signed-in account's access token from the managed AuthService (renewed first when close
// to expiry); none when signed out or when no AuthService is registered.
std::optional<std::string> calendar_access_token(app::App& app);

// The upcoming events of the next `window_minutes`, in ascending start order (stable). Served
// from a fresh cache covering the window (filtered to events starting by now + window);
// otherwise fetched with `client` and cached whole, unfiltered. Errors (outermost messages):
// "upcoming-events request" (the transport error as cause), "upcoming-events <code> <reason>:
// <body>", "decode upcoming-events" (the decoder's error as cause), "write cache: <cause>".
// Blocks; callers run it on the worker pool. `clock` gives "now" for freshness and the file.
Result<std::vector<CalendarEvent>> fetch_upcoming_events(
    const http::Client& client, app::App& app, uint32_t window_minutes,
    const Clock& clock = SystemClock::instance());

// For the upcoming-events command and the agent's tool: builds a client with
// calendar_client_options, fetches, and gives the outermost message alone on failure.
std::expected<std::vector<CalendarEvent>, std::string> build_calendar_client(
    app::App& app, uint32_t window_minutes);

}  // namespace vellumio::calendar
