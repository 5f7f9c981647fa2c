// Whether the program may record: microphone consent, system-audio and screen capture, and
// where the user changes what is refused. This system keeps no consent store and gates neither
// loopback nor screen capture, so the answers are "granted"; what can differ is whether the
// audio host offers a loopback source at all.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "commands/onboarding/onboarding.h"
#include "util/error.h"
#include "util/wire_record.h"

namespace vellumio::app {
class App;
class CommandRegistry;
class Shell;
}  // namespace vellumio::app

namespace vellumio::platform {
class AudioHost;
}

namespace vellumio::commands {

inline constexpr std::string_view kMicrophonePrivacyPage = "ms-settings:privacy-microphone";
inline constexpr std::string_view kAudioCaptureRequestedKey =
    "meeting.audio_capture_permission_requested";
inline constexpr std::string_view kScreenRecordingRequestedKey =
    "meeting.screen_recording_permission_requested";

struct SystemAudioCaptureSupport {
  bool supported = false;
  // The probe always names it (empty without a host); the front-end's type also takes null.
  std::optional<std::string> backend;
  bool operator==(const SystemAudioCaptureSupport&) const = default;
};
VELLUMIO_WIRE_RECORD(SystemAudioCaptureSupport, supported, backend)

struct MeetingRecordingCapabilities {
  SystemAudioCaptureSupport system_audio_capture;
  MeetingPermissionStatus audio_capture_permission = MeetingPermissionStatus::kGranted;
  MeetingPermissionStatus screen_recording_permission = MeetingPermissionStatus::kGranted;
  bool can_open_screen_recording_preferences = false;
};
VELLUMIO_WIRE_RECORD(MeetingRecordingCapabilities, system_audio_capture, audio_capture_permission,
                     screen_recording_permission, can_open_screen_recording_preferences)

// Supported when the host has a default output whose sound can be captured back (the loopback
// source); the backend is the one in use, the host's word and "_loopback" ("pulse_loopback").
// No host: unsupported, with no backend.
SystemAudioCaptureSupport system_audio_capture_support(platform::AudioHost* host);

// Hands the microphone privacy page's address to the opener: "failed to open <address>: <e>".
Status open_microphone_preferences(app::Shell& shell);
// Opens the page only when the consent reads denied; true when it reads granted afterwards.
Result<bool> request_microphone_permission(app::Shell& shell,
                                           const ConsentLookup& lookup = system_consent_lookup());
// Records the request, then runs the (here empty) permission job on a thread of its own and
// waits for it. "Failed to persist permission request state: …".
Result<MeetingPermissionStatus> request_audio_capture_permission(const db::MeetingDatabase& db);
Result<MeetingPermissionStatus> request_meeting_screen_recording_permission(
    const db::MeetingDatabase& db);
// The same record whatever was requested before; the stored flag is read and changes nothing.
MeetingRecordingCapabilities meeting_recording_capabilities(const db::MeetingDatabase& db,
                                                            platform::AudioHost* host);

// The nine permission commands.
void register_permission_commands(app::CommandRegistry& registry);

}  // namespace vellumio::commands
