// Cancelling the dictation in progress: the common end of the cancel shortcut, the tray's
// cancel entry, the `cancel_operation` command and a second launch with the cancel option.
// And the cancel shortcut itself, registered only while a dictation records.
#pragma once

namespace vellumio::app {
class App;
}

namespace vellumio::shortcut {

// Reads the settings and, on the worker pool, registers the cancel binding with the stored
// backend. Does not wait; errors are dropped (the backends log them).
void spawn_register_cancel_shortcut(app::App& app);
// The same for unregistering it.
void spawn_unregister_cancel_shortcut(app::App& app);

// On the caller's thread, in this order: logs "Initiating operation cancellation...",
// unregisters the cancel shortcut, notes whether a dictation records and discards the
// recording, puts a boosted input volume back, recomputes the tray and hides the overlay, lets
// the local model unload after use ("cancellation"), sends the coordinator Cancel with whether a
// recording ran, and logs "Operation cancellation completed - returned to idle state.". Every
// step is best effort; a missing object skips its step. Never fails.
void cancel_active_operation(app::App& app);

}  // namespace vellumio::shortcut
