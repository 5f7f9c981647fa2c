// The voice-activity-driven live transcriber of a recording meeting. Its thread
// ("vad-live-stt-<session>") receives both audio channels, echo-cancels the microphone against
// the system audio, resamples each channel to 16 kHz, cuts it into speech chunks with a Silero
// detector (smoothed: 3 voiced frames open speech, 20 frames of pre-roll, 20 of hang-over) and
// queues the chunks for the worker thread ("vad-stt-worker-<session>", live_worker.h), which
// transcribes them with the local engine or one batch cloud provider.
//
// The chunk queue holds 8 chunks; a chunk that finds it full is dropped (the live thread never
// waits on it, except for the last chunks at a stop), so a slow engine loses speech rather
// than building a backlog. Such a drop marks the live transcript incomplete, so that the
// post-processing does not take it in place of a batch pass.
//
// Threads: the capture threads only send on the message channel (live_transcriber.h); the live
// thread alone owns the detectors, resamplers and the echo stage.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/aec.h"
#include "audio/audio_toolkit/audio/resampler.h"
#include "speech/vad.h"
#include "stt/live/live_transcriber.h"
#include "stt/live/live_worker.h"
#include "util/result_thread.h"

namespace vellumio::app {
class App;
}
namespace vellumio::db {
class MeetingDatabase;
}
namespace vellumio::managers {
class ModelManager;
class TranscriptionManager;
}  // namespace vellumio::managers
namespace vellumio::settings {
struct AppSettings;
}

namespace vellumio::stt {

inline constexpr float kLiveVadThreshold = 0.5f;
inline constexpr uint32_t kLivePrefillFrames = 20;
inline constexpr uint32_t kLiveHangoverFrames = 20;
inline constexpr uint32_t kLiveOnsetFrames = 3;
inline constexpr size_t kLiveFrameSamples = 480;  // 30 ms at 16 kHz
inline constexpr uint32_t kLiveRate = 16000;
inline constexpr uint32_t kCaptureRate = 48000;
inline constexpr size_t kLocalMinChunkSamples = 48'000;  // 3 s
inline constexpr size_t kCloudMinChunkSamples = 16'000;  // 1 s
inline constexpr size_t kTargetChunkSamples = 112'000;   // 7 s
inline constexpr size_t kMaxChunkSamples = 192'000;      // 12 s
inline constexpr uint32_t kSilenceFramesAtMinimum = 20;
inline constexpr size_t kChunkQueueCapacity = 8;
inline constexpr std::chrono::milliseconds kLivePollInterval{100};
inline constexpr std::chrono::seconds kEchoPathRecheck{2};
inline constexpr std::chrono::seconds kMicRateCheckAfter{3};
// The detector model, below the program's resources folder.
inline constexpr std::string_view kLiveVadModel = "models/silero_vad_v4.onnx";

// The silence frames a speech run of `n` samples needs before it is emitted, given the minimum
// `m`: 20 at the minimum, falling linearly to 0 at the 7 s target.
uint32_t silence_frames_needed(size_t n, size_t m);

// One channel of the live thread: its resampler to 16 kHz, its detector and the chunk being
// assembled. Chunk times are milliseconds from `start` (shared by both channels) on `clock`.
class LiveChannel {
 public:
  LiveChannel(uint32_t index, std::unique_ptr<speech::VoiceActivityDetector> vad,
              std::optional<audio::Resampler> resampler, const Clock& clock,
              Clock::Monotonic start);
  LiveChannel(LiveChannel&&) noexcept = default;

  // 48 kHz samples through the resampler into the pending 16 kHz samples.
  void push(std::span<const float> samples);
  // Ends the resampler's stream: the padded partial blocks go to the pending samples.
  void flush();
  // Cuts the pending samples into 480-sample frames and classifies each; whole chunks are
  // offered to `queue` without waiting (see the .cpp for the rules).
  void drain_frames(size_t min_samples, const Sender<VadChunk>& queue);
  // Emits the speech buffer as a chunk. `wait`: waits for room instead of dropping. Returns
  // false when the chunk was dropped.
  bool emit_chunk(const Sender<VadChunk>& queue, bool wait);

  uint32_t index() const { return index_; }
  std::vector<float>& pending() { return pending_; }
  const std::vector<float>& speech() const { return speech_; }
  bool in_speech() const { return in_speech_; }
  uint32_t silence_frames() const { return silence_frames_; }
  // Chunks dropped because the queue was full or closed.
  uint64_t dropped() const { return dropped_; }

 private:
  uint64_t ms_since_start(Clock::Monotonic t) const;

