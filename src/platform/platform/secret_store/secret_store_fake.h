// An in-memory SecretStore for tests, with failure injection: while `unreachable` is set,
// every operation fails as a credential store that cannot be reached would; `refuse_sets`
// fails only the writes (a locked keyring); `latency` makes each write take that long (a
// prompt nobody answers).
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/secret_store/secret_store.h"

namespace vellumio::platform {

class FakeSecretStore final : public SecretStore {
 public:
  std::string describe() const override { return "fake secret store"; }

  Result<std::optional<std::string>> get(std::string_view key) override {
    std::lock_guard lock(mutex_);
    ++gets_;
    if (unreachable_) return fail("secret store unreachable");
    auto it = entries_.find(std::string(key));
    if (it == entries_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  Status set(std::string_view key, std::string_view secret) override {
    wait_latency();
    std::lock_guard lock(mutex_);
    ++sets_;
    if (unreachable_) return fail("secret store unreachable");
    if (refuse_sets_) return fail("storing a secret: the collection is locked");
    entries_[std::string(key)] = std::string(secret);
    return {};
  }
  Status remove(std::string_view key) override {
    wait_latency();
    std::lock_guard lock(mutex_);
    if (unreachable_) return fail("secret store unreachable");
    entries_.erase(std::string(key));
    return {};
  }

  void set_refuse_sets(bool refuse) {
    std::lock_guard lock(mutex_);
    refuse_sets_ = refuse;
  }
  void set_latency(std::chrono::milliseconds latency) {
    std::lock_guard lock(mutex_);
    latency_ = latency;
  }
  // Number of `set` calls so far, failed ones included.
  int sets() const {
    std::lock_guard lock(mutex_);
    return sets_;
  }
  void set_unreachable(bool unreachable) {
    std::lock_guard lock(mutex_);
    unreachable_ = unreachable;
  }
  std::map<std::string, std::string> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  // Number of `get` calls so far, failed ones included.
  int gets() const {
    std::lock_guard lock(mutex_);
    return gets_;
  }

 private:
  void wait_latency() {
    std::chrono::milliseconds latency;
    {
      std::lock_guard lock(mutex_);
      latency = latency_;
    }
    if (latency.count() > 0) std::this_thread::sleep_for(latency);
  }

  mutable std::mutex mutex_;
  std::map<std::string, std::string> entries_;  // guarded by mutex_
  bool unreachable_ = false;                    // guarded by mutex_
  int gets_ = 0;                                // guarded by mutex_
  int sets_ = 0;                                // guarded by mutex_
  bool refuse_sets_ = false;                    // guarded by mutex_
  std::chrono::milliseconds latency_{0};        // guarded by mutex_
};

}  // namespace vellumio::platform
