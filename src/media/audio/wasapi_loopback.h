// System-audio loopback: the capture of what the default output plays into the system stem
// (48000 Hz mono 32-bit float, the stem layout of wav_format.h), kept in step with wall-clock
// time by writing silence while nothing plays; and whether the default output can be heard by
// the microphone.
//
// Threads: run_loopback_capture is the body of the thread "wasapi-loopback"; the audio host's
// thread runs the data and error handlers, which never wait; the starter (the meeting session
// manager) sends the stop, reads the status and runs check_output_rate_change.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/audio_host/audio_host.h"
#include "util/channel.h"
#include "util/error.h"
#include "util/oneshot.h"
#include "util/result_thread.h"
#include "util/wav_format.h"

namespace vellumio::audio {

inline constexpr std::string_view kLoopbackThreadName = "wasapi-loopback";
inline constexpr std::chrono::milliseconds kLoopbackFrameDuration{10};  // 480 samples
// Without a chunk for this long the file is padded up to wall-clock time.
inline constexpr std::chrono::milliseconds kLoopbackQueueWait{100};
// A stem this many samples behind wall-clock time (40 ms) is not padded yet: ordinary
// buffering and resampler latency never insert silence.
inline constexpr uint64_t kLoopbackLagTolerance = 1920;
inline constexpr float kAudibleThreshold = 0.0001f;

// Live values shared by the starter, the capture thread and the host's handler thread; each
// field is written whole, without a lock.
struct LoopbackCaptureStatus {
  // Milliseconds from stream set-up to the latest buffer with an audible sample; 0 until one.
  std::atomic<uint64_t> last_audible_ms{0};
  // The rate of the opened stream; replaced by check_output_rate_change when the default
  // output's rate changes; 0 until the device's configuration was read.
  std::atomic<uint64_t> stream_rate{0};
};

struct LoopbackCaptureSummary {
  std::filesystem::path path;
  uint64_t frames = 0;  // samples written, silence included
  double duration_secs = 0.0;
  double trailing_silence_secs = 0.0;
  uint32_t sample_rate = 48000;
  uint16_t channels = 1;
  // When the stem's sample 0 was taken (silence is written from then on until audio arrives),
  // on the clock of the microphone's start stamp; absent when the capture never ran.
  std::optional<std::chrono::steady_clock::time_point> start_stamp;
};

// One message on the stop queue asks the capture to stop.
struct LoopbackStop {};

// Receives every 480-sample frame written to the file (never padding), on the capture thread.
using LoopbackTap = std::function<void(std::span<const float> frame)>;

struct LoopbackCaptureArgs {
  std::shared_ptr<platform::AudioHost> host;
  OneShot<Status>::Sender ready;  // exactly one report: success once the stream runs
  Receiver<LoopbackStop> stop;
  std::filesystem::path output_path;  // replaced when it exists
  std::shared_ptr<LoopbackCaptureStatus> status;
  LoopbackTap tap;  // empty: none
  // Appending stops here (tests lower it; by default nothing stops it, a file past 4 GiB being
  // finished as RF64); the file stays valid and one warning is logged.
  uint64_t max_data_bytes = wav::kMaxStemDataBytes;
};

// One device buffer as mono f32: I16 / 32767, I32 x 2^-31, U16 (x - 32767.5) / 32767.5, F32
// as is, several channels averaged per whole frame (a trailing partial frame dropped).
// Nothing for any other format.
std::optional<std::vector<float>> loopback_buffer_to_mono(std::span<const uint8_t> bytes,
                                                          uint16_t channels,
                                                          platform::SampleFormat format);

// Runs a whole loopback capture on the calling thread. Start-up failures are sent to `ready`
// and returned:
//   "No default audio output device — nothing to capture"
//   "Failed to read output config for '<device>': <cause>"
//   "Failed to create output directory: <cause>"
//   "Failed to create <path>: <cause>"
//   "Failed to open WAV writer: <cause>"
//   "Failed to open loopback stream on '<device>': <cause>"
//   "Failed to start loopback stream: <cause>"
// After success it captures until a stop message arrives, the stop queue's senders are all
// gone, or the host releases the data handler. When the host makes another output the default
// (or the same one again after its stream failed, the device gone and back) it follows it: the
// old stream's buffers are written, then the new stream's at its device's rate,
// logged as "[wasapi-loopback] default output changed: capturing '<device>' at …"; an output
// that cannot be opened is logged as "[wasapi-loopback] could not follow the new default output
// '<device>': <cause>" and silence keeps the stem's time until the next change. At the end it
// drains, pads to wall-clock time and
// finalises ("Failed to finalize loopback WAV: <cause>" when that fails). A write failure is
// logged once as "[wasapi-loopback] write failed: <cause>" and the capture goes on.
Result<LoopbackCaptureSummary> run_loopback_capture(LoopbackCaptureArgs args);

// How long a start waits for the capture thread's ready report.
inline constexpr std::chrono::milliseconds kLoopbackStartTimeout{5'000};

// The body of the capture thread: run_loopback_capture, or a stand-in in tests.
using LoopbackRoutine = std::function<Result<LoopbackCaptureSummary>(LoopbackCaptureArgs)>;

// A running system-audio capture, owned by the session that started it. Not copyable.
//
// Destroying a handle that still holds its thread closes the stop queue and waits for the
// thread to end, discarding its result.
class LoopbackCapture {
 public:
  LoopbackCapture() = default;
  using Instant = std::chrono::steady_clock::time_point;

  LoopbackCapture(Sender<LoopbackStop> stop, Instant started_at,
                  std::shared_ptr<LoopbackCaptureStatus> status,
                  ResultThread<Result<LoopbackCaptureSummary>> thread);
  LoopbackCapture(LoopbackCapture&&) noexcept = default;
  LoopbackCapture& operator=(LoopbackCapture&& o) noexcept;
  ~LoopbackCapture();

  Instant started_at() const { return started_at_; }
  // Shared with the capture thread; the session reads it and check_output_rate_change updates
  // its rate.
  const std::shared_ptr<LoopbackCaptureStatus>& status() const { return status_; }

 private:
  friend Result<LoopbackCaptureSummary> stop_loopback_capture(LoopbackCapture capture);
  void release();

  std::optional<Sender<LoopbackStop>> stop_;  // nothing is sent: closing it ends the capture
  Instant started_at_{};
  std::shared_ptr<LoopbackCaptureStatus> status_;
  ResultThread<Result<LoopbackCaptureSummary>> thread_;  // not joinable once taken
};

// Starts the thread "wasapi-loopback" on `routine` and waits up to `ready_timeout` for its
// ready report. Errors: "Failed to spawn loopback capture thread: <system error>";
// "Timed out starting WASAPI loopback capture" (the stop queue is closed and the thread let go:
// it ends by itself); the thread's own failure text, after the thread has ended; "Loopback
// capture thread exited before reporting its status" when it ended without a report.
Result<LoopbackCapture> start_loopback_capture(
    std::shared_ptr<platform::AudioHost> host, const std::filesystem::path& output_path,
    LoopbackTap tap, std::chrono::milliseconds ready_timeout = kLoopbackStartTimeout,
    LoopbackRoutine routine = run_loopback_capture);

// Closes the stop queue and waits for the thread (no time limit); its result unchanged, or
// "Loopback capture thread panicked" when it ended without one, or "Loopback capture session
// already stopped" when the handle holds no thread.
Result<LoopbackCaptureSummary> stop_loopback_capture(LoopbackCapture capture);

// Warns once per change when the default output's rate differs from status.stream_rate, and
// stores the new rate. The running capture is not touched.
void check_output_rate_change(platform::AudioHost& host, LoopbackCaptureStatus& status);

// True when an acoustic echo path is assumed: every form factor but headphone, headset and
// handset, no form factor, and any failure of the query (logged as a warning). Never fails.
bool output_device_has_echo_path(platform::AudioHost& host);

}  // namespace vellumio::audio
