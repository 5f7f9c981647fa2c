#include "actions/dictation_task.h"

#include <utility>

#include "actions/dictation_pipeline.h"
#include "actions/dictation_wiring.h"
#include "app_handle/app.h"

namespace vellumio::actions {

namespace {

// The pipeline of one dictation, holding both guards: built before the task is queued, so that a
// task the pool drops unrun still releases a waiting quick-ask panel and the coordinator.
// REQUIRES: inputs.app is set.
DictationPipeline make_pipeline(DictationTaskInputs inputs) {
  auto services = dictation_pipeline_services(*inputs.app, inputs.recording, inputs.transcription,
                                              inputs.history);
  DictationPipelineInput input;
  input.binding_id = std::move(inputs.binding_id);
  input.focused_app_id = std::move(inputs.focused_app_id);
  input.focused_domain = std::move(inputs.focused_domain);
  input.started_at_ms = inputs.started_at_ms;
  input.quick_ask = inputs.quick_ask;
  input.action_dictation = inputs.action_dictation;
  input.post_process = inputs.post_process;
  // The pipeline releases the coordinator and the exit's wait when it goes, however its run
  // ends; the saves it posted are counted on their own by then.
  return DictationPipeline(
      std::move(input), std::move(services),
      [guard = std::move(inputs.finished), hold = std::move(inputs.exit_hold)]() mutable {
        guard.finish();
        hold.reset();
      });
}

}  // namespace

void dictation_transcription_task(DictationTaskInputs inputs) {
  if (!inputs.app) return;  // the guard in `inputs` tells the coordinator
  make_pipeline(std::move(inputs)).run();
}

void spawn_dictation_transcription_task(DictationTaskInputs inputs) {
  app::App* app = inputs.app;
  if (!app) return;  // the guard in `inputs` tells the coordinator
  (void)app->pool().post(
      [pipeline = make_pipeline(std::move(inputs))]() mutable { pipeline.run(); });
}

}  // namespace vellumio::actions
