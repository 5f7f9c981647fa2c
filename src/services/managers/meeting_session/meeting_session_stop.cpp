#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "app_handle/app.h"
#include "audio/wav_repair.h"
#include "db/meeting_database.h"
#include "managers/meeting_session/meeting_session.h"
#include "util/log.h"
#include "util/time.h"
#include "util/wav.h"

namespace vellumio::managers {

namespace {

constexpr log::Target kTarget{"vellumio_app_lib::managers::session_manager"};

// The microphone stem of a capture whose stop failed: a writer that gave up (a full disk, an I/O
// error) leaves every sample it wrote until then, which the meeting keeps and mixes like any
// stem. Nothing when the file holds no audio.
std::optional<audio::MicCaptureSummary> mic_stem_left_on_disk(
    const std::filesystem::path& path, const std::shared_ptr<audio::MicCaptureCells>& cells) {
  std::error_code ec;
  if (path.empty() || !std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  audio::repair_wav_header(path);
  auto reader = wav::WavReader::open(path);
  if (!reader || reader->total_samples() == 0) return std::nullopt;
  audio::MicCaptureSummary m;
  m.path = path;
  if (cells) m.start_stamp = cells->start_stamp.get();
  m.sample_rate = reader->spec().sample_rate;
  m.channels = reader->spec().channels;
  m.frames = reader->total_samples() / std::max<uint16_t>(m.channels, 1);
  m.duration_secs = m.sample_rate == 0 ? 0.0 : double(m.frames) / m.sample_rate;
  log::info(kTarget, "Recovered microphone recording from disk for mixing: '{}' ({:.1f}s)",
            path.string(), m.duration_secs);
  return m;
}

// Gives back the volume found before the start's boost, unless the user moved it since.
void restore_input_volume(const MeetingSessionServices& s, VolumeBoost& boost) {
  if (!boost.boosted) return;
  const VolumeBoost b = std::exchange(boost, VolumeBoost{});
  auto current = s.read_input_volume();
  if (!current) {
    log::warn(kTarget, "Failed to restore input volume after meeting: {}",
              current.error().full_message());
    return;
  }
  if (!*current || std::fabs(**current - b.after) > kVolumeRestoreTolerance) {
    log::info(kTarget, "Input volume moved since auto-boost; leaving it as the user set it");
    return;
  }
  if (auto r = s.set_input_volume(b.before); r) {
    log::info(kTarget, "Restored input volume to {:.0f}% after meeting stop",
              double(b.before) * 100.0);
  } else {
    log::warn(kTarget, "Failed to restore input volume after meeting: {}",
              r.error().full_message());
  }
}

// max(0, max(0, duration - E) - A) when the registered metadata records when the screen
// capture died; A is the system audio's length (0 without it).
std::optional<double> screen_lost_tail(const std::optional<std::string>& metadata,
                                       double duration_secs,
                                       const std::optional<audio::LoopbackCaptureSummary>& sys) {
  if (!metadata) return std::nullopt;
  auto m = nlohmann::json::parse(*metadata, nullptr, false);
  if (!m.is_object()) return std::nullopt;
  auto lost = m.find("screen_capture_lost");
  if (lost == m.end() || !lost->is_object()) return std::nullopt;
  auto e = lost->find("elapsed_secs_at_death");
  if (e == lost->end() || !e->is_number()) return std::nullopt;
  const double audio = sys ? sys->duration_secs : 0.0;
  return std::max(0.0, std::max(0.0, duration_secs - e->get<double>()) - audio);
}

}  // namespace

Result<db::MeetingSession> finalize_meeting_session(const MeetingSessionServices& s,
                                                    const db::MeetingDatabase& db,
                                                    SessionRuntimeTable& runtime,
                                                    const Sender<PostProcessJob>& post_process,
                                                    std::optional<ActiveMeetingSession>& slot,
                                                    FinalizeMode mode) {
  // 1. Take the session.
  if (!slot) return fail(Error(std::string(kNoSessionToStop)));
  ActiveMeetingSession a = std::move(*slot);
  slot.reset();
  const bool rollback = mode == FinalizeMode::kRollback;

  // 2. The worker threads notice their flags on their next poll; nothing waits for them.
  for (const auto* flag : {&a.input_volume_guard_stop, &a.runaway_guard_stop,
                           &a.capture_health_stop, &a.live_summary_stop})
    if (*flag) (*flag)->store(true);

  // 3. Input volume.
  restore_input_volume(s, a.volume_boost);

  // 4. Stop time and duration. A start that cannot be read counts as the stop time: the
  // captures must be stopped whatever the row says.
  const auto now = s.clock->wall_now();
  const std::string ended_at = time::format_rfc3339_utc_millis(now);
  int64_t duration_ms = 0;
  if (auto started = time::parse_rfc3339(a.session.started_at); started) {
    duration_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - *started).count();
  } else {
    log::warn(kTarget, "Unreadable started_at '{}' for session '{}'; duration taken as 0",
              a.session.started_at, a.session.id);
  }
  const double duration_secs = double(duration_ms) / 1000.0;

