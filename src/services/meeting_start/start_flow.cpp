/*
 * Takes a meeting from a start request to a registered, recording session.
 * begin_meeting_recording() settles id, title and folder, taken over from a prepared meeting or
 * made anew, then chooses the transcription, opens the captures and hands it all to the session
 * manager in one request. Until that succeeds, two guards stand for undoing the start: one for a
 * folder made for it, the other for the prepared row. Afterwards they are released, and the
 * calendar link, the meeting file and the follow-up are dealt with. The application is reached
 * through MeetingStartServices, which meeting_start_services() fills.
 */
#include "meeting_start/start_flow.h"

#include <algorithm>
#include <array>
#include <boost/pfr.hpp>
#include <chrono>
#include <nlohmann/json.hpp>
#include <span>
#include <system_error>
#include <vector>

#include "app_handle/app.h"
#include "calendar/meeting_followup/meeting_followup.h"
#include "calendar/prepared_meetings.h"
#include "calendar/session_link/session_link.h"
#include "db/schema_check.h"
#include "db/session_folders.h"
#include "db/session_ids.h"
#include "db/session_updates.h"
#include "managers/meeting_session/meeting_session.h"
#include "managers/meeting_session/session_manager.h"
#include "managers/models/model.h"
#include "settings/store.h"
#include "stt/cloud/cloud_common.h"
#include "stt/local.h"
#include "telemetry/analytics.h"
#include "util/log.h"
#include "util/text.h"
#include "util/wire_json.h"
#include "vault/folders/folders.h"
#include "vault/markdown/meeting_file.h"

