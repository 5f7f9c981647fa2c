// Finding the meeting a routine prepared ahead of a calendar event.
//
// A prepared meeting is a sessions row with status "scheduled", not deleted, with a folder,
// whose metadata usually carries the event under "calendar_event" (with its "starts_at_ms" and
// "ends_at_ms" as integer epoch milliseconds). The meeting start takes such a row over so that
// the recording lands in the prepared folder under the prepared id.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "db/meeting_database.h"
#include "db/session.h"
#include "util/error.h"

namespace vellumio::calendar {

// The margin around an event's window within which a start still belongs to it.
inline constexpr int64_t kPreparedMeetingMarginMs = 600'000;

// The newest (by started_at) non-deleted session with a folder, linked to `event_id` of
// `provider`, with status "scheduled" when `scheduled_only`; read back with get_session (its
// error, none or the row, as it answers). Every value is a bound parameter. Errors: the
// connection's unchanged, a query's under "find meeting for calendar event".
Result<std::optional<db::MeetingSession>> find_meeting_for_calendar_event(
    const db::MeetingDatabase& db, std::string_view provider, std::string_view event_id,
    bool scheduled_only);

// The next session of `rest` whose metadata is a JSON object with a "calendar_event" object
// holding integer "starts_at_ms" and "ends_at_ms" such that
// starts_at_ms - margin <= now_ms <= ends_at_ms + margin (both bounds inclusive). Consumes
// `rest` up to and including the match, so a second call looks only at what follows; nothing
// once `rest` is exhausted. This is the session-for-calendar-time match: the caller asks again
// to learn whether a second prepared meeting qualifies too.
std::optional<db::MeetingSession> find_prepared_meeting_for_now(
    std::span<const db::MeetingSession>& rest, int64_t now_ms);

}  // namespace vellumio::calendar
