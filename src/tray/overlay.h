// The recording overlay's feeds that other areas call.
#pragma once

#include <vector>

namespace vellumio::app {
class App;
}

namespace vellumio::tray {

// Emits "mic-level" with the levels as a JSON array of numbers (a non-finite value as null).
// Called on the dictation recorder's worker thread; returns once the event is handed over.
void emit_mic_level(app::App& app, const std::vector<float>& levels);

}  // namespace vellumio::tray
