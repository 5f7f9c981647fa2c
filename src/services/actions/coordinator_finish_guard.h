// Tells the dictation coordinator that a dictation's processing has ended. The dictation task
// owns one: whether the task finishes, fails, throws, is cancelled or is dropped before it ever
// runs, the guard's destructor sends the news, so the coordinator never stays stuck processing.
#pragma once

#include <memory>
#include <utility>

namespace vellumio::app {
class App;
}

namespace vellumio::transcription_coordinator {
class TranscriptionCoordinator;
}

namespace vellumio::actions {

class CoordinatorFinishGuard {
 public:
  // Disarmed: tells nobody.
  CoordinatorFinishGuard() = default;
  explicit CoordinatorFinishGuard(
      std::weak_ptr<transcription_coordinator::TranscriptionCoordinator> coordinator)
      : coordinator_(std::move(coordinator)), armed_(true) {}
  // Over the application's managed coordinator (disarmed when none is managed).
  static CoordinatorFinishGuard for_app(app::App& app);

  CoordinatorFinishGuard(CoordinatorFinishGuard&& other) noexcept
      : coordinator_(std::move(other.coordinator_)), armed_(std::exchange(other.armed_, false)) {}
  CoordinatorFinishGuard& operator=(CoordinatorFinishGuard&& other) noexcept {
    if (this != &other) {
      finish();
      coordinator_ = std::move(other.coordinator_);
      armed_ = std::exchange(other.armed_, false);
    }
    return *this;
  }
  CoordinatorFinishGuard(const CoordinatorFinishGuard&) = delete;
  CoordinatorFinishGuard& operator=(const CoordinatorFinishGuard&) = delete;
  ~CoordinatorFinishGuard() { finish(); }

  // Sends ProcessingFinished now, once; later calls and the destructor send nothing. A
  // coordinator that is gone is told nothing.
  void finish();
  bool armed() const { return armed_; }

 private:
  std::weak_ptr<transcription_coordinator::TranscriptionCoordinator> coordinator_;
  bool armed_ = false;
};

}  // namespace vellumio::actions
