// The routines that wait for the start of a meeting, fired from the task that follows a
// recording's start. The meeting file may list nobody yet; then the calendar event the session
// most likely is (among the candidates stored in its metadata) supplies the attendees, its
// organizer's address the internal domain. Logs under
// "vellumio_app_lib::routines::meeting_started" with the tag "[routines]".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "calendar/calendar_event.h"
#include "routines/meeting_ended.h"
#include "util/clock.h"

namespace vellumio::app {
class App;
}
namespace vellumio::db {
class MeetingDatabase;
}

namespace vellumio::routines {

// How far before its start and after its end a calendar event still counts as the meeting.
inline constexpr int64_t kCandidateMarginMs = 600'000;

// The candidate that is the meeting at `now_ms`: not all-day, with
// starts_at_ms - margin <= now_ms < ends_at_ms + margin; of several, the one starting last (the
// later in the list on equal starts). Null when none qualifies.
const calendar::CalendarEvent* current_calendar_candidate(
    std::span<const calendar::CalendarEvent> candidates, int64_t now_ms);

// The attendees the chosen event gives a meeting without any: one per attendee in order (no
// person), organizer when its address equals the event's organizer address ignoring ASCII case;
// the own address is the event's integration_email, else those of the attendees marked
// organizer.
StandInAttendees candidate_attendees(const calendar::CalendarEvent& event);

// Fires the session's meeting_started routines; never fails towards its caller.
void fire_meeting_started_routines(app::App& app, const db::MeetingDatabase& db,
                                   std::string_view session_id,
                                   const Clock& clock = SystemClock::instance());

}  // namespace vellumio::routines