  // 5.-8. The captures.
  const std::string id = a.session.id;
  std::optional<audio::LoopbackCaptureSummary> system_audio;
  if (a.system_audio) {
    if (auto r = s.stop_loopback(std::move(*a.system_audio)); r) {
      log::info(kTarget,
                "Stopped Core Audio Tap for session '{}': {} frames, {:.1f}s, {:.1f}s trailing "
                "silence",
                id, r->frames, r->duration_secs, r->trailing_silence_secs);
      system_audio = std::move(*r);
    } else {
      log::warn(kTarget, "Failed to stop Core Audio Tap for session '{}': {}", id,
                r.error().full_message());
    }
    a.system_audio.reset();
  }
  std::optional<audio::ScreenVideoSummary> screen_video;
  if (a.screen_capture) {
    if (auto r = s.stop_screen(std::move(*a.screen_capture)); r) {
      screen_video = std::move(*r);
    } else {
      log::warn(kTarget, "Failed to stop screen recording for session '{}': {}", id,
                r.error().full_message());
      std::error_code ec;
      if (a.session.video_path && std::filesystem::exists(*a.session.video_path, ec)) {
        log::info(kTarget, "Recovered screen recording from disk for muxing: '{}'",
                  *a.session.video_path);
        audio::ScreenVideoSummary v;
        v.output_path = *a.session.video_path;
        v.container = "mp4";
        v.codec = "unknown";
        const auto size = std::filesystem::file_size(*a.session.video_path, ec);
        if (!ec) v.file_size = size;
        screen_video = std::move(v);
      }
    }
    a.screen_capture.reset();
  }
  std::optional<audio::MicCaptureSummary> mic;
  if (a.mic_capture) {
    const std::filesystem::path mic_path = a.mic_capture->output_path;
    const std::shared_ptr<audio::MicCaptureCells> mic_cells = a.mic_capture->cells;
    if (auto r = s.stop_mic(std::move(*a.mic_capture)); r) {
      mic = std::move(*r);
    } else {
      log::warn(kTarget, "Failed to stop mic capture for session '{}': {}", id,
                r.error().full_message());
      if (!rollback) mic = mic_stem_left_on_disk(mic_path, mic_cells);
    }
    a.mic_capture.reset();
  }

