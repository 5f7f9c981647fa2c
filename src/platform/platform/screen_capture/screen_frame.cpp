/*
 * Reads the steady clock in 100 ns ticks, and paints test frames into one reused buffer, counting
 * calls to move the bar.
 */
#include "platform/screen_capture/screen_frame.h"

#include <chrono>

namespace vellumio::platform {

int64_t capture_time_now() {
  using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>;
  return std::chrono::duration_cast<Ticks>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

ScreenFrame SyntheticFrameSource::next(uint32_t width, uint32_t height, int64_t capture_time) {
  const size_t stride = size_t(width) * 4;
  buffer_.resize(stride * height);
  // Steps 16 pixels a frame and wraps: at width 100, index 7 gives 112 % 100 = 12. The check
  // avoids a modulo by zero.
  const uint32_t bar = width ? uint32_t((index_ * 16) % width) : 0;
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = buffer_.data() + y * stride;
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = row + size_t(x) * 4;
      const bool in_bar = x >= bar && x < bar + 32;
      // The cast keeps the low 8 bits, so blue restarts at 0 when x reaches 256.
      p[0] = in_bar ? 255 : uint8_t(x);
      p[1] = in_bar ? 255 : uint8_t(y);
      p[2] = uint8_t((x + y) / 8);
      p[3] = 255;
    }
  }
  ++index_;
  return ScreenFrame{buffer_, width, height, stride, capture_time};
}

}  // namespace vellumio::platform
