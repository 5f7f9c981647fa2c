// The screen-capture layer: a support probe, the primary display, and a capture thread that
// hands BGRA frames and the item-closed event to a frame handler on that thread until it is
// asked to quit. The X11 implementation (screen_capture/screen_capture_x11.cpp) grabs the root
// window of DISPLAY with XShm; FakeScreenCapture (screen_capture_fake.h) makes synthetic frames
// for tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/screen_capture/screen_frame.h"
#include "util/error.h"
#include "util/oneshot.h"

namespace vellumio::platform {

// Receives what a capture delivers, on the capture thread, one call at a time. The capture
// thread releases its handler before it ends, so a join returns only after that release.
class ScreenFrameHandler {
 public:
  virtual ~ScreenFrameHandler() = default;
  virtual void on_frame(const ScreenFrame& frame, CaptureControl& control) = 0;
  // The captured display went away; no frame follows.
  virtual void on_item_closed(CaptureControl& control) = 0;
};

// The display a capture records: the output at 0, 0.
struct CaptureDisplay {
  std::string label;  // the output's name for logs
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

// A running capture thread.
class ScreenCaptureSession {
 public:
  virtual ~ScreenCaptureSession() = default;
  // No frame is delivered after this returns. Never waits for the capture thread.
  virtual void halt() = 0;
  // Asks the capture thread's loop to end. Never waits for it.
  virtual void quit() = 0;
  // Waits for the capture thread; its error when the capture ended in one or the thread threw.
  // Called at most once.
  virtual Status join() = 0;
};

class ScreenCaptureBackend {
 public:
  virtual ~ScreenCaptureBackend() = default;
  // Whether this session can capture the screen at all; an error when the question itself
  // failed.
  virtual Result<bool> supported() = 0;
  // What this system lacks when supported() is false, as a clause the user can act on ("there
  // is no X11 display here (DISPLAY is not set)").
  virtual std::string unsupported_reason() { return "this system offers no screen capture"; }
  virtual Result<CaptureDisplay> primary_display() = 0;
  // Starts the capture thread on `display`, grabbing `frame_rate` frames a second for
  // `handler`, and returns once the thread has reported that it runs; the thread's error text
  // when it could not start (the thread has then ended).
  virtual Result<std::unique_ptr<ScreenCaptureSession>> start(
      const CaptureDisplay& display, uint32_t frame_rate,
      std::shared_ptr<ScreenFrameHandler> handler) = 0;
};

// The X11 capture of the display named by DISPLAY.
std::shared_ptr<ScreenCaptureBackend> make_x11_screen_capture();

}  // namespace vellumio::platform

namespace vellumio::platform {

// The quit and halt flags of a capture thread's loop, as its frame handler and its session
// see them. Thread-safe.
class CaptureLoopControl final : public CaptureControl {
 public:
  void halt() override;
  void quit() override;
  bool halted() const;
  bool quitting() const;
  // Sleeps until `deadline` or a quit request; false on a quit request.
  bool sleep_until(std::chrono::steady_clock::time_point deadline);

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  bool halted_ = false;    // guarded by m_
  bool quitting_ = false;  // guarded by m_
};

// The body of a capture thread: sets up, sends exactly one start report, runs its loop until
// the control asks it to quit, and returns how the capture ended.
using CaptureThreadBody =
    std::function<Status(CaptureLoopControl& control, OneShot<Status>::Sender started,
                         std::shared_ptr<ScreenFrameHandler>& handler)>;

// Starts `body` on a thread named `name` and waits for its start report. The handler is
// released on the thread once the body returns. Errors: the report's text (after the thread
// has ended), "the capture thread ended before it reported" when it ended without a report,
// or the system's text when no thread can be made.
Result<std::unique_ptr<ScreenCaptureSession>> start_capture_thread(
    std::string name, std::shared_ptr<ScreenFrameHandler> handler, CaptureThreadBody body);

}  // namespace vellumio::platform
