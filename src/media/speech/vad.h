// The two voice-activity detectors: the Silero model's per-frame verdict, and the smoothing
// around any detector that gives speech a pre-roll, an onset and a hang-over.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>

#include "engines/silero_vad.h"
#include "speech/voice_activity.h"

namespace vellumio::speech {

// Frames of exactly 480 samples at 16 kHz; voiced when the model's probability is strictly
// above the threshold. Not thread-safe (its driver carries the model's state).
class SileroVad : public VoiceActivityDetector {
 public:
  static constexpr size_t kFrameSamples = engines::SileroVadDriver::kFrameSamples;

  // Errors: "threshold must be between 0.0 and 1.0", or the driver's open failure (a missing
  // model file, a file the runtime refuses).
  static Result<std::unique_ptr<SileroVad>> create(const std::filesystem::path& model,
                                                   float threshold);

  // Errors: "expected 480 samples, got <n>", "Silero VAD error: <driver text>".
  Result<VadFrame> push_frame(std::span<const float> frame) override;
  Result<bool> is_voice(std::span<const float> frame) override;
  // Keeps the model's state: the stream goes on.
  void reset() override {}

 private:
  SileroVad(engines::SileroVadDriver driver, float threshold)
      : driver_(std::move(driver)), threshold_(threshold) {}
  engines::SileroVadDriver driver_;
  float threshold_;
};

// Around an inner detector: `onset` voiced frames in a row open speech and answer the frames
// held before (up to `prefill` + 1, the current one last); in speech every frame is kept
// until `hangover` unvoiced frames in a row have passed, and the next unvoiced one ends it.
// The held frames are not dropped when speech ends, so an onset soon after repeats frames
// already answered as speech.
class SmoothedVad : public VoiceActivityDetector {
 public:
  SmoothedVad(std::unique_ptr<VoiceActivityDetector> inner, uint32_t prefill, uint32_t hangover,
              uint32_t onset)
      : inner_(std::move(inner)), prefill_(prefill), hangover_(hangover), onset_(onset) {}

  Result<VadFrame> push_frame(std::span<const float> frame) override;
  Result<bool> is_voice(std::span<const float> frame) override;
  void reset() override;

 private:
  std::deque<std::vector<float>> recent_;
  std::vector<float> buffer_;
  std::unique_ptr<VoiceActivityDetector> inner_;
  uint32_t prefill_;
  uint32_t hangover_;
  uint32_t onset_;
  uint32_t hangover_left_ = 0;
  uint32_t onset_count_ = 0;
  bool in_speech_ = false;
};

}  // namespace vellumio::speech
