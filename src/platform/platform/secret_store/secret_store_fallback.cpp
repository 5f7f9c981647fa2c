// The Secret Service with the owner-only file behind it (see secret_store.h).

#include <mutex>

#include "platform/secret_store/secret_store.h"
#include "util/log.h"

namespace vellumio::platform {

struct FallbackSecretStore::State {
  std::unique_ptr<SecretStore> primary;  // null: no Secret Service in this session
  std::unique_ptr<SecretStore> fallback;
  std::filesystem::path file;
  std::mutex mutex;
  bool primary_failed = false;  // guarded by mutex: the service failed once; not asked again
  bool told = false;            // guarded by mutex: the listener heard of the fallback
  std::string failure;          // guarded by mutex: why the service is not used
  FallbackListener listener;    // guarded by mutex

  bool use_primary() {
    std::lock_guard lock(mutex);
    return primary && !primary_failed;
  }

  // Marks the service as failed; when a secret went to the file instead, the listener hears
  // of it (once).
  void fell_back(const Error& why, bool stored_in_file) {
    {
      std::lock_guard lock(mutex);
      primary_failed = true;
      if (failure.empty()) failure = why.message();
    }
    if (stored_in_file) tell_once();
  }

  // Tells the listener, once per process, that secrets are kept in the file and why.
  void tell_once() {
    FallbackListener tell;
    std::string why;
    {
      std::lock_guard lock(mutex);
      if (told || !listener) return;
      told = true;
      tell = listener;
      why = failure.empty() ? std::string("no Secret Service is running") : failure;
    }
    tell(why, file);
  }
};

FallbackSecretStore::FallbackSecretStore(std::unique_ptr<SecretStore> primary,
                                         std::unique_ptr<SecretStore> fallback,
                                         std::filesystem::path fallback_file,
                                         FallbackListener listener)
    : state_(std::make_unique<State>()) {
  state_->primary = std::move(primary);
  state_->fallback = std::move(fallback);
  state_->file = std::move(fallback_file);
  state_->listener = std::move(listener);
}

FallbackSecretStore::~FallbackSecretStore() = default;

std::string FallbackSecretStore::describe() const {
  std::lock_guard lock(state_->mutex);
  if (state_->primary && !state_->primary_failed) return state_->primary->describe();
  return state_->fallback->describe();
}

void FallbackSecretStore::set_listener(FallbackListener listener) {
  std::lock_guard lock(state_->mutex);
  state_->listener = std::move(listener);
}

Result<std::optional<std::string>> FallbackSecretStore::get(std::string_view key) {
  auto in_file = state_->fallback->get(key);
  if (in_file && *in_file) return in_file;
  if (!state_->use_primary()) return in_file;
  auto in_service = state_->primary->get(key);
  if (in_service) return in_service;
  // A service that cannot even answer a look-up is not asked again in this process; what it
  // may hold stays unknown, which the caller never takes as "no key".
  log::warn("[secrets] the {} did not answer a look-up ({}); API keys go to {} from now on",
            state_->primary->describe(), in_service.error().message(), state_->file.string());
  state_->fell_back(in_service.error(), false);
  return in_service;
}

Status FallbackSecretStore::set(std::string_view key, std::string_view secret) {
  if (state_->use_primary()) {
    Status stored = state_->primary->set(key, secret);
    if (stored) {
      // The file would shadow the service's newer entry at the next read.
      if (auto old = state_->fallback->get(key); old && *old) {
        if (auto st = state_->fallback->remove(key); !st)
          log::warn("[secrets] could not remove an older copy of {} from {}: {}", key,
                    state_->file.string(), st.error().message());
      }
      return {};
    }
    log::warn("[secrets] the {} could not store {} ({}); keeping it in {}",
              state_->primary->describe(), key, stored.error().message(), state_->file.string());
    VL_TRY(state_->fallback->set(key, secret));
    state_->fell_back(stored.error(), true);
    return {};
  }
  VL_TRY(state_->fallback->set(key, secret));
  state_->tell_once();
  return {};
}

Status FallbackSecretStore::remove(std::string_view key) {
  VL_TRY(state_->fallback->remove(key));
  if (!state_->use_primary()) return {};
  Status removed = state_->primary->remove(key);
  if (!removed) state_->fell_back(removed.error(), false);
  return removed;
}

}  // namespace vellumio::platform
