/*
 * Finds or builds the meeting that a calendar routine's answer goes into. An existing linked
 * meeting is reused only if its file is on disk; otherwise a folder, a sessions row and a file are
 * made in that order, since the row stores the folder's id and the file writer is given the row's
 * id. A failure at a later step undoes the earlier ones.
 */
#include "routines/scheduler/stub.h"

#include <nlohmann/json.hpp>
#include <system_error>

#include "calendar/prepared_meetings.h"
#include "db/session_folders.h"
#include "util/log.h"
#include "util/text.h"
#include "util/time.h"
#include "vault/folders/folders.h"

namespace vellumio::routines {

namespace fs = std::filesystem;

namespace {

constexpr log::Target kTarget{"vellumio_app_lib::routines::stub"};

// A title of blanks only counts as missing; any other is returned with its outer spaces kept.
std::string stub_title(const calendar::CalendarEvent& event) {
  if (event.title && !text::trim(*event.title).empty()) return *event.title;
  return "Meeting";
}

}  // namespace

db::MeetingSession event_stub_session(const calendar::CalendarEvent& event,
                                      std::string_view folder_id, const Clock& clock) {
  const time::TimePoint now =
      std::chrono::time_point_cast<time::TimePoint::duration>(clock.wall_now());
  db::MeetingSession s;
  s.id = "meeting-" + std::to_string(time::to_unix_millis(now));
  s.kind = db::SessionKind::kMeeting;
  s.title = stub_title(event);
  s.capture_mode = db::CaptureMode::kDual;
  s.provider_policy = db::ProviderPolicy::kManual;
  // The planned start of the event, while created_at and updated_at hold the present time.
  s.started_at = time::format_rfc3339_utc_millis(time::from_unix_millis(event.starts_at_ms));
  s.status = "scheduled";
  s.audio_format = "wav";
  s.sample_rate = 0;
  s.channels = 0;
  s.stt_provider = "";
  nlohmann::ordered_json metadata;
  metadata["calendar_event"] = calendar::calendar_event_to_json(event);
  s.metadata = metadata.dump();
  s.folder_id = std::string(folder_id);
  s.content_type = "meeting";
  s.created_at = s.updated_at = time::format_rfc3339_utc_millis(now);
  s.calendar_event_id = event.provider_event_id;
  s.calendar_provider = std::string(calendar::to_word(event.source));
  s.calendar_link_confidence = 1.0;
  return s;
}

Result<std::string> prepare_event_meeting(const fs::path& user_scope, const db::MeetingDatabase& db,
                                          const calendar::CalendarEvent& event,
                                          const StubFileWriter& write_file, const Clock& clock) {
  auto linked = VL_TRY(calendar::find_meeting_for_calendar_event(
      db, calendar::to_word(event.source), event.provider_event_id, false));
  if (linked && linked->folder_id) {
    // A failed directory lookup ends the call with its error; only a missing folder id or file
    // leads on to a new stub.
    const fs::path dir = VL_TRY(db::folder_dir_for_id(user_scope, *linked->folder_id));
    if (db::find_meeting_file(dir)) return *linked->folder_id;
  }

  const std::string title = stub_title(event);
  vault::Folder folder = VL_TRY(vault::create_meeting_folder(user_scope, "Inbox", title, clock));
  // Errors are dropped here so that the caller gets the one that caused the clean-up.
  auto remove_folder = [&] {
    if (auto dir = db::folder_dir_for_id(user_scope, folder.id)) {
      std::error_code ec;
      fs::remove_all(*dir, ec);
    }
  };
  const db::MeetingSession row = event_stub_session(event, folder.id, clock);
  if (auto inserted = db.insert_session(row); !inserted) {
    // An orphan meeting folder would show in the vault as an empty meeting.
    remove_folder();
    return fail("insert scheduled meeting: {}", inserted.error().message());
  }
  // The row is deleted along with the folder, or the next call could find a linked session whose
  // folder is gone.
  if (auto written = write_file(db, row.id); !written) {
    (void)db.delete_session(row.id);
    remove_folder();
    return fail(std::move(written.error()).context("write scheduled meeting"));
  }
  log::info(kTarget, "[routines] prepared meeting {} for {}", folder.id, title);
  return folder.id;
}

}  // namespace vellumio::routines
