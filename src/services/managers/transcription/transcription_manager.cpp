/*
 * Keeps one built engine in a slot and passes it on by moving a unique_ptr: load_model fills the
 * slot, check_out_engine empties it into a lease, and the lease's destructor hands it to check_in,
 * which puts it back or releases it. current_model_id_ stays set while an engine is out, which is
 * how check_in learns whether that engine is still wanted. The idle watcher works on the same slot
 * from its own thread. Replaced and unloaded engines are destroyed after the locks are dropped, so
 * a slow release does not hold up other threads.
 */
#include "managers/transcription/transcription_manager.h"

#include <fmt/format.h>

#include <boost/pfr.hpp>
#include <chrono>
#include <nlohmann/json.hpp>
#include <system_error>

#include "managers/transcription/loaded_engine.h"
#include "settings/store.h"
#include "util/events.h"
#include "util/json.h"
#include "util/log.h"
#include "util/wire_json.h"

namespace vellumio::managers {

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(ModelStateEvent);

std::string model_state_event_json(const ModelStateEvent& event) { return wire::dump(event); }

namespace {

int64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

ModelStateEvent unloaded_event() { return {"unloaded", std::nullopt, std::nullopt, std::nullopt}; }

}  // namespace

std::optional<std::chrono::milliseconds> idle_unload_after(settings::ModelUnloadTimeout timeout) {
  using T = settings::ModelUnloadTimeout;
  using std::chrono::milliseconds;
  switch (timeout) {
    case T::kNever:
    case T::kImmediately:
      return std::nullopt;
    case T::kMin2:
      return milliseconds(120'000);
    case T::kMin5:
      return milliseconds(300'000);
    case T::kMin10:
      return milliseconds(600'000);
    case T::kMin15:
      return milliseconds(900'000);
    case T::kHour1:
      return milliseconds(3'600'000);
    // The watcher normally looks every ten seconds, so this limit takes effect at the first look
    // that finds more than 5,000 ms, which can be about 15 s after the last use.
    case T::kSec5:
      return milliseconds(5'000);
  }
  return std::nullopt;
}

// ---- EngineLease

EngineLease::EngineLease(TranscriptionManager* manager, std::unique_ptr<LoadedEngine> engine)
    : manager_(manager), engine_(std::move(engine)) {}

// Clearing the source's manager_ makes its destructor a no-op. Otherwise the moved-from lease
// would check in a null engine and lower checked_out_ a second time for one run.
EngineLease::EngineLease(EngineLease&& other) noexcept
    : manager_(std::exchange(other.manager_, nullptr)), engine_(std::move(other.engine_)) {}

EngineLease::~EngineLease() {
  if (manager_) manager_->check_in(std::move(engine_));
}

// ---- TranscriptionManager

TranscriptionManager::TranscriptionManager(std::shared_ptr<EventSink> events,
                                           std::shared_ptr<ModelManager> models,
                                           TranscriptionManagerOptions options)
    : events_(std::move(events)), models_(std::move(models)), options_(std::move(options)) {
  // Defaults are filled in before the watcher starts, since now_ms() dereferences options_.clock
  // and load_model calls options_.build without a check.
  if (!options_.clock) options_.clock = &SystemClock::instance();
  if (!options_.build) {
    options_.build = [](EngineType type, const std::filesystem::path& path)
        -> engines::EngineResult<std::unique_ptr<LoadedEngine>> {
      auto engine = build_engine(type, path);
      if (!engine) return std::unexpected(std::move(engine.error()));
      return std::make_unique<LoadedEngine>(LoadedEngine{{}, std::move(*engine)});
    };
  }
  last_activity_ms_.store(now_ms());
  watcher_ = std::thread([this] { idle_watcher(); });
}

Result<std::shared_ptr<TranscriptionManager>> TranscriptionManager::create(
    std::shared_ptr<EventSink> events, std::shared_ptr<ModelManager> models,
    TranscriptionManagerOptions options) {
  try {
    return std::make_shared<TranscriptionManager>(std::move(events), std::move(models),
                                                  std::move(options));
  } catch (const std::system_error& e) {
    return fail(Error(e.code().message(), e.code()));
  }
}

TranscriptionManager::~TranscriptionManager() {
  log::debug("Shutting down TranscriptionManager");
  {
    // The flag is set under the mutex the watcher waits with. Without it, the store and the notify
    // could fall between the watcher's test of the flag and its sleep, and join() would wait out
    // the rest of the interval.
    std::lock_guard l(watcher_mutex_);
    shutdown_.store(true);
  }
  watcher_wake_.notify_all();
  // An injected sleep does not wait on watcher_wake_, so the notify cannot reach it and this hook
  // has to end it before the join.
  if (options_.wake) options_.wake();
  if (watcher_.joinable()) {
    watcher_.join();
    log::debug("Idle watcher thread joined successfully");
  }
}

uint64_t TranscriptionManager::now_ms() const {
  auto since_epoch = options_.clock->wall_now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms > 0 ? static_cast<uint64_t>(ms) : 0;
}

void TranscriptionManager::record_activity() { last_activity_ms_.store(now_ms()); }

settings::ModelUnloadTimeout TranscriptionManager::unload_timeout() const {
  if (options_.unload_timeout) return options_.unload_timeout();
  return settings::get_settings().model_unload_timeout;
}

void TranscriptionManager::emit(const ModelStateEvent& event) const {
  // A failed emit is dropped: what it announces has happened.
  if (!events_) return;
  (void)emit_event(*events_, kModelStateChangedEvent, model_state_event_json(event));
}

void TranscriptionManager::idle_watcher() {
  auto sleep = [this] {
    if (options_.sleep) return options_.sleep(kIdleWatchInterval);
    // Shutdown cuts the wait short, so dropping the manager never waits out an interval.
    std::unique_lock l(watcher_mutex_);
    watcher_wake_.wait_for(l, kIdleWatchInterval, [this] { return shutdown_.load(); });
  };
  while (!shutdown_.load()) {
    sleep();
    // Tested again because the sleep may have ended for shutdown; without this a last look could
    // still unload and emit while the destructor waits in join().
    if (shutdown_.load()) break;
    // Nothing to unload without an engine: the setting is read only when one is loaded.
    if (!is_model_loaded()) continue;
    auto after = idle_unload_after(unload_timeout());
    if (!after) continue;
    const uint64_t now = now_ms();
    const uint64_t last = last_activity_ms_.load();
    // A wall clock set back since the last use gives 0 here, not an unsigned wrap that would
    // unload the engine at once.
    const uint64_t idle = now > last ? now - last : 0;
    // Strictly more than the limit: with a two-minute setting, an idle time of exactly 120,000 ms
    // keeps the engine and a look at 130,000 ms unloads it. The slot is tested again since a lease
    // or an unload may have emptied it after the first test.
    if (idle > static_cast<uint64_t>(after->count()) && is_model_loaded()) {
      auto start = std::chrono::steady_clock::now();
      log::debug("Starting to unload model due to inactivity");
      unload_model();
      emit(unloaded_event());
      log::debug("Model unloaded due to inactivity (took {}ms)", elapsed_ms(start));
    }
  }
  log::debug("Idle watcher thread shutting down gracefully");
}

bool TranscriptionManager::is_model_loaded() const {
  std::lock_guard lock(engine_mutex_);
  return engine_ != nullptr;
}

std::optional<std::string> TranscriptionManager::current_model_id() const {
  std::lock_guard lock(model_id_mutex_);
  return current_model_id_;
}

Status TranscriptionManager::load_model(std::string_view model_id) {
  {
    std::unique_lock loading(loading_mutex_);
    // Waits for other loads only, not for engines out on a run. The test for an engine already in
    // place follows the wait, so a second caller for the same model finds the first one's engine.
    // Setting the flag under the same lock lets one waiter through at a time.
    loading_done_.wait(loading, [this] { return !is_loading_; });
    if (is_model_loaded() && current_model_id() == model_id) {
      log::debug("Model {} already loaded; skipping reload", model_id);
      return {};
    }
    is_loading_ = true;
  }
  // Every way out from here clears the flag and wakes the waiters.
  struct LoadingDone {
    TranscriptionManager* m;
    ~LoadingDone() {
      {
        std::lock_guard loading(m->loading_mutex_);
        m->is_loading_ = false;
      }
      m->loading_done_.notify_all();
    }
  } done{this};

  const std::string id(model_id);
  auto start = std::chrono::steady_clock::now();
  log::debug("Starting to load model: {}", id);
  emit({"loading_started", id, std::nullopt, std::nullopt});

  auto info = models_ ? models_->get_model_info(id) : std::nullopt;
  // A null catalogue ends here as well, which is why models_ is used without a check further down.
  if (!info) return fail("Model not found: {}", id);
  if (!info->is_downloaded) {
    std::string message = fmt::format(
        "The model {} is not downloaded. Download it under Settings, Models, or choose another "
        "model there.",
        info->name);
    emit({"loading_failed", id, info->name, message});
    return fail(Error(std::move(message)));
  }
  auto path = models_->get_model_path(id);
  if (!path) {
    // Files removed while the program ran (by hand, to free room) leave the entry saying
    // downloaded until the next refresh: the refresh shows the truth on the Models page, and the
    // person is told what to do rather than which file is missing.
    if (info->is_downloading) return fail(std::move(path.error()));
    models_->update_download_status();
    auto now = models_->get_model_info(id);
    if (!now || now->is_downloaded) return fail(std::move(path.error()));
    // A model file of the person's own has nothing to download it from.
    std::string message =
        info->is_custom
            ? fmt::format(
                  "The model file {} is no longer in the models folder. Put it back there, or "
                  "choose another model under Settings, Models.",
                  info->filename)
            : fmt::format(
                  "The model {} is no longer in the models folder. Download it again under "
                  "Settings, Models, or choose another model there.",
                  info->name);
    log::warn("Model {} was listed as downloaded but its files are gone", id);
    emit({"loading_failed", id, info->name, message});
    return fail(Error(std::move(message)));
  }
  // The entry as the path resolution judged it.
  if (auto again = models_->get_model_info(id)) info = std::move(again);

  // Runs with is_loading_ set but no mutex held, and before the slot is touched. The current
  // engine therefore stays usable during a slow build and survives a failed one, and both engines
  // are in memory for a while.
  auto built = options_.build(info->engine_type, *path);
  if (!built) {
    // What the engine could not read is, for the person, a damaged model: what to do about it
    // depends on where the files came from.
    std::string message = engine_load_failure(info->engine_type, id, built.error());
    message += info->is_custom
                   ? " The file may be damaged: put a working copy in the models folder, or "
                     "choose another model under Settings, Models."
                   : " The model's files may be damaged: delete the model under Settings, Models "
                     "and download it again.";
    emit({"loading_failed", id, info->name, message});
    return fail(Error(std::move(message)));
  }
  (*built)->model_id = id;

  std::unique_ptr<LoadedEngine> previous;
  {
    std::lock_guard engine(engine_mutex_);
    previous = std::exchange(engine_, std::move(*built));
    std::lock_guard current(model_id_mutex_);
    current_model_id_ = id;
  }
  previous.reset();  // the replaced engine is freed outside the slot's lock
  emit({"loading_completed", id, info->name, std::nullopt});
  log::debug("Successfully loaded transcription model: {} (took {}ms)", id, elapsed_ms(start));
  return {};
}

void TranscriptionManager::unload_model() {
  auto start = std::chrono::steady_clock::now();
  log::debug("Starting to unload model");
  std::unique_ptr<LoadedEngine> released;
  {
    std::lock_guard engine(engine_mutex_);
    released = std::move(engine_);
    std::lock_guard current(model_id_mutex_);
    // With the engine out on a lease the slot is already empty, and clearing the id is what lets
    // check_in release that engine when its run ends. Nothing here waits for the run.
    current_model_id_.reset();
  }
  released.reset();
  emit(unloaded_event());
  log::debug("Model unloaded manually (took {}ms)", elapsed_ms(start));
}

void TranscriptionManager::maybe_unload_after_use(std::string_view context) {
  if (unload_timeout() != settings::ModelUnloadTimeout::kImmediately || !is_model_loaded()) return;
  log::info("Immediately unloading model after {}", context);
  unload_model();
}

std::optional<EngineLease> TranscriptionManager::check_out_engine() {
  // The loading lock spans both the removal and the count, so a thread holding it cannot see an
  // empty slot with nothing checked out while a run is starting. An empty slot leaves the count
  // alone, since no lease would lower it again.
  std::lock_guard loading(loading_mutex_);
  std::unique_ptr<LoadedEngine> engine;
  {
    std::lock_guard slot(engine_mutex_);
    engine = std::move(engine_);
  }
  if (!engine) return std::nullopt;
  ++checked_out_;
  return EngineLease(this, std::move(engine));
}

void TranscriptionManager::check_in(std::unique_ptr<LoadedEngine> engine) {
  std::unique_ptr<LoadedEngine> released;
  {
    // The return and the lowered count share one hold of the loading lock, so a waiter that sees
    // the count at zero also finds the engine back in the slot if it was kept.
    std::lock_guard loading(loading_mutex_);
    {
      std::lock_guard slot(engine_mutex_);
      std::lock_guard current(model_id_mutex_);
      // The slot and the current id must name the same model afterwards: an engine loaded
      // meanwhile is the current one; an unload or another model meanwhile retires this one.
      if (!engine_ && engine && current_model_id_ == engine->model_id) {
        engine_ = std::move(engine);
      } else {
        // Example: with model a out, unload_model clears the id. An empty optional never equals a
        // string, so a is released here although the slot is free.
        released = std::move(engine);
      }
    }
    --checked_out_;
  }
  loading_done_.notify_all();
  released.reset();
}

void preload_selected_model(std::shared_ptr<TranscriptionManager> manager) {
  // The lambda owns a reference to the manager. If that turns out to be the last one, the
  // manager's destructor and its join run on this detached thread.
  std::thread([manager = std::move(manager)] {
    auto selected = settings::get_settings().selected_model;
    if (auto loaded = manager->load_model(selected); !loaded)
      log::error("Failed to load model: {}", loaded.error().message());
  }).detach();
}

}  // namespace vellumio::managers
