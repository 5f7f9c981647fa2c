// Time sources. Code that waits or expires takes a Clock so that tests run in virtual time.
#pragma once

#include <chrono>
#include <mutex>

namespace vellumio {

class Clock {
 public:
  using Monotonic = std::chrono::steady_clock::time_point;
  using Wall = std::chrono::system_clock::time_point;
  virtual ~Clock() = default;
  virtual Monotonic monotonic_now() const = 0;
  virtual Wall wall_now() const = 0;
};

// The real clocks; one shared instance.
class SystemClock final : public Clock {
 public:
  Monotonic monotonic_now() const override { return std::chrono::steady_clock::now(); }
  Wall wall_now() const override { return std::chrono::system_clock::now(); }
  static SystemClock& instance();
};

// A clock that moves only when told to. Thread-safe.
class FakeClock final : public Clock {
 public:
  FakeClock() : mono_(std::chrono::hours(1000)), wall_(std::chrono::seconds(1'700'000'000)) {}
  Monotonic monotonic_now() const override {
    std::lock_guard l(m_);
    return mono_;
  }
  Wall wall_now() const override {
    std::lock_guard l(m_);
    return wall_;
  }
  template <class Rep, class Period>
  void advance(std::chrono::duration<Rep, Period> d) {
    std::lock_guard l(m_);
    mono_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
    wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
  }
  void set_wall(Wall w) {
    std::lock_guard l(m_);
    wall_ = w;
  }

 private:
  mutable std::mutex m_;
  Monotonic mono_;
  Wall wall_;
};

inline SystemClock& SystemClock::instance() {
  static SystemClock c;
  return c;
}

}  // namespace vellumio
