// Level meter for the dictation overlay: 16 band levels in [0, 1] between 400 and 4000 Hz
// from one 512-sample window. Used on the recorder's worker thread only; not copyable.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace vellumio::audio {

class AudioVisualizer {
 public:
  static constexpr size_t kWindowSize = 512;
  static constexpr size_t kBandCount = 16;

  explicit AudioVisualizer(uint32_t sample_rate);
  ~AudioVisualizer();
  AudioVisualizer(const AudioVisualizer&) = delete;
  AudioVisualizer& operator=(const AudioVisualizer&) = delete;

  // Adds samples; once 512 or more are buffered, analyses the first 512, empties the buffer
  // completely (later samples are dropped, not carried over) and returns 16 levels, lowest
  // band first.
  std::optional<std::vector<float>> feed(std::span<const float> samples);
  // Empties the buffer.
  void reset() { buffer_.clear(); }

  // Half-open FFT bin ranges of the 16 bands, fixed at construction.
  const std::array<std::pair<uint32_t, uint32_t>, kBandCount>& bands() const { return bands_; }

 private:
  struct Fft;
  std::unique_ptr<Fft> fft_;
  std::array<float, kWindowSize> window_{};
  std::array<std::pair<uint32_t, uint32_t>, kBandCount> bands_{};
  std::vector<float> buffer_;
};

}  // namespace vellumio::audio
