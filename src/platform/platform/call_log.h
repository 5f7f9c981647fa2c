// The shared record of the input fakes: every call of the fake key simulator, the fake
// clipboard and the paste's sleeps, each with the virtual time (milliseconds) it happened at.
// Sleeping only moves the virtual clock, so a test sees the whole order and spacing of a paste
// without waiting. Thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace vellumio::platform {

class CallLog {
 public:
  struct Entry {
    std::int64_t at_ms;
    std::string what;  // "press Control", "write \"hello\"", "sleep 60", ...
    bool operator==(const Entry&) const = default;
  };

  void add(std::string what) {
    std::lock_guard l(m_);
    entries_.push_back({now_, std::move(what)});
  }
  // Logs "sleep <ms>" and moves the virtual clock on.
  void sleep(std::chrono::milliseconds d) {
    std::lock_guard l(m_);
    entries_.push_back({now_, "sleep " + std::to_string(d.count())});
    now_ += d.count();
  }
  std::int64_t now_ms() const {
    std::lock_guard l(m_);
    return now_;
  }
  std::vector<Entry> entries() const {
    std::lock_guard l(m_);
    return entries_;
  }
  std::vector<std::string> texts() const {
    std::lock_guard l(m_);
    std::vector<std::string> out;
    for (const auto& e : entries_) out.push_back(e.what);
    return out;
  }
  void clear() {
    std::lock_guard l(m_);
    entries_.clear();
  }

 private:
  mutable std::mutex m_;
  std::int64_t now_ = 0;        // guarded by m_
  std::vector<Entry> entries_;  // guarded by m_
};

}  // namespace vellumio::platform
