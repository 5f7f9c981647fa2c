#include "startup/services.h"

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <utility>

#include "actions/action_map.h"
#include "app_handle/app.h"
#include "db/meeting_database.h"
#include "managers/audio.h"
#include "managers/meeting_session/session_manager.h"
#include "media_retention_sweep/media_retention_sweep.h"
#include "platform/deep_link.h"
#include "portable/portable.h"
#include "scope_rebind/scope_rebind.h"
#include "share/published_objects.h"
#include "share/registry/share_registry.h"
#include "shortcut/bindings.h"
#include "shortcut/cancel.h"
#include "startup/hooks.h"
#include "startup/shell_config/generated_context.h"
#include "startup/signal_handle/signal_handle.h"
#include "telemetry/analytics.h"
#include "telemetry/device_context.h"
#include "telemetry/install_id.h"
#include "telemetry/panic_hook.h"
#include "telemetry/shipper.h"
#include "transcription_coordinator/coordinator.h"
#include "tray/tray.h"
#include "tray/tray_icon.h"
#include "util/atomic.h"
#include "util/cancel.h"
#include "util/crypto.h"
#include "util/free_memory.h"
#include "util/log.h"
#include "vault/cache/refresher/refresher.h"

namespace vellumio::startup {
namespace {

namespace fs = std::filesystem;

constexpr log::Target kTarget{"vellumio_app_lib"};

// The loops started here that watch a stop request: stopped and joined when the application's
// state goes (tests; the program itself ends without tearing anything down).
struct StartupLoops {
  std::mutex m;
  std::vector<std::jthread> threads;  // guarded by m
  // One-off start-up tasks still running, and whether the exit wait for them is registered.
  int tasks_running = 0;              // guarded by m
  bool exit_wait_registered = false;  // guarded by m
  std::condition_variable task_done;
  // Set when the program exits: a task that can stop early (the index rebuild) does.
  std::atomic<bool> stopping{false};
};

// An orderly exit waits at most this long for start-up tasks (the index rebuilds, the vault's
// commit). Each stops at its next file once `stopping` is set and leaves its files whole, so
// the wait is normally that of one file; past it the program ends and the next start does the
// task again.
constexpr std::chrono::seconds kStartupTaskExitWait{5};

std::shared_ptr<StartupLoops> startup_loops(app::App& app) {
  if (auto loops = app.try_get<StartupLoops>()) return loops;
  app.manage(std::make_shared<StartupLoops>());
  return app.try_get<StartupLoops>();
}

uint8_t mode_byte(settings::TelemetryMode mode) {
  switch (mode) {
    case settings::TelemetryMode::kOff:
      return telemetry::kTelemetryOff;
    case settings::TelemetryMode::kErrorsOnly:
      return telemetry::kTelemetryErrorsOnly;
    case settings::TelemetryMode::kFull:
      return telemetry::kTelemetryFull;
  }
  return telemetry::kTelemetryErrorsOnly;
}

// The sweep asks the session manager for the id of the meeting being recorded.
class SessionManagerRecordingSource final : public media_retention_sweep::ActiveRecordingSource {
 public:
  explicit SessionManagerRecordingSource(std::shared_ptr<managers::SessionManager> manager)
      : manager_(std::move(manager)) {}
  Result<std::optional<std::string>> get_active_recording() override {
    auto active = VL_TRY(manager_->get_active_recording());
    if (!active) return std::optional<std::string>();
    return std::optional<std::string>(active->session_id);
  }

