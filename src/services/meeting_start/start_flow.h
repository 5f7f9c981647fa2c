// The start of a meeting recording: everything between a request to record and a running,
// registered session with its initial meeting file.
//
// begin_meeting_recording takes "now" once, looks for a meeting a routine prepared for the
// calendar event (or for this moment), creates the meeting folder (or reuses the prepared
// one), chooses the speech-to-text provider, starts live transcription and the screen capture,
// hands the session to the session-manager thread and, once it is registered, carries the
// prepared calendar link over, writes the meeting file, reports the start and launches the
// meeting-start follow-up task (calendar snapshot, meeting_started routines, recording notice).
//
// Threads: the flow runs on one worker of the pool; the session-manager request blocks that
// worker for at most 30 s. What a failed start must undo is held by two guards that act on
// every early return: the folder this start created is removed, a prepared row taken over is
// put back.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "audio/windows_screen_capture.h"
#include "db/meeting_database.h"
#include "db/session.h"
#include "managers/meeting_session/active_session.h"
#include "meeting_start/live_transcriber.h"
#include "settings/app_settings.h"
#include "stt/provider.h"
#include "util/clock.h"
#include "util/error.h"
#include "util/wire_record.h"
#include "vault/notes/mod.h"

namespace vellumio::app {
class App;
}

namespace vellumio::meeting_start {

inline constexpr std::string_view kSttUnavailableEvent = "meeting-stt-unavailable";
// Its payload: why the meeting records without (live) transcription.
struct MeetingSttUnavailable {
  std::optional<std::string> missing_key;
  std::string reason;
};
VELLUMIO_WIRE_RECORD(MeetingSttUnavailable, missing_key, reason)
VELLUMIO_WIRE_NOTES(MeetingSttUnavailable,
                    {"missing_key", " The cloud provider whose API key is missing."})
VELLUMIO_WIRE_OMITTED_WHEN_EMPTY(MeetingSttUnavailable, "missing_key")
inline constexpr std::string_view kMeetingStartedEvent = "meeting_started";
inline constexpr std::string_view kPreparedWithoutFolder = "The prepared meeting has no folder";

// The calendar event a recording is for, when the caller knows it.
struct RecordingEventRef {
  std::string provider;
  std::string event_id;
};
VELLUMIO_WIRE_RECORD(RecordingEventRef, provider, event_id)
VELLUMIO_WIRE_NOTES(RecordingEventRef,
                    {"provider",
                     " It holds \"google\", \"microsoft\" or \"apple\", as the sessions table's "
                     "`calendar_provider` column stores it."},
                    {"event_id",
                     " The provider's own event id (`CalendarEvent::provider_event_id`)."})

// The text that tells the user a cloud speech-to-text provider has no API key ("OpenAI has no
// API key: set it in Settings → Models → Speech-to-Text"); none when `provider` has its key or
// needs none.
std::optional<std::string> missing_cloud_key(const settings::AppSettings& settings,
                                             std::string_view provider);

struct MeetingStartParams {
  std::string parent_folder_id;      // empty: the root of the folder tree
  std::optional<std::string> title;  // blank counts as absent
  bool record_video = true;
  std::optional<std::string> stt_provider;
  std::optional<std::string> stt_model;
  std::optional<RecordingEventRef> calendar_event;
  // Whether the person typed `title` for this start, told by a start that knows (the meeting
  // banner, whose title field comes filled). Absent: a title given for the start is the
  // person's unless it came with a calendar event or is the prepared meeting's own.
  std::optional<bool> title_typed;
};

// Removes the meeting folder of a start that did not get registered. Armed only when this
// start created the folder; disarmed once the session owns it. Not copyable.
class OrphanMeetingFolderGuard {
 public:
  OrphanMeetingFolderGuard() = default;
  explicit OrphanMeetingFolderGuard(std::filesystem::path folder) : folder_(std::move(folder)) {}
  OrphanMeetingFolderGuard(const OrphanMeetingFolderGuard&) = delete;
  OrphanMeetingFolderGuard& operator=(const OrphanMeetingFolderGuard&) = delete;
  ~OrphanMeetingFolderGuard() { cleanup_orphaned_meeting_folder(); }

  void arm(std::filesystem::path folder) { folder_ = std::move(folder); }
  void disarm() { folder_.reset(); }
  bool armed() const { return folder_.has_value(); }
  // The release action: takes the path out and removes the directory with its contents
  // (info "Cleaned up orphaned meeting folder after failed start: <path>", or warning "Failed
  // to clean up orphaned meeting folder '<path>': <error>"). Never fails; a second call does
  // nothing.
  void cleanup_orphaned_meeting_folder();

