// The meeting a calendar routine writes into: the meeting already linked to the event, or a
// stub prepared ahead of it (a "scheduled" sessions row, its folder under "Inbox" and its
// meeting file), which the recording started for the event later takes over. Logs under
// "vellumio_app_lib::routines::stub".
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "calendar/calendar_event.h"
#include "db/meeting_database.h"
#include "db/session.h"
#include "util/clock.h"
#include "util/error.h"

namespace vellumio {
class WorkerPool;
}

namespace vellumio::routines {

// Writes the meeting file of a new session.
using StubFileWriter = std::function<Status(const db::MeetingDatabase& db, std::string_view id)>;

// The stub's sessions row for `event` in `folder_id`, "now" from `clock`.
db::MeetingSession event_stub_session(const calendar::CalendarEvent& event,
                                      std::string_view folder_id, const Clock& clock);

// The folder id of the event's meeting: the newest linked session whose meeting file exists,
// else a new stub. Errors: the lookup's or the folder's; "insert scheduled meeting: <e>" (the
// new folder is removed again); "write scheduled meeting" over the writer's error (the row and
// the folder are removed again).
Result<std::string> prepare_event_meeting(const std::filesystem::path& user_scope,
                                          const db::MeetingDatabase& db,
                                          const calendar::CalendarEvent& event,
                                          const StubFileWriter& write_file, const Clock& clock);

}  // namespace vellumio::routines
