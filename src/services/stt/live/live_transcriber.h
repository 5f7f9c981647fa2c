// A running live transcription of a recording meeting, as the session manager holds it for the
// session's life: the capture threads push both audio channels into it, and the post-processing
// stops it once and learns how many segments were written and whether any speech is missing.
//
// Two kinds exist: the voice-activity-driven live transcriber (live_local.h), which cuts speech
// into chunks and transcribes them with the local engine or one batch cloud provider, and the
// Deepgram streaming session. Both are a handle over the sending end of their thread's message
// channel, and differ only in the provider id and the texts of a failed stop.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/channel.h"
#include "util/clock.h"
#include "util/error.h"
#include "util/oneshot.h"

namespace vellumio::stt {

inline constexpr std::string_view kDeepgramLiveProviderId = "deepgram_live";
// How long stop() waits for the live thread's answer.
inline constexpr std::chrono::seconds kLiveStopWait{30};

struct LiveStopSummary {
  uint64_t segments = 0;    // transcript segments written
  bool incomplete = false;  // some of the session's speech may be missing from the transcript

  bool operator==(const LiveStopSummary&) const = default;
};

// What the live thread answers to a stop: the summary, or why it has none.
using LiveStopReply = Result<LiveStopSummary>;
using LiveStopSender = OneShot<LiveStopReply>::Sender;
using LiveStopReceiver = OneShot<LiveStopReply>::Receiver;

// The messages of a live thread's channel (unbounded, one receiver).
namespace live_message {
struct SystemSamples {
  std::vector<float> samples;  // mono, 48 000 Hz
};
struct MicSamples {
  std::vector<float> samples;  // mono, at `sample_rate`
  uint32_t sample_rate = 0;
};
struct Stop {
  LiveStopSender reply;
};
}  // namespace live_message
using LiveMessage =
    std::variant<live_message::SystemSamples, live_message::MicSamples, live_message::Stop>;

// One speech chunk the live local transcriber queues for its worker.
struct VadChunk {
  std::vector<float> samples;  // mono, 16 000 Hz
  uint64_t start_ms = 0;       // since the live thread's start instant
  uint64_t end_ms = 0;
  uint32_t channel = 0;  // 0 microphone, 1 system audio
};

// How the live code waits, so that tests run in virtual time. The real form waits on the
// channels and reads the system clock.
class LiveTiming {
 public:
  virtual ~LiveTiming() = default;
  virtual const Clock& clock() const = 0;
  // The next message within `limit`; none on a time-out, or once the channel is empty and
  // every sender is gone (the caller tells the two apart with senders_gone()).
  virtual std::optional<LiveMessage> next_message(Receiver<LiveMessage>& messages,
                                                  std::chrono::milliseconds limit) = 0;
  // The stop answer within `limit`, giving up in the same step when none came (a late answer
  // is then refused).
  virtual std::expected<LiveStopReply, OneShotError> stop_reply(
      LiveStopReceiver& reply, std::chrono::milliseconds limit) = 0;
};
// The real waits; one shared instance.
LiveTiming& real_live_timing();

class LiveTranscriber {
 public:
  virtual ~LiveTranscriber() = default;
  // The provider id under which the live transcript is produced ("local_batch", a cloud
  // provider's id, or "deepgram_live").
  virtual std::string provider_id() const = 0;
  // Hand a block to the live thread and return at once. An empty block sends nothing; a block
  // the thread can no longer take (it has ended) is dropped without an error.
  virtual void push_system_samples(std::span<const float> samples) = 0;
  virtual void push_mic_samples(std::span<const float> samples, uint32_t sample_rate) = 0;
  // Ends the live transcription: sends Stop and waits up to 30 s for the answer, which comes
  // back as it is. Called once; blocks at most 30 s.
  virtual Result<LiveStopSummary> stop() = 0;
};

// The error texts of a stop that got no answer.
struct LiveStopTexts {
  std::string_view unavailable;  // the thread is gone: Stop could not be sent
  std::string_view timed_out;    // no answer within 30 s
  std::string_view dropped;      // the thread let go of the reply without answering
};
inline constexpr LiveStopTexts kVadStopTexts{
    "VAD live transcriber worker is unavailable", "VAD live transcriber stop timed out after 30s",
    "VAD live transcriber worker dropped the stop response"};
inline constexpr LiveStopTexts kDeepgramStopTexts{
    "Deepgram live transcriber worker is unavailable",
    "Deepgram live transcriber stop timed out after 30s",
    "Deepgram live transcriber worker dropped the stop response"};

// A handle over the sending end of a live thread's channel. Dropping it closes the channel
// (once no other sender remains), which ends the thread without a stop. Push operations may be
// called from any thread; stop from one.
class ChannelLiveTranscriber final : public LiveTranscriber {
 public:
  // `forward_mic_rate` false: the thread ignores the rate of microphone blocks (Deepgram) and
  // every block carries 0. `timing` null: the real waits.
  // `given_up`, when given, is set once a stop stops waiting for the answer: the thread may
  // still be working through what it had queued, and the caller has moved on without it.
  ChannelLiveTranscriber(Sender<LiveMessage> messages, std::string provider_id, LiveStopTexts texts,
                         bool forward_mic_rate, LiveTiming* timing = nullptr,
                         std::shared_ptr<std::atomic<bool>> given_up = nullptr);

  std::string provider_id() const override { return provider_id_; }
  void push_system_samples(std::span<const float> samples) override;
  void push_mic_samples(std::span<const float> samples, uint32_t sample_rate) override;
  Result<LiveStopSummary> stop() override;

 private:
  Sender<LiveMessage> messages_;
  std::string provider_id_;
  LiveStopTexts texts_;
  bool forward_mic_rate_;
  LiveTiming* timing_;
  std::shared_ptr<std::atomic<bool>> given_up_;
};

// The live local transcriber's handle (texts "VAD live transcriber …"); `given_up` as above.
std::unique_ptr<LiveTranscriber> make_vad_live_handle(
    Sender<LiveMessage> messages, std::string provider_id, LiveTiming* timing = nullptr,
    std::shared_ptr<std::atomic<bool>> given_up = nullptr);
// The Deepgram streaming session's handle: provider id "deepgram_live", texts "Deepgram live
// transcriber …", microphone blocks sent without their rate.
std::unique_ptr<LiveTranscriber> make_deepgram_live_handle(Sender<LiveMessage> messages,
                                                           LiveTiming* timing = nullptr);

}  // namespace vellumio::stt
