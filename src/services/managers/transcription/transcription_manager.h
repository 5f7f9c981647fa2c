// The owner of the local speech engine, reached by the front-end commands, the tray, dictation
// and session transcription as managed state ("transcriptionManager").
//
// It keeps at most one built engine (the engine slot), records which catalogue model it
// belongs to, loads models from the catalogue on request, tells the front-end about every load
// and unload through "model-state-changed", and unloads the engine when asked, after each use
// (setting "immediately") or when an idle watcher finds it unused past `model_unload_timeout`.
//
// Locks, in the only order they are ever nested: the loading lock (`is_loading` and the count
// of engines out on a run, with their condition variable), then the engine slot, then the
// current model id. The slot and the current id change together under the slot's lock, so a reader
// of both never sees one without the other. No lock is held while an engine is built or runs.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engines/engine_error.h"
#include "managers/models/model.h"
#include "managers/transcription/transcription_batch.h"
#include "settings/types.h"
#include "util/clock.h"
#include "util/error.h"
#include "util/wire_record.h"

namespace vellumio {
class EventSink;
}

namespace vellumio::managers {

struct LoadedEngine;  // managers/transcription/loaded_engine.h

// The payload of "model-state-changed": all four keys in this order, absent values as null.
struct ModelStateEvent {
  std::string event_type;  // "loading_started", "loading_completed", "loading_failed", "unloaded"
  std::optional<std::string> model_id;
  std::optional<std::string> model_name;
  std::optional<std::string> error;
};
VELLUMIO_WIRE_RECORD(ModelStateEvent, event_type, model_id, model_name, error)
std::string model_state_event_json(const ModelStateEvent& event);

inline constexpr const char* kModelStateChangedEvent = "model-state-changed";

// How long a loaded model may stay unused before the idle watcher unloads it; none for "never"
// and "immediately" (the watcher leaves those alone).
std::optional<std::chrono::milliseconds> idle_unload_after(settings::ModelUnloadTimeout timeout);

// Builds the engine of one family from the model's path (the file for Whisper, the folder for
// the others). The real one is build_engine (managers/transcription/loaded_engine.h).
using EngineBuilder = std::function<engines::EngineResult<std::unique_ptr<LoadedEngine>>(
    EngineType type, const std::filesystem::path& path)>;

struct TranscriptionManagerOptions {
  // Empty: the real builders of every family.
  EngineBuilder build;
  // The wall clock of `last_activity` and the idle time. Null: the system clock.
  const Clock* clock = nullptr;
  // The idle watcher's wait between two looks. Empty: a real wait that shutdown cuts short.
  // A test's sleeper must return once `wake` has been called.
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<void()> wake;
  // The unload setting, read on each look of the watcher and after each use. Empty: the
  // settings record's `model_unload_timeout`.
  std::function<settings::ModelUnloadTimeout()> unload_timeout;
};

class TranscriptionManager;

// An engine taken out of the slot for one run; it goes back when the lease ends. While it is
// out `is_model_loaded` answers false, so neither the idle watcher nor "immediately" unloads
// it mid-run. Going back: when the slot was filled meanwhile (a load of the model built it
// again) the slot's engine is kept and this one released; when the model was unloaded or
// replaced meanwhile this one is released; otherwise it goes back into the slot.
// REQUIRES: does not outlive its manager.
class EngineLease {
 public:
  EngineLease(EngineLease&& other) noexcept;
  EngineLease& operator=(EngineLease&&) = delete;
  ~EngineLease();

  LoadedEngine& engine() { return *engine_; }
  LoadedEngine* operator->() { return engine_.get(); }

 private:
  friend class TranscriptionManager;
  EngineLease(TranscriptionManager* manager, std::unique_ptr<LoadedEngine> engine);

  TranscriptionManager* manager_;
  std::unique_ptr<LoadedEngine> engine_;
};

class TranscriptionManager {
 public:
  // The idle watcher wakes this often.
  static constexpr std::chrono::seconds kIdleWatchInterval{10};

  // `events` receives "model-state-changed" (null sends nothing); `models` is the catalogue
  // loading reads (null: every id is unknown). Sets the last activity to now and starts the
  // unnamed idle-watcher thread; a thread that cannot start is the error.
  static Result<std::shared_ptr<TranscriptionManager>> create(
      std::shared_ptr<EventSink> events, std::shared_ptr<ModelManager> models,
      TranscriptionManagerOptions options = {});
  // As create(); a thread that cannot start throws std::system_error.
  TranscriptionManager(std::shared_ptr<EventSink> events,
                       std::shared_ptr<ModelManager> models = nullptr,
                       TranscriptionManagerOptions options = {});
  // Stops the idle watcher and joins it (logs "Shutting down TranscriptionManager"), then
  // releases the loaded engine.
  ~TranscriptionManager();
  TranscriptionManager(const TranscriptionManager&) = delete;
  TranscriptionManager& operator=(const TranscriptionManager&) = delete;

  // Puts the engine of catalogue model `model_id` into the slot and makes it the current
  // model. Loads are serialised; the model already in the slot returns at once without an
  // event. Announces "loading_started", then "loading_completed" or, for a model that is not
  // downloaded, whose files are gone or whose engine fails to build, "loading_failed". Errors:
  // "Model not found: <id>", "The model <name> is not downloaded. Download it under Settings,
  // Models, ...", "The model <name> is no longer in the models folder. Download it again ..."
  // (the catalogue still listed it; it is refreshed), get_model_path's other errors, "Failed to
  // load <family> model <id>: <engine error>" followed by what to do about damaged files (a
  // download again, or for a file of the user's own a working copy). A failure leaves the slot
  // and the current model as they were.
  Status load_model(std::string_view model_id);

