// A voice-activity detector for tests that need no model: a frame is voiced when its mean
// absolute level is above 0.05. Counts its resets.
#pragma once

#include <atomic>
#include <cmath>

#include "speech/voice_activity.h"

namespace vellumio::audio::testing {

class LevelDetector : public speech::VoiceActivityDetector {
 public:
  std::atomic<int> resets{0};
  Result<speech::VadFrame> push_frame(std::span<const float> f) override {
    if (VL_TRY(is_voice(f))) return speech::VadFrame::speech_of({f.begin(), f.end()});
    return speech::VadFrame::noise();
  }
  Result<bool> is_voice(std::span<const float> f) override {
    double sum = 0;
    for (float x : f) sum += std::abs(x);
    return sum / double(f.size()) > 0.05;
  }
  void reset() override { ++resets; }
};

}  // namespace vellumio::audio::testing
