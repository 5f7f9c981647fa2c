// The Ollama pull registry: which local models are being pulled right now, and when the last
// pull of each model failed. One instance per process, shared by the pull itself (the
// front-end's pull command and the background pull of automatic processing) and by automatic
// processing, which starts no new background pull of a model while it is being pulled or
// within six hours of its last failed pull.
//
// Model names are keys exactly as given: case and surrounding white space count.
//
// Thread-safety: one mutex covers both the in-flight set and the failure map; every member
// holds it only for its own lookup or change.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "util/clock.h"

namespace vellumio::processing {

// How long a failed pull keeps automatic processing from starting another of the same model.
inline constexpr std::chrono::seconds kOllamaPullRetryHoldOff{21'600};

class OllamaPullRegistry {
 public:
  explicit OllamaPullRegistry(const Clock& clock = SystemClock::instance()) : clock_(clock) {}
  OllamaPullRegistry(const OllamaPullRegistry&) = delete;
  OllamaPullRegistry& operator=(const OllamaPullRegistry&) = delete;

  // The process-wide registry (real clock), created on first use.
  static OllamaPullRegistry& instance();

  // Marks a pull of `model` as running; false (and nothing changed) when one already runs.
  bool try_begin(std::string_view model);
  // Ends the pull begun by try_begin: a success forgets the model's last failure, a failure
  // records now as its time; either way the model leaves the in-flight set.
  void finish(std::string_view model, bool succeeded);

  bool in_flight(std::string_view model) const;
  // True while the model is being pulled, or its last failed pull is less than
  // kOllamaPullRetryHoldOff old.
  bool pull_blocked(std::string_view model) const;

 private:
  const Clock& clock_;
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> in_flight_;                 // guarded by mutex_
  std::map<std::string, Clock::Monotonic, std::less<>> failed_;  // guarded by mutex_
};

}  // namespace vellumio::processing
