#include "audio/adaptive_agc.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "util/log.h"

namespace vellumio::audio {
namespace {

constexpr size_t kBlock = 960;  // 20 ms at 48000 Hz
constexpr double kActiveRms = 0.005;
constexpr float kTargetRms = 0.06f;
constexpr float kMaxGain = 8.0f;
constexpr float kPeakCeiling = 0.98f;
constexpr double kPeakQuantile = 0.999;

}  // namespace

float static_level_gain(std::span<const float> x) {
  std::vector<float> peaks;
  double active_sq = 0.0;
  size_t active_n = 0;
  for (size_t at = 0; at < x.size(); at += kBlock) {
    const size_t n = std::min(kBlock, x.size() - at);
    double sq = 0.0;
    float peak = 0.0f;
    for (size_t i = at; i < at + n; ++i) {
      sq += double(x[i]) * double(x[i]);
      peak = std::max(peak, std::abs(x[i]));
    }
    peaks.push_back(peak);
    if (std::sqrt(sq / double(n)) > kActiveRms) {
      active_sq += sq;
      active_n += n;
    }
  }
  if (active_n == 0) return 1.0f;
  const float rms = float(std::sqrt(active_sq / double(active_n)));
  if (rms == 0.0f || !std::isfinite(rms)) return 1.0f;
  std::sort(peaks.begin(), peaks.end());
  const size_t l = peaks.size();
  const size_t j = std::max<size_t>(size_t(std::ceil(double(l) * kPeakQuantile)), 1) - 1;
  const float p = j < l ? peaks[j] : 0.0f;
  float g = std::min(kTargetRms / rms, kMaxGain);
  if (p > 0.0f && g * p > kPeakCeiling) g = kPeakCeiling / p;
  if (!(g >= 0.0f)) g = 0.0f;
  return g;
}

void apply_static_level(std::span<float> samples) {
  const float g = static_level_gain(samples);
  for (float& s : samples) s *= g;
  log::debug("Stem leveling complete, static gain: {:.2f}x", g);
}

}  // namespace vellumio::audio
