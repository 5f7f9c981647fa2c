// The owner of the local speech engine, reached by the front-end commands, the tray, dictation
// and session transcription as managed state ("transcriptionManager").
//
// This is the manager's first form: it holds no engine of its own. Loading goes through the
// engine loader start-up hands in (none: nothing can be loaded), and `unload_model` does what
// it does on an empty slot. Building engines, transcribing and unloading after use come with
// the model catalogue and its engines, in this class. The idle watcher runs from
// construction: every 10 s it unloads a model left unused past `model_unload_timeout`.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "settings/types.h"
#include "util/error.h"

namespace vellumio::markdown {
class EventSink;
}

namespace vellumio::managers {

// The payload of "model-state-changed": all four keys in this order, absent values as null.
struct ModelStateEvent {
  std::string event_type;  // "loading_started", "loading_completed", "loading_failed", "unloaded"
  std::optional<std::string> model_id;
  std::optional<std::string> model_name;
  std::optional<std::string> error;
};
std::string model_state_event_json(const ModelStateEvent& event);

inline constexpr const char* kModelStateChangedEvent = "model-state-changed";

class ModelManager;

// Builds the engine of one catalogue model and puts it in the engine slot, replacing any
// loaded one; an error leaves the slot as it was.
using ModelLoader = std::function<Status(std::string_view model_id)>;

inline constexpr std::string_view kNoModelLoader = "Model loading is not available in this build";

// How long a loaded model may stay unused before the idle watcher unloads it; none for "never"
// and "immediately" (the watcher leaves those alone).
std::optional<std::chrono::milliseconds> idle_unload_after(settings::ModelUnloadTimeout timeout);

class TranscriptionManager {
 public:
  // The idle watcher wakes this often.
  static constexpr std::chrono::seconds kIdleWatchInterval{10};

  // `events` receives "model-state-changed" for every window; null sends nothing. `models` is
  // the catalogue loading reads; without a `loader` every load fails with kNoModelLoader. Sets
  // the last activity to now and starts the unnamed idle-watcher thread; a thread that cannot
  // start is the error.
  static Result<std::shared_ptr<TranscriptionManager>> create(
      std::shared_ptr<markdown::EventSink> events, std::shared_ptr<ModelManager> models);
  // As create(); a thread that cannot start throws std::system_error.
  TranscriptionManager(std::shared_ptr<markdown::EventSink> events,
                       std::shared_ptr<ModelManager> models = nullptr, ModelLoader loader = {});
  // Stops the idle watcher and joins it (logs "Shutting down TranscriptionManager").
  ~TranscriptionManager();
  TranscriptionManager(const TranscriptionManager&) = delete;
  TranscriptionManager& operator=(const TranscriptionManager&) = delete;

  // Releases the loaded engine (none is a no-op), forgets the current model id and announces
  // "model-state-changed" with the event type "unloaded" on every call. Logs "Starting to
  // unload model" and "Model unloaded manually (took <n>ms)" at debug level. Never fails.
  void unload_model();

  // The id of the model whose engine is loaded; none while the slot is empty.
  std::optional<std::string> current_model_id() const;
  // Whether the engine slot holds an engine.
  bool is_model_loaded();
  // Milliseconds since the Unix epoch of the last transcription start (creation at first).
  uint64_t last_activity_ms() const { return last_activity_ms_.load(); }
  const std::shared_ptr<ModelManager>& model_manager() const { return models_; }

  // Loads `model_id` into the engine slot; on success it is the current model. Loads are
  // serialised; the loader's error is returned unchanged.
  Status load_model(std::string_view model_id);

 private:
  // The idle watcher's body; runs until shutdown_ is set.
  void idle_watcher();

  std::shared_ptr<markdown::EventSink> events_;
  std::shared_ptr<ModelManager> models_;
  ModelLoader loader_;
  std::atomic<uint64_t> last_activity_ms_;
  std::mutex engine_mutex_;  // guards the engine slot and serialises loads
  mutable std::mutex model_id_mutex_;
  std::optional<std::string> current_model_id_;  // guarded by model_id_mutex_

  std::mutex watcher_mutex_;
  std::condition_variable watcher_wake_;
  bool shutdown_ = false;  // guarded by watcher_mutex_
  std::thread watcher_;    // started last, joined by the destructor
};

}  // namespace vellumio::managers
