// Log-mel filter-bank features for the speaker-embedding models: 80 values per 10 ms frame
// of 16 kHz mono audio. Single precision throughout; nothing is kept between calls.
#pragma once

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

namespace vellumio::stt {

inline constexpr size_t kFbankFrameLength = 400;  // 25 ms
inline constexpr size_t kFbankFrameShift = 160;   // 10 ms
inline constexpr size_t kFbankMelBins = 80;

// One filter: the FFT bins it weighs, each with its weight (above zero).
using FbankFilter = std::vector<std::pair<size_t, float>>;

struct Fbank {
  std::vector<float> features;  // frame-major, kFbankMelBins values a frame
  size_t frames = 0;
};

// `samples` at 16 kHz in whatever scale the caller chose; `floor` is the smallest mel energy
// before the logarithm; `subtract_mean` removes each bin's mean over the frames (from two
// frames on). `mel_triangles` selects filters that are triangles on the mel scale over bins
// 0..255 and pre-emphasises a frame's first sample against itself; otherwise the filters are
// triangles over fractional bin positions (up to bin 256) and the first sample is kept.
// Only whole frames are used; fewer than 400 samples give no frame. Never fails.
// The 80 filters of either variant (see compute_fbank), built afresh on every call.
std::vector<FbankFilter> fbank_filters(bool mel_triangles);

Fbank compute_fbank(std::span<const float> samples, float floor, bool subtract_mean,
                    bool mel_triangles);

}  // namespace vellumio::stt
