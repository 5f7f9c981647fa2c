// The payload of a meeting start and the session manager's record of the running session.
//
// The start and stop of a session (register and finalize, with their watchdogs) fill and empty
// the record; the session-manager loop reads and changes only what this header declares: the
// row's id and start, the microphone's level cell and mute flag, the loopback's start instant
// and shared cells, the volume-boost record, the input-volume guard's stop flag and the
// system-audio-silent latch. Everything else a running session holds belongs to the start and
// stop code, which adds its members here.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "audio/mic_capture.h"
#include "audio/wasapi_loopback.h"
#include "audio/windows_screen_capture.h"
#include "db/session.h"

namespace vellumio::stt {
class LiveTranscriber;
}

namespace vellumio::managers {

// Everything a start hands the session-manager thread; owned by the request and moved into the
// session on success. At least one of screen_capture, system_audio and deferred_system_audio
// is present.
struct MeetingStartRequest {
  std::string session_id;
  db::SessionKind kind = db::SessionKind::kMeeting;
  std::optional<std::string> folder_id;
  std::optional<std::string> title;
  std::optional<audio::WindowsScreenCapture> screen_capture;        // already running
  std::optional<audio::LoopbackCapture> system_audio;               // already running
  std::optional<audio::DeferredSystemAudio> deferred_system_audio;  // started by the register
  std::optional<std::string> video_path;
  std::string audio_path;          // the row's audio_path and system_audio_path
  std::filesystem::path mic_path;  // where the microphone stem is written
  audio::MicTap mic_sink;          // live transcription of the microphone; empty: none
  // The live transcription itself (what mic_sink and the system-audio sink feed); null: none.
  // Stopped by post-processing, which settles the live transcript.
  std::shared_ptr<stt::LiveTranscriber> live_transcriber;
  std::optional<std::string> stt_provider_override;
  std::optional<std::string> stt_model_override;
  // The prepared row the start flow took over (and deleted) for this session. A start whose
  // caller gave up waiting is rolled back, and the rollback puts this row back once the live
  // row is gone: the flow's own restore cannot, because the live row holds the same id.
  std::optional<db::MeetingSession> prepared_row;
};

// The input-volume boost a start applied; the two scalars mean something only while `boosted`.
struct VolumeBoost {
  bool boosted = false;
  float before = 0.0f;  // restored by the stop or the undo command
  float after = 0.0f;
};

// The one running session. Not copyable (it owns the capture handles).
struct ActiveMeetingSession {
  db::MeetingSession session;                          // a copy of the row as inserted
  std::optional<audio::SharedMicCapture> mic_capture;  // absent when the microphone failed
  std::optional<audio::LoopbackCapture> system_audio;  // absent when none runs
  std::optional<audio::WindowsScreenCapture> screen_capture;
  // What the screen capture records; Unknown without one.
  audio::CaptureSource capture_source;
  // Raised to end the input-volume guard; shared with that guard's thread.
  std::shared_ptr<std::atomic<bool>> input_volume_guard_stop =
      std::make_shared<std::atomic<bool>>(false);
  // Raised by the stop to end the other watchdogs and the live summary; the live summary's is
  // present only when the start tried to launch that thread.
  std::shared_ptr<std::atomic<bool>> runaway_guard_stop =
      std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> capture_health_stop =
      std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> live_summary_stop;
  // The request's microphone tap, kept alive for the session and handed to post-processing.
  audio::MicTap mic_sink;
  // The request's live transcription, handed to post-processing to be stopped there.
  std::shared_ptr<stt::LiveTranscriber> live_transcriber;
  // The prepared row of the request (see MeetingStartRequest::prepared_row).
  std::optional<db::MeetingSession> prepared_row;
  VolumeBoost volume_boost;
  // Kept by the loop's starvation check; false at the start.
  bool system_audio_silent = false;
};

}  // namespace vellumio::managers
