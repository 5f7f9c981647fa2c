// The people of the calendar event linked to a recording session, and the display name made
// from an address when an attendee has none. Read by the speaker review and by session
// transcription, which names a meeting's one remote speaker after its sole attendee.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/calendar_event.h"

namespace vellumio::calendar {

// The attendees of the event stored under "calendar_event" in the session's metadata, without
// the synced account's own address; none when the metadata holds no readable event.
std::optional<std::vector<Attendee>> session_calendar_attendees(
    const std::optional<std::string>& metadata);

// "jane.doe+work@x" -> "Jane Doe Work": the local part with '.', '_', '-' and '+' as spaces,
// each word capitalised; "" when the local part has no letters.
std::string name_from_email(std::string_view email);

}  // namespace vellumio::calendar
