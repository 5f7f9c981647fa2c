/*
 * Moves the running program from one user's folder to another. rebind_user_scope switches the
 * active slug, readies the vault, cache and meetings database of the new folder, then has
 * start_vault_watcher replace the pair that follows the vault: a watcher that produces events and
 * a refresher that consumes them until its token is cancelled. VaultRuntime holds the watcher and
 * the token in two slots, each emptied or filled under its own mutex, while stopping and
 * cancelling happen outside the locks. The full index rebuild is left to the pool and ends by
 * telling the front-end.
 */
#include "scope_rebind/scope_rebind.h"

#include <nlohmann/json.hpp>
#include <vector>

#include "app_handle/app.h"
#include "db/meeting_database.h"
#include "managers/history/history.h"
#include "portable/portable.h"
#include "util/atomic.h"
#include "util/log.h"
#include "vault/anon_adopt.h"
#include "vault/cache/index_gate.h"
#include "vault/cache/notes_index.h"
#include "vault/cache/rebuild.h"
#include "vault/init.h"
#include "vault/search/search.h"
#include "vault/walk.h"

namespace vellumio::scope_rebind {
namespace fs = std::filesystem;
namespace {

constexpr log::Target kTarget{"vellumio_app_lib::scope_rebind"};

// Forwards to vault/cache and owns the refreshers it starts. Dropping a RefresherTasks stops and
// joins it, so a loop runs only as long as its entry in running_ exists.
class RealVaultWatcherFactory final : public VaultWatcherFactory {
 public:
  Result<Started> create_vault_watcher(const fs::path& vault,
                                       std::shared_ptr<SelfWriteRegistry> registry) override {
    return vault::cache::create_vault_watcher(vault, std::move(registry));
  }

  void spawn_refresher(Receiver<vault::VaultEvent> events, fs::path vault, fs::path cache,
                       CancellationToken token) override {
    // Refreshers whose token was cancelled have been told to stop; joining them here means a
    // new refresher never rebuilds the same cache while an old pass still writes it.
    std::lock_guard lock(mutex_);
    // Only entries with a cancelled token go, so the caller must cancel the old token before it
    // asks for a new refresher. The join happens with mutex_ held: a second spawn waits for it.
    std::erase_if(running_, [](const Running& r) { return r.token.is_cancelled(); });
    auto refresher = std::make_shared<vault::cache::Refresher>(std::move(vault), std::move(cache));
    // The entry keeps the same token that the tasks get their stop source from. Cancelling it ends
    // the loop, and also marks the entry for removal at the next spawn.
    running_.push_back({token, std::make_unique<vault::cache::RefresherTasks>(
                                   std::move(refresher), std::move(events), token.stop_source())});
  }

