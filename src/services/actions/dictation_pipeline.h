// The dictation task: one finished dictation recording turned into delivered text. The binding
// action's stop starts it on the worker pool and never waits for it; it stops the recorder,
// obtains the transcript (the streaming preview's text or a batch speech-to-text run),
// converts Chinese script, routes the dictation, runs an instruction or a template rewrite,
// reports analytics, starts the history and session saves, and pastes the text or hands it to
// the quick-ask panel. Whatever path it takes, and also when it is destroyed without running,
// it tells the coordinator that processing has finished.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "actions/routing/action_mode.h"
#include "actions/routing/route.h"
#include "managers/transcription/dictation_runtime.h"
#include "settings/app_settings.h"
#include "util/clock.h"
#include "util/error.h"

namespace vellumio {
class WorkerPool;
}

namespace vellumio::actions {

// ---- Analytics values ---------------------------------------------------------------------------

// sample_count / 16,000 to the nearest whole number, halves away from zero.
int64_t dictation_audio_secs(uint64_t sample_count);
// "xs" up to 40 characters (Unicode scalar values), "s" to 160, "m" to 600, "l" to 2000, "xl"
// above.
std::string_view dictation_length_bucket(std::string_view text);
// Whole seconds from `started_at_ms` to `now_ms`, truncated; 0 when started_at_ms ≤ 0.
int64_t dictation_duration_secs(int64_t now_ms, int64_t started_at_ms);
// ---- The task's collaborators -------------------------------------------------------------------

// Called with each piece of a streamed rewrite.
using PolishChunk = std::function<void(std::string_view chunk)>;

// Everything the task reaches outside itself; dictation_task_services builds the program's.
// The hooks are called on the task's thread unless said otherwise. An empty hook skips its
// step (and an empty `save_session` means the meetings database is not available).
struct DictationPipelineServices {
  std::function<settings::AppSettings()> settings;
  // The recorder: the samples of the binding's recording (none: no recording was active), the
  // input volume put back, the audio tap removed.
  std::function<std::optional<std::vector<float>>(const std::string& binding_id)> stop_recording;
  std::function<void()> restore_input_volume;
  std::function<void()> remove_sample_tap;
  // Takes the streaming preview out of its slot and finishes it: its final text; none when
  // there was no preview. Run on `pool` while the task waits.
  std::function<std::optional<std::string>()> finish_streaming_preview;
  // Batch speech-to-text; run on `pool` while the task waits.
  std::function<Result<std::string>(const settings::AppSettings&, std::vector<float>)> transcribe;
  std::function<DictationRoute(const settings::AppSettings&,
                               const std::optional<std::string>& app_id,
                               const std::optional<std::string>& domain)>
      route;
  std::function<std::string(std::string text, std::string_view language)> convert_script;
  std::function<std::optional<ActionCommand>(const std::string& transcript,
                                             const std::vector<std::string>& wake_words)>
      detect_action;
  std::function<ActionOutcome(const settings::AppSettings&, const ActionCommand&,
                              const DictationRoute&)>
      run_action;
  // The template rewrite without streaming: the rewritten text or nothing.
  std::function<std::optional<std::string>(const settings::AppSettings&, const std::string& text,
                                           const DictationRoute&)>
      rewrite;
  // The streamed rewrite (voice and tone included): the model's whole text or the error.
  std::function<Result<std::string>(const settings::AppSettings&, const std::string& text,
                                    const DictationRoute&, const PolishChunk&)>
      polish_stream;
  // "dictation:polish" to the overlay.
  std::function<void(const std::string& raw, const std::string& polished, bool done)> polish_event;
  std::function<Status(const DictationRoute&)> emit_route_applied;
  std::function<void(const std::string& message)> emit_transcription_error;
  std::function<void(std::string_view name, nlohmann::json properties)> track;
  // Started without waiting (each owns its copies). `save_history` saves the session row too,
  // when given one, after the history row, so that the row can name the history entry it
  // belongs to; `save_session` saves it alone where there is no history.
  std::function<void(std::vector<float> samples, std::string transcript,
                     std::optional<std::string> post_processed, std::optional<std::string> prompt,
                     std::optional<managers::DictationSessionInput> session)>
      save_history;
  std::function<void(std::vector<float> samples, std::string error)> save_failed_audio;
  std::function<void(managers::DictationSessionInput)> save_session;
  // Queues the paste of the text on the main thread; an error when it cannot be queued.
  std::function<Status(std::string text)> schedule_paste;
  std::function<void(const std::string& text)> quick_ask_transcript;
  std::function<void(std::string_view state)> show_overlay;
  std::function<void(bool expanded)> set_overlay_expanded;
  std::function<void()> hide_overlay;
  std::function<void()> recompute_state;
  // Where the batch speech-to-text runs; null: on the task's thread.
  WorkerPool* pool = nullptr;
  const Clock* clock = nullptr;  // null: the system clock
};

// What the binding action's stop hands over.
struct DictationPipelineInput {
  std::string binding_id;
  std::optional<std::string> focused_app_id;
  std::optional<std::string> focused_domain;
  int64_t started_at_ms = 0;  // ≤ 0: the start time is missing
  bool quick_ask = false;
  bool action_dictation = false;
  bool post_process = false;
};

// Tells the coordinator that processing has finished (the coordinator guard's call).
using ReleaseCoordinator = std::move_only_function<void()>;

// The task object. Its guards act when it is destroyed, whether or not run() ran or finished:
// first the quick-ask guard (an armed one sends an empty "quickask://transcript"), then the
// coordinator guard (`release`). Move-only; run() once.
class DictationPipeline {
 public:
  DictationPipeline(DictationPipelineInput input,
                    std::shared_ptr<const DictationPipelineServices> services,
                    ReleaseCoordinator release);
  ~DictationPipeline();
  DictationPipeline(DictationPipeline&&) noexcept;
  DictationPipeline& operator=(DictationPipeline&&) = delete;
  DictationPipeline(const DictationPipeline&) = delete;
  DictationPipeline& operator=(const DictationPipeline&) = delete;

  void run();

 private:
  // Declared in the reverse of the order they must act in.
  struct CoordinatorGuard {
    ReleaseCoordinator release;
    ~CoordinatorGuard();
  };
  struct QuickAskGuard {
    std::shared_ptr<const DictationPipelineServices> services;
    bool armed = false;
    ~QuickAskGuard();
  };

  void track_dictation_completed(uint64_t sample_count, int64_t latency_ms, bool success,
                                 bool empty) const;
  void end_quietly() const;  // overlay hidden, tray recomputed

  DictationPipelineInput input_;
  std::shared_ptr<const DictationPipelineServices> services_;
  CoordinatorGuard coordinator_guard_;
  QuickAskGuard quick_ask_guard_;
};

}  // namespace vellumio::actions
