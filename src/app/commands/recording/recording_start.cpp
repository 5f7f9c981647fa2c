// The start of a recording note: the note's folder and page, and the session registered with
// the session manager as a recording.
#include <fmt/chrono.h>
#include <fmt/format.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <span>
#include <system_error>

#include "app_handle/app.h"
#include "commands/recording/recording_note.h"
#include "db/session_ids.h"
#include "managers/meeting_session/active_session.h"
#include "meeting_start/start_flow.h"
#include "util/log.h"
#include "util/text.h"
#include "util/time.h"
#include "util/wire_json.h"
#include "vault/folders/folder_kind.h"
#include "vault/folders/folders.h"
#include "vault/notes/recording_note.h"
#include "vault/paths.h"

namespace vellumio::commands::recording {

namespace {

namespace fs = std::filesystem;

constexpr log::Target kLog{"vellumio_app_lib::commands::recording"};
constexpr std::string_view kTag = "start_recording_note";
constexpr std::string_view kDefaultParent = "Inbox";

int64_t unix_millis(Clock::Wall t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// Steps 2 to 4 of the start: the new, empty folder under the parent. Every error here reaches
// the caller as "Failed to create recording folder: <its top-level message>".
Result<fs::path> create_recording_folder(const meeting_start::MeetingStartServices& s,
                                         const std::string& parent_id, std::string_view title) {
  const fs::path parent = VL_TRY(s.folder_dir(parent_id));
  if (vault::is_meeting_dir(parent))
    return fail("Cannot create a recording inside a meeting folder");
  if (vault::is_recording_dir(parent))
    return fail("Cannot create a recording inside another recording");
  // The folder is named from a second reading of the clock.
  const Clock::Wall now = s.clock->wall_now();
  const std::string name =
      fmt::format("{:%Y-%m-%d}_{}_{:04x}", std::chrono::floor<std::chrono::seconds>(now),
                  vault::slugify(title), static_cast<uint64_t>(unix_millis(now)) & 0xFFFF);
  // Created exclusively, so that two recordings started at one moment never share a folder.
  auto created = vault::create_unique_folder(parent, name);
  if (!created)
    return fail("failed to create recording dir {}: {}", (parent / name).string(),
                created.error().message());
  return parent / *created;
}

// The first page of the note: its frontmatter and an empty "## Notes" section.
Status write_initial_index(const fs::path& dir, const vault::RecordingFrontmatter& fm) {
  if (std::error_code ec; !fs::create_directories(dir, ec) && ec)
    return fail(Error(ec.message(), ec).context("create recording dir {}", dir.string()));
  vault::RecordingDocument doc;
  doc.frontmatter = fm;
  doc.body = "## Notes\n";
  return vault::write_recording_index(dir / vault::kRecordingNoteFile, doc);
}

}  // namespace

std::string recording_start_json(const RecordingStartResult& r) { return wire::dump(r); }

Result<RecordingStartResult> start_recording_note(const meeting_start::MeetingStartServices& s,
                                                  const RecordingStartParams& params) {
  // 1. The first reading gives the default title, the session id and recorded_at.
  const Clock::Wall started = s.clock->wall_now();
  std::string title;
  if (params.title && !text::trim(*params.title).empty()) {
    title = std::string(text::trim(*params.title));
  } else {
    title = fmt::format("recording-{:%Y-%m-%d-%H%M}",
                        std::chrono::floor<std::chrono::seconds>(started));
  }

  // 2.-4. The folder.
  std::string parent_id =
      params.parent_folder_id ? std::string(text::trim(*params.parent_folder_id)) : "";
  if (parent_id.empty()) parent_id = kDefaultParent;
  auto root = s.folder_dir("");
  if (!root) return fail("Failed to create recording folder: {}", root.error().message());
  auto created = create_recording_folder(s, parent_id, title);
  if (!created) return fail("Failed to create recording folder: {}", created.error().message());
  const fs::path dir = *created;

  // 5. Its id below the folder tree.
  std::string folder_id = vault::folder_id_of_dir(*root, dir);
  if (folder_id.empty()) folder_id = dir.filename().string();

  // 6. Until the session manager owns it, a failed start takes the folder away again.
  meeting_start::OrphanMeetingFolderGuard orphan_guard(dir);

  // 7. The session and its files.
  const db::SessionIdReservation session_id_hold =
      db::SessionIdReservation::reserve_new(s.db, "recording", unix_millis(started));
  const std::string session_id = session_id_hold.id();
  const std::string video_file = session_id + ".mp4";
  const std::string audio_file = session_id + ".wav";

  // 8.
  const settings::AppSettings settings = s.settings();
  log::info(kLog, "Starting recording note: stt_provider='{}' record_video={}",
            settings.meeting_stt_provider_id, params.record_video);

  // 9. Live transcription (never fails the start).
  std::shared_ptr<meeting_start::LiveAudioSink> live =
      s.start_live_transcriber(session_id, settings.meeting_stt_provider_id, std::nullopt);

  // 10. The screen, when asked for, and the system audio left for the session.
  auto outcome = meeting_start::start_session_screen_capture(
      s, settings, {dir / video_file, video_file, dir / audio_file}, session_id, kTag,
      params.record_video, live);
  if (!outcome) return fail(Error(outcome.error().message()));

  // 11. Registration.
  log::info(kLog, "[{}] phase=register_session session_id={} mode={}", kTag, session_id,
            params.record_video ? "audio_video" : "audio_only");
  managers::MeetingStartRequest request = meeting_start::session_start_request(
      db::SessionKind::kRecording, session_id, folder_id, title, std::move(*outcome), audio_file,
      dir / (session_id + "-mic.wav"), live);
  live.reset();
  auto session = s.start_meeting_with_capture(std::move(request));
  if (!session) {
    log::error(kLog, "[{}] phase=register_session FAILED session_id={} err={}", kTag, session_id,
               session.error().message());
    return fail(Error(session.error().message()));
  }
  orphan_guard.disarm();

  // 12. The page; the recording goes on when it cannot be written.
  vault::RecordingFrontmatter fm;
  fm.display_name = title;
  fm.recorded_at = time::format_rfc3339_utc(started);
  fm.media = params.record_video ? "video" : "audio";
  fm.session_id = session_id;
  if (auto w = write_initial_index(dir, fm); !w) {
    log::error(kLog, "[{}] phase=write_index_md FAILED session_id={} err={}", kTag, session_id,
               w.error().message());
    return fail("Failed to write initial index.md: {}", w.error().message());
  }

  // 13.
  log::info(kLog, "[{}] phase=done session_id={} folder_id={}", kTag, session_id, folder_id);
  if (s.track_event)
    s.track_event(kRecordingStartedEvent, nlohmann::json{{"record_video", params.record_video}});
  return RecordingStartResult{session_id, "folders/" + folder_id, title};
}

Result<RecordingStartResult> start_recording_note(app::App& app,
                                                  const RecordingStartParams& params) {
  auto services = VL_TRY(meeting_start::meeting_start_services(app));
  return start_recording_note(services, params);
}

}  // namespace vellumio::commands::recording
