#include "startup/hooks.h"

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <thread>

#include "app_handle/app.h"
#include "auth/service.h"
#include "auth/storage_credentials.h"
#include "calendar/scheduler/scheduler.h"
#include "portable/portable.h"
#include "processing/summary_retry.h"
#include "routines/scheduler/scheduler.h"
#include "settings/providers.h"
#include "settings/store.h"
#include "startup/migration_hooks.h"
#include "sync/sync_queue.h"
#include "sync/team_realm/pass/pass.h"
#include "sync/uploads/pull.h"
#include "sync/uploads/start.h"
#include "vault/cache/refresher/refresher.h"
#include "vault/git/repo.h"

namespace vellumio::startup {
namespace {

// A positive whole number of milliseconds from the environment variable `name`, or none.
std::optional<std::chrono::milliseconds> test_tick(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  const std::string_view text(value);
  long long ms = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
  if (ec != std::errc() || end != text.data() + text.size() || ms <= 0) return std::nullopt;
  return std::chrono::milliseconds(ms);
}

// Test-only: the program tests set this to run the calendar scheduler's ticks in milliseconds
// instead of minutes. No setting changes the tick.
std::optional<std::chrono::milliseconds> test_calendar_tick() {
  return test_tick("VELLUMIO_TEST_CALENDAR_TICK_MS");
}

// Test-only: the browser tests set this to run the routine scheduler's ticks (and with them the
// webhook drains) in milliseconds instead of every 30 s. The retry ladder keeps its delays.
std::optional<std::chrono::milliseconds> test_routine_tick() {
  return test_tick("VELLUMIO_TEST_ROUTINE_TICK_MS");
}

}  // namespace

StartupHooks default_startup_hooks() {
  StartupHooks hooks;
  // Filled by their owners as they land; empty slots skip their steps.
  // Through the trigger, so that a pull finishing during start-up cannot start a second drain.
  hooks.drain_pending_summaries = [](app::App& app) {
    processing::trigger_pending_summary_drain(app);
  };
  hooks.calendar_scheduler_loop = [](app::App& app) {
    calendar::SchedulerOptions options;
    if (auto tick = test_calendar_tick()) options.first_delay = options.interval = *tick;
    calendar::calendar_scheduler_loop(app, std::move(options));
  };
  hooks.routine_scheduler_loop = [](app::App& app, std::function<void()> repaired) {
    routines::RoutineSchedulerOptions options;
    options.on_restart_repaired = std::move(repaired);
    if (auto tick = test_routine_tick()) {
      options.sleep = [tick = *tick](std::chrono::milliseconds) {
        std::this_thread::sleep_for(tick);
        return true;
      };
    }
    routines::routine_scheduler_loop(app, std::move(options));
  };
  hooks.sync_queue_compaction_task = [](app::App&, std::filesystem::path queue,
                                        CancellationToken token) {
    sync::sync_queue_compaction_task(queue, token);
  };
  hooks.start_sync_service = [](app::App& app, sync::SyncService& service) {
    sync::SyncStartDeps deps;
    deps.fetch_client = [&app] {
      return auth::fetch_sync_credentials(app.try_get<auth::AuthService>());
    };
    deps.sync_audio = [] { return settings::get_settings().sync_audio; };
    deps.user_scope_dir = [] { return portable::user_scope_dir(); };
    sync::start_sync_service(service, deps);
  };
  hooks.sync_pull_pass = [](app::App& app, sync::SyncService& service) -> Status {
    sync::PullDeps deps;
    deps.user_scope_dir = [] { return portable::user_scope_dir(); };
    deps.access_token = [&app]() -> std::optional<std::string> {
      auto auth = app.try_get<auth::AuthService>();
      if (!auth) return std::nullopt;
      auto token = auth->access_token();
      if (!token) return std::nullopt;
      return *token;
    };
    // The account's user information does not say yet whether it belongs to a team: the team
    // step runs whenever a token is there, and finds no folders of an account without any.
    deps.api_base_url = [] { return settings::api_base_url(); };
    deps.team_sync_pass = startup_hooks().team_sync_pass;
    return sync::pull_pass(service, deps);
  };
  hooks.team_sync_pass = [](sync::SyncService& service,
                            const std::shared_ptr<sync::S3Client>& client,
                            const std::filesystem::path& vault, const std::filesystem::path& cache,
                            const std::string& base, const std::string& token) {
    return sync::team_realm::team_sync_pass(service, client, vault, cache, base, token);
  };
  hooks.user_scope_dir = [] { return portable::user_scope_dir(); };
  install_migration_hooks(hooks);
  hooks.ensure_repo = [](const std::filesystem::path& vault,
                         const std::function<bool()>& stop) -> Status {
    Status made;
    vault::cache::with_git_turn([&] {
      if (auto repo = vault::git::ensure_repo(vault, stop); !repo)
        made = fail(std::move(repo.error()));
    });
    return made;
  };
  hooks.ensure_gitignore_rules = [](const std::filesystem::path& vault) {
    Status rules;
    vault::cache::with_git_turn([&] { rules = vault::git::ensure_gitignore_rules(vault); });
    return rules;
  };
  hooks.commit_vault_changes = [](const std::filesystem::path& vault,
                                  const std::function<bool()>& stop) {
    (void)vault::cache::run_git_step(vault, stop);
  };
  hooks.commit_vault_changes_at_exit = [](const std::filesystem::path& vault) {
    vault::cache::commit_before_exit(vault);
  };
  return hooks;
}

StartupHooks& startup_hooks() {
  static StartupHooks hooks = default_startup_hooks();
  return hooks;
}

}  // namespace vellumio::startup
