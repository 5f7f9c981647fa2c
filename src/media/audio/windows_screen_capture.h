// The screen recorder of a meeting: turns the captured frames of one recording into one MP4
// video file (video only; the meeting's audio is captured apart) and fills the status record
// that the stop of the recording reads.
//
// Threads: the capture session calls handle_frame and handle_item_closed on its own thread;
// the recorder serialises them (and finalize_video) with its lock. The encoder runs on its own
// "screen-transcode" thread, fed by an unbounded queue: the capture side never waits for it.
// The stop operation reaches the recorder only through the status's stop request and the
// session's halt, and reads the status after the capture thread has ended.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "audio/mic_stem_writer.h"
#include "audio/wasapi_loopback.h"
#include "platform/screen_capture/screen_capture.h"
#include "platform/screen_capture/screen_frame.h"
#include "platform/video_encoder/video_encoder.h"
#include "settings/types.h"

namespace vellumio::audio {

inline constexpr std::string_view kScreenTranscodeThreadName = "screen-transcode";
// The bit rate's floor and ceiling, bits per second.
inline constexpr uint32_t kMinVideoBitRate = 500'000;
inline constexpr uint32_t kMaxVideoBitRate = 20'000'000;

// Shared by the start operation, the recorder and the stop operation; lives until the last
// holder lets go. Not copyable.
struct ScreenCaptureStatus {
  std::atomic<bool> stop_requested{false};
  // Frames handed to the encoder.
  std::atomic<uint64_t> frames_encoded{0};
  // When the first frame was handed to the encoder.
  StartStamp first_frame_at;
  // The encoded size; 0 × 0 until the encoder is created.
  std::atomic<uint32_t> video_width{0};
  std::atomic<uint32_t> video_height{0};

  std::optional<std::string> first_error() const;
  // Stores `message` when no error is stored yet; true when it was stored.
  bool keep_first_error(std::string message);

 private:
  mutable std::mutex error_mutex_;
  std::optional<std::string> first_error_;  // guarded by error_mutex_
};

// Logs "[windows-screen-capture] <message>" at error level and keeps it as the status's first
// error when there is none yet (a later message is logged only).
void record_capture_error(ScreenCaptureStatus& status, std::string_view message);

// The encoded size of one side: rounded down to even, 2 below 3.
uint32_t even_video_dimension(uint32_t pixels);

// Bits per second: width × height × s² × frame rate × k (s the scale clamped to 0.1..1.0,
// widened from 32 bits; k 0.4 for HEVC, 0.6 for H.264), clamped to the floor and ceiling and
// truncated.
uint32_t screen_video_bit_rate(uint32_t width, uint32_t height, float scale, uint32_t frame_rate,
                               platform::VideoCodec codec);

struct ScreenRecorderParams {
  std::filesystem::path output_path;
  float scale = 0.4f;  // enters the bit rate only, never the encoded size
  uint32_t frame_rate = 8;
  platform::VideoCodec codec = platform::VideoCodec::Hevc;
  std::shared_ptr<ScreenCaptureStatus> status;
  // Empty: the program's encoder (FFmpeg).
  platform::VideoEncoderFactory encoder_factory;
};

class ScreenRecorder {
 public:
  enum class State { Pending, Encoding, Finished };

  explicit ScreenRecorder(ScreenRecorderParams params);
  // A recorder still encoding ends its file as finalize_video does; its errors are logged and
  // dropped.
  ~ScreenRecorder();
  ScreenRecorder(const ScreenRecorder&) = delete;
  ScreenRecorder& operator=(const ScreenRecorder&) = delete;

  // One delivered frame. The encoder is created from the first one; a frame of another size is
  // copied onto a black canvas of the encoded size (top-left aligned, nothing scaled). Every
  // failure goes to the status and a stop request through `control`; nothing is returned.
  void handle_frame(const platform::ScreenFrame& frame, platform::CaptureControl& control);
  // The captured display went away: halts the session, ends the file, asks the thread to quit.
  void handle_item_closed(platform::CaptureControl& control);
  // Ends the video file; a second call does nothing.
  void finalize_video();

  State state() const;
  // Frames that went through the canvas because their size differed from the encoded size.
  uint64_t canvas_frames() const;

 private:
  struct Encoding;
  void finalize_locked(bool keep_errors);
  bool create_encoder_locked(const platform::ScreenFrame& frame);
  void request_stop(platform::CaptureControl& control);

