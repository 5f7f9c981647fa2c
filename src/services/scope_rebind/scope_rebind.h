// The vault watcher and its index refresher, bound to the active user scope. `VaultRuntime`
// (managed state) holds the running watcher and the refresher's cancellation token;
// `start_vault_watcher` stops whatever runs there and starts both anew on the vault and cache
// of the scope that is active now. Set-up calls it once; a sign-in calls it again after the
// active slug changed.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "util/cancel.h"
#include "util/channel.h"
#include "util/error.h"
#include "vault/cache/refresher/refresher.h"
#include "vault/watcher.h"

namespace vellumio::app {
class App;
}
namespace vellumio {
class SelfWriteRegistry;
}

namespace vellumio::scope_rebind {

// Starts the watcher and the refresher loop. The real one runs the vault's inotify watcher and
// refresher; tests give a fake.
class VaultWatcherFactory {
 public:
  virtual ~VaultWatcherFactory() = default;
  using Started = std::pair<vault::cache::VaultWatcher, Receiver<vault::VaultEvent>>;

  // A running watcher on `vault` (dropping it stops it) and the stream of its changes.
  virtual Result<Started> create_vault_watcher(const std::filesystem::path& vault,
                                               std::shared_ptr<SelfWriteRegistry> registry) = 0;
  // Starts the refresher loop on `events` for `vault` and `cache`, detached: it ends, with the
  // rebuilds it started, once `token` is cancelled.
  virtual void spawn_refresher(Receiver<vault::VaultEvent> events, std::filesystem::path vault,
                               std::filesystem::path cache, CancellationToken token) = 0;
};

// The inotify watcher and the refresher loops of vault/cache/refresher.
std::shared_ptr<VaultWatcherFactory> real_vault_watcher_factory();

class VaultRuntime {
 public:
  // Where the vault and cache are: the active user's scope folder (tests replace it).
  using ScopeResolver = std::function<Result<std::filesystem::path>()>;

  explicit VaultRuntime(std::shared_ptr<VaultWatcherFactory> factory = real_vault_watcher_factory(),
                        ScopeResolver scope = {});
  VaultRuntime(const VaultRuntime&) = delete;
  VaultRuntime& operator=(const VaultRuntime&) = delete;

  VaultWatcherFactory& factory() { return *factory_; }
  Result<std::filesystem::path> scope_dir() const;

  // The two slots. Never locked together: a caller holds one mutex at a time.
  std::mutex watcher_mutex;
  std::optional<vault::cache::VaultWatcher> watcher;  // guarded by watcher_mutex
  std::mutex token_mutex;
  std::optional<CancellationToken> token;  // guarded by token_mutex
  // Tells the window of every write of the notes index (kNotesIndexChangedEvent); set once,
  // by the first start_vault_watcher.
  std::once_flag notes_index_told;
  std::shared_ptr<void> notes_index_listener;

 private:
  std::shared_ptr<VaultWatcherFactory> factory_;
  ScopeResolver scope_;
};

// (Re)binds the watcher and the refresher to the active scope. Never fails: a missing
// VaultRuntime, an unresolvable scope and a watcher that cannot start are warned under
// "vellumio_app_lib::scope_rebind". After a successful call exactly one watcher and one live
// token are held; after a failed one both slots are empty.
void start_vault_watcher(app::App& app, std::shared_ptr<SelfWriteRegistry> registry);

inline constexpr std::string_view kScopeRebindingEvent = "auth-scope-rebinding";
// Emitted to every window, with a null payload, each time the notes index has been written (a
// rebuild after a change in the vault, or an entry brought up to date by the program's own
// write): the pages read the folders and the page lists they show again.
inline constexpr std::string_view kNotesIndexChangedEvent = "notes-index-changed";
inline constexpr std::string_view kUserScopeChangedEvent = "user-scope-changed";

// A sign-in that changed the user: makes `slug` the active scope, emits "auth-scope-rebinding",
// prepares the new vault and cache, moves over what was made while signed out, creates or
// migrates the new meetings database, restarts the watcher there, and starts
// reindex_after_scope_change on the worker pool without waiting for it. Each step logs its
// own failure and the rest goes on; the reindex task runs even when the roots cannot be
// resolved, so that the front-end's waiting screen always ends.
void rebind_user_scope(app::App& app, const std::string& slug);

// The derived indexes and the full-text index of the active scope rebuilt, then
// "user-scope-changed" (payload null) whatever happened.
void reindex_after_scope_change(app::App& app);

}  // namespace vellumio::scope_rebind
