// Managed state: the program's long-lived shared objects (the meetings database handle, the
// session manager, the stores, ...) kept by type for the program's life.
//
// Start-up registers each object once with manage<T>; handlers, listeners and tasks fetch it
// with try_get<T>. A second registration of a type keeps the first object (start-up code may
// run its registration again after a rebind) and logs that at debug level.
#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>

namespace vellumio::app {

// Thread-safe: registration and lookups may come from any thread at any time.
class StateRegistry {
 public:
  StateRegistry() = default;
  StateRegistry(const StateRegistry&) = delete;
  StateRegistry& operator=(const StateRegistry&) = delete;

  // Keeps `value` as the managed T unless a T is registered already. True when it was kept.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    return manage_erased(typeid(T), std::static_pointer_cast<void>(std::move(value)));
  }
  template <class T, class... Args>
  bool emplace(Args&&... args) {
    return manage<T>(std::make_shared<T>(std::forward<Args>(args)...));
  }

  // The managed T, or null when none is registered.
  template <class T>
  std::shared_ptr<T> try_get() const {
    return std::static_pointer_cast<T>(get_erased(typeid(T)));
  }

 private:
  bool manage_erased(const std::type_info& type, std::shared_ptr<void> value);
  std::shared_ptr<void> get_erased(const std::type_info& type) const;

  mutable std::shared_mutex m_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> objects_;  // guarded by m_
};

}  // namespace vellumio::app
