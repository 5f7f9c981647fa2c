// The recording overlay's notice that an action-mode instruction failed.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace vellumio::app {
class App;
}

namespace vellumio::actions {

// Waits the given time (tests pass a virtual clock's sleep).
using Sleeper = std::function<void(std::chrono::milliseconds)>;

// The overlay first shows the "action" state; the error follows after this pause so that the
// overlay has settled before it changes again.
inline constexpr std::chrono::milliseconds kActionErrorDelay{600};

// Waits kActionErrorDelay with `sleep` (a real sleep when empty); then emits
// "overlay-action-error" with the message as a JSON string to the "mini_bar" window only when
// the mini bar is visible, or else, unless `overlay_position` is "none", to the
// "recording_overlay" window only and shows the overlay in the "action_error" state. Blocks for
// the wait.
void overlay_action_error_after_delay(app::App& app, const std::string& message,
                                      const Sleeper& sleep = {});

// Starts overlay_action_error_after_delay on the worker pool and returns at once.
void show_overlay_action_error(app::App& app, std::string message, Sleeper sleep = {});

}  // namespace vellumio::actions
