/*
 * Cuts the audio into overlapping frames and takes each one through mean removal, pre-emphasis, a
 * Hamming window, a zero-padded FFT and a weighted sum per mel filter, then a logarithm. The
 * filters come from one of two builders, which share the sparse (bin, weight) form, so the frame
 * loop does not care which was chosen. The same flag also decides how a frame's first sample is
 * treated. Filters, window and FFT plan are built once per call and reused for every frame.
 */
#include "stt/diarization/fbank.h"

#include <kissfft/kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "engines/features/mel.h"

namespace vellumio::stt {
namespace {

constexpr size_t kFftSize = 512;
constexpr size_t kPowerBins = kFftSize / 2 + 1;  // 0..256
constexpr float kSampleRate = 16000.0f;
constexpr float kLowHz = 20.0f;
constexpr float kHighHz = 8000.0f;
constexpr float kBinHz = kSampleRate / float(kFftSize);  // 31.25
constexpr float kPreEmphasis = 0.97f;

float mel(float hz) { return 1127.0f * std::log(1.0f + hz / 700.0f); }

// Triangles on the mel scale itself; the Nyquist bin is left out.
std::vector<FbankFilter> mel_domain_filters() {
  // 82 equally spaced mel points carry 80 triangles: each filter peaks where the previous one ends
  // and the next one begins. From 20 Hz (about 31.7 mel) to 8000 Hz (about 2840 mel) the spacing
  // is about 34.7 mel.
  const float lo = mel(kLowHz);
  const float spacing = (mel(kHighHz) - lo) / float(kFbankMelBins + 1);
  std::vector<FbankFilter> filters(kFbankMelBins);
  for (size_t i = 0; i < kFbankMelBins; ++i) {
    const float left = lo + float(i) * spacing;
    const float centre = lo + float(i + 1) * spacing;
    const float right = lo + float(i + 2) * spacing;
    for (size_t k = 0; k < kPowerBins - 1; ++k) {
      const float m = mel(float(k) * kBinHz);
      const float w =
          std::max(0.0f, std::min((m - left) / (centre - left), (right - m) / (right - centre)));
      if (w > 0.0f) filters[i].emplace_back(k, w);
    }
  }
  return filters;
}

// Triangles over fractional bin positions: the same bank the speech engines' filter-bank
// features use, kept as (bin, weight) pairs.
std::vector<FbankFilter> bin_domain_filters() {
  const engines::Array2 bank =
      engines::mel_filterbank(kFbankMelBins, kFftSize, kSampleRate, kLowHz, kHighHz);
  std::vector<FbankFilter> filters(kFbankMelBins);
  for (size_t i = 0; i < kFbankMelBins; ++i) {
    for (size_t k = 0; k < kPowerBins; ++k) {
      if (bank(i, k) > 0.0f) filters[i].emplace_back(k, bank(i, k));
    }
  }
  return filters;
}

struct FftrDeleter {
  void operator()(kiss_fftr_state* p) const { kiss_fftr_free(p); }
};

}  // namespace

std::vector<FbankFilter> fbank_filters(bool mel_triangles) {
  return mel_triangles ? mel_domain_filters() : bin_domain_filters();
}

Fbank compute_fbank(std::span<const float> samples, float floor, bool subtract_mean,
                    bool mel_triangles) {
  Fbank out;
  if (samples.size() < kFbankFrameLength) return out;
  // The length check above keeps this unsigned subtraction from wrapping. 16000 samples give 15600
  // / 160 + 1 = 98 frames; the leftover samples are ignored.
  out.frames = (samples.size() - kFbankFrameLength) / kFbankFrameShift + 1;
  out.features.resize(out.frames * kFbankMelBins);

  const std::vector<FbankFilter> filters = fbank_filters(mel_triangles);
  const std::vector<float> window =
      engines::make_window(engines::WindowKind::Hamming, kFbankFrameLength);
  // kiss_fftr_alloc allocates the plan itself when given no memory, so the deleter must free it; 0
  // selects the forward transform.
  std::unique_ptr<kiss_fftr_state, FftrDeleter> plan(
      kiss_fftr_alloc(int(kFftSize), 0, nullptr, nullptr));

  std::vector<float> frame(kFftSize, 0.0f);  // the tail past 400 stays zero
  std::vector<kiss_fft_cpx> spectrum(kPowerBins);
  std::vector<float> power(kPowerBins);
  for (size_t t = 0; t < out.frames; ++t) {
    const float* x = samples.data() + t * kFbankFrameShift;
    float sum = 0.0f;
    for (size_t n = 0; n < kFbankFrameLength; ++n) sum += x[n];
    const float mean = sum / float(kFbankFrameLength);
    // Pre-emphasis on the mean-removed samples; `prev` holds the previous one unfiltered.
    float prev = x[0] - mean;
    // With mel triangles the first sample stands in as its own predecessor, which leaves 0.03 of
    // it.
    frame[0] = mel_triangles ? prev - kPreEmphasis * prev : prev;
    for (size_t n = 1; n < kFbankFrameLength; ++n) {
      const float y = x[n] - mean;
      frame[n] = y - kPreEmphasis * prev;
      prev = y;
    }
    // Only the first 400 entries are rewritten per frame, so the zero padding survives the reuse
    // of the buffer.
    for (size_t n = 0; n < kFbankFrameLength; ++n) frame[n] *= window[n];
    kiss_fftr(plan.get(), frame.data(), spectrum.data());
    for (size_t k = 0; k < kPowerBins; ++k) {
      power[k] = spectrum[k].r * spectrum[k].r + spectrum[k].i * spectrum[k].i;
    }
    float* dst = out.features.data() + t * kFbankMelBins;
    for (size_t i = 0; i < kFbankMelBins; ++i) {
      float energy = 0.0f;
      for (const auto& [bin, weight] : filters[i]) energy += weight * power[bin];
      // A floor above zero keeps a silent frame from producing minus infinity.
      dst[i] = std::log(std::max(energy, floor));
    }
  }

  // With a single frame the mean equals the frame, and subtracting it would turn every feature
  // into zero.
  if (subtract_mean && out.frames >= 2) {
    std::vector<float> mean(kFbankMelBins, 0.0f);
    for (size_t t = 0; t < out.frames; ++t) {
      for (size_t i = 0; i < kFbankMelBins; ++i) mean[i] += out.features[t * kFbankMelBins + i];
    }
    for (float& m : mean) m /= float(out.frames);
    for (size_t t = 0; t < out.frames; ++t) {
      for (size_t i = 0; i < kFbankMelBins; ++i) out.features[t * kFbankMelBins + i] -= mean[i];
    }
  }
  return out;
}

}  // namespace vellumio::stt
