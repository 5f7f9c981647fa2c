// The work that follows the start of a meeting recording, one background task per start, while
// the recording goes on: the calendar snapshot (the events that might be this meeting, stored
// as candidates), the routines triggered by a meeting's start (a fitting candidate supplying
// attendees when the meeting file lists none), and the recording notice, posted once per
// session. Each step swallows its own failures, so none stops a later step or touches the
// recording.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "util/clock.h"

namespace vellumio::app {
class App;
}
namespace vellumio::db {
class MeetingDatabase;
}
namespace vellumio::settings {
struct AppSettings;
}

namespace vellumio::calendar {

// The sessions whose recording notice was started since the program began; never shrunk,
// never stored.
class NoticedSessions {
 public:
  // True the first time `session_id` is inserted, false on every later call.
  bool insert(std::string_view session_id);
  bool contains(std::string_view session_id) const;
  size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> ids_;  // guarded by mutex_
};
// The program's one set.
NoticedSessions& noticed_sessions();

// Step 3: with consent_notice_enabled off nothing (the set unchanged); a session already in
// `noticed` logs at debug "[notice] already posted for session <id>"; otherwise
// post_consent_notice starts on the pool, not waited for.
void post_recording_notice_once(app::App& app, const settings::AppSettings& settings,
                                NoticedSessions& noticed, std::string session_id);

// The three steps in order for the new session. Blocks until the snapshot and the routines'
// dispatch are done; runs on the worker pool. `clock` gives "now" (taken once for the
// candidate choice) and the cache's time.
void meeting_start_followup(app::App& app, const db::MeetingDatabase& db, std::string session_id,
                            const Clock& clock = SystemClock::instance());

}  // namespace vellumio::calendar
