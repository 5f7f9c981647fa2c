/*
 * Copies the samples and scales quiet ones by a single gain derived from their largest finite
 * magnitude.
 */
#include "audio/audio_preprocessing.h"

#include <algorithm>
#include <cmath>

#include "util/log.h"

namespace vellumio::audio {

std::vector<float> normalize_audio(std::span<const float> samples) {
  std::vector<float> out(samples.begin(), samples.end());
  float peak = 0.0f;
  for (float x : samples)
    if (std::isfinite(x)) peak = std::max(peak, std::abs(x));
  if (out.empty() || peak >= 0.1f || peak < 1e-4f) return out;
  // A peak of 0.02 gets gain 25 and reaches 0.5; a peak of 0.001 would need 500, is held to 100
  // and reaches 0.1.
  const float gain = std::min(0.5f / peak, 100.0f);
  log::info("audio_preprocessing: normalizing audio — peak={:.6f}, gain={:.3f}", peak, gain);
  for (float& x : out) x = std::clamp(x * gain, -1.0f, 1.0f);
  return out;
}

}  // namespace vellumio::audio
