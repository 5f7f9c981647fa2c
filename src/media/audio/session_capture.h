// Starting and stopping the captures one capture mode asks for (microphone, system audio or
// both), and the summaries that describe what a stopped capture recorded.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "audio/mic_capture.h"
#include "audio/wasapi_loopback.h"
#include "db/session.h"
#include "util/error.h"
#include "util/time.h"
#include "util/wire_record.h"

namespace vellumio::audio {

enum class CaptureTrackRole { kMicrophone, kSystemAudio, kScreenVideo };
VELLUMIO_WIRE_WORDS(CaptureTrackRole, "microphone", "system_audio", "screen_video")

// The lower-case word a role is written as ("microphone", "system_audio", "screen_video").
std::string_view to_word(CaptureTrackRole role);

// The `backend` of a system-audio track; a microphone track names the audio host it was
// recorded through (AudioHost::backend_name).
inline constexpr std::string_view kSystemAudioBackend = "core_audio_tap";

// One recorded file. Audio tracks leave the video and file fields absent; a screen recording
// fills them.
struct CaptureTrackSummary {
  CaptureTrackRole role = CaptureTrackRole::kMicrophone;
  std::string backend;
  std::string output_path;
  double duration_seconds = 0.0;
  std::optional<uint32_t> sample_rate;
  std::optional<uint16_t> channels;
  std::optional<uint64_t> frames_captured;
  std::optional<uint64_t> file_size_bytes;
  std::optional<uint32_t> video_width;
  std::optional<uint32_t> video_height;
  std::optional<double> video_frame_rate;
  std::optional<std::string> codec;
  std::optional<std::string> container_format;
};
VELLUMIO_WIRE_RECORD(CaptureTrackSummary, role, backend, output_path, duration_seconds, sample_rate,
                     channels, frames_captured, file_size_bytes, video_width, video_height,
                     video_frame_rate, codec, container_format)

struct SessionCaptureSummary {
  db::CaptureMode capture_mode = db::CaptureMode::kMicrophone;
  std::string started_at;  // RFC 3339 UTC with milliseconds and "Z"
  std::string ended_at;
  double duration_seconds = 0.0;
  std::vector<CaptureTrackSummary> tracks;  // microphone first, then system audio
};
// Fields in their declared order; absent optional values are written as null.
VELLUMIO_WIRE_RECORD(SessionCaptureSummary, capture_mode, started_at, ended_at, duration_seconds,
                     tracks)

CaptureTrackSummary mic_track_summary(const MicCaptureSummary& s, std::string_view backend);
CaptureTrackSummary system_track_summary(const LoopbackCaptureSummary& s);

struct SessionCaptureRequest {
  db::CaptureMode capture_mode = db::CaptureMode::kMicrophone;
  std::optional<std::filesystem::path> mic_output_path;
  std::optional<std::filesystem::path> system_output_path;
  std::optional<std::string> mic_device_name;  // absent: the default input
};

// The running captures of one start. Move-only; destroying one without a stop lets the
// microphone capture go (it finishes its file by itself) and ends the loopback capture.
struct SessionCapture {
  struct Microphone {
    SharedMicCapture mic;
    std::string mic_backend;
    time::TimePoint started_utc;
  };
  struct SystemAudio {
    LoopbackCapture loopback;
    time::TimePoint started_utc;
  };
  struct Dual {
    SharedMicCapture mic;
    std::string mic_backend;
    LoopbackCapture loopback;
    std::chrono::steady_clock::time_point both_running;
    time::TimePoint started_utc;
  };
  std::variant<Microphone, SystemAudio, Dual> captures;
};

// Starts what `request.capture_mode` asks for. Errors, besides the captures' own texts:
//   "Microphone output path was not configured"
//   "System audio output path was not configured"   (dual: the microphone is let go first)
//   "Imported audio capture is not a live capture mode"
// A dual start whose loopback fails stops the microphone again; a failed start leaves nothing
// running.
Result<SessionCapture> start_session_capture(std::shared_ptr<platform::AudioHost> host,
                                             SessionCaptureRequest request);

// Stops every capture of the handle (the microphone first) and describes what was recorded.
// A dual stop fails with both texts in one ("Failed to stop dual capture. Microphone: <m>.
// System audio: <s>") or the one that failed ("Failed to stop microphone track in dual
// capture: <m>", "Failed to stop system audio track in dual capture: <s>").
Result<SessionCaptureSummary> stop_session_capture(SessionCapture capture);

// The dual stop's outcome from the two stop results and the seconds since both captures ran:
// the duration is the largest of the two tracks' and the elapsed time (NaN values ignored).
Result<SessionCaptureSummary> summarize_dual_stop(Result<MicCaptureSummary> mic,
                                                  Result<LoopbackCaptureSummary> system,
                                                  std::string_view mic_backend, double elapsed_secs,
                                                  time::TimePoint started_utc);

}  // namespace vellumio::audio
