// The dictation task's entry: what the dictation action's stop hands over, run on the worker pool
// as the dictation pipeline over the program's services. The CoordinatorFinishGuard travels into
// the pipeline and releases the coordinator when the task goes, on every path (also when the
// pool drops the task unrun).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "actions/coordinator_finish_guard.h"

namespace vellumio::app {
class App;
}

namespace vellumio::managers {
class AudioRecordingManager;
class TranscriptionManager;
class HistoryManager;
}  // namespace vellumio::managers

namespace vellumio::actions {

// Everything the stop of a dictation hands over. Move-only (the guard).
struct DictationTaskInputs {
  app::App* app = nullptr;
  std::string binding_id;
  // The capture slots taken out by the stop (nothing fills them on this platform).
  std::optional<std::string> focused_app_id;
  std::optional<std::string> focused_domain;
  bool post_process = false;
  bool action_dictation = false;
  bool quick_ask = false;
  // Unix milliseconds at the dictation's start; 0 when unknown.
  int64_t started_at_ms = 0;
  std::shared_ptr<managers::AudioRecordingManager> recording;
  std::shared_ptr<managers::TranscriptionManager> transcription;
  std::shared_ptr<managers::HistoryManager> history;
  // Tells the coordinator the processing has ended when the inputs are destroyed.
  CoordinatorFinishGuard finished;
  // Keeps an orderly exit waiting for this dictation (hold_exit_for_dictation) until its task
  // has ended.
  std::shared_ptr<void> exit_hold;
};

// The task's body, run on the worker pool: the dictation pipeline (dictation_pipeline.h).
void dictation_transcription_task(DictationTaskInputs inputs);

// Queues dictation_transcription_task on the application's worker pool. A pool that no longer
// takes tasks drops the inputs, whose guard then releases the coordinator.
void spawn_dictation_transcription_task(DictationTaskInputs inputs);

}  // namespace vellumio::actions
