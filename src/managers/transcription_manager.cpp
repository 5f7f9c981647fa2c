/*
 * Tracks which speech model is loaded, hands loading to a supplied callback and unloads a model
 * that has sat idle, announcing unloads as JSON events. A background thread runs for the object's
 * whole life and uses the same unload path as outside callers. Loads and unloads pass through the
 * engine lock, while the model id has its own briefly held lock, so queries don't wait for a slow
 * load.
 */
#include "managers/transcription_manager.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <system_error>

#include "markdown/events.h"
#include "settings/store.h"
#include "util/json.h"
#include "util/log.h"

namespace vellumio::managers {

std::string model_state_event_json(const ModelStateEvent& event) {
  auto text = [](const std::optional<std::string>& v) {
    return v ? json::OrderedJson(*v) : json::OrderedJson(nullptr);
  };
  json::OrderedJson j;
  j["event_type"] = event.event_type;
  j["model_id"] = text(event.model_id);
  j["model_name"] = text(event.model_name);
  j["error"] = text(event.error);
  return json::dump(j);
}

namespace {

uint64_t now_unix_ms() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

void emit_unloaded(markdown::EventSink* events) {
  // A failed emit is dropped: the unload itself has happened.
  if (!events) return;
  ModelStateEvent unloaded;
  unloaded.event_type = "unloaded";
  (void)markdown::emit_event(*events, kModelStateChangedEvent, model_state_event_json(unloaded));
}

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
    case T::kSec5:
      return milliseconds(5'000);
  }
  return std::nullopt;
}

TranscriptionManager::TranscriptionManager(std::shared_ptr<markdown::EventSink> events,
                                           std::shared_ptr<ModelManager> models,
                                           ModelLoader loader)
    : events_(std::move(events)),
      models_(std::move(models)),
      loader_(std::move(loader)),
      last_activity_ms_(now_unix_ms()) {
  // Started in the body, once the other members are initialised, because the thread uses them
  // through this straight away.
  watcher_ = std::thread([this] { idle_watcher(); });
}

Result<std::shared_ptr<TranscriptionManager>> TranscriptionManager::create(
    std::shared_ptr<markdown::EventSink> events, std::shared_ptr<ModelManager> models) {
  try {
    // No loader is passed here, so load_model on this object fails with kNoModelLoader.
    return std::make_shared<TranscriptionManager>(std::move(events), std::move(models));
  } catch (const std::system_error& e) {
    return fail(Error(e.code().message(), e.code()));
  }
}

TranscriptionManager::~TranscriptionManager() {
  log::debug("Shutting down TranscriptionManager");
  {
    // Setting the flag under the lock closes the gap between the watcher's check and its sleep.
    // Otherwise the notification could be missed and the join could wait up to ten seconds.
    std::lock_guard l(watcher_mutex_);
    shutdown_ = true;
  }
  watcher_wake_.notify_all();
  if (watcher_.joinable()) {
    watcher_.join();
    log::debug("Idle watcher thread joined successfully");
  }
}

void TranscriptionManager::idle_watcher() {
  std::unique_lock l(watcher_mutex_);
  while (!shutdown_) {
    // Shutdown wakes the wait, so dropping the manager never waits out a whole interval.
    if (watcher_wake_.wait_for(l, kIdleWatchInterval, [this] { return shutdown_; })) break;
    // Released so the destructor can set the flag during an unload, though its join still waits
    // for that unload to end.
    l.unlock();
    // Nothing to unload without an engine: the settings are read only when one is loaded.
    if (is_model_loaded()) {
      auto after = idle_unload_after(settings::get_settings().model_unload_timeout);
      const uint64_t now = now_unix_ms();
      const uint64_t last = last_activity_ms_.load();
      // The subtraction is unsigned, so a wall clock that was set back must give zero instead of
      // wrapping to a huge idle time.
      const uint64_t idle = now > last ? now - last : 0;
      // With a two-minute timeout, 120,000 ms idle keeps the model and 120,001 ms unloads it. The
      // model is checked again because another thread may have unloaded it since the first test.
      if (after && idle > static_cast<uint64_t>(after->count()) && is_model_loaded()) {
        auto start = std::chrono::steady_clock::now();
        log::debug("Starting to unload model due to inactivity");
        unload_model();
        emit_unloaded(events_.get());
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        log::debug("Model unloaded due to inactivity (took {}ms)", took.count());
      }
    }
    l.lock();
  }
  log::debug("Idle watcher thread shutting down gracefully");
}

bool TranscriptionManager::is_model_loaded() { return current_model_id().has_value(); }

Status TranscriptionManager::load_model(std::string_view model_id) {
  std::lock_guard engine(engine_mutex_);
  if (!loader_) return fail(Error(std::string(kNoModelLoader)));
  VL_TRY(loader_(model_id));
  // Reached only when the loader succeeded, so a failed load keeps the previous id. The locks nest
  // as engine, then id; code that holds both must keep this order to avoid a deadlock.
  std::lock_guard lock(model_id_mutex_);
  current_model_id_ = std::string(model_id);
  return {};
}

void TranscriptionManager::unload_model() {
  auto start = std::chrono::steady_clock::now();
  log::debug("Starting to unload model");
  {
    // Taking the lock waits for a running load to finish before the id is cleared.
    std::lock_guard engine(engine_mutex_);
    // The slot holds no engine yet: nothing to release.
  }
  {
    std::lock_guard lock(model_id_mutex_);
    current_model_id_.reset();
  }
  // Both locks are released by now, so an event sink can query the manager without deadlocking on
  // them.
  emit_unloaded(events_.get());
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  log::debug("Model unloaded manually (took {}ms)", took.count());
}

std::optional<std::string> TranscriptionManager::current_model_id() const {
  std::lock_guard lock(model_id_mutex_);
  return current_model_id_;
}

}  // namespace vellumio::managers