  ScreenRecorderParams params_;
  mutable std::mutex mutex_;
  State state_ = State::Pending;        // guarded by mutex_
  std::unique_ptr<Encoding> encoding_;  // guarded by mutex_; set while Encoding
  std::atomic<uint64_t> canvas_frames_{0};
};

// ---- Start and stop of a meeting's screen recording ------------------------------------------

// The recorder parameters of a `meeting_video_quality`.
struct VideoPreset {
  std::string_view name;  // "Low", "Medium", "High": the quality in logs
  float scale = 0.4f;
  uint32_t frame_rate = 8;
  platform::VideoCodec codec = platform::VideoCodec::Hevc;
};
VideoPreset video_preset(settings::VideoQuality quality);

// What a capture records; a Linux capture always records Display 0.
struct CaptureSource {
  enum class Kind { Window, Display, Application, Unknown };
  Kind kind = Kind::Unknown;
  std::string name;     // Window, Application
  uint32_t number = 0;  // Display
  // "Window(<name>)", "Display(<n>)", "Application(<name>)", "Unknown".
  std::string log_form() const;
};

// A running screen recording, owned by the session that started it. Not copyable.
//
// Destroying a handle that still holds its capture stops it as the stop does (stop request,
// halt, quit, join) and discards what the stop would report.
class WindowsScreenCapture {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  WindowsScreenCapture(std::filesystem::path output_path, Instant started_at,
                       std::shared_ptr<ScreenCaptureStatus> status,
                       std::unique_ptr<platform::ScreenCaptureSession> session, uint32_t frame_rate,
                       platform::VideoCodec codec, CaptureSource source);
  WindowsScreenCapture(WindowsScreenCapture&&) noexcept;
  WindowsScreenCapture& operator=(WindowsScreenCapture&&) noexcept;
  ~WindowsScreenCapture();

  const std::filesystem::path& output_path() const { return output_path_; }
  Instant started_at() const { return started_at_; }
  // Shared with the recorder; a watchdog may read `first_frame_at` from any thread.
  const std::shared_ptr<ScreenCaptureStatus>& status() const { return status_; }
  uint32_t frame_rate() const { return frame_rate_; }
  platform::VideoCodec codec() const { return codec_; }
  const CaptureSource& source() const { return source_; }

 private:
  friend struct ScreenCaptureStop;
  std::filesystem::path output_path_;
  Instant started_at_{};
  std::shared_ptr<ScreenCaptureStatus> status_;
  std::unique_ptr<platform::ScreenCaptureSession> session_;  // empty once stopped
  uint32_t frame_rate_ = 0;
  platform::VideoCodec codec_ = platform::VideoCodec::Hevc;
  CaptureSource source_;
};

// The system audio a start leaves for the session to capture once the microphone is open.
struct DeferredSystemAudio {
  std::filesystem::path path;
  LoopbackTap sink;
};

struct ScreenCaptureOutcome {
  std::optional<WindowsScreenCapture> screen_capture;        // when video was asked for and started
  std::optional<LoopbackCapture> system_audio;               // always absent from this start
  std::optional<DeferredSystemAudio> deferred_system_audio;  // always present from this start
  std::optional<std::string> video_path;  // the video file name when a capture runs
};

struct ScreenCaptureStartArgs {
  std::filesystem::path video_path;  // the MP4 to write ("<session id>.mp4")
  std::string video_file_name;
  std::filesystem::path system_audio_path;
  std::string session_id;
  std::string tag;  // the caller's command name, for log lines
  bool video_requested = false;
  // From the settings record.
  settings::VideoQuality quality = settings::VideoQuality::kLow;
  bool segmented_video_recording = false;
  LoopbackTap sink;  // the live-audio sink, handed on with the deferred system audio
  // Empty: the X11 capture and the program's encoder.
  std::shared_ptr<platform::ScreenCaptureBackend> backend;
  platform::VideoEncoderFactory encoder_factory;
};

// Whether the screen can be captured; a probe that fails counts as yes (logged at debug).
bool graphics_capture_supported(platform::ScreenCaptureBackend& backend);

// Starts the screen recording of a session when video was asked for. Errors:
//   "Recording video needs the screen, but <what this system lacks, from the backend's
//    unsupported_reason()>. Record audio only, or start Vellumio in a desktop session with an
//    X11 display to capture video."
//   "No primary display found: <cause>"
//   "Failed to start screen capture: <cause>"
Result<ScreenCaptureOutcome> start_windows_screen_capture(ScreenCaptureStartArgs args);

struct ScreenVideoSummary {
  std::optional<uint64_t> file_size;  // absent when the file's metadata cannot be read
  std::filesystem::path output_path;
  std::string container = "mp4";
  std::string codec;  // "hevc" or "h264"
  double frame_rate = 0.0;
  double duration_secs = 0.0;
  uint32_t width = 0;
  uint32_t height = 0;
};

// Stops the recording (stop request, halt, quit, join) and reports the file. Errors:
//   "Failed to stop screen capture cleanly: <cause>"
//   the recorder's first error
//   "Screen capture produced no frames — the display may have been disconnected or the session
//    blocked."
Result<ScreenVideoSummary> stop_windows_screen_capture(WindowsScreenCapture capture);

}  // namespace vellumio::audio
