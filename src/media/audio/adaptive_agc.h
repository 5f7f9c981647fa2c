// Static levelling of the system stem before it is mixed with the microphone.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace vellumio::audio {

// The gain that brings the active (RMS > 0.005 per 20 ms block) part of `samples` to RMS
// 0.06, at most 8×, lowered so the 99.9th-percentile block peak stays at 0.98; 1.0 when
// nothing is active.
float static_level_gain(std::span<const float> samples);
// static_level_gain over a signal fed in pieces of any length (the 20 ms blocks run on across
// them), so that a stem need not be held whole.
class StaticLevelMeter {
 public:
  void feed(std::span<const float> samples);
  // Ends the signal (a partial last block counts over its own length) and answers the gain.
  float gain();

 private:
  void end_block();
  std::vector<float> peaks_;
  double active_sq_ = 0.0;
  size_t active_n_ = 0;
  double sq_ = 0.0;
  float peak_ = 0.0f;
  size_t filled_ = 0;
};

// Multiplies every sample by static_level_gain and logs the gain at debug level.
void apply_static_level(std::span<float> samples);

}  // namespace vellumio::audio
