// What a screen-capture session hands its frame handler: BGRA frames with their capture time,
// and a control through which the handler asks the session to stop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vellumio::platform {

// One captured frame, valid for the duration of the handler's call: 4 bytes a pixel in the
// order blue, green, red, alpha; `stride` bytes from one row to the next (at least width × 4).
// The capture time is monotonic, in units of 100 ns.
struct ScreenFrame {
  std::span<const uint8_t> pixels;
  uint32_t width = 0;
  uint32_t height = 0;
  size_t stride = 0;
  int64_t capture_time = 0;
};

// The monotonic clock in the frames' unit (100 ns).
int64_t capture_time_now();

// The capture session as its frame handler sees it. Both calls may come from the handler's own
// call (the session's thread) and never wait for that thread.
class CaptureControl {
 public:
  virtual ~CaptureControl() = default;
  // Stops the delivery: no frame is handed over after this returns.
  virtual void halt() = 0;
  // Asks the capture thread's loop to end.
  virtual void quit() = 0;
};

// Synthetic frames for fakes and benchmarks: a still gradient with a bar that moves with the
// frame index, so that consecutive frames differ in part, as a screen's do. The frame's pixels live
// in the source until its next call.
class SyntheticFrameSource {
 public:
  ScreenFrame next(uint32_t width, uint32_t height, int64_t capture_time);

 private:
  std::vector<uint8_t> buffer_;
  uint64_t index_ = 0;
};

}  // namespace vellumio::platform
