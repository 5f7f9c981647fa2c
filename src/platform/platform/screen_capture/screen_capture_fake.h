// A screen capture for tests: synthetic frames at the rate the capture asks for, on a thread of
// its own, with scripted failures.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/screen_capture/screen_capture.h"

namespace vellumio::platform {

struct FakeScreenScript {
  std::optional<bool> supported = true;   // nothing: the probe fails ("probe failed")
  std::optional<std::string> no_display;  // primary_display fails with this text
  std::string label = "Fake Display";
  std::optional<std::string> start_error;  // the capture thread fails to start with this
  // Frame sizes in delivery order; the last one repeats.
  std::vector<std::pair<uint32_t, uint32_t>> sizes = {{320, 240}};
  std::optional<int> close_after;        // the item closes after this many frames
  bool no_frames = false;                // the thread runs but delivers nothing
  std::optional<std::string> end_error;  // the capture ends with this error
  std::optional<int> frame_rate;         // frames a second in place of the asked rate
};

class FakeScreenCapture final : public ScreenCaptureBackend {
 public:
  explicit FakeScreenCapture(FakeScreenScript script = {}) : script_(std::move(script)) {}

  Result<bool> supported() override;
  Result<CaptureDisplay> primary_display() override;
  Result<std::unique_ptr<ScreenCaptureSession>> start(
      const CaptureDisplay& display, uint32_t frame_rate,
      std::shared_ptr<ScreenFrameHandler> handler) override;

  int probes() const { return probes_; }
  int starts() const { return starts_; }

 private:
  FakeScreenScript script_;
  int probes_ = 0;
  int starts_ = 0;
};

}  // namespace vellumio::platform
