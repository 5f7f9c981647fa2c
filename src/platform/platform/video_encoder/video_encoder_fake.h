// An in-memory video encoder for tests: records what it is opened with and every frame it is
// given, and fails where its script says. It creates the output file empty, as the real one
// creates it before preparing the codec.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/video_encoder/video_encoder.h"

namespace vellumio::platform {

struct FakeVideoEncoderScript {
  std::optional<std::string> open_error;       // open fails with this text (no file created)
  std::optional<std::string> start_error;      // start fails with this text
  std::optional<size_t> fail_encode_at;        // the encode of this frame (0-based) fails ...
  std::string encode_error = "encode failed";  // ... with this text
  std::optional<std::string> finish_error;     // finish fails with this text
  bool throw_in_finish = false;                // finish throws (a thread that ends abnormally)
  bool keep_pixels = true;                     // keep each frame's pixels (tightly packed)
};

struct FakeEncodedFrame {
  uint32_t width = 0;
  uint32_t height = 0;
  int64_t timestamp = 0;
  std::vector<uint8_t> pixels;  // width × height × 4 bytes when kept
};

// Shared by the factory, the encoders it opens and the test. Thread-safe.
class FakeVideoEncoders {
 public:
  explicit FakeVideoEncoders(FakeVideoEncoderScript script = {});

  VideoEncoderFactory factory();

  std::vector<VideoEncoderParams> opened() const;
  std::vector<FakeEncodedFrame> frames() const;
  bool started() const;
  bool finished() const;

  struct State;  // defined in the .cpp

 private:
  std::shared_ptr<State> s_;
};

}  // namespace vellumio::platform
