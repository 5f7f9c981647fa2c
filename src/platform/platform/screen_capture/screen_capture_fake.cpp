#include "platform/screen_capture/screen_capture_fake.h"

#include <algorithm>
#include <chrono>

namespace vellumio::platform {

Result<bool> FakeScreenCapture::supported() {
  ++probes_;
  if (!script_.supported) return fail("probe failed");
  return *script_.supported;
}

Result<CaptureDisplay> FakeScreenCapture::primary_display() {
  if (script_.no_display) return fail("{}", *script_.no_display);
  const auto [w, h] = script_.sizes.front();
  return CaptureDisplay{script_.label, 0, 0, w, h};
}

Result<std::unique_ptr<ScreenCaptureSession>> FakeScreenCapture::start(
    const CaptureDisplay&, uint32_t frame_rate, std::shared_ptr<ScreenFrameHandler> handler) {
  ++starts_;
  const int fps = script_.frame_rate.value_or(int(frame_rate));
  return start_capture_thread(
      "fake-screen", std::move(handler),
      [script = script_, fps](CaptureLoopControl& control, OneShot<Status>::Sender started,
                              std::shared_ptr<ScreenFrameHandler>& handler) -> Status {
        if (script.start_error) {
          started.send(fail("{}", *script.start_error));
          return {};
        }
        started.send({});
        SyntheticFrameSource source;
        const auto period = std::chrono::nanoseconds(1'000'000'000 / std::max(fps, 1));
        auto next = std::chrono::steady_clock::now();
        for (int n = 0; control.sleep_until(next); ++n) {
          next += period;
          if (script.no_frames || control.halted()) continue;
          if (script.close_after && n == *script.close_after) {
            handler->on_item_closed(control);
            continue;
          }
          const auto [w, h] = script.sizes[std::min(size_t(n), script.sizes.size() - 1)];
          handler->on_frame(source.next(w, h, capture_time_now()), control);
        }
        if (script.end_error) return fail("{}", *script.end_error);
        return {};
      });
}

}  // namespace vellumio::platform
