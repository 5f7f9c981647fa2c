/*
 * Gathers energy and peak per block as samples arrive, then turns the totals into one gain for the
 * whole signal. The meter carries an unfinished block from one feed to the next, and gain closes
 * it, so gain comes after the last feed.
 */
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

void StaticLevelMeter::feed(std::span<const float> x) {
  for (float v : x) {
    sq_ += double(v) * double(v);
    peak_ = std::max(peak_, std::abs(v));
    if (++filled_ == kBlock) end_block();
  }
}

void StaticLevelMeter::end_block() {
  // The peak is kept even for a quiet block, which adds nothing to the RMS below.
  peaks_.push_back(peak_);
  if (std::sqrt(sq_ / double(filled_)) > kActiveRms) {
    active_sq_ += sq_;
    active_n_ += filled_;
  }
  sq_ = 0.0;
  peak_ = 0.0f;
  filled_ = 0;
}

float StaticLevelMeter::gain() {
  if (filled_ > 0) end_block();
  if (active_n_ == 0) return 1.0f;
  const float rms = float(std::sqrt(active_sq_ / double(active_n_)));
  if (rms == 0.0f || !std::isfinite(rms)) return 1.0f;
  std::sort(peaks_.begin(), peaks_.end());
  const size_t l = peaks_.size();
  // Nearest rank, from zero: 100 blocks give index 99, the loudest; 1500 give 1498, passing over
  // the loudest one.
  const size_t j = std::max<size_t>(size_t(std::ceil(double(l) * kPeakQuantile)), 1) - 1;
  const float p = j < l ? peaks_[j] : 0.0f;
  float g = std::min(kTargetRms / rms, kMaxGain);
  // With RMS 0.01 and peak 0.5, the gain of 6 would reach 3.0, so it drops to 1.96.
  if (p > 0.0f && g * p > kPeakCeiling) g = kPeakCeiling / p;
  if (!(g >= 0.0f)) g = 0.0f;
  return g;
}

float static_level_gain(std::span<const float> x) {
  StaticLevelMeter meter;
  meter.feed(x);
  return meter.gain();
}

void apply_static_level(std::span<float> samples) {
  const float g = static_level_gain(samples);
  for (float& s : samples) s *= g;
  log::debug("Stem leveling complete, static gain: {:.2f}x", g);
}

}  // namespace vellumio::audio
