#include "actions/dictation_task.h"

#include <exception>

#include "app/app.h"
#include "audio/input_volume.h"
#include "managers/audio.h"
#include "tray/overlay.h"
#include "tray/tray.h"
#include "util/log.h"

namespace vellumio::actions {
namespace {

constexpr log::Target kTarget{"vellumio_app_lib::actions::transcribe"};

}  // namespace

void dictation_transcription_task(DictationTaskInputs inputs) {
  // The recording is stopped and its samples dropped: no transcription is made here yet.
  try {
    if (inputs.recording) {
      auto samples = inputs.recording->stop_recording(inputs.binding_id);
      log::debug(kTarget, "Dictation for '{}' stopped with {} samples", inputs.binding_id,
                 samples ? samples->size() : 0);
      if (auto host = inputs.recording->host(); host && inputs.app)
        audio::restore_input_volume_after_dictation(
            **host, inputs.app->try_get<audio::DictationVolumeBoost>().get());
    }
  } catch (const std::exception& e) {
    log::error(kTarget, "Dictation task failed: {}", e.what());
  }
  if (inputs.app) tray::hide_recording_overlay(*inputs.app);
  inputs.finished.finish();
  if (inputs.app) tray::recompute_state(*inputs.app);
}

void spawn_dictation_transcription_task(DictationTaskInputs inputs) {
  app::App* app = inputs.app;
  if (!app) return;  // the guard in `inputs` tells the coordinator
  (void)app->pool().post(
      [inputs = std::move(inputs)]() mutable { dictation_transcription_task(std::move(inputs)); });
}

}  // namespace vellumio::actions
