#include "util/cancel.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

namespace vellumio {

struct CancellationToken::State {
  std::stop_source source;
  std::mutex mutex;
  std::condition_variable cv;
  // Declared last so it goes first: it touches the mutex and the condition variable. It runs
  // on whichever thread requests the stop, also through an exported std::stop_source.
  std::optional<std::stop_callback<std::function<void()>>> wake;

  State() {
    wake.emplace(source.get_token(), std::function<void()>([this] {
                   { std::lock_guard lock(mutex); }
                   cv.notify_all();
                 }));
  }
};

CancellationToken::CancellationToken() : state_(std::make_shared<State>()) {}

void CancellationToken::cancel() const { state_->source.request_stop(); }

bool CancellationToken::is_cancelled() const { return state_->source.stop_requested(); }

bool CancellationToken::wait_for(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->cv.wait_for(lock, timeout, [&] { return state_->source.stop_requested(); });
}

std::stop_token CancellationToken::stop_token() const { return state_->source.get_token(); }

std::stop_source CancellationToken::stop_source() const { return state_->source; }

}  // namespace vellumio