 private:
  std::optional<std::filesystem::path> folder_;
};

// Puts a prepared row that a start deleted back, unless the start committed it. Not copyable.
class PreparedMeetingTakeover {
 public:
  PreparedMeetingTakeover(db::MeetingDatabase db, db::MeetingSession row)
      : db_(std::move(db)), row_(std::move(row)) {}
  PreparedMeetingTakeover(const PreparedMeetingTakeover&) = delete;
  PreparedMeetingTakeover& operator=(const PreparedMeetingTakeover&) = delete;
  ~PreparedMeetingTakeover() { restore_prepared_meeting(); }

  bool armed() const { return row_.has_value(); }
  // The session now lives under the prepared id: nothing is restored.
  void commit() { row_.reset(); }
  // The release action: inserts the row again; a failure is logged at error ("[routines] could
  // not restore prepared meeting <id> after a failed start: <error>") and otherwise ignored.
  void restore_prepared_meeting();

 private:
  db::MeetingDatabase db_;
  std::optional<db::MeetingSession> row_;
};

// Gives the new session the prepared row's calendar link (its confidence, or 1.0 without one)
// and its "calendar_event" metadata value. Failures are logged at warning, never returned.
void carry_prepared_calendar_link(const db::MeetingDatabase& db,
                                  const db::MeetingSession& prepared);

// Whether a prepared row's id can name the session's files ("<id>.wav", "<id>-mic.wav",
// "<id>.mp4"): not empty, not "." or "..", without "/", "\" or NUL.
bool usable_prepared_meeting_id(std::string_view id);

// Everything the flow reaches outside itself. meeting_start_services() gives the program's;
// tests put in fakes.
struct MeetingStartServices {
  const Clock* clock = &SystemClock::instance();
  db::MeetingDatabase db;
  std::function<settings::AppSettings()> settings;
  // Whether a meeting is being recorded now. Empty: none is.
  std::function<bool()> meeting_active;
  // A new meeting folder under the parent, named after the title.
  std::function<Result<vault::Folder>(std::string_view parent_id, std::string_view title)>
      create_folder;
  // The diagnostic of the meetings database logged when the folder cannot be created.
  std::function<std::string()> schema_diagnostic;
  std::function<Result<std::filesystem::path>(std::string_view folder_id)> folder_dir;
  // The local meeting model, or why none is usable.
  std::function<Result<std::string>()> resolve_meeting_model;
  // Empty: there is no model manager.
  std::function<void()> resume_pending_downloads;
  std::function<void(std::string_view event, const nlohmann::json& payload)> emit;
  // Never fails; no sink when live transcription cannot start.
  std::function<std::shared_ptr<LiveAudioSink>(std::string_view session_id,
                                               std::string_view provider,
                                               const std::optional<stt::SttOverride>& override)>
      start_live_transcriber;
  std::function<Result<audio::ScreenCaptureOutcome>(audio::ScreenCaptureStartArgs args)>
      start_screen_capture;
  // The session-manager request; waits for the thread's answer (at most 30 s).
  std::function<Result<db::MeetingSession>(managers::MeetingStartRequest request)>
      start_meeting_with_capture;
  std::function<Status(std::string_view session_id)> write_meeting_file;
  // Empty: no analytics.
  std::function<void(std::string_view name, const nlohmann::json& properties)> track_event;
  // Started without waiting.
  std::function<void(std::string session_id)> post_start;
};

// The program's services. Fails when the meetings database is not managed.
Result<MeetingStartServices> meeting_start_services(app::App& app);

// Where a starting session's screen capture writes: the video, and the system audio it leaves
// for the session.
struct SessionCaptureFiles {
  std::filesystem::path video_path;
  std::string video_file_name;
  std::filesystem::path system_audio_path;
};

// The session-manager registration of a starting meeting or recording over what its capture
// start left: the screen and system audio, the file names, and the microphone fed to live
// transcription when it runs.
managers::MeetingStartRequest session_start_request(db::SessionKind kind, std::string session_id,
                                                    std::string folder_id, std::string title,
                                                    audio::ScreenCaptureOutcome outcome,
                                                    std::string audio_file,
                                                    std::filesystem::path mic_path,
                                                    const std::shared_ptr<LiveAudioSink>& live);

// Starts the screen capture of a starting meeting or recording with the user's video settings;
// with live transcription running, the system audio is fed to it as well.
Result<audio::ScreenCaptureOutcome> start_session_screen_capture(
    const MeetingStartServices& services, const settings::AppSettings& settings,
    SessionCaptureFiles files, std::string_view session_id, std::string_view tag, bool record_video,
    const std::shared_ptr<LiveAudioSink>& live);

// The registered session, or the error whose message is the text for the caller.
Result<db::MeetingSession> begin_meeting_recording(const MeetingStartServices& services,
                                                   MeetingStartParams params);
Result<db::MeetingSession> begin_meeting_recording(app::App& app, MeetingStartParams params);

}  // namespace vellumio::meeting_start