 private:
  std::shared_ptr<managers::SessionManager> manager_;
};

}  // namespace

void start_telemetry(app::App& app, settings::TelemetryMode mode) {
  const std::string& install_id = telemetry::load_or_create_install_id();
  const telemetry::DeviceContext& context = telemetry::device_context();
  telemetry::install_panic_hook(context, log::configured_file_path());
  auto ingest = telemetry::ingest_config_from_environment();
  auto [tx, rx] = telemetry::make_analytics_channel();
  std::thread(telemetry::run_usermaven_shipper, std::move(rx), std::move(ingest), install_id,
              context)
      .detach();  // ends when the channel closes
  // Analytics follow the user's choice: only the full mode lets an event reach the queue.
  const uint8_t mode_value = mode_byte(mode);
  auto analytics_switch = telemetry::make_analytics_switch(mode_value);
  app.manage(std::make_shared<telemetry::TelemetryState>(
      &app, install_id, mode_value,
      std::make_shared<telemetry::ChannelAnalyticsSink>(std::move(tx), analytics_switch, &app),
      analytics_switch));
}

void start_transcription_coordinator(app::App& app) {
  transcription_coordinator::CoordinatorServices services;
  services.action = [](std::string_view binding_id) {
    return actions::ACTION_MAP.find(binding_id);
  };
  services.is_recording = [&app] {
    auto recording = app.try_get<managers::AudioRecordingManager>();
    return recording && recording->is_recording();
  };
  services.returned_to_idle = [&app] { tray::recompute_state(app); };
  // Fired shortcuts of the other bindings reach their actions through the shortcut layer's seam
  // (the actions use that layer for the cancel shortcut, so it cannot name them itself).
  auto binding_actions = std::make_shared<shortcut::BindingActions>();
  binding_actions->contains = [](std::string_view id) {
    return actions::ACTION_MAP.find(id) != nullptr;
  };
  binding_actions->run = [](app::App& a, std::string_view id, std::string_view text, bool start) {
    auto action = actions::ACTION_MAP.find(id);
    if (!action) return;
    if (start) {
      action->start(a, id, text);
    } else {
      action->stop(a, id, text);
    }
  };
  app.manage(std::move(binding_actions));
  // The tray's cancel entry ends where every other cancel gesture does.
  tray::tray_menu_actions().cancel = [](app::App& a) { shortcut::cancel_active_operation(a); };
  auto coordinator =
      transcription_coordinator::TranscriptionCoordinator::spawn(app, std::move(services));
  if (!coordinator) {
    log::error(kTarget, "Failed to start the transcription coordinator: {}",
               coordinator.error().message());
    return;
  }
  app.manage(std::move(*coordinator));
}

void start_pending_summary_drain(app::App& app) {
  static std::once_flag started;
  std::call_once(started, [&] {
    auto& drain = startup_hooks().drain_pending_summaries;
    if (!drain) return;
    app.pool().post([&app, drain] { drain(app); });
  });
}

void register_shared_vault_state(app::App& app) {
  SelfWriteRegistry::install(std::make_shared<SelfWriteRegistry>());
  // The installed registry is the one the writers record into, so it is the one the watcher
  // reads.
  auto registry = SelfWriteRegistry::installed();
  app.manage(registry);
  app.manage(std::make_shared<CancellationToken>());
  app.manage(std::make_shared<scope_rebind::VaultRuntime>());
}

void start_shared_vault_watcher(app::App& app) {
  auto registry = app.try_get<SelfWriteRegistry>();
  if (!registry) return;
  scope_rebind::start_vault_watcher(app, std::move(registry));
}

void spawn_sync_queue_compaction(app::App& app) {
  auto& task = startup_hooks().sync_queue_compaction_task;
  if (!task) return;
  auto scope = portable::user_scope_dir();
  auto token = app.try_get<CancellationToken>();
  if (!scope || !token) return;
  fs::path queue = *scope / "cache" / "sync-queue.jsonl";
  // Lives until the token is cancelled or the process ends.
  std::thread([&app, task, queue, token = *token] { task(app, queue, token); }).detach();
}

void spawn_startup_task(app::App& app, std::function<void()> task) {
  spawn_startup_task(app, [task = std::move(task)](const std::atomic<bool>&) { task(); });
}

namespace {

// REQUIRES: loops->m held.
void register_exit_stop(app::App& app, const std::shared_ptr<StartupLoops>& loops) {
  if (std::exchange(loops->exit_wait_registered, true)) return;
  app.on_exit([weak = std::weak_ptr(loops)] {
    auto held = weak.lock();
    if (!held) return;
    // A background pass's history step stops at its next file too: start-up's repository task
    // waits for its turn behind it (a first start's commit of a whole vault, picked up by a pass
    // once start-up's own was stopped), and the exit's commit waits behind both.
    vault::cache::stop_background_git_steps();
    held->stopping = true;
    std::unique_lock wait(held->m);
    if (!held->task_done.wait_for(wait, kStartupTaskExitWait,
                                  [&] { return held->tasks_running == 0; }))
      log::warn(kTarget, "[startup] exiting with {} start-up task(s) unfinished",
                held->tasks_running);
  });
}

}  // namespace

void stop_startup_tasks_first_at_exit(app::App& app) {
  auto loops = startup_loops(app);
  std::lock_guard lock(loops->m);
  register_exit_stop(app, loops);
}

void spawn_startup_task(app::App& app, std::function<void(const std::atomic<bool>&)> task) {
  auto loops = startup_loops(app);
  std::lock_guard lock(loops->m);
  register_exit_stop(app, loops);
  ++loops->tasks_running;
  // The loops own the thread and join it before they go, so the plain pointer stays good.
  loops->threads.emplace_back([held = loops.get(), task = std::move(task)] {
    task(held->stopping);
    // A start-up task reads and decodes much of the vault once; what it freed goes back to
    // the system instead of staying in its thread's arena for the program's whole run. Not
    // when the exit stopped it: handing back a large heap takes a while (the exit waits for
    // the task), and the exit hands back everything.
    if (!held->stopping) give_back_free_memory();
    {
      std::lock_guard done(held->m);
      --held->tasks_running;
    }
    held->task_done.notify_all();
  });
}

void spawn_share_takedown_retry(app::App& app) {
  app.pool().post([&app] {
    auto cache = share::share_cache_root();
    if (!cache) return;
    // Storage is asked for only when something is owed.
    if (auto owed = share::owed_takedowns(*cache); !owed || owed->empty()) return;
    // Without an account there is no storage to reach; the next start (or share) tries again.
    auto client = share::share_s3_client(app);
    if (!client) {
      log::warn(kTarget, "[share] owed take-downs wait for storage: {}", client.error().message());
      return;
    }
    (void)share::retry_owed_takedowns(**client, *cache, log::Target{"vellumio_app_lib::share"});
  });
}

void spawn_media_retention_sweep(app::App& app) {
  auto database = app.try_get<db::MeetingDatabase>();
  auto manager = app.try_get<managers::SessionManager>();
  auto loops = startup_loops(app);
  std::lock_guard lock(loops->m);
  loops->threads.emplace_back([&app, database, manager](std::stop_token stop) {
    std::unique_ptr<SessionManagerRecordingSource> source;
    if (manager) source = std::make_unique<SessionManagerRecordingSource>(manager);
    media_retention_sweep::SweepContext ctx;
    ctx.database = database.get();
    ctx.session_manager = source.get();
    media_retention_sweep::media_retention_loop(ctx, app.pool(), stop);
  });
}

std::vector<std::string> process_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

void register_deep_links(app::App& app, const std::vector<std::string>& args,
                         startup::signal_handle::Sleep sleep) {
  app.listen(std::string(startup::signal_handle::kDeepLinkOpenedEvent),
             [&app](std::string_view payload) {
               startup::signal_handle::on_deep_link_opened(app, payload);
             });
  auto registrar = app.try_get<platform::SchemeRegistrar>();
  for (const auto& scheme : startup::shell_config::build_generated_context().deep_link_schemes) {
    Status s = registrar ? registrar->register_scheme(scheme) : app.shell().register_scheme(scheme);
    if (!s) {
      log::warn(kTarget, "Failed to register deep-link schemes: {}", s.error().message());
      break;
    }
  }
  if (auto url = startup::signal_handle::first_deep_link_arg(args)) {
    app.pool().post([&app, url = *url, sleep = std::move(sleep)] {
      startup::signal_handle::delayed_deep_link_forward(app, url, sleep);
    });
  }
}

}  // namespace vellumio::startup