 private:
  struct Running {
    CancellationToken token;
    std::unique_ptr<vault::cache::RefresherTasks> tasks;  // dropping it stops and joins
  };
  std::mutex mutex_;
  // Declared after mutex_ and so destroyed before it; destroying the factory stops and joins every
  // refresher still listed, cancelled or not.
  std::vector<Running> running_;  // guarded by mutex_
};

}  // namespace

std::shared_ptr<VaultWatcherFactory> real_vault_watcher_factory() {
  return std::make_shared<RealVaultWatcherFactory>();
}

VaultRuntime::VaultRuntime(std::shared_ptr<VaultWatcherFactory> factory, ScopeResolver scope)
    : factory_(std::move(factory)), scope_(std::move(scope)) {}

// Nothing is cached here: the folder is looked up at each call, so a start after a slug change
// gets the new one.
Result<fs::path> VaultRuntime::scope_dir() const {
  return scope_ ? scope_() : portable::user_scope_dir();
}

void start_vault_watcher(app::App& app, std::shared_ptr<SelfWriteRegistry> registry) {
  auto runtime = app.try_get<VaultRuntime>();
  if (!runtime) {
    log::warn(kTarget, "[scope] VaultRuntime is not managed; watcher not started");
    return;
  }
  {
    std::optional<CancellationToken> old;
    {
      std::lock_guard lock(runtime->token_mutex);
      // The slot is emptied, not just cancelled, so that a failure further down does not leave a
      // dead token that looks live. Cancelling after the unlock keeps whatever it sets off from
      // running under token_mutex.
      old = std::exchange(runtime->token, std::nullopt);
    }
    if (old) old->cancel();
  }
  {
    std::optional<vault::cache::VaultWatcher> old;
    {
      std::lock_guard lock(runtime->watcher_mutex);
      old = std::exchange(runtime->watcher, std::nullopt);
    }
    // Dropped here, outside the lock: stopping a watcher joins its threads.
  }

  // A page written behind the window's back (the agent, a routine, the MCP server, another
  // editor) reaches the notes index through the refresher; nothing else would tell the pages.
  std::call_once(runtime->notes_index_told, [&] {
    // Registered once and not tied to a folder, since the path is ignored; a rebind needs no new
    // listener. It captures app by reference, so app must outlive this handle.
    runtime->notes_index_listener = vault::cache::listen_for_notes_index_writes(
        [&app](const fs::path&) { app.emit(kNotesIndexChangedEvent, nlohmann::json()); });
  });

  auto scope = runtime->scope_dir();
  if (!scope) {
    log::warn(kTarget, "[scope] could not resolve vault/cache root; watcher not started");
    return;
  }
  fs::path vault = *scope / "vault";
  fs::path cache = *scope / "cache";

  auto started = runtime->factory().create_vault_watcher(vault, std::move(registry));
  if (!started) {
    log::warn(kTarget, "[vault] spawn_watcher failed: {}", started.error().message());
    return;
  }
  auto [watcher, events] = std::move(*started);
  CancellationToken token;

  std::optional<vault::cache::VaultWatcher> displaced;
  {
    std::lock_guard lock(runtime->watcher_mutex);
    displaced = std::exchange(runtime->watcher, std::move(watcher));
  }
  // Stops a watcher that another call put into the slot after it was emptied above.
  displaced.reset();
  {
    std::optional<CancellationToken> displaced_token;
    {
      std::lock_guard lock(runtime->token_mutex);
      // The token is in its slot before the refresher starts, so a later call can cancel that loop
      // from its first moment.
      displaced_token = std::exchange(runtime->token, token);
    }
    if (displaced_token) displaced_token->cancel();
  }
  runtime->factory().spawn_refresher(std::move(events), vault, cache, token);
}

namespace {

struct ScopeRoots {
  fs::path vault, cache;
};

// Asks portable directly, not VaultRuntime::scope_dir, so a resolver given to the runtime has no
// effect here.
Result<ScopeRoots> scope_roots() {
  auto scope = VL_TRY(portable::user_scope_dir());
  return ScopeRoots{scope / "vault", scope / "cache"};
}

}  // namespace

void rebind_user_scope(app::App& app, const std::string& slug) {
  // What start-up still does in the scope being left (its repository, its indexes) finishes
  // first: the adoption below moves that scope's files.
  if (auto leaving = scope_roots()) {
    vault::cache::wait_for_root(leaving->vault);
    vault::cache::wait_for_root(leaving->cache);
  }
  // From here scope_roots gives the new user's folders, which is why they are resolved again below
  // instead of reusing `leaving`.
  portable::set_current_user_slug(slug);
  log::info(kTarget, "[scope] rebinding services to '{}'", slug);
  app.emit_json(kScopeRebindingEvent, "null");

  if (auto roots = scope_roots(); !roots) {
    log::warn(kTarget, "[scope] could not resolve roots for '{}'", slug);
  } else {
    if (auto st = vault::ensure_vault_layout(roots->vault, roots->cache); !st)
      log::warn(kTarget, "[scope] ensure_vault_layout failed: {}", st.error().message());
    vault::adopt_anonymous_data();
    managers::adopt_signed_out_history();
    if (auto db = db::MeetingDatabase::init())
      log::info(kTarget, "[scope] meetings.db ready for '{}'", slug);
    else
      log::error(kTarget, "[scope] meetings.db init failed for '{}': {}", slug,
                 db::to_error(db.error()).message());
    // The fallback registry is held by nothing but the watcher, so writes noted elsewhere do not
    // reach it.
    auto registry = app.try_get<SelfWriteRegistry>();
    start_vault_watcher(app, registry ? registry : std::make_shared<SelfWriteRegistry>());
  }
  // Even without roots: the task finds none, skips its work and still tells the front-end.
  app.pool().post([&app] { reindex_after_scope_change(app); });
}

// The roots are resolved when the task runs, not when it was posted: after two quick sign-ins both
// tasks may index the later user's vault.
void reindex_after_scope_change(app::App& app) {
  if (auto roots = scope_roots()) {
    vault::cache::rebuild_cache_indexes(roots->vault, roots->cache);
    if (auto index = vault::open_or_create(roots->cache)) {
      auto count = vault::reindex_vault(*index, roots->vault, vault::walk_vault_documents);
      if (count)
        log::info(kTarget, "[scope] reindexed {} documents", *count);
      else
        log::warn(kTarget, "[scope] search rebuild failed: {}", count.error().message());
    }
  }
  app.emit_json(kUserScopeChangedEvent, "null");
}

}  // namespace vellumio::scope_rebind
