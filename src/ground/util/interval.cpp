/*
 * Runs a callback on its own thread against steady-clock deadlines. The thread sleeps until a
 * deadline or a stop request, calls the callback with no lock held, then advances the deadline by
 * whole periods. The destructor relies on stop(), which requests the stop before it joins.
 */
#include "util/interval.h"

#include <pthread.h>

#include <exception>

#include "util/log.h"

namespace vellumio {

Interval::Interval(std::chrono::milliseconds first_delay, std::chrono::milliseconds period,
                   Callback callback, std::string name)
    : first_delay_(first_delay),
      period_(period),
      callback_(std::move(callback)),
      name_(std::move(name)),
      thread_([this](std::stop_token st) { run(std::move(st)); }) {
  // Linux refuses names over 15 characters, so a longer one is cut.
  pthread_setname_np(thread_.native_handle(), name_.substr(0, 15).c_str());
}

Interval::~Interval() { stop(); }

void Interval::stop() {
  thread_.request_stop();
  // A callback may call stop(); its thread cannot join itself.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void Interval::run(std::stop_token stop) {
  using Steady = std::chrono::steady_clock;
  auto next = Steady::now() + first_delay_;
  for (;;) {
    {
      std::unique_lock l(m_);
      // Returns early only on a stop request: the predicate never holds otherwise.
      cv_.wait_until(l, stop, next, [] { return false; });
    }
    if (stop.stop_requested()) return;
    try {
      callback_();
    } catch (const std::exception& e) {
      log::error("[{}] timer callback failed: {}", name_, e.what());
    } catch (...) {
      log::error("[{}] timer callback failed with a non-standard exception", name_);
    }
    if (period_ <= std::chrono::milliseconds::zero()) return;
    next += period_;
    auto now = Steady::now();
    // With next at 100, now at 125 and a period of 10, this adds 20 + 10: the next tick is at 130.
    if (next <= now) next += (now - next) / period_ * period_ + period_;
  }
}

}  // namespace vellumio
