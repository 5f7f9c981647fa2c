// The recording overlay's operations that other areas call: its state texts, its collapsed and
// expanded forms, and the microphone levels it shows. When the mini bar is visible it takes the
// state texts instead of the overlay.
#pragma once

#include <string_view>
#include <vector>

namespace vellumio::app {
class App;
}

namespace vellumio::tray {

inline constexpr double kOverlayExpandedWidth = 284;
inline constexpr double kOverlayExpandedHeight = 78;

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
// Collapses the overlay, tells a visible mini bar "idle", sends the overlay "hide-overlay" and
// hides its window 300 ms later (on the worker pool, so the caller returns at once).
void hide_recording_overlay(app::App& app);
// 284×78 for live text, else 184×44; "overlay-expanded" with the flag to the overlay, then the
// window resized and re-centred on its edge.
void set_recording_overlay_expanded(app::App& app, bool expanded);

}  // namespace vellumio::tray
