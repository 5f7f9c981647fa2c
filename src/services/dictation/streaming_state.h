// The dictation's shared run-time values, registered empty at start-up: the running streaming
// dictation worker and the flag that says the current dictation streams. The dictation start
// fills them; the dictation task and the cancel action empty them. The volume level saved by the
// automatic boost is audio::DictationVolumeBoost.
#pragma once

#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace vellumio::dictation {

// A streaming-dictation worker that is running: how to tell it to stop and where its final
// text arrives.
struct StreamingDictationWorker {
  std::function<void()> stop;
  std::future<std::string> text;
};

// At most one running worker. Any thread.
class StreamingDictationSlot {
 public:
  void put(StreamingDictationWorker worker) {
    std::lock_guard l(mu_);
    worker_ = std::move(worker);
  }
  // The worker, leaving the slot empty.
  std::optional<StreamingDictationWorker> take() {
    std::lock_guard l(mu_);
    return std::exchange(worker_, std::nullopt);
  }
  bool empty() const {
    std::lock_guard l(mu_);
    return !worker_.has_value();
  }

 private:
  mutable std::mutex mu_;
  std::optional<StreamingDictationWorker> worker_;  // guarded by mu_
};

// True while the current dictation streams its text. Any thread.
class StreamingDictationFlag {
 public:
  void set(bool value) {
    std::lock_guard l(mu_);
    value_ = value;
  }
  bool get() const {
    std::lock_guard l(mu_);
    return value_;
  }
  // The value, leaving it false.
  bool take() {
    std::lock_guard l(mu_);
    return std::exchange(value_, false);
  }

 private:
  mutable std::mutex mu_;
  bool value_ = false;  // guarded by mu_
};

}  // namespace vellumio::dictation
