// Driver for the Silero voice-activity model (the version-4 interface: inputs "input" [1, N],
// "sr" int64, recurrent state "h" and "c" [2, 1, 64]; outputs "output", "hn", "cn"). It feeds
// one frame at a time at 16 kHz, carries the recurrent state from frame to frame, and returns
// the model's speech probability. The voice-activity detectors build on it.
//
// Not thread-safe: one driver belongs to one detector, on one thread.
#pragma once

#include <filesystem>
#include <memory>
#include <span>

#include "engines/engine_error.h"

namespace vellumio::engines {

class SileroVadDriver {
 public:
  static constexpr uint32_t kSampleRate = 16000;
  static constexpr size_t kFrameSamples = 480;  // 30 ms

  SileroVadDriver(SileroVadDriver&&) noexcept;
  SileroVadDriver& operator=(SileroVadDriver&&) noexcept;
  ~SileroVadDriver();

  // Opens its own session (one intra-op and one inter-op thread) with a zero state. A missing
  // file is ModelNotFound; a file the runtime refuses is an inference error.
  static EngineResult<SileroVadDriver> open(const std::filesystem::path& model);

  // The speech probability (0 … 1) of the frame of 16 kHz samples; the state moves on. An
  // empty frame is an audio error; a failed run leaves the state as it was.
  EngineResult<float> process(std::span<const float> frame);

  // Back to the zero state, as after open.
  void reset();

  struct Impl;

 private:
  explicit SileroVadDriver(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vellumio::engines
