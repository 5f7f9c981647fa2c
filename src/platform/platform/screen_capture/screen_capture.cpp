#include "platform/screen_capture/screen_capture.h"

#include "util/result_thread.h"

namespace vellumio::platform {

void CaptureLoopControl::halt() {
  std::lock_guard l(m_);
  halted_ = true;
}

void CaptureLoopControl::quit() {
  std::lock_guard l(m_);
  quitting_ = true;
  cv_.notify_all();
}

bool CaptureLoopControl::halted() const {
  std::lock_guard l(m_);
  return halted_;
}

bool CaptureLoopControl::quitting() const {
  std::lock_guard l(m_);
  return quitting_;
}

bool CaptureLoopControl::sleep_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock l(m_);
  cv_.wait_until(l, deadline, [&] { return quitting_; });
  return !quitting_;
}

namespace {

class ThreadSession final : public ScreenCaptureSession {
 public:
  ThreadSession(std::shared_ptr<CaptureLoopControl> control, ResultThread<Status> thread)
      : control_(std::move(control)), thread_(std::move(thread)) {}
  ~ThreadSession() override {
    // A session dropped unjoined still ends its thread.
    if (thread_.joinable()) {
      control_->halt();
      control_->quit();
      (void)thread_.join();
    }
  }
  void halt() override { control_->halt(); }
  void quit() override { control_->quit(); }
  Status join() override {
    if (!thread_.joinable()) return {};
    std::optional<Status> r = thread_.join();
    if (!r) return fail("the capture thread ended abnormally");
    return std::move(*r);
  }

 private:
  std::shared_ptr<CaptureLoopControl> control_;
  ResultThread<Status> thread_;
};

}  // namespace

Result<std::unique_ptr<ScreenCaptureSession>> start_capture_thread(
    std::string name, std::shared_ptr<ScreenFrameHandler> handler, CaptureThreadBody body) {
  auto control = std::make_shared<CaptureLoopControl>();
  auto [report_tx, report_rx] = OneShot<Status>::make();
  auto thread = ResultThread<Status>::spawn(
      std::move(name), [control, handler = std::move(handler), body = std::move(body),
                        report = std::move(report_tx)]() mutable {
        Status s = body(*control, std::move(report), handler);
        handler.reset();
        return s;
      });
  if (!thread) return std::unexpected(std::move(thread.error()));
  auto report = report_rx.wait();
  if (!report || !*report) {
    std::optional<Status> ended = thread->join();
    if (report) return std::unexpected(std::move(report->error()));
    if (ended && !*ended) return std::unexpected(std::move(ended->error()));
    return fail("the capture thread ended before it reported");
  }
  return std::unique_ptr<ScreenCaptureSession>(
      std::make_unique<ThreadSession>(std::move(control), std::move(*thread)));
}

}  // namespace vellumio::platform
