// A periodic timer: runs a callback on its own thread after a first delay and then once per
// period, until stopped. Stopping is prompt: it never waits out the period, only a callback
// that is running at that moment.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace vellumio {

class Interval {
 public:
  using Callback = std::function<void()>;

  // Starts at once. Ticks keep to the schedule first_delay + k * period; ticks missed while a
  // callback overran are skipped, not run in a burst. A zero period runs the callback once.
  // An exception from the callback is logged ("[name] timer callback failed: ...") and the
  // timer goes on. `name` also names the thread.
  Interval(std::chrono::milliseconds first_delay, std::chrono::milliseconds period,
           Callback callback, std::string name = "interval");
  // Stops. REQUIRES: not destroyed from its own callback.
  ~Interval();
  Interval(const Interval&) = delete;
  Interval& operator=(const Interval&) = delete;

  // No callback starts after this returns. Waits for a running callback to end, except when
  // called from the callback itself (which then is the last one). Idempotent.
  void stop();

 private:
  void run(std::stop_token stop);

  const std::chrono::milliseconds first_delay_;
  const std::chrono::milliseconds period_;
  const Callback callback_;
  const std::string name_;
  std::mutex m_;                    // only for waiting on cv_
  std::condition_variable_any cv_;  // woken by the stop request
  std::jthread thread_;             // last: starts once the fields above are set
};

}  // namespace vellumio
