#include "managers/transcription_manager.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "markdown/events.h"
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

TranscriptionManager::TranscriptionManager(std::shared_ptr<markdown::EventSink> events)
    : events_(std::move(events)) {}

void TranscriptionManager::unload_model() {
  auto start = std::chrono::steady_clock::now();
  log::debug("Starting to unload model");
  {
    std::lock_guard engine(engine_mutex_);
    // The slot holds no engine yet: nothing to release.
  }
  {
    std::lock_guard lock(model_id_mutex_);
    current_model_id_.reset();
  }
  // A failed emit is dropped: the unload itself has happened.
  if (events_) {
    ModelStateEvent unloaded;
    unloaded.event_type = "unloaded";
    (void)markdown::emit_event(*events_, kModelStateChangedEvent, model_state_event_json(unloaded));
  }
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  log::debug("Model unloaded manually (took {}ms)", took.count());
}

std::optional<std::string> TranscriptionManager::current_model_id() const {
  std::lock_guard lock(model_id_mutex_);
  return current_model_id_;
}

}  // namespace vellumio::managers
