// Shared pieces of the live transcription tests: waits in virtual time and detectors whose
// verdicts the test decides.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "speech/voice_activity.h"
#include "stt/live/live_transcriber.h"
#include "util/clock.h"

namespace vellumio::stt::testing {

// A message is there or not: nothing waits. A wait that finds none moves the clock by its
// whole limit, as the real wait would have taken.
class VirtualTiming final : public LiveTiming {
 public:
  const Clock& clock() const override { return clock_; }
  std::optional<LiveMessage> next_message(Receiver<LiveMessage>& messages,
                                          std::chrono::milliseconds limit) override {
    if (auto m = messages.try_recv()) return m;
    if (!messages.senders_gone()) clock_.advance(limit);
    return std::nullopt;
  }
  std::expected<LiveStopReply, OneShotError> stop_reply(LiveStopReceiver& reply,
                                                        std::chrono::milliseconds limit) override {
    auto r = reply.try_recv();
    if (r || r.error() != OneShotError::timed_out) return r;
    clock_.advance(limit);
    return reply.wait_for_or_close(std::chrono::milliseconds(0));
  }
  FakeClock clock_;
};

// Voiced when the frame's first sample is above 0.5.
class LoudFrames final : public speech::VoiceActivityDetector {
 public:
  Result<speech::VadFrame> push_frame(std::span<const float> frame) override {
    if (VL_TRY(is_voice(frame))) return speech::VadFrame::speech_of({frame.begin(), frame.end()});
    return speech::VadFrame::noise();
  }
  Result<bool> is_voice(std::span<const float> frame) override {
    return !frame.empty() && frame[0] > 0.5f;
  }
  void reset() override {}
};

// Answers each frame from its script: a run of speech of the given length, or noise (nullopt;
// also once the script is used up).
class ScriptedRuns final : public speech::VoiceActivityDetector {
 public:
  explicit ScriptedRuns(std::deque<std::optional<size_t>> script) : script_(std::move(script)) {}
  Result<speech::VadFrame> push_frame(std::span<const float>) override {
    if (script_.empty()) return speech::VadFrame::noise();
    auto next = script_.front();
    script_.pop_front();
    if (!next) return speech::VadFrame::noise();
    return speech::VadFrame::speech_of(std::vector<float>(*next, 0.5f));
  }
  Result<bool> is_voice(std::span<const float> f) override {
    return VL_TRY(push_frame(f)).is_speech();
  }
  void reset() override {}

 private:
  std::deque<std::optional<size_t>> script_;
};

}  // namespace vellumio::stt::testing
