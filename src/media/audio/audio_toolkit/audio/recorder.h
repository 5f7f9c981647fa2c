// The dictation recorder: one microphone turned into 16 kHz mono frames of 480 samples, each
// judged by a voice-activity detector; the speech of the current recording is kept, can be
// forwarded live, and the raw input feeds a level meter.
//
// Threads: the caller (the dictation microphone manager, which serialises every call), the
// recorder's worker ("dictation-recorder", owner of all processing state) and the audio
// host's capture thread (the data callback, which only converts and queues). The caller
// talks to the worker through queues only.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/audio_host/audio_host.h"
#include "speech/voice_activity.h"
#include "util/channel.h"
#include "util/error.h"
#include "util/oneshot.h"
#include "util/result_thread.h"

namespace vellumio::audio {

inline constexpr uint32_t kRecorderRate = 16000;
inline constexpr size_t kRecorderFrame = 480;  // 30 ms

// What replaces any start-up failure whose text shows the system refused the microphone.
inline constexpr std::string_view kMicrophoneAccessDenied =
    "Microphone access was denied by the operating system. On Windows, enable Settings → "
    "Privacy & security → Microphone (including desktop app access), then restart Vellumio.";

// The detector, shared by the recorder object and its worker; calls are made under the lock.
struct SharedDetector {
  std::mutex mutex;
  std::unique_ptr<speech::VoiceActivityDetector> detector;
};

using LevelCallback = std::function<void(const std::vector<float>& levels)>;
// Runs of kept samples at 16 kHz, offered without waiting.
using LiveSink = Sender<std::vector<float>>;

namespace recorder {
struct Start {};
struct Stop {
  OneShot<std::vector<float>>::Sender reply;
};
struct SetLiveSink {
  std::optional<LiveSink> sink;
};
struct Shutdown {};
}  // namespace recorder
using RecorderCommand =
    std::variant<recorder::Start, recorder::Stop, recorder::SetLiveSink, recorder::Shutdown>;

// The configuration the worker opens: 16 kHz in the best-scored range that allows it (F32 4,
// I16 3, I32 2, others 1; the first of equal scores), else the device's default.
Result<platform::StreamConfig> choose_recorder_config(platform::AudioHost& host,
                                                      const platform::AudioDevice& device);

// One buffer of interleaved samples as mono f32: I8 /128, U8 (v-128)/128, I16 /32768,
// I32 /2^31, F32 as is; several channels averaged per whole frame (a partial one dropped).
// `out` is replaced. Only those five formats are accepted by the recorder.
void recorder_samples_to_mono(std::span<const uint8_t> bytes, uint16_t channels,
                              platform::SampleFormat format, std::vector<float>& out);

// A start-up failure's text as reported: the fixed access-denied message when the text
// contains "access is denied", "permission denied" or "0x80070005" in any case.
std::string recorder_failure_text(std::string text);

class AudioRecorder {
 public:
  // Closed; the detector and the level callback are kept for every later open.
  AudioRecorder(std::shared_ptr<platform::AudioHost> host, std::shared_ptr<SharedDetector> detector,
                LevelCallback level);
  ~AudioRecorder();
  AudioRecorder(const AudioRecorder&) = delete;
  AudioRecorder& operator=(const AudioRecorder&) = delete;

  // Starts the worker on `device` (absent: the default input) and waits up to `wait` for its
  // start-up report. Succeeds at once when open. Errors: "No input device found", the
  // worker's start-up texts ("Failed to fetch preferred config: …", "Unsupported sample
  // format: …", "Failed to build input stream: …", "Failed to start microphone stream: …", or
  // the access-denied message), "Failed to initialize microphone worker: receiving on a
  // closed channel", "Timed out waiting for the microphone worker to start".
  Status open(std::optional<platform::AudioDevice> device,
              std::chrono::milliseconds wait = std::chrono::seconds(15));
  bool is_open() const { return commands_.has_value(); }

  // Begins a recording. Nothing is sent when closed. Error when the worker has ended.
  Status start();
  // Ends the recording and answers its kept samples (16 kHz mono). Closed: empty at once.
  // Errors: the worker has ended, it dropped the reply, or no reply within `wait`.
  Result<std::vector<float>> stop(std::chrono::milliseconds wait = std::chrono::seconds(5));
  // Ends the worker (a recording in progress is lost) and joins it; the recorder can open
  // again.
  void close();
  // Attaches (or, with none, detaches) the live sink; closed: the sink is dropped.
  void set_live_sink(std::optional<LiveSink> sink);

  std::optional<platform::AudioDevice> device() const { return device_; }

 private:
  std::shared_ptr<platform::AudioHost> host_;
  std::shared_ptr<SharedDetector> detector_;
  std::shared_ptr<LevelCallback> level_;
  std::optional<platform::AudioDevice> device_;
  std::optional<Sender<RecorderCommand>> commands_;
  ResultThread<std::monostate> worker_;
};

}  // namespace vellumio::audio
