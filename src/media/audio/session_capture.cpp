/*
 * Turns a capture mode into running microphone and loopback captures, and turns their stop results
 * into one session summary. A start yields a SessionCapture whose variant alternative records what
 * is running, so the stop visits it and needs no mode passed in. Each source's result becomes a
 * track through a common builder, and summary_of adds the mode and the UTC times. The UTC stamps
 * only label the session: lengths come from the tracks and, for a dual capture, also from a steady
 * clock started once both sides run.
 */
#include "audio/session_capture.h"

#include <boost/pfr.hpp>
#include <cmath>

#include "util/text.h"

namespace vellumio::audio {

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(CaptureTrackSummary);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(SessionCaptureSummary);

std::string_view to_word(CaptureTrackRole role) { return wire::word_of(role); }

namespace {

std::string utc_millis(time::TimePoint tp) { return time::format_rfc3339_utc_millis(tp); }

CaptureTrackSummary audio_track(CaptureTrackRole role, std::string_view backend,
                                const std::filesystem::path& path, double duration, uint32_t rate,
                                uint16_t channels, uint64_t frames) {
  CaptureTrackSummary t;
  t.role = role;
  t.backend = std::string(backend);
  // Where bytes were replaced, this text no longer names the file on disk, so it cannot be used to
  // open it.
  t.output_path = text::repair_utf8(path.native());  // unrepresentable bytes: U+FFFD
  t.duration_seconds = duration;
  t.sample_rate = rate;
  t.channels = channels;
  t.frames_captured = frames;
  return t;
}

// Takes the end time itself, at the moment it runs, so it has to be called after the captures have
// stopped. The system clock may be adjusted during a session, so `ended_at` minus `started_at`
// need not equal `duration`.
SessionCaptureSummary summary_of(db::CaptureMode mode, time::TimePoint started,
                                 std::vector<CaptureTrackSummary> tracks, double duration) {
  SessionCaptureSummary s;
  s.capture_mode = mode;
  s.started_at = utc_millis(started);
  s.ended_at = utc_millis(std::chrono::system_clock::now());
  s.duration_seconds = duration;
  s.tracks = std::move(tracks);
  return s;
}

}  // namespace

CaptureTrackSummary mic_track_summary(const MicCaptureSummary& s, std::string_view backend) {
  return audio_track(CaptureTrackRole::kMicrophone, backend, s.path, s.duration_secs, s.sample_rate,
                     s.channels, s.frames);
}

CaptureTrackSummary system_track_summary(const LoopbackCaptureSummary& s) {
  return audio_track(CaptureTrackRole::kSystemAudio, kSystemAudioBackend, s.path, s.duration_secs,
                     s.sample_rate, s.channels, s.frames);
}

Result<SessionCapture> start_session_capture(std::shared_ptr<platform::AudioHost> host,
                                             SessionCaptureRequest request) {
  // Taken before a device is opened, so the start time includes the set-up of the captures.
  const auto started_utc = std::chrono::system_clock::now();
  // Copied into the handle because the stop needs the name and is not given the host.
  const std::string mic_backend(host->backend_name());
  // Used by the microphone and dual modes. The path is checked before anything starts, so this
  // failure leaves nothing to undo.
  auto start_mic = [&]() -> Result<SharedMicCapture> {
    if (!request.mic_output_path) return fail("Microphone output path was not configured");
    return start_shared_mic_capture(host, *request.mic_output_path, request.mic_device_name, {});
  };
  switch (request.capture_mode) {
    case db::CaptureMode::kMicrophone: {
      auto mic = VL_TRY(start_mic());
      return SessionCapture{SessionCapture::Microphone{std::move(mic), mic_backend, started_utc}};
    }
    case db::CaptureMode::kSystemAudio: {
      if (!request.system_output_path) return fail("System audio output path was not configured");
      auto loopback = VL_TRY(start_loopback_capture(host, *request.system_output_path, {}));
      return SessionCapture{SessionCapture::SystemAudio{std::move(loopback), started_utc}};
    }
    case db::CaptureMode::kDual: {
      // The microphone comes first, so with both paths absent the error is the microphone's. From
      // here on each failure has to deal with a running microphone before it returns.
      auto mic = VL_TRY(start_mic());
      if (!request.system_output_path) {
        // Let go without a stop: the capture's threads wind down and finish the stem.
        release_shared_mic_capture(std::move(mic));
        return fail("System audio output path was not configured");
      }
      // Kept as a Result instead of going through VL_TRY, whose early return would skip the
      // microphone's stop below.
      auto loopback = start_loopback_capture(host, *request.system_output_path, {});
      if (!loopback) {
        (void)stop_shared_mic_capture(std::move(mic));
        return fail(std::move(loopback.error()));
      }
      // The steady time is read with both captures already running, so set-up time does not count
      // towards the dual duration.
      return SessionCapture{SessionCapture::Dual{std::move(mic), mic_backend, std::move(*loopback),
                                                 std::chrono::steady_clock::now(), started_utc}};
    }
    case db::CaptureMode::kImportedAudio:
      return fail("Imported audio capture is not a live capture mode");
  }
  return fail("Imported audio capture is not a live capture mode");
}

Result<SessionCaptureSummary> summarize_dual_stop(Result<MicCaptureSummary> mic,
                                                  Result<LoopbackCaptureSummary> system,
                                                  std::string_view mic_backend, double elapsed_secs,
                                                  time::TimePoint started_utc) {
  // Both failures are tested together first; the single tests below would report one text and lose
  // the other. One failed stop is enough to fail the whole, and the other track's summary is then
  // dropped.
  if (!mic && !system)
    return fail("Failed to stop dual capture. Microphone: {}. System audio: {}",
                mic.error().message(), system.error().message());
  if (!mic)
    return fail("Failed to stop microphone track in dual capture: {}", mic.error().message());
  if (!system)
    return fail("Failed to stop system audio track in dual capture: {}", system.error().message());
  auto mic_track = mic_track_summary(*mic, mic_backend);
  auto system_track = system_track_summary(*system);
  // Starting from 0.0 keeps a negative value from winning. Tracks of 61.2 s and 60.9 s with 61.0 s
  // elapsed give 61.2.
  double duration = 0.0;
  for (double d : {mic_track.duration_seconds, system_track.duration_seconds, elapsed_secs})
    if (!std::isnan(d) && d > duration) duration = d;
  return summary_of(db::CaptureMode::kDual, started_utc,
                    {std::move(mic_track), std::move(system_track)}, duration);
}

Result<SessionCaptureSummary> stop_session_capture(SessionCapture capture) {
  // One overload per variant alternative: std::visit does not compile if one is missing. They take
  // non-const references because they move the captures out of the handle.
  struct Stop {
    Result<SessionCaptureSummary> operator()(SessionCapture::Microphone& c) {
      auto s = VL_TRY(stop_shared_mic_capture(std::move(c.mic)));
      auto track = mic_track_summary(s, c.mic_backend);
      // Read before the track is moved into the summary's list.
      const double d = track.duration_seconds;
      return summary_of(db::CaptureMode::kMicrophone, c.started_utc, {std::move(track)}, d);
    }
    Result<SessionCaptureSummary> operator()(SessionCapture::SystemAudio& c) {
      auto s = VL_TRY(stop_loopback_capture(std::move(c.loopback)));
      auto track = system_track_summary(s);
      const double d = track.duration_seconds;
      return summary_of(db::CaptureMode::kSystemAudio, c.started_utc, {std::move(track)}, d);
    }
    Result<SessionCaptureSummary> operator()(SessionCapture::Dual& c) {
      // Neither stop goes through VL_TRY, so a microphone that fails to stop does not keep the
      // loopback from being stopped. The results are judged together afterwards.
      auto mic = stop_shared_mic_capture(std::move(c.mic));
      auto system = stop_loopback_capture(std::move(c.loopback));
      // Read after both stops have returned, so the time they took is part of it.
      const double elapsed =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - c.both_running).count();
      return summarize_dual_stop(std::move(mic), std::move(system), c.mic_backend, elapsed,
                                 c.started_utc);
    }
  };
  return std::visit(Stop{}, capture.captures);
}

}  // namespace vellumio::audio
