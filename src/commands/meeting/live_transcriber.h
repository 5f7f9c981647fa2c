// Live transcription of a recording meeting: the sink the captures push their audio into, and
// the choice, from the meeting's speech-to-text provider, of what transcribes it live — the
// voice-activity transcriber with the local engine or one cloud batch provider, or Deepgram's
// streaming interface on a thread of its own.
//
// Live transcription is a convenience: when it cannot start, the meeting records anyway and is
// transcribed in batch after it stops, so start_live_transcriber never fails; it logs why and
// returns no sink.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "settings/app_settings.h"
#include "stt/cloud_common.h"
#include "stt/provider.h"
#include "util/channel.h"
#include "util/clock.h"
#include "util/error.h"
#include "util/oneshot.h"

namespace vellumio::app {
class App;
}
namespace vellumio::db {
class MeetingDatabase;
}

namespace vellumio::commands::meeting {

inline constexpr std::string_view kDeepgramLiveProviderId = "deepgram_live";
inline constexpr std::string_view kDefaultDeepgramLiveModel = "nova-3";
// How long a stop waits for the worker's answer.
inline constexpr std::chrono::seconds kLiveStopTimeout{30};

// What a live transcription reports when it stops.
struct LiveStopSummary {
  uint64_t segments = 0;    // transcript segments written
  bool incomplete = false;  // some of the session's speech may be missing
  bool operator==(const LiveStopSummary&) const = default;
};

// The handle through which the captures feed a running live transcription. Shared: the
// microphone and the system-audio capture each hold a reference and call it from their own
// threads; the pushes only copy and queue, never block and never fail (a block for a worker
// that is gone is dropped). Stopped once, after the recording.
class LiveAudioSink {
 public:
  virtual ~LiveAudioSink() = default;
  // The provider the live transcript is produced with ("local_batch", a cloud provider's id,
  // "deepgram_live").
  virtual std::string provider_id() const = 0;
  // Mono 48 kHz system audio; the voice-activity transcriber uses it as the echo reference.
  virtual void push_system_samples(std::span<const float> samples) = 0;
  virtual void push_mic_samples(std::span<const float> samples, uint32_t sample_rate) = 0;
  // Asks the worker to finish and waits up to kLiveStopTimeout for its answer, which is
  // returned as it came (a summary or the worker's error).
  virtual Result<LiveStopSummary> stop() = 0;
};

// The messages of a live worker's channel.
struct LiveSystemSamples {
  std::vector<float> samples;
};
struct LiveMicSamples {
  std::vector<float> samples;
  uint32_t sample_rate = 0;  // 0 for a worker that takes no rate (the Deepgram stream)
};
struct LiveStop {
  OneShot<Result<LiveStopSummary>>::Sender reply;
};
using LiveMessage = std::variant<LiveSystemSamples, LiveMicSamples, LiveStop>;

// The stop failures of one kind of worker: its thread is gone, it did not answer in time, it
// dropped the reply without answering.
struct LiveStopTexts {
  std::string_view unavailable;
  std::string_view timed_out;
  std::string_view dropped;
};
inline constexpr LiveStopTexts kVadStopTexts{
    "VAD live transcriber worker is unavailable", "VAD live transcriber stop timed out after 30s",
    "VAD live transcriber worker dropped the stop response"};
inline constexpr LiveStopTexts kDeepgramStopTexts{
    "Deepgram live transcriber worker is unavailable",
    "Deepgram live transcriber stop timed out after 30s",
    "Deepgram live transcriber worker dropped the stop response"};

// A sink that is the sending end of a worker's unbounded channel and nothing else. Blocks are
// copied into messages; empty blocks are never queued.
class ChannelLiveAudioSink final : public LiveAudioSink {
 public:
  struct Options {
    std::string provider_id;
    LiveStopTexts stop_texts = kVadStopTexts;
    bool forward_mic_rate = true;
    // Measures the stop's wait (tests move it by hand).
    const Clock* clock = &SystemClock::instance();
  };
  ChannelLiveAudioSink(Sender<LiveMessage> worker, Options options);

  std::string provider_id() const override { return options_.provider_id; }
  void push_system_samples(std::span<const float> samples) override;
  void push_mic_samples(std::span<const float> samples, uint32_t sample_rate) override;
  Result<LiveStopSummary> stop() override;

 private:
  Sender<LiveMessage> worker_;
  Options options_;
};

// What the voice-activity starter is given besides what it captured when it was made (the
// application, the meetings database, the transcription manager).
struct VadLiveRequest {
  std::string session_id;
  std::shared_ptr<stt::SttProvider> cloud_provider;  // null: the local engine
  std::optional<stt::SttOverride> stt_override;
  std::optional<std::vector<std::string>> bias_terms;
};
using VadLiveStarter =
    std::function<Result<std::shared_ptr<LiveAudioSink>>(const VadLiveRequest& request)>;

// What the Deepgram streaming thread owns while it runs.
struct DeepgramLiveRequest {
  std::string session_id;
  std::string api_key;
  std::string model;
  std::optional<std::vector<std::string>> bias_terms;
  Receiver<LiveMessage> audio;
  // Set when the thread ends.
  std::shared_ptr<std::atomic<bool>> finished;
};
// The body of the Deepgram streaming thread; returns when the stream is over.
using DeepgramLiveRunner = std::function<void(DeepgramLiveRequest request)>;

using LiveThreadSpawner = std::function<Status(std::string_view name, std::function<void()> body)>;

// Everything start_live_transcriber reads and starts.
struct LiveTranscriberServices {
  std::function<settings::AppSettings()> settings;
  // The user's vault vocabulary and the words of recent meetings; each gives an empty list
  // when it cannot be read.
  std::function<std::vector<std::string>()> vocabulary;
  std::function<std::vector<std::string>()> recent_meeting_terms;
  // What the cloud batch providers read when they transcribe a chunk.
  stt::CloudServices cloud;
  // Empty: this build has no such transcriber, and live transcription falls back to batch.
  VadLiveStarter start_vad;
  DeepgramLiveRunner run_deepgram_live;
  LiveThreadSpawner spawn;
  const Clock* clock = &SystemClock::instance();
};

// The bias terms of every live transcriber: merge_bias_terms of no custom words, the
// vocabulary and the recent meetings' words.
std::optional<std::vector<std::string>> live_bias_terms(const LiveTranscriberServices& services);

// Chooses by `provider_id` (exactly):
//   "local_batch"                                   voice activity, local engine
//   "deepgram", "openai_stt", "groq", "vellumio_cloud"  voice activity, each chunk sent to
//                                                   that cloud provider
//   "deepgram_live"                                 the Deepgram stream on the thread
//                                                   "deepgram-live-<session id>"
//   anything else (also "" and "pending")           two warnings, then voice activity with
//                                                   the local engine
// The override goes to the voice-activity transcriber only. Every failure is one warning and
// no sink. Runs on the caller's thread and does not wait for any connection.
std::shared_ptr<LiveAudioSink> start_live_transcriber(
    const LiveTranscriberServices& services, std::string_view session_id,
    std::string_view provider_id, const std::optional<stt::SttOverride>& stt_override);

// The program's services: settings from the store, the vocabulary and recent meetings of the
// database's user, the account for the cloud providers, named detached threads. The two
// transcriber bodies stay empty until their transcribers exist in this build.
LiveTranscriberServices live_transcriber_services(app::App& app, const db::MeetingDatabase& db);

}  // namespace vellumio::commands::meeting
