/*
 * Turns raw mono samples into a row of band levels from 0 to 1 for a meter. The constructor
 * prepares the window and each band's range of FFT bins from the sample rate. feed gathers samples
 * until one window is full, transforms it, maps each band's mean power through decibels to a level
 * and smooths neighbouring bands. Samples beyond that window are discarded, so one call yields at
 * most one row.
 */
#include "audio/audio_toolkit/audio/visualizer.h"

#include <kiss_fft.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vellumio::audio {
namespace {

constexpr float kLowEdgeHz = 400.0f;
constexpr float kHighEdgeHz = 4000.0f;
constexpr float kSilentDb = -80.0f;
constexpr float kPowerFloor = 1e-12f;
// Offset and span map -55 dB to 0 and -8 dB to 1, so kSilentDb clamps to 0.
constexpr float kDbOffset = 55.0f;
constexpr float kDbSpan = 47.0f;
// Applied after that mapping: 0.5 becomes 0.65^0.7, about 0.74, and values from about 0.77 up
// reach full level.
constexpr float kGain = 1.3f;
constexpr float kExponent = 0.7f;
// The two sides and the centre add up to 1, so a flat row stays flat.
constexpr float kSmoothSide = 0.15f;
constexpr float kSmoothCentre = 0.7f;
// The input is real, so bins above the middle only mirror those below.
constexpr uint32_t kLastBin = AudioVisualizer::kWindowSize / 2;

}  // namespace

struct AudioVisualizer::Fft {
  kiss_fft_cfg cfg = nullptr;
  std::array<kiss_fft_cpx, kWindowSize> in{};
  std::array<kiss_fft_cpx, kWindowSize> out{};
  ~Fft() { kiss_fft_free(cfg); }
};

AudioVisualizer::AudioVisualizer(uint32_t sample_rate) : fft_(std::make_unique<Fft>()) {
  fft_->cfg = kiss_fft_alloc(int(kWindowSize), 0, nullptr, nullptr);
  for (size_t k = 0; k < kWindowSize; ++k)
    window_[k] =
        0.5f * (1.0f - std::cos(2.0f * std::numbers::pi_v<float> * float(k) / float(kWindowSize)));
  const float r = float(sample_rate);
  const float nyquist = r * 0.5f;
  // Both edges are capped at half the sample rate, as the spectrum holds nothing above it.
  const float lo = std::min(nyquist, kLowEdgeHz);
  const float hi = std::min(nyquist, kHighEdgeHz);
  auto bin_of = [&](float t) -> uint32_t {
    // Squaring t makes the low bands narrower: halfway along, 400–4000 Hz gives 1300 Hz, not 2200.
    const float f = lo + t * t * (hi - lo);
    const float b = f * float(kWindowSize) / r;
    // A sample rate of 0 makes b NaN, which must not reach the integer cast.
    return b <= 0.0f || !std::isfinite(b) ? 0u : uint32_t(b);
  };
  for (size_t i = 0; i < kBandCount; ++i) {
    uint32_t start = bin_of(float(i) / float(kBandCount));
    uint32_t end = bin_of(float(i + 1) / float(kBandCount));
    // Narrow bands can fall within one bin; each gets at least that bin, so neighbours may share
    // it.
    if (end <= start) end = start + 1;
    bands_[i] = {std::min(start, kLastBin), std::min(end, kLastBin)};
  }
  buffer_.reserve(2 * kWindowSize);
}

// Defined here because destroying the unique_ptr needs the complete Fft type.
AudioVisualizer::~AudioVisualizer() = default;

std::optional<std::vector<float>> AudioVisualizer::feed(std::span<const float> samples) {
  buffer_.insert(buffer_.end(), samples.begin(), samples.end());
  if (buffer_.size() < kWindowSize) return std::nullopt;

  float sum = 0.0f;
  for (size_t k = 0; k < kWindowSize; ++k) sum += buffer_[k];
  // Removing the mean keeps a constant offset in the signal from leaking into the lowest bands.
  const float mean = sum / float(kWindowSize);
  for (size_t k = 0; k < kWindowSize; ++k) fft_->in[k] = {(buffer_[k] - mean) * window_[k], 0.0f};
  kiss_fft(fft_->cfg, fft_->in.data(), fft_->out.data());

  std::vector<float> level(kBandCount, 0.0f);
  for (size_t i = 0; i < kBandCount; ++i) {
    const auto [start, end] = bands_[i];
    // Skips a band that the cap at kLastBin left empty, which also avoids dividing by zero below.
    if (end <= start || end > kLastBin) continue;
    float p = 0.0f;
    for (uint32_t k = start; k < end; ++k) {
      const kiss_fft_cpx c = fft_->out[k];
      p += c.r * c.r + c.i * c.i;
    }
    p /= float(end - start);
    // The floor keeps log10 away from zero when a band is silent.
    const float d =
        p > kPowerFloor ? 20.0f * std::log10(std::sqrt(p) / float(kWindowSize)) : kSilentDb;
    const float v = std::clamp((d + kDbOffset) / kDbSpan, 0.0f, 1.0f);
    level[i] = std::clamp(std::pow(v * kGain, kExponent), 0.0f, 1.0f);
  }
  // In place, so each band sees its already smoothed lower neighbour.
  for (size_t i = 1; i + 1 < kBandCount; ++i)
    level[i] = kSmoothSide * level[i - 1] + kSmoothCentre * level[i] + kSmoothSide * level[i + 1];

  buffer_.clear();
  return level;
}

}  // namespace vellumio::audio
