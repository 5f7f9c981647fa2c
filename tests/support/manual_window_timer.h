// Delayed window jobs in virtual time: a test advances the clock and the jobs that fall due run
// on the test's thread, in the order of their due times (then of scheduling).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "tray/monitors.h"

namespace vellumio::testing {

class ManualWindowTimer final : public tray::WindowTimer {
 public:
  void after(std::chrono::milliseconds delay, std::function<void()> job) override {
    std::lock_guard l(m_);
    jobs_.emplace(std::make_pair(now_ + delay, seq_++), std::move(job));
  }
  // Moves the clock by `d`, running every job due by then.
  void advance(std::chrono::milliseconds d) {
    std::chrono::milliseconds until;
    {
      std::lock_guard l(m_);
      until = now_ + d;
    }
    while (true) {
      std::function<void()> job;
      {
        std::lock_guard l(m_);
        if (jobs_.empty() || jobs_.begin()->first.first > until) {
          now_ = until;
          return;
        }
        now_ = jobs_.begin()->first.first;
        job = std::move(jobs_.begin()->second);
        jobs_.erase(jobs_.begin());
      }
      job();
    }
  }
  size_t pending() const {
    std::lock_guard l(m_);
    return jobs_.size();
  }

 private:
  mutable std::mutex m_;
  std::chrono::milliseconds now_{0};
  unsigned long seq_ = 0;
  std::map<std::pair<std::chrono::milliseconds, unsigned long>, std::function<void()>> jobs_;
};

}  // namespace vellumio::testing
