// Echo cancellation of the microphone against the system audio, and noise suppression, behind
// our own interfaces (webrtc-audio-processing stays inside aec_webrtc.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "util/error.h"

namespace vellumio::audio {

// One capture and one render channel in 10 ms frames (rate / 100 samples) at 16000, 32000 or
// 48000 Hz: a high-pass filter, then the echo canceller (extended filter, delay-agnostic).
// Used by one thread; not copyable.
class EchoCanceller {
 public:
  virtual ~EchoCanceller() = default;
  // The far-end frame, pushed before the capture frame it may have leaked into.
  virtual Status push_render(std::span<const float> frame) = 0;
  // Cleans the capture frame in place; false when the canceller had no output for it (the
  // frame is then left as it was).
  virtual Result<bool> process_capture(std::span<float> frame) = 0;
};

// Noise suppression of 10 ms frames of samples in [-1, 1].
class NoiseSuppressor {
 public:
  virtual ~NoiseSuppressor() = default;
  virtual Status process(std::span<float> frame) = 0;
};

// Errors: the library's error named, e.g. "bad sample rate".
Result<std::unique_ptr<EchoCanceller>> make_echo_canceller(uint32_t sample_rate);
Result<std::unique_ptr<NoiseSuppressor>> make_noise_suppressor(uint32_t sample_rate);

// The canceller pass over whole stems: frame k pushes reference[k·n …] as render, then cleans
// microphone[k·n …] (both zero-filled past their end); at 48000 Hz each frame also goes
// through the noise suppressor. The output has the microphone's length. Unsupported rates
// and failures give a copy of the microphone samples (with a warning).
std::vector<float> run_aec3_pass(std::span<const float> mic, std::span<const float> reference,
                                 uint32_t sample_rate);

}  // namespace vellumio::audio
