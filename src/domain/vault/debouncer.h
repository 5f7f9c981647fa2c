// Coalesces a watcher's reports per path: a path becomes due kDebounceWindow after its last
// event, and everything due at one moment goes to the handler in one batch. Errors go to the
// handler at once. Its thread sleeps until the next path is due and not at all while nothing
// is pending.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/file_watcher/file_watcher.h"
#include "util/clock.h"
#include "vault/watcher.h"

namespace vellumio::vault {

inline constexpr std::chrono::milliseconds kDebounceWindow{500};

class Debouncer {
 public:
  using Handler = std::function<void(const DebounceResult&)>;

  // `clock` decides when a path is due; the thread's sleeps are real time.
  Debouncer(Handler handler, const Clock& clock = SystemClock::instance(),
            std::chrono::milliseconds window = kDebounceWindow);
  ~Debouncer();
  Debouncer(const Debouncer&) = delete;
  Debouncer& operator=(const Debouncer&) = delete;

  // Takes a watcher's report (any thread).
  void add(platform::WatchReport report);
  // Hands every due path to the handler in one batch; returns how many. The thread calls it;
  // tests with a fake clock call it themselves. Deliveries are serialised: when this returns,
  // every batch taken before it, by any caller, has been handed over, in the order taken.
  size_t deliver_due();
  size_t pending() const;
  // Starts the delivering thread (once).
  void start();

 private:
  void run(std::stop_token stop);

  Handler handler_;
  const Clock& clock_;
  std::chrono::milliseconds window_;
  mutable std::mutex m_;
  std::mutex delivering_;  // held from taking a batch until the handler has it
  std::condition_variable_any cv_;
  std::vector<std::filesystem::path> order_;                       // guarded by m_
  std::unordered_map<std::string, Clock::Monotonic> last_event_;   // guarded by m_
  std::unordered_map<std::string, Clock::Monotonic> first_event_;  // guarded by m_
  std::jthread thread_;
};

}  // namespace vellumio::vault
