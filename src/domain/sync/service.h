// The personal cloud-sync service: one per program, built stopped at start-up and registered as
// managed state; sign-in, sign-out and the sync settings start and stop it. What a started
// service runs (storage client, upload worker, backfill) comes with cloud sync through the
// start hook; the service itself keeps the running flag, the three slots a stop empties and
// the status the front-end shows.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vellumio {
class EventSink;
}
namespace vellumio::db {
class MeetingDatabase;
}

namespace vellumio::sync {

enum class SyncState { disabled, idle, syncing, error };
std::string_view to_word(SyncState state);

// What the front-end shows; the payload of "sync-status-changed" in this member order.
struct SyncStatus {
  SyncState state = SyncState::disabled;
  std::optional<std::string> last_sync_at;
  uint32_t pending_uploads = 0;
  uint32_t pending_downloads = 0;
  std::optional<std::string> error;
  bool operator==(const SyncStatus&) const = default;
};
std::string sync_status_json(const SyncStatus& status);

inline constexpr std::string_view kSyncStatusEvent = "sync-status-changed";

class SyncService {
 public:
  // Builds and starts what a running service holds, and sets the running flag on success.
  using Starter = std::function<void(SyncService&)>;

  // `events` receives "sync-status-changed".
  SyncService(std::shared_ptr<EventSink> events, std::shared_ptr<db::MeetingDatabase> meetings,
              Starter starter = {})
      : events_(std::move(events)), meetings_(std::move(meetings)), starter_(std::move(starter)) {}
  SyncService(const SyncService&) = delete;
  SyncService& operator=(const SyncService&) = delete;

  // Where "sync-status-changed" goes.
  const std::shared_ptr<EventSink>& events() const { return events_; }
  // The sessions the backfill lists and looks up.
  const std::shared_ptr<db::MeetingDatabase>& meetings() const { return meetings_; }

  bool is_running() const;
  void set_running(bool running);

  // Starts cloud sync through the starter (nothing happens without one).
  void start();
  // On: start, unless running. Off, unless already stopped: clears the flag, closes the
  // upload worker's channel, drops the upload sender and the storage client, sets the status
  // to disabled and logs "Sync: service stopped".
  void set_enabled(bool enabled);

  // Stores the state and error (replacing the previous error) and emits the whole status.
  void set_status(SyncState state, std::optional<std::string> error);
  SyncStatus status() const;

  // What a running service holds, each behind its own lock; their types come with cloud sync.
  // The worker channel's closer ends the upload worker.
  void set_upload_worker_closer(std::function<void()> close);
  void set_upload_sender(std::shared_ptr<void> sender);
  void set_storage_client(std::shared_ptr<void> client);
  bool holds_upload_sender() const;
  bool holds_storage_client() const;

 private:
  const std::shared_ptr<EventSink> events_;
  const std::shared_ptr<db::MeetingDatabase> meetings_;
  const Starter starter_;

  mutable std::mutex running_mutex_;
  bool running_ = false;  // guarded by running_mutex_
  mutable std::mutex status_mutex_;
  SyncStatus status_;  // guarded by status_mutex_
  mutable std::mutex worker_mutex_;
  std::function<void()> close_worker_;  // guarded by worker_mutex_
  mutable std::mutex sender_mutex_;
  std::shared_ptr<void> sender_;  // guarded by sender_mutex_
  mutable std::mutex client_mutex_;
  std::shared_ptr<void> client_;  // guarded by client_mutex_
};

}  // namespace vellumio::sync
