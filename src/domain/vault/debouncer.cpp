#include "vault/debouncer.h"

#include <algorithm>

namespace vellumio::vault {
namespace fs = std::filesystem;

Debouncer::Debouncer(Handler handler, const Clock& clock, std::chrono::milliseconds window)
    : handler_(std::move(handler)), clock_(clock), window_(window) {}

Debouncer::~Debouncer() {
  if (thread_.joinable()) {
    thread_.request_stop();
    cv_.notify_all();
    thread_.join();
  }
}

void Debouncer::add(platform::WatchReport report) {
  if (!report.error.empty()) {
    handler_(DebounceResult(WatcherError{std::move(report.error)}));
  }
  if (report.paths.empty()) return;
  {
    std::lock_guard l(m_);
    auto now = clock_.monotonic_now();
    for (fs::path& p : report.paths) {
      auto [it, inserted] = last_event_.insert_or_assign(p.native(), now);
      if (inserted) {
        first_event_[p.native()] = now;
        order_.push_back(std::move(p));
      }
    }
  }
  cv_.notify_all();
}

size_t Debouncer::deliver_due() {
  // Without this, a batch taken by one caller could reach the handler after a later batch of
  // another caller, or after that caller believed everything due had been handed over.
  std::lock_guard delivering(delivering_);
  std::vector<DebouncedEvent> batch;
  {
    std::lock_guard l(m_);
    auto now = clock_.monotonic_now();
    std::vector<fs::path> waiting;
    for (fs::path& p : order_) {
      auto it = last_event_.find(p.native());
      if (now - it->second >= window_) {
        last_event_.erase(it);
        std::optional<Clock::Monotonic> first;
        if (auto f = first_event_.find(p.native()); f != first_event_.end()) {
          first = f->second;
          first_event_.erase(f);
        }
        batch.push_back(DebouncedEvent{std::move(p), DebouncedEventKind::any, first});
      } else {
        waiting.push_back(std::move(p));
      }
    }
    order_ = std::move(waiting);
  }
  if (!batch.empty()) handler_(DebounceResult(batch));
  return batch.size();
}

size_t Debouncer::pending() const {
  std::lock_guard l(m_);
  return order_.size();
}

void Debouncer::start() {
  if (!thread_.joinable()) thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

void Debouncer::run(std::stop_token stop) {
  while (!stop.stop_requested()) {
    {
      std::unique_lock l(m_);
      if (order_.empty()) {
        cv_.wait(l, stop, [&] { return !order_.empty(); });
        if (stop.stop_requested()) return;
      }
      // Sleep until the earliest pending path is due.
      auto earliest = Clock::Monotonic::max();
      for (const auto& [key, at] : last_event_) earliest = std::min(earliest, at);
      auto wait = earliest + window_ - clock_.monotonic_now();
      if (wait > Clock::Monotonic::duration::zero())
        cv_.wait_for(l, stop, wait, [] { return false; });
      if (stop.stop_requested()) return;
    }
    deliver_due();
  }
}

}  // namespace vellumio::vault
