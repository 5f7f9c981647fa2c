// Level preparation of 16 kHz speech before diarization and voice-profile embedding.
#pragma once

#include <span>
#include <vector>

namespace vellumio::audio {

// Raises quiet audio (peak under 0.1, at least 1e-4) to a peak of 0.5 with a gain of at most
// 100, clamping to [-1, 1]; anything else comes back as a copy. Undefined samples are left
// out of the peak.
std::vector<float> normalize_audio(std::span<const float> samples);

}  // namespace vellumio::audio
