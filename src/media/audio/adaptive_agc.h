// Static levelling of the system stem before it is mixed with the microphone.
#pragma once

#include <span>

namespace vellumio::audio {

// The gain that brings the active (RMS > 0.005 per 20 ms block) part of `samples` to RMS
// 0.06, at most 8×, lowered so the 99.9th-percentile block peak stays at 0.98; 1.0 when
// nothing is active.
float static_level_gain(std::span<const float> samples);
// Multiplies every sample by static_level_gain and logs the gain at debug level.
void apply_static_level(std::span<float> samples);

}  // namespace vellumio::audio
