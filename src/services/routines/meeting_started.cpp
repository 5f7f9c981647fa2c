/*
 * Fires the routines for a meeting's start through the steps shared with its end, and adds a
 * fallback source of attendees. When the meeting file lists nobody, that source reads calendar
 * events stored with the session, picks the one running now and converts its people.
 */
#include "routines/meeting_started.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "db/meeting_database.h"
#include "util/text.h"

namespace vellumio::routines {

namespace {

// The candidates stored in the session's metadata; none when the row, the metadata or the list
// cannot be read.
std::optional<std::vector<calendar::CalendarEvent>> stored_candidates(const db::MeetingDatabase& db,
                                                                      std::string_view session_id) {
  auto session = db.get_session(session_id);
  // The lookup can fail, find no row, or find a row without metadata; each counts as no
  // candidates.
  if (!session || !*session || !(*session)->metadata) return std::nullopt;
  // With exceptions switched off, malformed text yields a discarded value, which the object check
  // below also rejects.
  nlohmann::json metadata = nlohmann::json::parse(*(*session)->metadata, nullptr, false);
  if (!metadata.is_object()) return std::nullopt;
  auto it = metadata.find("calendar_candidates");
  if (it == metadata.end()) return std::nullopt;
  auto list = calendar::CalendarEvent::deserialize_list(*it);
  if (!list) return std::nullopt;
  return std::move(*list);
}

}  // namespace

// The result points into the caller's candidates and is valid only as long as they are; null means
// none fits.
const calendar::CalendarEvent* current_calendar_candidate(
    std::span<const calendar::CalendarEvent> candidates, int64_t now_ms) {
  const calendar::CalendarEvent* chosen = nullptr;
  for (const calendar::CalendarEvent& event : candidates) {
    if (event.is_all_day) continue;
    if (now_ms < event.starts_at_ms - kCandidateMarginMs) continue;
    if (now_ms >= event.ends_at_ms + kCandidateMarginMs) continue;
    // The latest start wins, and on equal starts the later entry in the list. If 09:00-11:00 and
    // 10:00-11:00 both fit at 10:30, the second is chosen.
    if (!chosen || event.starts_at_ms >= chosen->starts_at_ms) chosen = &event;
  }
  return chosen;
}

StandInAttendees candidate_attendees(const calendar::CalendarEvent& event) {
  StandInAttendees out;
  for (const calendar::Attendee& a : event.attendees) {
    vault::markdown::AttendeeRich person;
    person.email = a.email;
    person.name = a.name;
    // Without an organizer address nobody is marked, so the fallback below may give no own
    // addresses.
    person.is_organizer =
        event.organizer_email && text::equals_ascii_ci(a.email, *event.organizer_email);
    out.attendees.push_back(std::move(person));
  }
  // The calendar account the event came from is the user's own address; without it, the
  // organizer among the attendees is taken to be the user.
  if (event.integration_email) {
    out.own_addresses.push_back(*event.integration_email);
  } else {
    out.own_addresses = meeting_attendee_emails(out.attendees);
  }
  return out;
}

void fire_meeting_started_routines(app::App& app, const db::MeetingDatabase& db,
                                   std::string_view session_id, const Clock& clock) {
  // The references captured here are used only while fire_meeting_routines runs, which calls the
  // source at most once.
  const StandInAttendeesSource from_calendar =
      [&db, &clock](std::string_view id) -> std::optional<StandInAttendees> {
    auto candidates = stored_candidates(db, id);
    if (!candidates) return std::nullopt;
    const int64_t now_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock.wall_now().time_since_epoch())
            .count();
    // Points into the local list, so the people are copied out before that list goes away.
    const calendar::CalendarEvent* event = current_calendar_candidate(*candidates, now_ms);
    if (!event) return std::nullopt;
    return candidate_attendees(*event);
  };
  fire_meeting_routines(app, db, session_id, TriggerKind::MeetingStarted, from_calendar, clock);
}

}  // namespace vellumio::routines
