/*
 * Ends a dictation by running the cancellation hooks in a fixed order around a tray refresh.
 * Unregistering the cancel shortcut is only posted to the pool, so it may finish before, during or
 * after the other steps.
 */
#include "shortcut/cancel.h"

#include "app/app.h"
#include "settings/store.h"
#include "shortcut/deskshell.h"
#include "shortcut/key_listener.h"
#include "shortcut/log_target.h"
#include "tray/tray.h"

namespace vellumio::shortcut {

void spawn_unregister_cancel_shortcut(app::App& app) {
  // The backend is fixed here, before the task is queued; only the binding is looked up when the
  // task runs.
  const bool key_listener = settings::get_settings().keyboard_implementation ==
                            settings::KeyboardImplementation::kKeyListener;
  (void)app.pool().post([&app, key_listener] {
    // The task reads the settings when it runs, so it acts on the current cancel text.
    settings::BindingMap bindings = settings::get_settings().bindings;
    auto cancel = bindings.find(std::string(kCancelBindingId));
    if (cancel == bindings.end()) return;
    if (key_listener) {
      // Without a key listener state there is nothing to unregister from, so the task ends
      // quietly.
      if (auto state = app.try_get<KeyListenerState>())
        (void)unregister_key_listener_shortcut(*state, kCancelBindingId);
    } else {
      (void)unregister_deskshell_shortcut(app, cancel->second);
    }
  });
}

void cancel_active_operation(app::App& app) {
  log::info(kShortcutLog, "Initiating operation cancellation...");
  spawn_unregister_cancel_shortcut(app);
  auto hooks = app.try_get<CancellationHooks>();
  bool recording_was_active = false;
  // The answer is kept for the coordinator at the end; without this hook it stays false.
  if (hooks && hooks->cancel_recording) recording_was_active = hooks->cancel_recording(app);
  if (hooks && hooks->restore_input_volume) hooks->restore_input_volume(app);
  // Comes after the recording was discarded, so the tray state is worked out without it.
  tray::recompute_state(app);
  if (hooks && hooks->hide_recording_overlay) hooks->hide_recording_overlay(app);
  if (hooks && hooks->unload_model_after_use) hooks->unload_model_after_use(app);
  if (hooks && hooks->cancel_coordinator) hooks->cancel_coordinator(app, recording_was_active);
  log::info(kShortcutLog, "Operation cancellation completed - returned to idle state.");
}

}  // namespace vellumio::shortcut
