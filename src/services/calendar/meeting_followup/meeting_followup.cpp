/*
 * Runs the follow-up steps of a started recording in order on the calling thread, except the
 * notice, which is handed to the pool. A process-wide, mutex-guarded set of session ids keeps a
 * session from getting its notice twice.
 */
#include "calendar/meeting_followup/meeting_followup.h"

#include "app_handle/app.h"
#include "calendar/session_link/session_link.h"
#include "db/meeting_database.h"
#include "meeting_notice/meeting_notice.h"
#include "routines/meeting_started.h"
#include "settings/app_settings.h"
#include "settings/store.h"
#include "util/log.h"

namespace vellumio::calendar {

namespace {
constexpr log::Target kNoticeLog{"vellumio_app_lib::meeting_notice"};
}  // namespace

bool NoticedSessions::insert(std::string_view session_id) {
  std::lock_guard lock(mutex_);
  // Test and insertion happen under one lock, so of two simultaneous calls with the same id
  // exactly one gets true.
  return ids_.emplace(session_id).second;
}

bool NoticedSessions::contains(std::string_view session_id) const {
  std::lock_guard lock(mutex_);
  return ids_.contains(session_id);
}

size_t NoticedSessions::size() const {
  std::lock_guard lock(mutex_);
  return ids_.size();
}

NoticedSessions& noticed_sessions() {
  static NoticedSessions noticed;
  return noticed;
}

void post_recording_notice_once(app::App& app, const settings::AppSettings& settings,
                                NoticedSessions& noticed, std::string session_id) {
  // Checked before the insert, so a start with the setting off does not use up the session's one
  // notice.
  if (!settings.consent_notice_enabled) return;
  // The id is recorded before the task runs and stays recorded if the notice fails.
  if (!noticed.insert(session_id)) {
    log::debug(kNoticeLog, "[notice] already posted for session {}", session_id);
    return;
  }
  // Nobody waits for the notice.
  app.pool().post([&app, id = std::move(session_id)]() mutable {
    // The app is captured by reference and must outlive the task; mutable lets the captured id be
    // moved out.
    meeting_notice::post_consent_notice(app, std::move(id));
  });
}

void meeting_start_followup(app::App& app, const db::MeetingDatabase& db, std::string session_id,
                            const Clock& clock) {
  snapshot_calendar_candidates(app, db, session_id, clock);
  routines::fire_meeting_started_routines(app, db, session_id, clock);
  // The id is moved only here, since both earlier steps still read it.
  post_recording_notice_once(app, settings::get_settings(), noticed_sessions(),
                             std::move(session_id));
}

}  // namespace vellumio::calendar
