#include "sync/service.h"

#include <boost/pfr.hpp>
#include <nlohmann/json.hpp>

#include "util/crypto.h"
#include "util/events.h"
#include "util/json.h"
#include "util/log.h"
#include "util/wire_json.h"

namespace vellumio::sync {
namespace {
constexpr log::Target kTarget{"vellumio_app_lib::sync::sync_service"};
}

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(SyncStatus);

std::string sync_status_json(const SyncStatus& s) { return wire::dump(s); }

Status emit_sync_status(EventSink& events, const SyncStatus& status) {
  return emit_event(events, kSyncStatusEvent, sync_status_json(status));
}

std::string sync_id(std::string_view session_id) {
  return crypto::sha256_hex(session_id).substr(0, 16);
}

bool SyncService::is_running() const {
  std::lock_guard l(running_mutex_);
  return running_;
}

void SyncService::set_running(bool running) {
  std::lock_guard l(running_mutex_);
  running_ = running;
}

void SyncService::start() { set_enabled(true); }

void SyncService::restart() {
  const uint64_t stops = stops_.fetch_add(1) + 1;
  std::lock_guard turn(switch_mutex_);
  if (is_running()) stop_now();
  start_now(stops);
}

void SyncService::set_enabled(bool enabled) {
  if (enabled) {
    const uint64_t stops = stops_.load();
    std::lock_guard turn(switch_mutex_);
    start_now(stops);
    return;
  }
  // A stop does not wait for a start still fetching its credentials (sign-out asks from the
  // window's thread): that start stops what it built once it is done.
  stops_.fetch_add(1);
  std::unique_lock turn(switch_mutex_, std::try_to_lock);
  if (!turn.owns_lock()) return;
  if (is_running()) stop_now();
}

void SyncService::start_now(uint64_t stops) {
  // A stop asked since this start was: the start is not made, or undone once made.
  if (is_running() || !starter_ || stops_.load() != stops) return;
  starter_(*this);
  if (stops_.load() != stops && is_running()) stop_now();
}

void SyncService::stop_now() {
  set_running(false);
  std::function<void()> close;
  {
    std::lock_guard l(worker_mutex_);
    close = std::move(close_worker_);
    close_worker_ = nullptr;
  }
  if (close) close();
  std::optional<Sender<SyncJob>> sender;
  std::shared_ptr<S3Client> client;
  {
    std::lock_guard l(sender_mutex_);
    sender = std::move(sender_);
    sender_.reset();
  }
  {
    std::lock_guard l(client_mutex_);
    client = std::move(client_);
  }
  sender.reset();
  client.reset();
  set_status(SyncState::disabled, std::nullopt);
  log::info(kTarget, "Sync: service stopped");
}

Status SyncService::sync_now() {
  if (!puller_) return fail("Sync pull is not available");
  std::lock_guard turn(pass_mutex_);
  return puller_(*this);
}

void SyncService::finish_pass(std::string last_sync_at) {
  SyncStatus copy;
  {
    std::lock_guard l(status_mutex_);
    status_.state = SyncState::idle;
    status_.last_sync_at = std::move(last_sync_at);
    status_.error.reset();
    copy = status_;
  }
  if (auto sent = emit_sync_status(*events_, copy); !sent) {
    log::warn(kTarget, "Sync: status event not delivered: {}", sent.error().message());
  }
}

void SyncService::set_status(SyncState state, std::optional<std::string> error) {
  SyncStatus copy;
  {
    std::lock_guard l(status_mutex_);
    status_.state = state;
    status_.error = std::move(error);
    copy = status_;
  }
  if (auto sent = emit_sync_status(*events_, copy); !sent) {
    log::warn(kTarget, "Sync: status event not delivered: {}", sent.error().message());
  }
}

SyncStatus SyncService::status() const {
  std::lock_guard l(status_mutex_);
  return status_;
}

void SyncService::set_upload_worker_closer(std::function<void()> close) {
  std::lock_guard l(worker_mutex_);
  close_worker_ = std::move(close);
}

void SyncService::set_upload_sender(std::optional<Sender<SyncJob>> sender) {
  std::lock_guard l(sender_mutex_);
  sender_ = std::move(sender);
}

void SyncService::set_storage_client(std::shared_ptr<S3Client> client) {
  std::lock_guard l(client_mutex_);
  client_ = std::move(client);
}

bool SyncService::holds_upload_sender() const {
  std::lock_guard l(sender_mutex_);
  return sender_.has_value();
}

bool SyncService::holds_storage_client() const {
  std::lock_guard l(client_mutex_);
  return client_ != nullptr;
}

std::shared_ptr<S3Client> SyncService::storage_client() const {
  std::lock_guard l(client_mutex_);
  return client_;
}

bool SyncService::with_upload_sender(
    const std::function<void(const Sender<SyncJob>&)>& send) const {
  std::lock_guard l(sender_mutex_);
  if (!sender_) return false;
  send(*sender_);
  return true;
}

}  // namespace vellumio::sync
