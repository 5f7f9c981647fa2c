// Finding the meeting a routine prepared ahead of a calendar event, and the work that follows
// the start of a meeting.
//
// A prepared meeting is a sessions row with status "scheduled", not deleted, with a folder,
// whose metadata usually carries the event under "calendar_event" (with its "starts_at_ms" and
// "ends_at_ms" as integer epoch milliseconds). The meeting start takes such a row over so that
// the recording lands in the prepared folder under the prepared id.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "db/meeting_database.h"
#include "db/session.h"
#include "util/error.h"

namespace vellumio::app {
class App;
}
namespace vellumio::settings {
struct AppSettings;
}

namespace vellumio::calendar {

// The margin around an event's window within which a start still belongs to it.
inline constexpr int64_t kPreparedMeetingMarginMs = 600'000;

// The newest (by started_at) non-deleted session with a folder, linked to `event_id` of
// `provider`, with status "scheduled" when `scheduled_only`; read back with get_session. Every
// value is a bound parameter. Errors: the database's, "read meeting <id>: <error>".
Result<std::optional<db::MeetingSession>> find_meeting_for_calendar_event(
    const db::MeetingDatabase& db, std::string_view provider, std::string_view event_id,
    bool scheduled_only);

// The next session of `rest` whose metadata is a JSON object with a "calendar_event" object
// holding integer "starts_at_ms" and "ends_at_ms" such that
// starts_at_ms - margin <= now_ms <= ends_at_ms + margin (both bounds inclusive). Consumes
// `rest` up to and including the match, so a second call looks only at what follows; nothing
// once `rest` is exhausted.
std::optional<db::MeetingSession> find_prepared_meeting_for_now(
    std::span<const db::MeetingSession>& rest, int64_t now_ms);

// The session ids whose consent notice was posted since the program started.
class PostedConsentNotices {
 public:
  // True the first time `session_id` is claimed, false on every later call.
  bool claim(std::string_view session_id);

 private:
  std::mutex mutex_;
  std::set<std::string, std::less<>> posted_;  // guarded by mutex_
};
// The program's one ledger.
PostedConsentNotices& posted_consent_notices();

// The post-start task of a meeting; runs detached from the start. With the consent notice
// enabled it posts the notice once per session id (post_consent_notice on the pool; a repeat
// only logs at debug "[notice] already posted for session <id>"). Storing the overlapping
// calendar events as candidates and firing the meeting-start routines belong to the calendar
// candidates and the routines engine, which add their steps here.
void snapshot_calendar_candidates(app::App& app, const db::MeetingDatabase& db,
                                  std::string session_id);
// The same with the settings and the ledger given.
void snapshot_calendar_candidates(app::App& app, const settings::AppSettings& settings,
                                  PostedConsentNotices& posted, std::string session_id);

}  // namespace vellumio::calendar
