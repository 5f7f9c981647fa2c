#include "shortcut/cancel.h"

#include "app_handle/app.h"
#include "audio/input_volume.h"
#include "dictation/streaming_state.h"
#include "managers/audio.h"
#include "managers/transcription/transcription_manager.h"
#include "settings/store.h"
#include "shortcut/bindings.h"
#include "shortcut/deskshell.h"
#include "shortcut/key_listener.h"
#include "shortcut/log_target.h"
#include "transcription_coordinator/coordinator.h"
#include "tray/overlay.h"
#include "tray/tray.h"

namespace vellumio::shortcut {
namespace {

// Registers or unregisters the cancel binding with the backend stored now, on the worker pool.
// The backends read the bindings when the task runs, so it acts on the current cancel text, and
// they log a failed registration.
void spawn_cancel_shortcut_task(app::App& app, bool do_register) {
  const bool key_listener = settings::get_settings().keyboard_implementation ==
                            settings::KeyboardImplementation::kKeyListener;
  (void)app.pool().post([&app, key_listener, do_register] {
    if (key_listener)
      do_register ? key_listener::register_cancel_shortcut(app)
                  : key_listener::unregister_cancel_shortcut(app);
    else
      do_register ? deskshell::register_cancel_shortcut(app)
                  : deskshell::unregister_cancel_shortcut(app);
  });
}

}  // namespace

void spawn_register_cancel_shortcut(app::App& app) { spawn_cancel_shortcut_task(app, true); }

void spawn_unregister_cancel_shortcut(app::App& app) { spawn_cancel_shortcut_task(app, false); }

void cancel_active_operation(app::App& app) {
  log::info(kShortcutLog, "Initiating operation cancellation...");
  spawn_unregister_cancel_shortcut(app);
  bool recording_was_active = false;
  auto recording = app.try_get<managers::AudioRecordingManager>();
  if (recording) {
    recording_was_active = recording->is_recording();
    // The live preview goes with the recording: left attached, it would hear the next
    // dictation, and that dictation would take its text, the cancelled words included, for
    // its own transcript.
    recording->set_live_sink(std::nullopt);
    recording->cancel_recording();
    if (auto host = recording->host())
      audio::restore_input_volume_after_dictation(**host,
                                                  app.try_get<audio::DictationVolumeBoost>().get());
  }
  if (auto slot = app.try_get<dictation::StreamingDictationSlot>()) {
    // Told to stop, not waited for: its text is thrown away with the rest.
    if (auto worker = slot->take(); worker && worker->stop) worker->stop();
  }
  tray::recompute_state(app);
  tray::hide_recording_overlay(app);
  if (auto transcription = app.try_get<managers::TranscriptionManager>())
    transcription->maybe_unload_after_use("cancellation");
  if (auto coordinator = app.try_get<transcription_coordinator::TranscriptionCoordinator>())
    coordinator->cancel(recording_was_active);
  log::info(kShortcutLog, "Operation cancellation completed - returned to idle state.");
}

}  // namespace vellumio::shortcut
