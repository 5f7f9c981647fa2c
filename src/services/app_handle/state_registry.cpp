/*
 * Stores type-erased objects keyed by their type, under a reader-writer lock.
 */
#include "app_handle/state_registry.h"

#include "util/log.h"

namespace vellumio::app {

bool StateRegistry::manage_erased(const std::type_info& type, std::shared_ptr<void> value) {
  {
    std::unique_lock lock(m_);
    // Insertion and duplicate check are one step, so of two racing registrations exactly one wins.
    if (objects_.try_emplace(std::type_index(type), std::move(value)).second) return true;
  }
  log::debug("[state] {} is managed already; keeping the first value", type.name());
  return false;
}

std::shared_ptr<void> StateRegistry::get_erased(const std::type_info& type) const {
  std::shared_lock lock(m_);
  auto it = objects_.find(std::type_index(type));
  // The returned copy shares ownership beyond the lock.
  return it == objects_.end() ? nullptr : it->second;
}

}  // namespace vellumio::app
