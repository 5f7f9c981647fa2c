/*
 * Keeps an in-memory checklist of processing stages for each session and sends its changes to the
 * event sink as JSON. build_stage_plan chooses the stages, begin stores them as a run, and later
 * calls move single stages on until none is open, which marks the run finished. Each changing
 * method holds emit_order_ throughout and mutex_ only while it edits the run and copies its state;
 * it then emits the copy, so events leave in the order of the changes and readers don't wait on
 * delivery. The metadata helpers decide separately whether a session's JSON asks for no further
 * processing.
 */
#include "managers/processing_progress.h"

#include <boost/pfr.hpp>
#include <nlohmann/json.hpp>

#include "util/events.h"
#include "util/json.h"
#include "util/log.h"
#include "util/text.h"
#include "util/time.h"
#include "util/wire_json.h"

namespace vellumio::managers {

namespace {

// Shared by the plan and the progress reports: if the two ids differed, find_stage would return
// null and progress would be dropped silently.
constexpr std::string_view kTranscribingStage = "transcribing";

}  // namespace

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(StageProgress);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(ProcessingState);

std::string processing_state_json(const ProcessingState& s) { return wire::dump(s); }

// The flag beside each id is `required`, which decides whether a failure skips the stages still
// pending. With has_video, diarize and auto_process set on a non-recording session without an
// action items stage, the plan is mixing_audio, muxing_video, transcribing, diarizing, summary,
// title, and only the first three are required.
StagePlan build_stage_plan(const StagePlanOptions& o) {
  StagePlan plan{{"mixing_audio", true}};
  if (o.has_video) plan.emplace_back("muxing_video", true);
  plan.emplace_back(std::string(kTranscribingStage), true);
  if (o.diarize) plan.emplace_back("diarizing", false);
  if (o.has_video && o.screen_context) plan.emplace_back("screen_context", false);
  if (o.auto_process) {
    if (o.is_recording) {
      plan.emplace_back("title", false);
      plan.emplace_back(o.recording_doc_stage, false);
    } else {
      plan.emplace_back("summary", false);
      if (o.action_items_stage) plan.emplace_back(*o.action_items_stage, false);
      plan.emplace_back("title", false);
    }
  }
  return plan;
}

// Absent text, malformed JSON, a non-object root and a missing or non-object "import" all give
// nullopt. The `false` argument makes parse return a discarded value instead of throwing.
std::optional<nlohmann::json> import_metadata(const std::optional<std::string>& metadata) {
  if (!metadata) return std::nullopt;
  auto parsed = nlohmann::json::parse(*metadata, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  auto it = parsed.find("import");
  if (it == parsed.end() || !it->is_object()) return std::nullopt;
  return std::move(*it);
}

namespace {
// "store_only"/"transcribe_only" as `processing_mode`, or "none" as `summary_template_id`.
bool asks_for_no_processing(const nlohmann::json& obj) {
  auto mode = obj.find("processing_mode");
  if (mode != obj.end() && mode->is_string() &&
      (*mode == "store_only" || *mode == "transcribe_only"))
    return true;
  auto tmpl = obj.find("summary_template_id");
  return tmpl != obj.end() && tmpl->is_string() && *tmpl == "none";
}
}  // namespace

// Looks only inside the nested "import" object, whereas is_transcribe_only reads the same keys at
// the top level of the metadata.
bool import_skips_processing(const std::optional<std::string>& metadata) {
  auto it = import_metadata(metadata);
  return it && asks_for_no_processing(*it);
}

bool is_transcribe_only(const std::optional<std::string>& metadata) {
  if (!metadata) return false;
  auto parsed = nlohmann::json::parse(*metadata, nullptr, false);
  return !parsed.is_discarded() && parsed.is_object() && asks_for_no_processing(parsed);
}

std::string processing_kind_label(const llm::ProcessingKind& kind) { return kind.text(); }

ProcessingRegistry::ProcessingRegistry(std::shared_ptr<EventSink> events, const Clock& clock)
    : events_(std::move(events)), clock_(clock) {}

std::string ProcessingRegistry::now_text() const {
  return time::format_rfc3339_utc_offset(clock_.wall_now());
}

// The caller must hold mutex_. Age is measured on the monotonic clock, so a change of the wall
// time neither drops a run early nor keeps it longer.
void ProcessingRegistry::prune_locked() {
  const auto now = clock_.monotonic_now();
  std::erase_if(runs_, [&](const auto& kv) {
    return kv.second.finished && now - *kv.second.finished >= kFinishedRunRetention;
  });
}

// The returned pointer refers into runs_, so it may be used only while the caller still holds
// mutex_. Null means the session has no run, and callers then return without an event.
ProcessingRegistry::Entry* ProcessingRegistry::prune_and_find_locked(std::string_view session_id) {
  prune_locked();
  auto it = runs_.find(std::string(session_id));
  return it == runs_.end() ? nullptr : &it->second;
}

StageProgress* ProcessingRegistry::find_stage(ProcessingState& state, std::string_view stage_id) {
  for (auto& s : state.stages)
    if (s.id == stage_id) return &s;
  return nullptr;
}

void ProcessingRegistry::emit_state(const ProcessingState& state,
                                    std::optional<std::string_view> stage) const {
  if (!events_) return;
  // Failed deliveries are dropped: the checklist is advisory and the next change resends it.
  (void)emit_event(*events_, kProcessingStateEvent, processing_state_json(state));
  // Only set_stage passes a stage, so a stage start sends two events, the full state first and
  // then the progress event.
  if (stage) {
    const SessionPostProcessingProgress p{state.session_id, std::string(*stage), std::nullopt,
                                          std::nullopt};
    (void)emit_event(*events_, kProgressEvent, wire::dump(p));
  }
}

// A second begin for the same session replaces the earlier run whole, including its finish time
// and throttle state.
void ProcessingRegistry::begin(std::string_view session_id, const StagePlan& plan) {
  std::lock_guard order(emit_order_);
  ProcessingState copy;
  {
    std::lock_guard lock(mutex_);
    prune_locked();
    Entry entry;
    entry.state.session_id = std::string(session_id);
    for (const auto& [id, required] : plan)
      entry.state.stages.push_back(StageProgress{.id = id, .required = required});
    entry.state.started_at = now_text();
    // Must come before the insert below, which moves the entry away.
    copy = entry.state;
    runs_.insert_or_assign(std::string(session_id), std::move(entry));
  }
  emit_state(copy, std::nullopt);
}

void ProcessingRegistry::set_stage(std::string_view session_id, std::string_view stage_id) {
  std::lock_guard order(emit_order_);
  ProcessingState copy;
  {
    std::lock_guard lock(mutex_);
    Entry* run = prune_and_find_locked(session_id);
    StageProgress* st = run ? find_stage(run->state, stage_id) : nullptr;
    if (!st) return;
    st->state = StageState::kRunning;
    st->started_at = now_text();
    // Clears the throttle so that the first progress report after a stage starts is sent at once.
    run->last_progress.reset();
    copy = run->state;
  }
  emit_state(copy, stage_id);
}

void ProcessingRegistry::update_processing_state(std::string_view session_id,
                                                 std::string_view stage_id, StageState state,
                                                 std::optional<std::string> message) {
  std::lock_guard order(emit_order_);
  ProcessingState copy;
  {
    std::lock_guard lock(mutex_);
    Entry* run_ptr = prune_and_find_locked(session_id);
    StageProgress* st = run_ptr ? find_stage(run_ptr->state, stage_id) : nullptr;
    if (!st) return;
    auto& run = *run_ptr;
    auto& stages = run.state.stages;
    st->state = state;
    st->ended_at = now_text();
    st->message = std::move(message);
    // Brings the count up to the total, since the last report may have been short of it: 7 of 9
    // becomes 9 of 9.
    if (state == StageState::kCompleted && st->total_units) st->done_units = st->total_units;
    if (state == StageState::kFailed && st->required) {
      // A required stage stops the pipeline short: what has not started will not run.
      run.state.failed = true;
      for (auto& s : stages)
        if (s.state == StageState::kPending) s.state = StageState::kSkipped;
    }
    // Must follow the skipping above: when transcribing fails with only diarizing and title
    // pending, both become skipped and the run finishes in this same call. finished_at is the text
    // for display, while `finished` starts the retention period used by prune_locked.
    if (std::none_of(stages.begin(), stages.end(), [](auto& s) { return is_open(s.state); })) {
      run.state.finished_at = now_text();
      run.finished = clock_.monotonic_now();
    }
    copy = run.state;
  }
  emit_state(copy, std::nullopt);
}

// Closes a run early. Open stages become skipped, not failed, and `failed` can only raise the
// run's flag: passing false leaves an earlier failure in place. On a run that has already
// finished, it renews the finish time and so restarts the retention period.
void ProcessingRegistry::fail_unfinished(std::string_view session_id, bool failed) {
  std::lock_guard order(emit_order_);
  ProcessingState copy;
  {
    std::lock_guard lock(mutex_);
    Entry* run_ptr = prune_and_find_locked(session_id);
    if (!run_ptr) return;
    auto& run = *run_ptr;
    const auto now = now_text();
    for (auto& s : run.state.stages) {
      if (!is_open(s.state)) continue;
      s.state = StageState::kSkipped;
      s.ended_at = now;
    }
    if (failed) run.state.failed = true;
    run.state.finished_at = now;
    run.finished = clock_.monotonic_now();
    copy = run.state;
  }
  emit_state(copy, std::nullopt);
}

void ProcessingRegistry::report_transcription_progress(std::string_view session_id, uint32_t done,
                                                       uint32_t total) {
  std::lock_guard order(emit_order_);
  ProcessingState copy;
  {
    std::lock_guard lock(mutex_);
    Entry* run_ptr = prune_and_find_locked(session_id);
    StageProgress* st = run_ptr ? find_stage(run_ptr->state, kTranscribingStage) : nullptr;
    if (!st) return;
    auto& run = *run_ptr;
    // Stored before the throttle check, so a report that sends no event is still visible through
    // get and included in the next event.
    st->done_units = done;
    st->total_units = total;
    const auto now = clock_.monotonic_now();
    const bool reached_total = done >= total;
    // If 1 of 10 was just sent, 2 of 10 within kProgressThrottle is stored only, but 10 of 10 goes
    // out regardless of timing. A total of 0 also counts as reached.
    if (!reached_total && run.last_progress && now - *run.last_progress < kProgressThrottle) return;
    run.last_progress = now;
    copy = run.state;
  }
  emit_state(copy, std::nullopt);
}

bool ProcessingRegistry::empty() const {
  std::lock_guard lock(mutex_);
  return runs_.empty();
}

// Returns a copy, which stays valid after the lock is released. Nothing is pruned here, so a
// finished run past its retention can still be returned until a changing method next runs.
std::optional<ProcessingState> ProcessingRegistry::get(std::string_view session_id) const {
  std::lock_guard lock(mutex_);
  auto it = runs_.find(std::string(session_id));
  if (it == runs_.end()) return std::nullopt;
  return it->second.state;
}

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(SessionProcessingEvent);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(SessionPostProcessingProgress);

// Bypasses the registry and its locks, and hands the delivery status back to the caller, unlike
// emit_state.
Status emit_processing_event(EventSink& sink, std::string_view event, std::string_view session_id,
                             std::string_view kind, const std::optional<std::string>& message) {
  const SessionProcessingEvent p{std::string(session_id), std::string(kind), message};
  return emit_event(sink, event, wire::dump(p));
}

}  // namespace vellumio::managers
