// Mono rate conversion cut into frames of a fixed length, and resample_to_16k.
//
// The converter behind a Resampler takes exactly kResamplerBlock input samples per call and
// returns a variable number of output samples (the rate ratio on average). The Resampler
// blocks the input, cuts the output into frames of `frame_samples` and pads at finish, so
// callers see the same framing whether or not the input runs at the target rate.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "util/error.h"

namespace vellumio::audio {

inline constexpr size_t kResamplerBlock = 1024;

// "1024 input samples in, a variable number out". The filter state lives in the converter
// and survives Resampler::finish (the converter is never flushed).
class RateConverter {
 public:
  virtual ~RateConverter() = default;
  // Converts one block of exactly kResamplerBlock samples, replacing `out` with the output.
  // False on failure (the block is then dropped).
  virtual bool process(std::span<const float> block, std::vector<float>& out) = 0;
};

// The band-limited converter (libsoxr, streaming). Error: "Failed to create resampler".
Result<std::unique_ptr<RateConverter>> make_rate_converter(uint32_t in_rate, uint32_t out_rate);

// Receives one frame of exactly frame_samples(); the span is valid during the call only.
using FrameSink = std::function<void(std::span<const float>)>;

// One stream from one thread at a time; not copyable.
class Resampler {
 public:
  // Errors: "frame duration too short" (0 samples per frame at the target rate),
  // "Failed to create resampler" (the converter refuses the rates, e.g. an input rate of 0).
  static Result<Resampler> create(uint32_t in_rate, uint32_t target_rate,
                                  std::chrono::nanoseconds frame_duration);
  // Same over a given converter (tests); a null converter is pass-through.
  static Result<Resampler> create(uint32_t in_rate, uint32_t target_rate,
                                  std::chrono::nanoseconds frame_duration,
                                  std::unique_ptr<RateConverter> converter);

  Resampler(Resampler&&) noexcept = default;
  Resampler& operator=(Resampler&&) noexcept = default;
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  // Feeds samples of any length; whole frames go to `sink` before this returns.
  void push(std::span<const float> samples, const FrameSink& sink);
  // Ends the stream: pads a partial input block with zeros and converts it, then pads and
  // emits a partial frame. Nothing buffered → nothing emitted. The instance can take a new
  // stream at the same rates afterwards.
  void finish(const FrameSink& sink);

  size_t frame_samples() const { return frame_samples_; }
  bool pass_through() const { return !converter_; }

 private:
  Resampler() = default;
  void emit(std::span<const float> out, const FrameSink& sink);
  void convert_block(const FrameSink& sink);

  std::unique_ptr<RateConverter> converter_;
  std::vector<float> in_buf_;
  std::vector<float> pending_;
  std::vector<float> converted_;
  size_t frame_samples_ = 0;
};

// Mono samples of any rate at 16000 Hz through a Resampler with 20 ms frames, so the length is
// a whole number of 320-sample frames (the tail zero-filled). Falls back to linear
// interpolation if the resampler produces nothing. Never fails; a rate of 0 gives nothing.
std::vector<float> resample_to_16k(std::span<const float> samples, uint32_t sample_rate);

}  // namespace vellumio::audio
