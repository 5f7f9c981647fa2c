// The recording overlay's feeds that other areas call.
#pragma once

#include <string_view>
#include <vector>

namespace vellumio::app {
class App;
}

namespace vellumio::tray {

// Emits "mic-level" with the levels as a JSON array of numbers (a non-finite value as null).
// Called on the dictation recorder's worker thread; returns once the event is handed over.
void emit_mic_level(app::App& app, const std::vector<float>& levels);

// True when the "mini_bar" window exists and is visible; a missing window counts as hidden.
bool is_mini_bar_visible(app::App& app);

// Shows a dictation state ("recording", "transcribing", "processing", "action",
// "action_error"). Nothing at all while `overlay_position` is "none". With the mini bar visible
// only "minibar-state-change" with the state goes out (to every window) and the overlay stays
// hidden; otherwise the overlay is placed, shown and raised (failures ignored) and
// "show-overlay" with the state goes to every window.
void show_recording_overlay(app::App& app, std::string_view state);

}  // namespace vellumio::tray
