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
#include <utility>

#include "util/cancel.h"
#include "util/channel.h"
#include "util/error.h"
#include "vault/cache/refresher/refresher.h"
#include "vault/watcher.h"

namespace vellumio::app {
class App;
}
namespace vellumio::vault {
class SelfWriteRegistry;
}

namespace vellumio::startup {

// Starts the watcher and the refresher loop. The real one runs the vault's inotify watcher and
// refresher; tests give a fake.
class VaultWatcherFactory {
 public:
  virtual ~VaultWatcherFactory() = default;
  using Started = std::pair<vault::cache::VaultWatcher, Receiver<vault::VaultEvent>>;

  // A running watcher on `vault` (dropping it stops it) and the stream of its changes.
  virtual Result<Started> create_vault_watcher(const std::filesystem::path& vault,
                                               std::shared_ptr<vault::SelfWriteRegistry> registry) = 0;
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

 private:
  std::shared_ptr<VaultWatcherFactory> factory_;
  ScopeResolver scope_;
};

// (Re)binds the watcher and the refresher to the active scope. Never fails: a missing
// VaultRuntime, an unresolvable scope and a watcher that cannot start are warned under
// "vellumio_app_lib::scope_rebind". After a successful call exactly one watcher and one live
// token are held; after a failed one both slots are empty.
void start_vault_watcher(app::App& app, std::shared_ptr<vault::SelfWriteRegistry> registry);

}  // namespace vellumio::startup
