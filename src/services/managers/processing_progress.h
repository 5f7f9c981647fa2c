// The in-memory checklist behind the front-end's "what is still being done to this recording"
// view. Each post-processing run of a session declares its stage plan once (begin), moves
// stages through their states, and ends; after every change the whole state is pushed as
// "session-processing-state". Nothing is kept on disk: a restart forgets every run.
//
// Thread-safety: every operation takes the registry's mutex only while it changes the map and
// copies the session's state; events are emitted after that mutex is released, from the copy.
// A change and its emission are one turn of a second, ordering lock, so the events leave in the
// order of the changes: the front-end keeps the last state it hears, and an older copy arriving
// after the finished one would leave a finished run showing as running for good.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "llm/processing_kind.h"
#include "util/clock.h"
#include "util/error.h"
#include "util/wire_record.h"

namespace vellumio {
class EventSink;
}

namespace vellumio::managers {

enum class StageState { kPending, kRunning, kCompleted, kFailed, kSkipped };
VELLUMIO_WIRE_WORDS(StageState, "pending", "running", "completed", "failed", "skipped")
VELLUMIO_WIRE_NOTES(
    StageState,
    {"failed", " The stage ran and failed. For an optional stage the pipeline continued."},
    {"skipped",
     " The stage was planned but not run, for example batch transcription skipped because live "
     "transcription already covered the audio."})
inline bool is_open(StageState s) { return s == StageState::kPending || s == StageState::kRunning; }

struct StageProgress {
  std::string id;
  StageState state = StageState::kPending;
  bool required = true;
  std::optional<std::string> started_at;
  std::optional<std::string> ended_at;
  std::optional<uint32_t> done_units;
  std::optional<uint32_t> total_units;
  std::optional<std::string> message;
  bool operator==(const StageProgress&) const = default;
};
VELLUMIO_WIRE_RECORD(StageProgress, id, state, required, started_at, ended_at, done_units,
                     total_units, message)
VELLUMIO_WIRE_NOTES(
    StageProgress,
    {"id",
     " A stable identifier such as \"transcribing\"; the front-end maps it to a localized label "
     "and title-cases an id it does not know, so that a new stage never shows as a blank row."},
    {"required",
     " `false` means a failure is non-fatal: the stage is marked failed and the pipeline carries "
     "on. Screen-context OCR and diarization are optional; mixing, muxing and transcription are "
     "not."},
    {"done_units",
     " Audio seconds processed, with `total_units` the total, when the stage has a measurable "
     "interior; both null means that the stage is running with nothing honest to report."},
    {"message", " Error text when the stage failed, or the reason when it was skipped."})

struct ProcessingState {
  std::string session_id;
  std::vector<StageProgress> stages;
  std::string started_at;
  std::optional<std::string> finished_at;
  bool failed = false;
  bool operator==(const ProcessingState&) const = default;
};
VELLUMIO_WIRE_RECORD(ProcessingState, session_id, stages, started_at, finished_at, failed)
VELLUMIO_WIRE_NOTES(ProcessingState,
                    {"stages",
                     " The plan, in the order stages were scheduled.\n"
                     " It is fixed when the run begins."},
                    {"finished_at",
                     " Set once the run reaches a terminal state.\n"
                     " Null while work remains."},
                    {"failed",
                     " True when a required stage failed, so the pipeline stopped short.\n"
                     " The front-end uses it to choose between \"done\" and \"stopped here\"."})
// Keys in declared order, absent values as null.
std::string processing_state_json(const ProcessingState& state);

using StagePlan = std::vector<std::pair<std::string, bool>>;  // (stage id, required)

struct StagePlanOptions {
  std::string recording_doc_stage = "template:builtin_recording_doc";
  std::optional<std::string> action_items_stage;
  bool has_video = false;
  bool diarize = false;
  bool screen_context = false;
  bool auto_process = false;
  bool is_recording = false;
};
StagePlan build_stage_plan(const StagePlanOptions& options);
// The import record an importer left in the session metadata: the object under `import`; none
// when the metadata is absent, not a JSON object or its `import` is not an object.
std::optional<nlohmann::json> import_metadata(const std::optional<std::string>& metadata);
// True when an import asked for no automatic processing ("store_only"/"transcribe_only", or
// summary template "none").
bool import_skips_processing(const std::optional<std::string>& metadata);
// The same rule on the metadata's own top-level keys.
bool is_transcribe_only(const std::optional<std::string>& metadata);

// The text form of a processing kind: "summary", "title", …, "template:<id>". It is at once
// a stage id of the plan and the `kind` of the processing events.
std::string processing_kind_label(const llm::ProcessingKind& kind);

inline constexpr std::string_view kProcessingStateEvent = "session-processing-state";
inline constexpr std::string_view kProgressEvent = "session-post-processing-progress";
// Its payload: the stage a run has reached; no run reports a percentage or a message.
struct SessionPostProcessingProgress {
  std::string session_id;
  std::string stage;
  std::optional<double> progress_pct;
  std::optional<std::string> message;
};
VELLUMIO_WIRE_RECORD(SessionPostProcessingProgress, session_id, stage, progress_pct, message)
inline constexpr std::chrono::seconds kFinishedRunRetention{60};
inline constexpr std::chrono::milliseconds kProgressThrottle{250};

class ProcessingRegistry {
 public:
  // `events` may be null (nothing is emitted).
  explicit ProcessingRegistry(std::shared_ptr<EventSink> events,
                              const Clock& clock = SystemClock::instance());
  ProcessingRegistry(const ProcessingRegistry&) = delete;
  ProcessingRegistry& operator=(const ProcessingRegistry&) = delete;

