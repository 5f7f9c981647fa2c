/*
 * Keeps the running pulls and the failure times under one mutex, so that a model moves from
 * running to failed in a single step for other threads.
 */
#include "processing/ollama_pull_registry.h"

namespace vellumio::processing {

OllamaPullRegistry& OllamaPullRegistry::instance() {
  static OllamaPullRegistry registry;
  return registry;
}

bool OllamaPullRegistry::try_begin(std::string_view model) {
  std::lock_guard lock(mutex_);
  return in_flight_.emplace(model).second;
}

void OllamaPullRegistry::finish(std::string_view model, bool succeeded) {
  std::lock_guard lock(mutex_);
  if (succeeded) {
    if (auto it = failed_.find(model); it != failed_.end()) failed_.erase(it);
  } else {
    // A repeated failure overwrites the old time, which starts the hold-off again.
    failed_.insert_or_assign(std::string(model), clock_.monotonic_now());
  }
  if (auto it = in_flight_.find(model); it != in_flight_.end()) in_flight_.erase(it);
}

bool OllamaPullRegistry::in_flight(std::string_view model) const {
  std::lock_guard lock(mutex_);
  return in_flight_.contains(model);
}

bool OllamaPullRegistry::pull_blocked(std::string_view model) const {
  std::lock_guard lock(mutex_);
  if (in_flight_.contains(model)) return true;
  auto it = failed_.find(model);
  // A failure 21,599 seconds old still blocks, one of 21,600 does not.
  return it != failed_.end() && clock_.monotonic_now() - it->second < kOllamaPullRetryHoldOff;
}

}  // namespace vellumio::processing
