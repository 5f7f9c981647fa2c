// The front-end's calendar commands: the integrations deep link and its last event, the list of
// connected calendars and their sync-now, the upcoming events, and the system calendar
// permission (which this platform does not have). Logs under
// "vellumio_app_lib::commands::calendar".
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string_view>
#include <vector>

#include "calendar/calendar_event.h"
#include "util/error.h"

namespace vellumio::app {
class App;
class CommandRegistry;
}  // namespace vellumio::app

namespace vellumio::commands::calendar {

// The one answer of both system calendar commands here.
inline constexpr std::string_view kUnsupportedPlatform = "unsupported_platform";

// An upcoming event as the calendar views take it: the event's wire shape with the attendees
// reduced to their addresses, in order.
nlohmann::ordered_json calendar_event_view(const vellumio::calendar::CalendarEvent& event);

// Asks the cloud to sync every connected calendar, one request after another. Errors: "not
// signed in", the list's errors (outermost message), "no calendar is connected", or, when no
// request was dispatched, the failures joined by "; ". Some failures with at least one dispatch
// only log a warning.
Status refresh_calendar_now(app::App& app);

void register_calendar_commands(app::CommandRegistry& registry);

}  // namespace vellumio::commands::calendar
