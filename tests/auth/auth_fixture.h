// An account service over a temporary auth store file, a fake credential store, a fake clock
// whose sleeps move virtual time, and a loopback stand-in for the hosted auth server.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "auth/service.h"
#include "auth/store.h"
#include "platform/secret_store/secret_store_fake.h"
#include "settings/store.h"
#include "support/http_stand_in.h"
#include "support/temp_dir.h"
#include "util/clock.h"
#include "util/http/http.h"

namespace vellumio::auth::testing {

// Owns its text, because the emitter is handed views that need not outlive the call.
struct EmittedEvent {
  std::string name;
  std::string payload;
};

// A test makes a service with make_service, drives it, then looks at the events, the number of
// sleeps and the two stores. The service refers back to the clock and to this fixture, so it must
// be destroyed before the fixture is.
class AuthTest : public ::testing::Test {
 protected:
  std::filesystem::path store_file() const { return tmp_.path() / std::string(kAuthStoreFile); }

  // Each call opens another store over the same file, so a second one can show what the first left
  // on disk.
  std::shared_ptr<settings::KvStore> open_kv() {
    settings::KvStore::Options o;
    o.background_save = false;
    return std::make_shared<settings::KvStore>(store_file(), o);
  }

  // Replaces kv_, so the fixture holds the store used by the newest service, while the secrets are
  // shared by all of them.
  std::shared_ptr<AuthStore> make_store() {
    kv_ = open_kv();
    return std::make_shared<AuthStore>(kv_, secrets_);
  }

  // A service holding `session`; `on_sleep` runs at every poll of the wait (after time moved).
  std::unique_ptr<AuthService> make_service(
      std::optional<AuthSession> session,
      std::chrono::milliseconds refresh_timeout = std::chrono::seconds(15)) {
    AuthService::Options o;
    o.clock = &clock_;
    // Time moves first, so the hook already sees the later clock, for example to let a session
    // expire in the middle of a wait.
    o.sleep = [this](std::chrono::milliseconds d) {
      clock_.advance(d);
      ++sleeps_;
      if (on_sleep_) on_sleep_();
    };
    return std::make_unique<AuthService>(
        [this](std::string_view name, std::string_view payload) {
          std::lock_guard l(events_mutex_);
          events_.push_back({std::string(name), std::string(payload)});
        },
        make_store(), std::move(session), make_refresh_client(refresh_timeout), o);
  }

  // Whole seconds, rounded down: 100.9 s gives 100.
  int64_t now() const {
    return std::chrono::floor<std::chrono::seconds>(clock_.wall_now().time_since_epoch()).count();
  }

  // Passing nullopt as `refresh` gives a session without a refresh token; leaving it out gives
  // "r1".
  static AuthSession session_for(std::string user, std::optional<int64_t> expires_at,
                                 std::optional<std::string> refresh = "r1") {
    return AuthSession{"a1", std::move(refresh), expires_at,
                       UserInfo{std::move(user), "u@example.com", "U", std::nullopt, "email"}};
  }

  std::vector<EmittedEvent> events() {
    std::lock_guard l(events_mutex_);
    return events_;
  }
  // Takes no lock itself, because events() does and a std::mutex must not be locked twice by one
  // thread.
  size_t count_events(std::string_view name) {
    size_t n = 0;
    for (const auto& e : events()) n += e.name == name;
    return n;
  }

  // Declared first and so destroyed last, after the store that keeps its file in this folder.
  vellumio::testing::TempDir tmp_;
  FakeClock clock_;
  std::shared_ptr<platform::FakeSecretStore> secrets_ =
      std::make_shared<platform::FakeSecretStore>();
  std::shared_ptr<settings::KvStore> kv_;
  std::function<void()> on_sleep_;
  int sleeps_ = 0;
  std::mutex events_mutex_;
  std::vector<EmittedEvent> events_;
};

}  // namespace vellumio::auth::testing