namespace vellumio::meeting_start {
namespace {

namespace fs = std::filesystem;

constexpr log::Target kLog{"vellumio_app_lib::commands::meeting"};
constexpr std::string_view kTag = "start_meeting_recording";

// The debug form of an optional text: None, or Some("text") with escapes.
std::string debug_optional(const std::optional<std::string>& v) {
  return v ? fmt::format("Some({})", text::debug_quoted(*v)) : std::string("None");
}

// Every live, scheduled row with a folder, in no particular order.
Result<std::vector<db::MeetingSession>> list_prepared_meetings(const db::MeetingDatabase& db) {
  std::vector<std::string> ids;
  {
    // The ids are collected first, and the lambda's end drops the statement and the connection
    // before the rows are read one by one. It also gives its several failures one shared context.
    auto listed = [&]() -> Status {
      auto conn = VL_TRY(db.get_connection());
      auto stmt =
          VL_TRY(conn.prepare("SELECT id FROM sessions WHERE status = ?1 AND deleted_at IS NULL "
                              "AND folder_id IS NOT NULL"));
      VL_TRY(stmt.bind(1, "scheduled"));
      while (VL_TRY(stmt.step())) ids.push_back(stmt.column_text(0));
      return {};
    }();
    if (!listed) return fail(std::move(listed.error()).context("list prepared meetings"));
  }
  std::vector<db::MeetingSession> sessions;
  for (const std::string& id : ids) {
    auto row = VL_TRY_CTX(db.get_session(id), "read meeting {}", id);
    // A row that went away between the listing and this read is left out; a read that fails ends
    // the whole listing.
    if (row) sessions.push_back(std::move(*row));
  }
  return sessions;
}

// Exactly one prepared meeting whose event window holds `now_ms`; none for zero or two.
std::optional<db::MeetingSession> prepared_meeting_for_now(const db::MeetingDatabase& db,
                                                           int64_t now_ms) {
  // A failed listing counts as no prepared meeting, so the start goes on with a meeting of its
  // own.
  auto listed = list_prepared_meetings(db);
  if (!listed) {
    log::warn(kLog, "[routines] could not list prepared meetings: {}",
              listed.error().full_message());
    return std::nullopt;
  }
  std::span<const db::MeetingSession> rest(*listed);
  auto first = calendar::find_prepared_meeting_for_now(rest, now_ms);
  if (!first) return std::nullopt;
  // A second match makes the choice ambiguous. With event windows of 10:00 to 11:00 and 10:30 to
  // 11:30, a start at 10:45 takes over neither and gets a new folder and id.
  if (calendar::find_prepared_meeting_for_now(rest, now_ms)) return std::nullopt;
  return first;
}

std::optional<db::MeetingSession> find_prepared_meeting(const MeetingStartServices& s,
                                                        const MeetingStartParams& params,
                                                        int64_t now_ms) {
  std::optional<db::MeetingSession> prepared;
  // A start that names a calendar event is matched by that event alone. When nothing is found
  // there is no second try by time, which could pick the meeting of a different event.
  if (params.calendar_event) {
    auto found = calendar::find_meeting_for_calendar_event(s.db, params.calendar_event->provider,
                                                           params.calendar_event->event_id, true);
    if (found) {
      prepared = std::move(*found);
    } else {
      log::warn(kLog, "[routines] could not look up a prepared meeting: {}",
                found.error().full_message());
    }
  } else {
    prepared = prepared_meeting_for_now(s.db, now_ms);
  }
  // The id names the session's files in the folder; one that could reach outside it, or name
  // no file, is not taken over.
  if (prepared && !usable_prepared_meeting_id(prepared->id)) {
    log::warn(kLog,
              "[routines] not taking over prepared meeting {}: its id cannot name the "
              "recording's files",
              text::debug_quoted(prepared->id));
    prepared.reset();
  }
  return prepared;
}

// An empty or "pending" setting has the local model checked as "local_batch" does; a cloud id such
// as "groq" skips the check.
bool model_check_applies(std::string_view configured) {
  return configured.empty() || configured == "pending" || configured == "local_batch";
}

}  // namespace

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(MeetingSttUnavailable);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(RecordingEventRef);

// Gives the text to show the user when `provider` needs a key that is not set, and nothing
// otherwise. Both Deepgram ids look up the same key, so "deepgram_live" without it gives "Deepgram
// has no API key: …". An id outside the table, such as "local_batch" or "vellumio_cloud", gives
// nothing, and so does a keyed one whose key is present.
std::optional<std::string> missing_cloud_key(const settings::AppSettings& settings,
                                             std::string_view provider) {
  struct Keyed {
    std::string_view provider, key_of, name;
  };
  static constexpr Keyed kKeyed[] = {{"deepgram", "deepgram", "Deepgram"},
                                     {"deepgram_live", "deepgram", "Deepgram"},
                                     {"openai_stt", "openai_stt", "OpenAI"},
                                     {"groq", "groq", "Groq"}};
  for (const Keyed& k : kKeyed) {
    if (k.provider != provider) continue;
    if (stt::cloud_api_key(settings, k.key_of)) return std::nullopt;
    return fmt::format("{} has no API key: set it in Settings → Models → Speech-to-Text", k.name);
  }
  return std::nullopt;
}

// The path is taken out and the member cleared before anything is deleted, so a second call does
// nothing. The error code keeps a failed removal from throwing: it is logged, and the error of the
// start itself still reaches the caller.
void OrphanMeetingFolderGuard::cleanup_orphaned_meeting_folder() {
  if (!folder_) return;
  const fs::path folder = std::move(*folder_);
  folder_.reset();
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (ec) {
    log::warn(kLog, "Failed to clean up orphaned meeting folder '{}': {}", folder.string(),
              ec.message());
  } else {
    log::info(kLog, "Cleaned up orphaned meeting folder after failed start: {}", folder.string());
  }
}

// Puts the deleted prepared row back under its own id, at most once, since the member is cleared
// first. A failed insert can only be logged, because the start has already failed by then.
void PreparedMeetingTakeover::restore_prepared_meeting() {
  if (!row_) return;
  const db::MeetingSession row = std::move(*row_);
  row_.reset();
  if (auto r = db_.insert_session(row); !r) {
    log::error(kLog, "[routines] could not restore prepared meeting {} after a failed start: {}",
               row.id, r.error().full_message());
  }
}

// The live row replaced the prepared one under the same id, so what the prepared row knew of its
// calendar event must be written again. This has to run after the registration, because it updates
// the live row. Each failure is only a warning: the recording is already running.
void carry_prepared_calendar_link(const db::MeetingDatabase& db,
                                  const db::MeetingSession& prepared) {
  const std::string& id = prepared.id;
  // Event id and provider are stored only as a pair; a link without a confidence is given 1.0.
  if (prepared.calendar_event_id && prepared.calendar_provider) {
    auto r = calendar::store_session_calendar_event(
        db, id, *prepared.calendar_event_id, *prepared.calendar_provider,
        prepared.calendar_link_confidence.value_or(1.0));
    if (!r)
      log::warn(kLog, "[routines] could not carry the calendar link to {}: {}", id,
                r.error().full_message());
  }

  if (!prepared.metadata) return;
  // Parsing without exceptions gives a discarded value for bad text, which is not an object, so
  // damaged metadata ends the carry here.
  const nlohmann::json old_meta = nlohmann::json::parse(*prepared.metadata, nullptr, false);
  if (!old_meta.is_object() || !old_meta.contains("calendar_event")) return;
  const nlohmann::json event = old_meta["calendar_event"];

  auto live = db.get_session(id);
  if (!live) {
    log::warn(kLog, "[routines] could not read {} to carry its event: {}", id,
              live.error().full_message());
    return;
  }
  if (!*live) return;
  // Only the event is merged in; the live row's other keys stay. Live {"a":1} and prepared
  // {"calendar_event":E,"b":2} give {"a":1,"calendar_event":E}. Live metadata that is absent or
  // not an object is replaced by a fresh object.
  nlohmann::json meta = nlohmann::json::object();
  if ((*live)->metadata) {
    nlohmann::json parsed = nlohmann::json::parse(*(*live)->metadata, nullptr, false);
    if (parsed.is_object()) meta = std::move(parsed);
  }
  meta["calendar_event"] = event;
  if (auto r = db::update_session_metadata(db, id, meta.dump()); !r)
    log::warn(kLog, "[routines] could not carry the event to {}: {}", id, r.error().full_message());
}

bool usable_prepared_meeting_id(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return false;
  // The explicit length of 3 makes the NUL part of the set; without it the view would end before
  // that character. "a/b" is refused, while "a..b" passes, since dots reach another folder only as
  // a whole path component.
  return id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// Moves the capture's streams and paths into one request, so `outcome` is spent afterwards. The
// audio file goes in as the caller gives it, which for a meeting is the bare name, while the
// microphone path is complete.
managers::MeetingStartRequest session_start_request(db::SessionKind kind, std::string session_id,
                                                    std::string folder_id, std::string title,
                                                    audio::ScreenCaptureOutcome outcome,
                                                    std::string audio_file,
                                                    std::filesystem::path mic_path,
                                                    const std::shared_ptr<LiveAudioSink>& live) {
  managers::MeetingStartRequest request;
  request.session_id = std::move(session_id);
  request.kind = kind;
  request.folder_id = std::move(folder_id);
  request.title = std::move(title);
  request.screen_capture = std::move(outcome.screen_capture);
  request.system_audio = std::move(outcome.system_audio);
  request.deferred_system_audio = std::move(outcome.deferred_system_audio);
  request.video_path = std::move(outcome.video_path);
  request.audio_path = std::move(audio_file);
  request.mic_path = std::move(mic_path);
  // The microphone callback and the request each hold a share of the transcriber, so it lives as
  // long as either needs it. Without one the callback stays empty and the microphone is only
  // recorded.
  if (live) {
    request.mic_sink = [live](std::span<const float> frame, uint32_t rate) {
      live->push_mic_samples(frame, rate);
    };
    request.live_transcriber = live;
  }
  return request;
}

Result<audio::ScreenCaptureOutcome> start_session_screen_capture(
    const MeetingStartServices& s, const settings::AppSettings& settings, SessionCaptureFiles files,
    std::string_view session_id, std::string_view tag, bool record_video,
    const std::shared_ptr<LiveAudioSink>& live) {
  audio::ScreenCaptureStartArgs args;
  args.video_path = std::move(files.video_path);
  args.video_file_name = std::move(files.video_file_name);
  args.system_audio_path = std::move(files.system_audio_path);
  args.session_id = std::string(session_id);
  args.tag = std::string(tag);
  args.video_requested = record_video;
  args.quality = settings.meeting_video_quality;
  args.segmented_video_recording = settings.segmented_video_recording;
  // The callback holds its own share of the transcriber, so system audio can still be pushed after
  // the caller has let go of its pointer.
  if (live) args.sink = [live](std::span<const float> frame) { live->push_system_samples(frame); };
  return s.start_screen_capture(std::move(args));
}

// The order of the steps carries the undo: what can fail comes before the registration where
// possible, and an early return then leaves the prepared row as it was or hands it to the takeover
// guard. The id reservation is a local of the whole function, so the id stays held until the start
// has ended either way.
Result<db::MeetingSession> begin_meeting_recording(const MeetingStartServices& s,
                                                   MeetingStartParams params) {
  // While a meeting records, a second start (the meeting card's Record now, say) is refused
  // before it makes a folder, opens a capture or tells the user it is recording anyway; the
  // session manager would refuse it only after all of that.
  if (s.meeting_active && s.meeting_active())
    return fail(Error(std::string(managers::kSessionAlreadyActive)));

  // 1. One reading of the clock serves the window, the default title and the id.
  const Clock::Wall now = s.clock->wall_now();
  const int64_t now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();

  // 2. A prepared meeting to take over.
  std::optional<db::MeetingSession> prepared = find_prepared_meeting(s, params, now_ms);
  // Another start that arrived together already holds it: this one records a meeting of its
  // own rather than sharing the prepared id, folder and files.
  db::SessionIdReservation session_id_hold;
  if (prepared) {
    session_id_hold = db::SessionIdReservation::reserve_exact(prepared->id);
    if (!session_id_hold.held()) {
      log::warn(kLog, "[routines] prepared meeting {} is being taken over by another start",
                text::debug_quoted(prepared->id));
      prepared.reset();
    }
  }

  // 3. Title.
  std::string title;
  // A title of blanks counts as none: " Standup " becomes "Standup", while "   " falls through to
  // the prepared meeting's title and then to the default made from the start time.
  if (params.title && !text::trim(*params.title).empty()) {
    title = std::string(text::trim(*params.title));
  } else if (prepared && prepared->title) {
    title = *prepared->title;
  } else {
    title = vault::untitled_meeting_name(now);
  }

  // 4. Folder.
  std::string folder_id;
  if (!prepared) {
    auto folder = s.create_folder(params.parent_folder_id, title);
    if (!folder) {
      log::error(kLog, "create_meeting_folder failed for parent_folder_id={} title={}: {}\n{}",
                 text::debug_quoted(params.parent_folder_id), text::debug_quoted(title),
                 folder.error().full_message(), s.schema_diagnostic());
      return fail("Failed to create meeting folder: {}", folder.error().message());
    }
    // The lookup by time lists only rows with a folder, but one found through its calendar event
    // may have none, and then the start is refused.
    folder_id = folder->id;
  } else if (prepared->folder_id) {
    folder_id = *prepared->folder_id;
  } else {
    return fail(Error(std::string(kPreparedWithoutFolder)));
  }

  // 5. Session id: the milliseconds of the start, or the next free ones when another start
  // of the same moment (or an earlier row) has them.
  if (!prepared) session_id_hold = db::SessionIdReservation::reserve_new(s.db, "meeting", now_ms);
  // For a takeover this is the prepared row's own id, so links to the prepared meeting go on to
  // name the recorded one.
  const std::string session_id = session_id_hold.id();

  // 6. The folder's directory.
  auto dir = s.folder_dir(folder_id);
  if (!dir) return fail("Failed to resolve meeting folder path: {}", dir.error().message());
  const fs::path folder_path = *dir;
  // create_directories also returns false when the directory is already there, so only a set error
  // code counts as failure.
  if (std::error_code ec; !fs::create_directories(folder_path, ec) && ec) {
    return fail("Failed to create meeting folder dir '{}': {}", folder_path.string(), ec.message());
  }

  // 7. From here on a folder this start created goes again unless the session takes it. The
  // folder is made afresh for this start (never shared with another); one that already holds
  // anything is not this start's to remove.
  OrphanMeetingFolderGuard orphan_guard;
  // When the emptiness check itself fails, the guard stays unarmed and the folder is kept.
  if (std::error_code ec; !prepared && fs::is_empty(folder_path, ec) && !ec)
    orphan_guard.arm(folder_path);

  // 8. File names.
  const std::string video_file = session_id + ".mp4";
  // With the id "m1" the folder gets m1.mp4, m1.wav for the system audio and m1-mic.wav for the
  // microphone.
  const std::string audio_file = session_id + ".wav";
  const fs::path video_path = folder_path / video_file;
  const fs::path audio_path = folder_path / audio_file;
  const fs::path mic_path = folder_path / (session_id + "-mic.wav");

  // 9. Speech-to-text choice.
  const settings::AppSettings settings = s.settings();
  const std::string provider =
      managers::resolve_meeting_stt_override(params.stt_provider, settings.meeting_stt_provider_id);
  // The requested model counts only if the requested provider was accepted, since a model name
  // means nothing to another provider. " groq " resolved to "groq" keeps its model; if it resolves
  // to "local_batch" instead, the model is dropped and no override is made. A request without a
  // provider applies its model to the resolved one.
  const bool honoured = !params.stt_provider || text::trim(*params.stt_provider).empty() ||
                        text::trim(*params.stt_provider) == provider;
  std::optional<stt::SttOverride> stt_override;
  if (honoured && params.stt_model && !text::trim(*params.stt_model).empty())
    stt_override = stt::SttOverride{provider, std::string(text::trim(*params.stt_model))};
  log::info(kLog, "Starting meeting recording: stt_provider='{}' stt_model={}", provider,
            debug_optional(stt_override ? std::optional(stt_override->model) : std::nullopt));

  // 10. Without a usable local model the meeting still records; the user is told why.
  if (model_check_applies(settings.meeting_stt_provider_id)) {
    // A missing model does not stop the start. The event carries no provider, only the reason, and
    // downloads left pending are resumed so that a model may be there for the transcription later.
    if (auto model = s.resolve_meeting_model(); !model) {
      const std::string reason = model.error().message();
      log::warn(kLog,
                "Starting a meeting with no usable transcription model: {}. Audio will be "
                "recorded and can be transcribed once a model is available.",
                reason);
      s.emit(kSttUnavailableEvent, nlohmann::json(MeetingSttUnavailable{std::nullopt, reason}));
      if (s.resume_pending_downloads) s.resume_pending_downloads();
    }
  }

  // 10b. A cloud provider without its key would send every live chunk to fail: the user is
  // told before the recording runs, and the meeting records without live transcription.
  const std::optional<std::string> missing_key = missing_cloud_key(settings, provider);
  if (missing_key) {
    log::warn(kLog, "Starting a meeting with '{}', which has no API key: {}", provider,
              *missing_key);
    s.emit(kSttUnavailableEvent, nlohmann::json(MeetingSttUnavailable{provider, *missing_key}));
  }

  // 11. Live transcription (never fails the start).
  std::shared_ptr<LiveAudioSink> live =
      missing_key ? nullptr : s.start_live_transcriber(session_id, provider, stt_override);

  // 12. Screen capture, and the system audio it leaves for the session.
  auto outcome = start_session_screen_capture(s, settings, {video_path, video_file, audio_path},
                                              session_id, kTag, params.record_video, live);
  // The prepared row has not been touched yet, so a capture that cannot start leaves it in place.
  if (!outcome) return fail(Error(outcome.error().message()));

  // 13.
  log::info(kLog, "[{}] phase=register_session session_id={} mode={}", kTag, session_id,
            params.record_video ? "audio_video" : "audio_only");

  // 14. The prepared row makes way for the live row under the same id.
  std::optional<PreparedMeetingTakeover> takeover;
  // The guard is set up only after the delete has succeeded; otherwise a failed delete would lead
  // to inserting a row that is still there.
  if (prepared) {
    if (auto r = s.db.delete_session(prepared->id); !r) {
      return fail("Failed to take over the prepared meeting: release prepared meeting: {}",
                  r.error().message());
    }
    takeover.emplace(s.db, *prepared);
  }

  // 15. Register.
  managers::MeetingStartRequest request =
      session_start_request(db::SessionKind::kMeeting, session_id, folder_id, title,
                            std::move(*outcome), audio_file, mic_path, live);
  request.stt_provider_override = params.stt_provider;
  request.stt_model_override = params.stt_model;
  // Travels with the request so that the session manager can put it back when it rolls back a
  // registration this start stopped waiting for.
  request.prepared_row = prepared;
  // Gives up this function's share, so that from here the captures and the session decide how long
  // the transcriber lives.
  live.reset();
  auto session = s.start_meeting_with_capture(std::move(request));
  if (!session) {
    log::error(kLog, "[{}] phase=register_session FAILED session_id={} err={}", kTag, session_id,
               session.error().full_message());
    return fail(Error(session.error().message()));
  }

  // 16. The folder belongs to the session now.
  orphan_guard.disarm();

  // A title typed for this start is the person's: processing does not name the meeting again.
  // One that came with a calendar event or a prepared meeting is theirs, not typed here, unless
  // the start tells that the person typed over it (the meeting banner's title field).
  const bool typed_title = params.title && !text::trim(*params.title).empty() &&
                           params.title_typed.value_or(!params.calendar_event &&
                                                       (!prepared || prepared->title != title));
  // An explicit `title_typed` decides by itself. Without it, a start with no calendar event that
  // sends "Plan" over a prepared "Plan" is not marked, while "Plan B" is. A blank title is not
  // marked in either case.
  if (typed_title) {
    if (auto marked = db::mark_title_set_by_user(s.db, session_id); !marked) {
      log::warn(kLog, "[{}] could not mark the typed title of {}: {}", kTag, session_id,
                marked.error().message());
    }
  }

  // 17.
  if (takeover) {
    // The live row now stands under the prepared id, so the old one must not be put back. The
    // carry comes next because it reads and updates that live row.
    takeover->commit();
    carry_prepared_calendar_link(s.db, *prepared);
  }

  // 18. The initial meeting file; the session keeps recording when it cannot be written.
  log::info(kLog, "[{}] phase=write_meeting_file session_id={}", kTag, session_id);
  // The guards are already released, so this error leaves folder and row in place. The caller is
  // told of a failure although the session goes on, and the start event and the follow-up are
  // skipped.
  if (auto w = s.write_meeting_file(session_id); !w) {
    log::error(kLog, "[{}] phase=write_meeting_file FAILED session_id={} err={}", kTag, session_id,
               w.error().full_message());
    return fail("Failed to write initial meeting.md: {}", w.error().message());
  }

  // 19.-21.
  log::info(kLog, "[{}] phase=done session_id={} folder_id={}", kTag, session_id,
            debug_optional(session->folder_id));
  if (s.track_event)
    s.track_event(kMeetingStartedEvent, nlohmann::json{{"record_video", params.record_video}});
  if (s.post_start) s.post_start(session_id);

  // 22.
  return std::move(*session);
}

Result<MeetingStartServices> meeting_start_services(app::App& app) {
  auto meetings = app.try_get<db::MeetingDatabase>();
  if (!meetings) return fail("Meeting database is not initialised");
  MeetingStartServices s;
  s.db = *meetings;
  s.settings = [] { return settings::get_settings(); };
  // Without a session manager the callback stays empty and the early refusal is skipped; the
  // registration looks the manager up again and reports its absence there.
  if (auto manager = app.try_get<managers::SessionManager>())
    s.meeting_active = [manager] { return manager->is_meeting_active(); };
  const db::MeetingDatabase db = *meetings;
  // The lambdas get copies of the handle and of the clock pointer, because `s` is returned and
  // they outlive this function's locals. A clock put into the returned services later therefore
  // does not reach create_folder.
  const Clock* clock = s.clock;
  s.create_folder = [db, clock](std::string_view parent,
                                std::string_view title) -> Result<vault::Folder> {
    auto root = VL_TRY(db.user_data_dir());
    return vault::create_meeting_folder(root, parent, title, *clock);
  };
  s.schema_diagnostic = [db] { return db::check_meetings_db_schema(db); };
  s.folder_dir = [db](std::string_view folder_id) -> Result<fs::path> {
    auto root = VL_TRY(db.user_data_dir());
    return db::folder_dir_for_id(root, folder_id);
  };
  s.resolve_meeting_model = [&app] { return stt::resolve_meeting_model(app, std::nullopt); };
  if (auto models = app.try_get<managers::ModelManager>())
    s.resume_pending_downloads = [models] { models->resume_pending_downloads(); };
  s.emit = [&app](std::string_view event, const nlohmann::json& payload) {
    app.emit(event, payload);
  };
  // Shared, so that copies of the callback use one set of live services.
  auto live = std::make_shared<LiveTranscriberServices>(live_transcriber_services(app, db));
  s.start_live_transcriber = [live](std::string_view id, std::string_view provider,
                                    const std::optional<stt::SttOverride>& o) {
    return start_live_transcriber(*live, id, provider, o);
  };
  s.start_screen_capture = [](audio::ScreenCaptureStartArgs args) {
    return audio::start_windows_screen_capture(std::move(args));
  };
  s.start_meeting_with_capture =
      [&app](managers::MeetingStartRequest request) -> Result<db::MeetingSession> {
    // Looked up at each start, so a manager registered after these services were built is still
    // found.
    auto manager = app.try_get<managers::SessionManager>();
    if (!manager) return fail(Error(std::string(managers::kWorkerUnavailable)));
    return manager->start_meeting_with_capture(std::move(request));
  };
  s.write_meeting_file = [db](std::string_view id) {
    return vault::markdown::write_meeting_file(db, id, {});
  };
  s.track_event = [&app](std::string_view name, const nlohmann::json& properties) {
    telemetry::track_app_event(app, name, properties);
  };
  s.post_start = [&app, db](std::string id) {
    // The follow-up runs on the pool and the start does not wait for it. The task owns its id and
    // database handle and refers only to `app`, which must outlive it; `mutable` lets it move the
    // id out.
    app.pool().post([&app, db, id = std::move(id)]() mutable {
      calendar::meeting_start_followup(app, db, std::move(id));
    });
  };
  return s;
}

// The services live only for this call, so callbacks that go on working after it, such as the
// follow-up task, must hold their own copies.
Result<db::MeetingSession> begin_meeting_recording(app::App& app, MeetingStartParams params) {
  auto services = VL_TRY(meeting_start_services(app));
  return begin_meeting_recording(services, std::move(params));
}

}  // namespace vellumio::meeting_start
