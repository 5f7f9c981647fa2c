// The front-end commands that drive and observe the one active meeting recording: start, stop,
// the active snapshot, the microphone mute and the meeting banner's dismiss. Each but the start
// is one request to the session-manager thread; the start runs the meeting start flow.
#pragma once

#include <cstdint>
#include <optional>

namespace vellumio::app {
class CommandRegistry;
}

namespace vellumio::commands::meeting {

inline constexpr const char* kMeetingStoppedEvent = "meeting_stopped";
inline constexpr const char* kBannerDismissEvent = "meeting-banner-dismiss-action";

// The "duration_secs" of "meeting_stopped": cut toward zero; 0 without a duration or for one
// that is not a number; held to the signed 64-bit range.
int64_t stopped_duration_secs(std::optional<double> duration_seconds);

void register_meeting_recording_commands(app::CommandRegistry& registry);

}  // namespace vellumio::commands::meeting