  // Releases the loaded engine (none is a no-op), forgets the current model id and announces
  // "unloaded" on every call. Logs "Starting to unload model" and "Model unloaded manually
  // (took <n>ms)" at debug level. Never fails.
  void unload_model();
  // After one use (`context`: "transcription", "empty audio", "cancellation"): unloads when the
  // setting is "immediately" and an engine is loaded.
  void maybe_unload_after_use(std::string_view context);

  // Takes the engine out of the slot for one run; none when the slot is empty.
  std::optional<EngineLease> check_out_engine();
  // As check_out_engine, after waiting for a load in progress and for every engine out on a
  // run to come back: none only when no engine is loaded or out.
  std::optional<EngineLease> wait_and_check_out_engine();

  // One buffer of 16 kHz mono samples to cleaned, trimmed text (possibly empty) with the
  // engine in the slot, loading the selected model first when none is loaded or out on a
  // run. `initial_prompt` reaches Whisper only. Errors: "Model is not loaded for transcription
  // and loading <id> failed: <cause>", "Model is not loaded for transcription.", the family's
  // "<Family> transcription failed: <engine error>" (the engine stays loaded). Ends with the
  // unload-after-use check, except on errors.
  Result<std::string> transcribe(std::vector<float> samples,
                                 std::optional<std::string> initial_prompt = std::nullopt);
  // A dictation of any length: a glossary prompt from the vault vocabulary, one pass up to
  // 30 s, speech-aware pieces of at most 30 s beyond (fixed 30 s windows when the detector
  // cannot be set up), the piece texts joined and repeated trailing sentences dropped. The
  // first failing piece ends it with that piece's error.
  Result<std::string> transcribe_dictation(std::vector<float> samples);

  // A whole recorded file to timed segments on its own timeline: cut to its speech span
  // (nothing decoded when no frame reaches the speech floor), then transcribe_long_audio, the
  // segments and `progress` moved back by the cut head. Never loads a model.
  Result<std::vector<TimedSegment>> transcribe_batch(std::vector<float> samples,
                                                     std::optional<std::string> prompt,
                                                     BatchProgress progress = {});
  // One pass when the loaded family takes the whole buffer (takes_single_pass), otherwise
  // voice-activity chunks: silent ones skipped, each cut to its speech span, one engine run
  // each with the same prompt, the first failure failing the whole call. Progress only in
  // chunked mode; ends tightened against the buffer (not after a failed chunking, which falls
  // back to one untightened pass).
  Result<std::vector<TimedSegment>> transcribe_long_audio(std::vector<float> samples,
                                                          std::optional<std::string> prompt,
                                                          BatchProgress progress = {});
  // One engine run to timed segments, without any text cleaning. Waits for a load in progress
  // and for an engine out on another run, never loads: an empty slot is "Model is not loaded
  // for transcription. The meeting model must be loaded via …". Errors of the run are the
  // family's segment-run messages; the engine stays loaded.
  Result<std::vector<TimedSegment>> transcribe_segments(std::vector<float> samples,
                                                        bool unload_after,
                                                        std::optional<std::string> prompt);

  // The id of the model whose engine was last loaded; none after an unload.
  std::optional<std::string> current_model_id() const;
  // Whether the slot holds an engine (false while a lease has it out).
  bool is_model_loaded() const;
  // Records the start of an engine use as the last activity.
  void record_activity();
  // Milliseconds since the Unix epoch of the last transcription start (creation at first).
  uint64_t last_activity_ms() const { return last_activity_ms_.load(); }
  const std::shared_ptr<ModelManager>& model_manager() const { return models_; }

 private:
  friend class EngineLease;
  Result<std::vector<TimedSegment>> run_segments(std::span<const float> samples, bool unload_after,
                                                 const std::optional<std::string>& prompt);
  // The family in the slot once no load runs and no engine is out; none when nothing is loaded.
  std::optional<EngineType> loaded_engine_family();
  void check_in(std::unique_ptr<LoadedEngine> engine);
  void idle_watcher();
  void emit(const ModelStateEvent& event) const;
  settings::ModelUnloadTimeout unload_timeout() const;
  uint64_t now_ms() const;

  std::shared_ptr<EventSink> events_;
  std::shared_ptr<ModelManager> models_;
  TranscriptionManagerOptions options_;
  std::atomic<uint64_t> last_activity_ms_;

  std::mutex loading_mutex_;
  std::condition_variable loading_done_;
  bool is_loading_ = false;  // guarded by loading_mutex_
  size_t checked_out_ = 0;   // engines out on a run; guarded by loading_mutex_

  mutable std::mutex engine_mutex_;
  std::unique_ptr<LoadedEngine> engine_;  // guarded by engine_mutex_
  mutable std::mutex model_id_mutex_;
  std::optional<std::string> current_model_id_;  // guarded by model_id_mutex_

  std::mutex watcher_mutex_;
  std::condition_variable watcher_wake_;
  std::atomic<bool> shutdown_{false};
  std::thread watcher_;  // started last, joined by the destructor
};

// Loads the model selected in the settings on a new thread and returns at once; a failure is
// logged ("Failed to load model: <error>") and nothing else. The thread holds `manager` until
// the load ends.
void preload_selected_model(std::shared_ptr<TranscriptionManager> manager);

}  // namespace vellumio::managers
