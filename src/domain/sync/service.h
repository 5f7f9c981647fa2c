// The personal cloud-sync service: one per program, built stopped at start-up and registered as
// managed state; sign-in, sign-out and the sync settings start and stop it. What a started
// service runs (storage client, upload worker, backfill) and the pull pass come with cloud sync
// through the start and pull hooks; the service itself keeps the running flag, the three slots
// a stop empties, the status the front-end shows and the turn of the pull passes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "sync/sync_job.h"
#include "util/channel.h"
#include "util/error.h"
#include "util/wire_record.h"

namespace vellumio {
class EventSink;
}
namespace vellumio::db {
class MeetingDatabase;
}

namespace vellumio::sync {

class S3Client;

enum class SyncState { disabled, idle, syncing, error };
VELLUMIO_WIRE_WORDS(SyncState, "disabled", "idle", "syncing", "error")
constexpr std::string_view to_word(SyncState state) { return wire::word_of(state); }

// What the front-end shows; the payload of "sync-status-changed" in this member order.
struct SyncStatus {
  SyncState state = SyncState::disabled;
  std::optional<std::string> last_sync_at;
  uint32_t pending_uploads = 0;
  uint32_t pending_downloads = 0;
  std::optional<std::string> error;
  bool operator==(const SyncStatus&) const = default;
};
VELLUMIO_WIRE_RECORD(SyncStatus, state, last_sync_at, pending_uploads, pending_downloads, error)
std::string sync_status_json(const SyncStatus& status);

inline constexpr std::string_view kSyncStatusEvent = "sync-status-changed";

// Sends "sync-status-changed" with `status`.
Status emit_sync_status(EventSink& events, const SyncStatus& status);

// A meeting's name in the object store and its key in "sync-state.json": the first 16
// characters of the lower-case hex SHA-256 of the session id.
std::string sync_id(std::string_view session_id);

class SyncService {
 public:
  // Builds and starts what a running service holds, and sets the running flag on success.
  using Starter = std::function<void(SyncService&)>;
  // One pull pass over the object store; reports its own status changes.
  using Puller = std::function<Status(SyncService&)>;

  // `events` receives "sync-status-changed".
  SyncService(std::shared_ptr<EventSink> events, std::shared_ptr<db::MeetingDatabase> meetings,
              Starter starter = {}, Puller puller = {})
      : events_(std::move(events)),
        meetings_(std::move(meetings)),
        starter_(std::move(starter)),
        puller_(std::move(puller)) {}
  SyncService(const SyncService&) = delete;
  SyncService& operator=(const SyncService&) = delete;

  // Where "sync-status-changed" goes.
  const std::shared_ptr<EventSink>& events() const { return events_; }
  // The sessions the backfill lists and looks up.
  const std::shared_ptr<db::MeetingDatabase>& meetings() const { return meetings_; }

  bool is_running() const;
  void set_running(bool running);

  // Starts cloud sync through the starter (nothing happens without one), unless running.
  void start();
  // On: start, unless running. Off, unless already stopped: clears the flag, closes the
  // upload worker's channel, drops the upload sender and the storage client, sets the status
  // to disabled and logs "Sync: service stopped". Starts take turns, so two starts never build
  // two upload workers; a stop asked while a start fetches its credentials does not wait for it,
  // and that start stops what it built once it is done.
  void set_enabled(bool enabled);
  // Stops a running service and starts it again: what it held (the storage client fetched with
  // the account's token, the worker's scope) belongs to the account signed in before.
  void restart();

  // Runs one pull pass through the puller and answers its outcome ("Sync pull is not
  // available" without one). Passes take turns: a call made while one runs waits for it to end
  // and then makes its own, so two passes never read and rewrite "sync-state.json" at once.
  Status sync_now();

  // Stores the state and error (replacing the previous error) and emits the whole status.
  void set_status(SyncState state, std::optional<std::string> error);
  // The end of a pass: the state idle with `last_sync_at` and no error (pending counts kept),
  // then the whole status emitted.
  void finish_pass(std::string last_sync_at);
  SyncStatus status() const;

  // What a running service holds, each behind its own lock. Dropping the upload sender closes
  // the worker's channel: the worker handles the jobs already sent and ends. The closer, when
  // one is set, is run by a stop before the sender goes.
  void set_upload_worker_closer(std::function<void()> close);
  void set_upload_sender(std::optional<Sender<SyncJob>> sender);
  void set_storage_client(std::shared_ptr<S3Client> client);
  bool holds_upload_sender() const;
  bool holds_storage_client() const;
  std::shared_ptr<S3Client> storage_client() const;
  // Runs `send` with the stored sender under the sender's lock (so that one meeting's jobs go
  // out together); false, without running it, when none is stored.
  bool with_upload_sender(const std::function<void(const Sender<SyncJob>&)>& send) const;

 private:
  const std::shared_ptr<EventSink> events_;
  const std::shared_ptr<db::MeetingDatabase> meetings_;
  const Starter starter_;
  const Puller puller_;

  std::mutex pass_mutex_;  // held for the whole of one pull pass
  // Held for the whole of one start or stop. A stop asked while a start holds it only counts
  // itself in stops_; the start, seeing the count move, stops what it built.
  std::recursive_mutex switch_mutex_;
  std::atomic<uint64_t> stops_{0};
  // With switch_mutex_ held; `stops` is the count when the start was asked.
  void start_now(uint64_t stops);
  void stop_now();  // with switch_mutex_ held, while running

  mutable std::mutex running_mutex_;
  bool running_ = false;  // guarded by running_mutex_
  mutable std::mutex status_mutex_;
  SyncStatus status_;  // guarded by status_mutex_
  mutable std::mutex worker_mutex_;
  std::function<void()> close_worker_;  // guarded by worker_mutex_
  mutable std::mutex sender_mutex_;
  std::optional<Sender<SyncJob>> sender_;  // guarded by sender_mutex_
  mutable std::mutex client_mutex_;
  std::shared_ptr<S3Client> client_;  // guarded by client_mutex_
};

}  // namespace vellumio::sync