  uint32_t index_;
  std::unique_ptr<speech::VoiceActivityDetector> vad_;
  std::optional<audio::Resampler> resampler_;  // none: the samples are 16 kHz already
  const Clock* clock_;
  Clock::Monotonic start_;
  std::vector<float> pending_;
  std::vector<float> speech_;
  std::optional<Clock::Monotonic> speech_start_;
  uint32_t silence_frames_ = 0;
  bool in_speech_ = false;
  uint64_t dropped_ = 0;
};

// What the live thread is built from; every part may be replaced by tests.
struct LiveLoopParts {
  // Waits and time. Null: the real ones.
  LiveTiming* timing = nullptr;
  // The inner detector of one channel (0 microphone, 1 system audio); the loop wraps it in the
  // smoothing detector. Errors end the set-up (the loop then only rejects).
  std::function<Result<std::unique_ptr<speech::VoiceActivityDetector>>(uint32_t channel)>
      make_detector;
  // The echo stage. Empty: the real canceller and suppressor (LiveAec::build).
  std::function<audio::LiveAec()> make_aec;
  // Whether the default output device can be heard by the microphone.
  std::function<bool()> echo_path;
  // Starts the worker on the chunk queue's receiving end; the thread's value is its summary.
  std::function<Result<ResultThread<LiveStopSummary>>(Receiver<VadChunk>)> spawn_worker;
  // The 48 kHz → 16 kHz resampler of a channel; empty: the real one (20 ms frames).
  std::function<Result<audio::Resampler>()> make_channel_resampler;
};

// The live thread in steps, so that tests can run it message by message in virtual time.
// Not copyable; used by one thread.
class VadLiveLoop {
 public:
  // The set-up: detectors, the two channels, the worker, the echo stage and its initial state.
  // A detector that cannot be built leaves the loop rejecting (see iterate()).
  VadLiveLoop(std::string session_id, Receiver<LiveMessage> messages, bool cloud,
              LiveLoopParts parts);
  ~VadLiveLoop();
  VadLiveLoop(const VadLiveLoop&) = delete;
  VadLiveLoop& operator=(const VadLiveLoop&) = delete;

  // One turn: the echo-path re-check when due, one wait of up to 100 ms for a message, and its
  // handling. False once the loop has ended (a stop answered, or the channel closed).
  bool iterate();
  // iterate() until it ends.
  void run();

  // Test access.
  bool rejecting() const { return rejection_.has_value(); }
  LiveChannel& mic() { return channels_[0]; }
  LiveChannel& system() { return channels_[1]; }
  audio::LiveAec& aec() { return *aec_; }
  size_t min_chunk_samples() const { return min_samples_; }

 private:
  bool reject_turn();
  void echo_path_turn();
  void on_system(live_message::SystemSamples m);
  void on_mic(live_message::MicSamples m);
  void check_mic_rate(uint32_t rate, size_t samples);
  void shutdown(live_message::Stop stop);
  void close_queue();

  std::string session_id_;
  Receiver<LiveMessage> messages_;
  LiveLoopParts parts_;
  LiveTiming* timing_;
  const Clock* clock_;
  size_t min_samples_;
  std::optional<std::string> rejection_;  // "VAD creation failed: …"
  std::vector<LiveChannel> channels_;     // [0] microphone, [1] system audio
  std::optional<Sender<VadChunk>> queue_;
  std::optional<ResultThread<LiveStopSummary>> worker_;
  bool incomplete_ = false;
  std::optional<audio::LiveAec> aec_;
  Clock::Monotonic last_echo_check_{};
  // The microphone's rate: the expected one, the converter to 48 kHz for the last other rate,
  // and the measurement window of the rate check.
  uint32_t expected_mic_rate_ = kCaptureRate;
  uint32_t mic_resampler_rate_ = 0;
  std::optional<audio::Resampler> mic_resampler_;
  Clock::Monotonic rate_window_start_{};
  uint64_t rate_window_samples_ = 0;
  bool rate_window_started_ = false;
  bool rate_checked_ = false;
  bool warned_zero_rate_ = false;
  bool ended_ = false;
};

// The local engine call of the live worker: the meeting's model (`override_model`, else the
// settings' meeting model, as ensure_local_model_loaded resolves it, with the settings of the
// moment) is loaded again when another model or none is loaded — an unload after use, the idle
// unload or a dictation in between leaves the dictation model or nothing, and the chunk would
// go to that — then the chunk is transcribed. A load failure is the chunk's error.
LocalTranscribeFn meeting_model_transcriber(std::function<settings::AppSettings()> settings,
                                            std::shared_ptr<const managers::ModelManager> catalogue,
                                            std::shared_ptr<managers::TranscriptionManager> manager,
                                            std::optional<std::string> override_model);

// Starts the live local transcriber of `session_id` and returns its handle. With no cloud
// provider the local engine transcribes (the override's model is loaded first when the
// override names "local_batch" with a model). Errors: the model load's text, "Failed to
// resolve VAD model path: …", "Failed to spawn VAD live transcriber: …".
Result<std::unique_ptr<LiveTranscriber>> start_vad_live_transcriber(
    app::App& app, const db::MeetingDatabase& database,
    std::shared_ptr<managers::TranscriptionManager> manager, const std::string& session_id,
    SttProviderPtr cloud_provider, std::optional<SttOverride> stt_override,
    std::optional<std::vector<std::string>> bias_terms);

}  // namespace vellumio::stt
