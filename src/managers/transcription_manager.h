// The owner of the local speech engine, reached by the front-end commands, the tray, dictation
// and session transcription as managed state ("transcriptionManager").
//
// This is the manager's first form: it holds no engine yet, so no model is ever loaded, and
// `unload_model` does what it does on an empty slot. Loading, transcribing, unloading after
// use and the idle watcher come with the model catalogue and its engines, in this class.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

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

class TranscriptionManager {
 public:
  // `events` receives "model-state-changed" for every window; null sends nothing.
  explicit TranscriptionManager(std::shared_ptr<markdown::EventSink> events);
  TranscriptionManager(const TranscriptionManager&) = delete;
  TranscriptionManager& operator=(const TranscriptionManager&) = delete;

  // Releases the loaded engine (none is a no-op), forgets the current model id and announces
  // "model-state-changed" with the event type "unloaded" on every call. Logs "Starting to
  // unload model" and "Model unloaded manually (took <n>ms)" at debug level. Never fails.
  void unload_model();

  // The id of the model whose engine is loaded; none while the slot is empty.
  std::optional<std::string> current_model_id() const;

 private:
  std::shared_ptr<markdown::EventSink> events_;
  std::mutex engine_mutex_;  // guards the engine slot (empty until engines can be loaded)
  mutable std::mutex model_id_mutex_;
  std::optional<std::string> current_model_id_;  // guarded by model_id_mutex_
};

}  // namespace vellumio::managers
