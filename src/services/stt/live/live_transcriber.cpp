/*
 * Turns calls from the capture threads and the stopping caller into messages on one live thread's
 * channel. Sample blocks are sent without waiting, while a stop carries a one-shot reply sender
 * and blocks on its other end. Stop travels on the same channel as the audio, so it queues behind
 * blocks already sent. Waits go through a replaceable timing object, and two factories fix the
 * texts and rate handling per kind.
 */
#include "stt/live/live_transcriber.h"

#include <utility>

namespace vellumio::stt {
namespace {

class RealLiveTiming final : public LiveTiming {
 public:
  const Clock& clock() const override { return SystemClock::instance(); }
  std::optional<LiveMessage> next_message(Receiver<LiveMessage>& messages,
                                          std::chrono::milliseconds limit) override {
    return messages.recv_for(limit);
  }
  std::expected<LiveStopReply, OneShotError> stop_reply(LiveStopReceiver& reply,
                                                        std::chrono::milliseconds limit) override {
    return reply.wait_for_or_close(limit);
  }
};

}  // namespace

LiveTiming& real_live_timing() {
  // Built on first use, which C++ makes thread-safe; it holds no state, so handles can share it.
  static RealLiveTiming timing;
  return timing;
}

ChannelLiveTranscriber::ChannelLiveTranscriber(Sender<LiveMessage> messages,
                                               std::string provider_id, LiveStopTexts texts,
                                               bool forward_mic_rate, LiveTiming* timing,
                                               std::shared_ptr<std::atomic<bool>> given_up)
    : messages_(std::move(messages)),
      provider_id_(std::move(provider_id)),
      texts_(texts),
      forward_mic_rate_(forward_mic_rate),
      timing_(timing ? timing : &real_live_timing()),
      given_up_(std::move(given_up)) {}

void ChannelLiveTranscriber::push_system_samples(std::span<const float> samples) {
  if (samples.empty()) return;
  (void)messages_.send(live_message::SystemSamples{{samples.begin(), samples.end()}});
}

void ChannelLiveTranscriber::push_mic_samples(std::span<const float> samples,
                                              uint32_t sample_rate) {
  if (samples.empty()) return;
  (void)messages_.send(live_message::MicSamples{{samples.begin(), samples.end()},
                                                forward_mic_rate_ ? sample_rate : 0});
}

Result<LiveStopSummary> ChannelLiveTranscriber::stop() {
  auto [reply, answer] = OneShot<LiveStopReply>::make();
  if (!messages_.send(live_message::Stop{std::move(reply)})) {
    return fail(Error(std::string(texts_.unavailable)));
  }
  // Two layers of failure: the outer one means no answer came, the inner Result is the thread's
  // own answer.
  auto got = timing_->stop_reply(
      answer, std::chrono::duration_cast<std::chrono::milliseconds>(kLiveStopWait));
  if (!got) {
    // Set on a time-out only; a dropped reply leaves the flag alone, since the thread has then
    // already let go of the stop.
    if (given_up_ && got.error() == OneShotError::timed_out) given_up_->store(true);
    return fail(Error(
        std::string(got.error() == OneShotError::timed_out ? texts_.timed_out : texts_.dropped)));
  }
  // May still hold an error from the thread, passed on unchanged.
  return std::move(*got);
}

std::unique_ptr<LiveTranscriber> make_vad_live_handle(Sender<LiveMessage> messages,
                                                      std::string provider_id, LiveTiming* timing,
                                                      std::shared_ptr<std::atomic<bool>> given_up) {
  return std::make_unique<ChannelLiveTranscriber>(std::move(messages), std::move(provider_id),
                                                  kVadStopTexts, true, timing, std::move(given_up));
}

std::unique_ptr<LiveTranscriber> make_deepgram_live_handle(Sender<LiveMessage> messages,
                                                           LiveTiming* timing) {
  // No flag is passed, so a time-out here shows only in the returned error.
  return std::make_unique<ChannelLiveTranscriber>(
      std::move(messages), std::string(kDeepgramLiveProviderId), kDeepgramStopTexts, false, timing);
}

}  // namespace vellumio::stt
