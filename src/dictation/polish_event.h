// The "dictation:polish" event: the polished text of a dictation as it grows, for the recording
// overlay.
#pragma once

#include <string>
#include <string_view>

namespace vellumio::app {
class App;
}

namespace vellumio::dictation {

inline constexpr std::string_view kPolishEvent = "dictation:polish";
inline constexpr std::string_view kRecordingOverlayWindow = "recording_overlay";

struct PolishPayload {
  std::string raw;       // the dictated text before polishing
  std::string polished;  // the polished text so far
  bool done = false;
};

// Emits {"raw":…,"polished":…,"done":…} to the recording overlay window only. A failed emit is
// not reported: the overlay is a view of progress and the dictation goes on without it.
void stream_dictation_polish(app::App& app, const PolishPayload& payload);

}  // namespace vellumio::dictation
