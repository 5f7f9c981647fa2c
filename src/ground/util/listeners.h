// A list of listeners that any thread may add to and tell, for an area that announces something
// to whoever runs above it (the program's own vault writes, a rewritten index) without knowing
// who that is. A listener stays until the handle its `listen` returned is dropped.
#pragma once

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

namespace vellumio {

template <class... Args>
class ListenerList {
 public:
  using Listener = std::function<void(Args...)>;

  // REQUIRES: the list outlives the returned handle (lists are static objects of their area).
  std::shared_ptr<void> listen(Listener listener) {
    auto held = std::make_shared<Listener>(std::move(listener));
    {
      std::lock_guard lock(mutex_);
      listeners_.push_back(held);
    }
    // The handle removes the listener when its last copy goes.
    return std::shared_ptr<void>(nullptr, [this, held](void*) {
      std::lock_guard lock(mutex_);
      listeners_.remove(held);
    });
  }

  // Calls every listener on the calling thread, outside the list's lock.
  void tell(const Args&... args) {
    std::vector<std::shared_ptr<Listener>> now;
    {
      std::lock_guard lock(mutex_);
      now.assign(listeners_.begin(), listeners_.end());
    }
    for (const auto& listener : now) (*listener)(args...);
  }

 private:
  std::mutex mutex_;
  std::list<std::shared_ptr<Listener>> listeners_;  // guarded by mutex_
};

}  // namespace vellumio
