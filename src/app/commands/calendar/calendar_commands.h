// The front-end's calendar commands: the integrations deep link and its last event, the list of
// connected calendars and their sync-now, the upcoming events, and the system calendar
// permission (which this platform does not have). Logs under
// "vellumio_app_lib::commands::calendar".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/calendar_event.h"
#include "util/error.h"
#include "util/wire_record.h"

namespace vellumio::app {
class App;
class CommandRegistry;
}  // namespace vellumio::app

namespace vellumio::commands::calendar {

// Where the system calendar's permission stands; both system calendar commands answer
// kUnsupportedPlatform here, which has no system calendar.
enum class AppleCalendarStatus {
  kNotDetermined,
  kAuthorized,
  kWriteOnly,
  kDenied,
  kRestricted,
  kUnsupportedPlatform
};
VELLUMIO_WIRE_WORDS(AppleCalendarStatus, "not_determined", "authorized", "write_only", "denied",
                    "restricted", "unsupported_platform")

// An upcoming event as the calendar views take it: the event's own keys, with the attendees
// reduced to their addresses, in order.
struct CalendarEventView {
  std::string id;
  vellumio::calendar::CalendarSource source = vellumio::calendar::CalendarSource::kGoogle;
  std::string provider_event_id;
  std::optional<std::string> integration_email;
  int64_t starts_at_ms = 0;
  int64_t ends_at_ms = 0;
  std::optional<std::string> title;
  std::optional<std::string> conferencing_url;
  std::vector<std::string> attendees;
  std::optional<std::string> organizer_email;
  bool is_all_day = false;
};
VELLUMIO_WIRE_RECORD(CalendarEventView, id, source, provider_event_id, integration_email,
                     starts_at_ms, ends_at_ms, title, conferencing_url, attendees, organizer_email,
                     is_all_day)

CalendarEventView calendar_event_view(const vellumio::calendar::CalendarEvent& event);

// Asks the cloud to sync every connected calendar, one request after another. Errors: "not
// signed in", the list's errors (outermost message), "no calendar is connected", or, when no
// request was dispatched, the failures joined by "; ". Some failures with at least one dispatch
// only log a warning.
Status refresh_calendar_now(app::App& app);

void register_calendar_commands(app::CommandRegistry& registry);

}  // namespace vellumio::commands::calendar