  // A new run with every stage pending, replacing any earlier run of the session.
  void begin(std::string_view session_id, const StagePlan& plan);
  // The stage becomes running; emits the state and the progress event.
  void set_stage(std::string_view session_id, std::string_view stage_id);
  // Moves a stage to `state` (see the .cpp for the rules on units, failures and the finish).
  void update_processing_state(std::string_view session_id, std::string_view stage_id,
                               StageState state, std::optional<std::string> message);
  // Closes every open stage as skipped and finishes the run.
  void fail_unfinished(std::string_view session_id, bool failed);
  // Progress of the "transcribing" stage, emitted at most every 250 ms per session unless the
  // done count reaches the total.
  void report_transcription_progress(std::string_view session_id, uint32_t done, uint32_t total);
  // A copy of the run, without pruning.
  std::optional<ProcessingState> get(std::string_view session_id) const;
  // True when no session has a run (finished runs count until they are pruned).
  bool empty() const;

 private:
  struct Entry {
    ProcessingState state;
    std::optional<Clock::Monotonic> last_progress;
    std::optional<Clock::Monotonic> finished;
  };
  void prune_locked();
  // Prunes, then the session's run or null. REQUIRES: mutex_ held.
  Entry* prune_and_find_locked(std::string_view session_id);
  static StageProgress* find_stage(ProcessingState& state, std::string_view stage_id);
  std::string now_text() const;
  void emit_state(const ProcessingState& state, std::optional<std::string_view> stage) const;

  std::shared_ptr<EventSink> events_;
  const Clock& clock_;
  // Held from a change through its emission (taken before mutex_); readers do not take it.
  std::mutex emit_order_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> runs_;  // guarded by mutex_
};

// The payload of the small events of automatic processing ("session-processing-started",
// "-completed", "-failed", "-blocked"); `message` (the failure or the reason it was blocked)
// is left out when there is none.
struct SessionProcessingEvent {
  std::string session_id;
  std::string kind;
  std::optional<std::string> message;
};
VELLUMIO_WIRE_RECORD(SessionProcessingEvent, session_id, kind, message)
VELLUMIO_WIRE_OMITTED_WHEN_EMPTY(SessionProcessingEvent, "message")
VELLUMIO_WIRE_NOTES(SessionProcessingEvent,
                    {"message", " The failure or the reason it was blocked."})

// Sends one of those events.
Status emit_processing_event(EventSink& sink, std::string_view event, std::string_view session_id,
                             std::string_view kind, const std::optional<std::string>& message);

}  // namespace vellumio::managers
