// Log-mel features for the CTC engines: a framed filter-bank pipeline with pre-emphasis
// (SenseVoice) and a spectrogram pipeline that applies the filter bank to all frames with one
// matrix product (GigaAM). Pure functions: nothing is kept between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engines/ndarray.h"

namespace vellumio::engines {

enum class WindowKind { Hamming = 0, Hann = 1 };

struct MelConfig {
  uint32_t sample_rate = 16000;
  size_t frame_length = 400;  // also the window length, and the FFT size of the spectrogram
  size_t hop_length = 160;
  size_t n_mels = 80;
  float f_min = 20.0f;
  std::optional<float> f_max;        // absent: half the sample rate
  std::optional<float> preemphasis;  // present: filter-bank pipeline; absent: spectrogram
  WindowKind window = WindowKind::Hamming;
  bool snip_edges = true;         // filter-bank pipeline: whole frames only
  bool normalized_input = false;  // filter-bank pipeline: false scales samples by 32768
};

// The two parameter sets in use: SenseVoice's 25 ms Hamming frames with pre-emphasis (its
// models say whether samples come unscaled), and GigaAM's 20 ms Hann spectrogram.
MelConfig sense_voice_mel_config(bool normalized_input);
MelConfig gigaam_mel_config();

// Rows are frames, columns mel bins. Input too short for one frame gives zero rows with
// `n_mels` columns; so do parameters no engine passes (a frame of 0 or 1 samples, a hop of
// 0, an upper edge not above the lower one), rather than dividing by zero.
Array2 compute_mel_features(std::span<const float> samples, const MelConfig& config);

// Hamming is the symmetric form (divisor n - 1), Hann the periodic one (divisor n), both
// computed in single precision.
std::vector<float> make_window(WindowKind kind, size_t n);

// Triangular filters on the 1127·ln(1 + f/700) mel scale over FFT bins 0 … n_fft/2, edges at
// fractional bin positions, without area normalisation. Shape (n_mels, n_fft/2 + 1).
Array2 mel_filterbank(size_t n_mels, size_t n_fft, float sample_rate, float f_min, float f_max);

}  // namespace vellumio::engines
