// Cancelling the dictation in progress: the common end of the cancel shortcut, the tray's
// cancel entry, the `cancel_operation` command and a second launch with the cancel option.
#pragma once

#include <functional>

namespace vellumio::app {
class App;
}

namespace vellumio::shortcut {

// The steps whose owners come with the dictation pipeline (recording manager, input volume,
// overlay, model unload, coordinator). Managed state; a step without its hook is skipped.
struct CancellationHooks {
  // Discards the dictation recording; true when one was running.
  std::function<bool(app::App&)> cancel_recording;
  std::function<void(app::App&)> restore_input_volume;
  std::function<void(app::App&)> hide_recording_overlay;
  // The transcription manager's unload after use, with the reason "cancellation".
  std::function<void(app::App&)> unload_model_after_use;
  // Tells the dictation coordinator, with whether a recording was running.
  std::function<void(app::App&, bool recording_was_active)> cancel_coordinator;
};

// Reads the settings and, on the worker pool, unregisters the cancel binding from the stored
// backend. Does not wait; errors are dropped (the backends log them).
void spawn_unregister_cancel_shortcut(app::App& app);

// Logs "Initiating operation cancellation...", unregisters the cancel shortcut, discards the
// recording, restores the input volume, recomputes the tray, hides the overlay, lets the model
// unload, tells the coordinator, and logs "Operation cancellation completed - returned to idle
// state.". Never fails.
void cancel_active_operation(app::App& app);

}  // namespace vellumio::shortcut
