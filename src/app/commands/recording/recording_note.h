// Recording notes through the front-end: a solo recording filed as a vault page of its own
// (a folder under the folder tree holding an "index.md" of kind "recording" and the media named
// after the session id). start_recording_note creates the folder and its page and registers the
// session with the session manager; stop_recording_note stops whatever session is active;
// get_recording_meta describes a note and the media the page can play.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"
#include "util/wire_record.h"

namespace vellumio::app {
class App;
class CommandRegistry;
}  // namespace vellumio::app
namespace vellumio::managers {
class SessionManager;
}
namespace vellumio::meeting_start {
struct MeetingStartServices;
}

namespace vellumio::commands::recording {

inline constexpr std::string_view kRecordingStartedEvent = "recording_started";
inline constexpr std::string_view kRecordingStoppedEvent = "recording_stopped";

// The answer of get_recording_meta: the note's frontmatter and its playable media.
struct RecordingMeta {
  std::string display_name;
  std::string recorded_at;
  std::optional<double> duration_secs;
  std::string media;
  std::string session_id;
  std::optional<std::string> doc_generated_at;
  // "<folder as given>/<file>" of the first of "<id>.mp4", "<id>-mixed.wav", "<id>-mic.wav",
  // "<id>.wav" that exists; none while none does.
  std::optional<std::string> media_path;
  std::optional<std::string> media_evicted_at;
  bool operator==(const RecordingMeta&) const = default;
};
VELLUMIO_WIRE_RECORD(RecordingMeta, display_name, recorded_at, duration_secs, media, session_id,
                     doc_generated_at, media_path, media_evicted_at)
VELLUMIO_WIRE_NOTES(
    RecordingMeta, {"media", " The kind of media recorded: \"video\" or \"audio\"."},
    {"media_path",
     " It is the vault-relative path of the playable media: the `.mp4` in video mode, else "
     "`<id>-mixed.wav`, else `<id>-mic.wav`, else `<id>.wav`, the first that exists on disk, and "
     "null while nothing has been written yet."},
    {"media_evicted_at",
     " It is the ISO 8601 UTC time stamp at which the local media of this recording was evicted "
     "automatically after a confirmed cloud upload, and null when they never were."})
// What the start sheet asks for.
struct RecordingStartParams {
  std::optional<std::string> parent_folder_id;  // trimmed; blank or absent: "Inbox"
  std::optional<std::string> title;             // trimmed; blank or absent: the default title
  bool record_video = false;
};
// The answer of start_recording_note.
struct RecordingStartResult {
  std::string session_id;
  std::string folder_path;  // "folders/<folder id>", vault-relative
  std::string title;
  bool operator==(const RecordingStartResult&) const = default;
};
VELLUMIO_WIRE_RECORD(RecordingStartResult, session_id, folder_path, title)
VELLUMIO_WIRE_NOTES(
    RecordingStartResult,
    {"folder_path",
     " It is the vault-relative directory of the recording, without a leading slash, for example "
     "\"folders/Inbox/2026-07-10_my-walkthrough_ab12\"."})
std::string recording_start_json(const RecordingStartResult& result);

// Creates the note's folder under the parent, starts live transcription and (when asked) the
// screen capture, registers the session of kind recording with the session manager and writes
// the note's first page. The clock is read twice: the title, the session id and `recorded_at`
// come from the first reading, the folder's date and four-hex-digit suffix from the second.
// Until the registration succeeds the new folder is removed by any failure; after it the folder
// and the recording stay, whatever happens. Errors: "Failed to create recording folder: <top
// message>" (steps before the folder exists), the capture's or the session manager's text,
// "Failed to write initial index.md: <top message>".
Result<RecordingStartResult> start_recording_note(
    const meeting_start::MeetingStartServices& services, const RecordingStartParams& params);
Result<RecordingStartResult> start_recording_note(app::App& app,
                                                  const RecordingStartParams& params);

// Keys in the declared order, absent values as null.
std::string recording_meta_json(const RecordingMeta& meta);

// The note named by `rel_path` (its folder or its index.md, vault-relative, or absolute inside
// the vault). A note that cannot be read fails with the reader's top-level message only
// ("invalid recording rel_path '<p>'", "read recording <p>"). The media names are looked up
// only when they are plain file names (a session id with a separator finds none).
Result<RecordingMeta> get_recording_meta(const std::filesystem::path& vault_root,
                                         std::string_view rel_path);

// The whole seconds the stop reports: the fraction cut off toward zero, 0 for none or NaN,
// clamped to the signed 64-bit range.
int64_t whole_duration_secs(std::optional<double> duration_seconds);

// Sends the session manager's stop (any active session, whatever its kind) and reports
// "recording_stopped" with the stopped session's duration. The error is the manager's text.
Status stop_recording_note(app::App& app, managers::SessionManager& manager);

// start_recording_note, stop_recording_note, get_recording_meta, run_recording_doc and
// regenerate_screen_context.
void register_recording_commands(app::CommandRegistry& registry);

}  // namespace vellumio::commands::recording
