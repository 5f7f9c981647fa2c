// The frame-wise voice-activity detector interface shared by the dictation recorder and the
// live transcriber. Header-only, so the recorder sees it without linking the detectors.
#pragma once

#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "util/error.h"

namespace vellumio::speech {

// Speech with the run of samples to keep (the frame itself or a longer run), or noise.
struct VadFrame {
  std::optional<std::vector<float>> speech;  // none: noise

  static VadFrame noise() { return {}; }
  static VadFrame speech_of(std::vector<float> run) { return {std::move(run)}; }
  bool is_speech() const { return speech.has_value(); }
};

class VoiceActivityDetector {
 public:
  virtual ~VoiceActivityDetector() = default;
  virtual Result<VadFrame> push_frame(std::span<const float> frame) = 0;
  virtual Result<bool> is_voice(std::span<const float> frame) = 0;
  // Forgets all history.
  virtual void reset() = 0;
};

}  // namespace vellumio::speech
