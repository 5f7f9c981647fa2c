#include "managers/post_process/session_post_process.h"

#include <nlohmann/json.hpp>
#include <thread>

#include "app_handle/app.h"
#include "audio/wasapi_loopback.h"
#include "calendar/session_link/session_link.h"
#include "db/connection.h"
#include "db/meeting_database.h"
#include "db/session_folders.h"
#include "db/session_updates.h"
#include "managers/processing_progress.h"
#include "stt/live/live_transcriber.h"
#include "stt/session/session_service.h"
#include "stt/speakers/stem_attribution.h"
#include "util/events.h"
#include "util/log.h"
#include "util/wav.h"
#include "vault/markdown/transcript.h"
#include "vault/notes/recording_note.h"

namespace vellumio::managers {

namespace fs = std::filesystem;

namespace {

constexpr log::Target kTarget{"vellumio_app_lib::managers::session_manager"};
constexpr std::string_view kMixingStage = "mixing_audio";
constexpr std::string_view kTranscribingStage = "transcribing";

Result<fs::path> user_scope(const db::MeetingDatabase& db, const PostProcessServices& s) {
  return s.user_scope ? s.user_scope() : db.user_data_dir();
}

// `path` relative to `scope` with "/" separators, or none when it does not lie under it.
std::optional<std::string> relative_to(const fs::path& path, const fs::path& scope) {
  const fs::path p = path.lexically_normal();
  const fs::path root = scope.lexically_normal();
  auto pi = p.begin();
  for (auto ri = root.begin(); ri != root.end(); ++ri) {
    if (ri->empty()) continue;  // a trailing separator
    if (pi == p.end() || *pi != *ri) return std::nullopt;
    ++pi;
  }
  fs::path rest;
  for (; pi != p.end(); ++pi) rest /= *pi;
  if (rest.empty()) return std::nullopt;
  return rest.generic_string();
}

struct LiveOutcome {
  std::optional<std::string> provider;
  bool covered = false;
};

LiveOutcome stop_live_transcriber(const PostProcessJob& job) {
  LiveOutcome out;
  if (!job.live_transcriber) return out;
  const std::string& id = job.session.id;
  out.provider = job.live_transcriber->provider_id();
  auto stopped = job.live_transcriber->stop();
  // A live transcript that missed speech (a stream cut mid-meeting, a chunk the service
  // refused) stays in the file: the batch pass replaces it only once it has lines of its own,
  // so a pass that fails or hears nothing leaves the person what the live pass wrote.
  if (!stopped) {
    log::warn(kTarget, "Failed to stop local live transcriber for session '{}': {}", id,
              stopped.error().message());
  } else if (stopped->incomplete) {
    log::info(kTarget,
              "Live transcript of '{}' is incomplete ({} segments); the batch pass will replace "
              "it",
              id, stopped->segments);
  } else if (stopped->segments == 0) {
    log::info(kTarget,
              "Live transcriber produced 0 segments for '{}'; falling back to batch "
              "transcription on mixed audio",
              id);
  } else {
    out.covered = true;
    log::info(kTarget, "Live transcription completed for '{}' with {} segments", id,
              stopped->segments);
  }
  return out;
}

void stamp_recording_duration(const db::MeetingDatabase& db, const PostProcessServices& s,
                              const std::string& id, double duration) {
  auto scope = user_scope(db, s);
  if (!scope) return;
  auto folder = db::session_folder_dir(db, *scope, id);
  if (!folder || !*folder) return;
  auto stamp = [&]() -> Status {
    const fs::path index = **folder / vault::kRecordingNoteFile;
    std::error_code ec;
    if (!fs::exists(index, ec))
      return fail("recording index.md not found in {}", (*folder)->string());
    return vault::modify_recording_index(index, [&](vault::RecordingDocument& doc) {
      doc.frontmatter.duration_secs = duration;
      return Status{};
    });
  }();
  if (!stamp) {
    log::warn(kTarget, "Failed to stamp duration into recording index.md for '{}': {}", id,
              stamp.error().message());
  }
}

Status set_audio_path(const db::MeetingDatabase& db, const std::string& id,
                      const std::string& rel) {
  auto conn = VL_TRY(db.get_connection());
  return conn.execute(
      "UPDATE sessions SET audio_path = ?2, updated_at = datetime('now') WHERE id = ?1", id, rel);
}

Status store_media_paths(const db::MeetingDatabase& db, const PostProcessServices& s,
                         const PostProcessJob& job, const StemResult& stems) {
  const std::string& id = job.session.id;
  auto scope = user_scope(db, s);
  auto rel = [&](const std::optional<fs::path>& p) -> std::optional<std::string> {
    if (!p || !scope) return std::nullopt;
    return relative_to(*p, *scope);
  };
  if (auto audio = rel(stems.audio)) VL_TRY(set_audio_path(db, id, *audio));
  const auto mic = rel(job.mic_stem_path);
  const auto sys = rel(stems.system_input);
  if (mic || sys) {
    if (auto conn = db.get_connection()) {
      (void)conn->execute(
          "UPDATE sessions SET mic_audio_path = ?2, system_audio_path = ?3, "
          "updated_at = datetime('now') WHERE id = ?1",
          id, mic, sys);
    }
  }
  auto row = VL_TRY(db.get_session(id));
  if (!row) return fail("Session disappeared during audio_path fixup");
  if (row->audio_path && !db::stored_path_exists(db, id, *row->audio_path)) {
    for (const auto* candidate : {&row->system_audio_path, &row->mic_audio_path}) {
      if (!*candidate || !db::stored_path_exists(db, id, **candidate)) continue;
      log::warn(kTarget, "audio_path '{}' does not exist — falling back to '{}'", *row->audio_path,
                **candidate);
      VL_TRY(set_audio_path(db, id, **candidate));
      break;
    }
  }
  return {};
}

// Labels the unlabelled segments of a live transcript by which stem was louder.
void relabel_by_stems(const db::MeetingDatabase& db, const std::string& id) {
  auto row = db.get_session(id);
  if (!row || !*row || !(*row)->mic_audio_path || !(*row)->system_audio_path) return;
  auto mic = db::session_meeting_dir(db, id, *(*row)->mic_audio_path);
  auto sys = db::session_meeting_dir(db, id, *(*row)->system_audio_path);
  std::error_code e1, e2;
  if (!mic || !sys || !fs::exists(*mic, e1) || !fs::exists(*sys, e2)) return;
  auto turns = stt::stem_energy_turns(wav::mic_stem_to_read(*mic), *sys);
  if (!turns) {
    log::warn(kTarget, "Stem speaker attribution failed for session '{}': {}", id,
              turns.error().message());
    return;
  }
  auto segments = vault::markdown::load_transcript_segments(db, id);
  if (!segments) return;
  stt::label_segments_by_turns(*segments, *turns);
  auto folder = db::resolve_session_folder(db, id);
  if (!folder) {
    log::warn(kTarget, "Could not resolve meeting dir to persist speaker attribution for '{}': {}",
              id, folder.error().message());
    return;
  }
  const size_t total = segments->size();
  auto changed =
      stt::apply_speaker_labels(*folder, stt::collect_segment_speakers(std::move(*segments)));
  if (!changed) {
    log::warn(kTarget, "Failed to persist stem-based speaker attribution for '{}': {}", id,
              changed.error().message());
    return;
  }
  log::info(kTarget, "Stem-based speaker attribution relabelled {}/{} segments for session '{}'",
            *changed, total, id);
}

void emit_lifecycle(const PostProcessServices& s, const db::SessionLifecyclePayload& p) {
  if (s.events) (void)db::emit_session_lifecycle(*s.events, p);
}

}  // namespace

Status post_process_session(const db::MeetingDatabase& db, const PostProcessServices& s,
                            PostProcessJob job) {
  // 1. The plan.
  const std::string id = job.session.id;
  const settings::AppSettings settings = s.settings ? s.settings() : settings::AppSettings{};
  StagePlanOptions options = stt::hand_off_stage_options(settings, job.session);
  options.has_video = job.video.has_value();
  options.screen_context = settings.screen_context_ocr;
  if (s.registry) s.registry->begin(id, build_stage_plan(options));

  // 2. The live transcriber.
  const LiveOutcome live = stop_live_transcriber(job);

  // 3.-5. The audio and the video.
  StemStages stages;
  if (s.registry) {
    stages.set_running = [&](std::string_view stage) { s.registry->set_stage(id, stage); };
    stages.complete = [&](std::string_view stage) {
      s.registry->update_processing_state(id, stage, StageState::kCompleted, std::nullopt);
    };
    stages.set_running(kMixingStage);
  }
  const StemResult stems = prepare_session_stems(job, s.stem_ops, stages, s.mux_wait);
  if (stages.complete) stages.complete(kMixingStage);

  // 6. The row's facts.
  double duration = job.system_stem_path ? job.system_stem_duration_seconds
                    : !job.video         ? job.recorded_duration_seconds
                                         : job.video->duration_seconds;
  if (duration < 0) duration = 0;
  std::optional<int64_t> file_size;
  if (stems.audio) {
    std::error_code ec;
    const auto size = fs::file_size(*stems.audio, ec);
    if (!ec) file_size = int64_t(size);
  }
  // 7.
  const std::string status = live.covered ? "enhancing" : "processing";

  // 8.-9. The metadata, merged into what is stored, and the row's end facts.
  const nlohmann::json patch = {
      {"capture_backend",
       job.system_stem_path ? kCaptureBackendWithSystemStem : kCaptureBackendWithoutSystemStem},
      {"capture_scope", "unified"},
      {"capture_mode", "dual"}};
  db::SessionFinish finish;
  finish.ended_at = job.ended_at;
  finish.duration_seconds = duration;
  finish.status = status;
  finish.file_size_bytes = file_size;
  finish.video_path = job.session.video_path;
  if (job.video) {
    finish.video_format = job.video->format;
    finish.video_codec = job.video->codec;
    finish.video_width = int64_t(job.video->width);
    finish.video_height = int64_t(job.video->height);
    finish.video_frame_rate = job.video->frame_rate;
    if (job.video->file_size_bytes)
      finish.video_file_size_bytes = int64_t(*job.video->file_size_bytes);
  }
  finish.metadata = VL_TRY(db::finish_session_row_merged(db, id, finish, patch, s.read_metadata));

  // 10. The recording's page, or the calendar link of any other session.
  if (job.session.kind == db::SessionKind::kRecording) {
    stamp_recording_duration(db, s, id, duration);
  } else if (s.link_calendar) {
    db::MeetingSession linked = job.session;
    linked.ended_at = job.ended_at;
    linked.metadata = finish.metadata;
    s.link_calendar(linked);
  }

  // 11. The media paths.
  VL_TRY(store_media_paths(db, s, job, stems));

  // 12. The front-end.
  emit_lifecycle(
      s, {id, job.session.kind, job.session.capture_mode,
          live.covered ? db::SessionRuntimeState::kInactive : db::SessionRuntimeState::kFinalizing,
          status, job.session.started_at, job.ended_at, std::nullopt});

  // 13. The row handed to transcription.
  auto row = VL_TRY(db.get_session(id, job.session.kind));
  if (!row) return fail("Meeting session disappeared after post-processing");

  // 14. Speakers of a live transcript, by stem energy.
  if (live.covered) relabel_by_stems(db, id);

  // 15.-16. The hand-off.
  if (s.registry) s.registry->set_stage(id, kTranscribingStage);
  if (s.event_log) {
    s.event_log("TranscriptionStarted", id);
  } else if (auto scope = user_scope(db, s)) {
    append_session_event_log("TranscriptionStarted", id, nullptr, *scope);
  }
  if (s.hand_off) s.hand_off(*row, live.covered ? live.provider : std::nullopt);
  return {};
}

void run_post_processing(Receiver<PostProcessJob> jobs, const db::MeetingDatabase& db,
                         const PostProcessServices& services) {
  run_post_processing(std::move(jobs), db, [&] { return services; });
}

void run_post_processing(Receiver<PostProcessJob> jobs, const db::MeetingDatabase& db,
                         const std::function<PostProcessServices()>& services_for_job) {
  log::info(kTarget, "Session post-processing thread started");
  while (auto job = jobs.recv()) {
    const PostProcessServices services = services_for_job();
    const std::string id = job->session.id;
    const db::SessionKind kind = job->session.kind;
    log::info(kTarget, "Post-processing started for session '{}'", id);
    Status result = [&]() -> Status {
      try {
        return post_process_session(db, services, std::move(*job));
      } catch (const std::exception& e) {
        return fail("{}", e.what());
      } catch (...) {
        return fail("unknown exception");
      }
    }();
    if (result) {
      log::info(kTarget, "Post-processing completed for session '{}'", id);
      continue;
    }
    const std::string message = result.error().message();
    log::error(kTarget, "Post-processing failed for session '{}': {}", id, message);
    if (services.registry) services.registry->fail_unfinished(id, true);
    (void)db::update_session_status(db, id, "failed", std::nullopt, std::nullopt);
    emit_lifecycle(services, {id, kind, db::CaptureMode::kDual, db::SessionRuntimeState::kInactive,
                              "failed", "", std::nullopt, message});
  }
  log::info(kTarget, "Session post-processing thread exiting");
}

std::function<bool()> output_echo_path_check(AudioHostSource source) {
  if (!source) return [] { return true; };
  struct Cache {
    AudioHostSource source;
    bool asked = false;
    std::shared_ptr<platform::AudioHost> host;
  };
  auto cache = std::make_shared<Cache>(Cache{std::move(source)});
  return [cache] {
    if (!cache->asked) {
      cache->asked = true;
      if (auto h = cache->source(); h && *h) {
        cache->host = std::move(*h);
      } else if (!h) {
        log::warn(kTarget, "Audio host unavailable for the output check; keeping AEC on: {}",
                  h.error().message());
      }
    }
    return cache->host ? audio::output_device_has_echo_path(*cache->host) : true;
  };
}

PostProcessServices post_process_services(const SessionThreadInputs& inputs,
                                          std::function<bool()> has_echo_path) {
  PostProcessServices s;
  s.stem_ops.has_echo_path = std::move(has_echo_path);
  auto service = inputs.transcription_service;
  if (!service) return s;
  s.events = service->events;
  s.settings = [service] { return service->current_settings(); };
  if (service->app) {
    s.registry = service->app->try_get<ProcessingRegistry>();
    app::App* app = service->app;
    s.link_calendar = [app, service](const db::MeetingSession& session) {
      calendar::link_session_calendar(*app, service->database, session);
    };
  }
  s.hand_off = [service](const db::MeetingSession& session,
                         const std::optional<std::string>& live_provider) {
    service->complete_session_transcription(session, live_provider);
  };
  return s;
}

std::function<void(Receiver<PostProcessJob>)> post_processor_for(const SessionThreadInputs& inputs,
                                                                 AudioHostSource audio_host) {
  auto meetings = inputs.meetings;
  SessionThreadInputs shared{
      inputs.meetings, inputs.states, inputs.transcription, inputs.transcription_service, {}};
  return [meetings, shared, audio_host = std::move(audio_host)](Receiver<PostProcessJob> jobs) {
    if (!meetings) return;
    // Made on the thread and used only there.
    auto echo_path = output_echo_path_check(audio_host);
    run_post_processing(std::move(jobs), *meetings,
                        [&] { return post_process_services(shared, echo_path); });
  };
}

}  // namespace vellumio::managers
