// The operating system's credential store, where the program keeps API keys out of its
// settings file.
//
// Implementations: the Secret Service through libsecret (secret_store_libsecret.cpp), a JSON
// file readable only by its owner for systems where no Secret Service runs
// (secret_store_file.cpp), and an in-memory fake for tests (secret_store_fake.h).
//
// An error from `get` means the store could not be reached or read: the caller then knows
// nothing about the entry, which is NOT the same as "no entry". Callers must never remove or
// blank a secret because a read failed. Secret values never appear in error texts or logs.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace vellumio::platform {

class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // What the store is, for log lines ("Secret Service", "secrets file <path>").
  virtual std::string describe() const = 0;
  // The secret stored under `key`, nullopt when there is no entry, or an error when the store
  // could not be reached or read.
  virtual Result<std::optional<std::string>> get(std::string_view key) = 0;
  // Creates or replaces the entry.
  virtual Status set(std::string_view key, std::string_view secret) = 0;
  // Removes the entry; removing an entry that does not exist succeeds.
  virtual Status remove(std::string_view key) = 0;
};

// The file used where no Secret Service runs: a JSON object of key to secret, mode 0600,
// replaced atomically. A file that exists but does not parse is never overwritten: reads and
// writes fail until it is repaired or removed, so no secret in it is lost.
std::unique_ptr<SecretStore> make_file_secret_store(std::filesystem::path file);

// The Secret Service of the session bus, when one answers within `timeout`; an error (never a
// hang) when there is no session bus or nothing owns the service. Every later operation is
// bounded by the same time-out.
Result<std::unique_ptr<SecretStore>> connect_secret_service(
    std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Called once per process when a secret meant for the Secret Service went to the file store
// instead: `reason` is why the service could not take it, `file` where it is now.
using FallbackListener =
    std::function<void(std::string_view reason, const std::filesystem::path& file)>;

// A store that keeps every secret somewhere lasting: the Secret Service (`primary`, may be
// null) when it takes the secret, else the owner-only file store `fallback`.
//
// - set: the Secret Service first; when it refuses, is locked, shows a prompt nobody answers
//   or does not answer in time, the secret goes to the file (and `listener` hears of it once).
//   After the service failed once, later sets go straight to the file: nobody is prompted
//   again and nothing waits again. A secret the service took is removed from the file, so
//   the file never shadows a newer entry.
// - get: the file first (a secret that fell back is read where it went), then the service; a
//   service that failed once is not asked again (no entry in the file then reads as none).
// - remove: from both; an error when the service holds it and cannot be reached.
class FallbackSecretStore final : public SecretStore {
 public:
  FallbackSecretStore(std::unique_ptr<SecretStore> primary, std::unique_ptr<SecretStore> fallback,
                      std::filesystem::path fallback_file, FallbackListener listener = {});
  ~FallbackSecretStore() override;

  std::string describe() const override;
  Result<std::optional<std::string>> get(std::string_view key) override;
  Status set(std::string_view key, std::string_view secret) override;
  Status remove(std::string_view key) override;

  // Replaces the listener (the front-end is reachable only once the program has started).
  void set_listener(FallbackListener listener);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The Secret Service when it can be reached, else the file store at `fallback_file` (with an
// info line naming the reason), both behind a FallbackSecretStore. Decided once per call;
// callers keep the result for the process.
std::unique_ptr<FallbackSecretStore> open_secret_store(const std::filesystem::path& fallback_file);

}  // namespace vellumio::platform