  if (rollback) {
    // The caller was told the start failed: nothing of the session may stay behind.
    runtime.with([&](auto& entries) { entries.erase(id); });
    if (auto r = db.delete_session(id); !r)
      log::warn(kTarget, "Failed to delete the rolled-back session '{}': {}", id,
                r.error().full_message());
    if (a.prepared_row) {
      if (auto r = db.insert_session(*a.prepared_row); !r)
        log::error(kTarget, "Failed to put back the prepared meeting '{}': {}", id,
                   r.error().full_message());
    }
    if (s.app) {
      emit_meeting_recording_state(*s.app, nullptr);
      db::SessionLifecyclePayload p{id,
                                    a.session.kind,
                                    a.session.capture_mode,
                                    db::SessionRuntimeState::kInactive,
                                    "failed",
                                    a.session.started_at,
                                    ended_at,
                                    std::string(kStartTimedOutError)};
      s.app->emit_json(db::kSessionLifecycleEvent, db::lifecycle_payload_json(p));
      emit_session_levels_availability(*s.app, id, false, *s.clock);
    }
    return a.session;
  }

  // 9.-11. The row.
  const nlohmann::json patch{
      {"capture_backend", system_audio ? kBackendSystemAudio : kBackendScreen},
      {"capture_scope", "unified"},
      {"capture_mode", "dual"}};
  db::SessionFinish finish;
  finish.ended_at = ended_at;
  finish.duration_seconds = std::max(0.0, duration_secs);
  finish.status = "finalizing";
  finish.video_path = a.session.video_path;
  if (screen_video) {
    finish.video_format = screen_video->container;
    finish.video_codec = screen_video->codec;
    finish.video_width = screen_video->width;
    finish.video_height = screen_video->height;
    finish.video_frame_rate = screen_video->frame_rate;
    if (screen_video->file_size) finish.video_file_size_bytes = int64_t(*screen_video->file_size);
  }
  // The capture keys are merged into the stored metadata in the same transaction as the end
  // facts. When the metadata cannot be read, the end facts are still written and the stored
  // keys kept as they are: post-processing merges the capture keys again, and the stop must
  // not lose its hand-off over them.
  if (auto merged = db::finish_session_row_merged(db, id, finish, patch, s.read_metadata);
      !merged) {
    log::warn(kTarget, "Finishing session '{}' without its capture metadata: {}", id,
              merged.error().full_message());
    finish.keep_stored_metadata = true;
    VL_TRY(db::finish_session_row(db, id, finish));
  }

  // 12. Runtime entry.
  runtime.with([&](auto& entries) { entries.erase(id); });

  // 13.-16. Front-end and event log.
  if (s.app) {
    emit_meeting_recording_state(*s.app, nullptr);
    db::SessionLifecyclePayload p{id,
                                  a.session.kind,
                                  a.session.capture_mode,
                                  db::SessionRuntimeState::kFinalizing,
                                  "finalizing",
                                  a.session.started_at,
                                  ended_at,
                                  std::nullopt};
    s.app->emit_json(db::kSessionLifecycleEvent, db::lifecycle_payload_json(p));
    emit_session_levels_availability(*s.app, id, false, *s.clock);
  }
  if (s.event_log) s.event_log("RecordingStopped", id, nullptr);

  // 17.-18. The hand-off.
  PostProcessJob job;
  job.session = a.session;
  job.screen_lost_tail_secs = screen_lost_tail(a.session.metadata, duration_secs, system_audio);
  job.screen_video = std::move(screen_video);
  job.ended_at = ended_at;
  job.system_audio = std::move(system_audio);
  job.mic = std::move(mic);
  job.mic_sink = std::move(a.mic_sink);
  job.live_transcriber = std::move(a.live_transcriber);
  job.duration_secs = duration_secs;
  fill_post_process_fields(job);
  if (!post_process.send(std::move(job))) {
    log::error(kTarget, "Failed to send post-processing work for session '{}': {}", id,
               "the post-processing thread has ended");
    (void)db::update_session_status(db, id, "failed", std::nullopt, std::nullopt);
  }

  // 19. The row as it now stands.
  auto back = VL_TRY(db.get_session(id, a.session.kind));
  if (!back) return fail(Error(std::string(kSessionDisappeared)));
  return std::move(*back);
}

}  // namespace vellumio::managers
