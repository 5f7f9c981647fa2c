/*
 * Answers the recording-permission commands from different sources: microphone consent is read at
 * the time of the call, the audio host is asked whether there is an output to capture back, and
 * the screen and audio-capture permissions are fixed as granted. The two capture requests first
 * store a flag in the settings and answer only if that write succeeded. The functions take the
 * database, shell, host or consent lookup as arguments, and the registration at the end supplies
 * the real ones.
 */
#include "commands/permissions/permission_commands.h"

#include <boost/pfr.hpp>
#include <future>
#include <nlohmann/json.hpp>

#include "app/command.h"
#include "app/command_registry.h"
#include "app_handle/app.h"
#include "platform/audio_host/audio_host.h"
#include "util/wire_json.h"

namespace vellumio::commands {
namespace {

// What capturing the system's sound back is called: the audio host's word with this suffix
// ("pulse_loopback": the default sink's monitor source).
constexpr std::string_view kLoopbackSuffix = "_loopback";

// The flag is the text "true", not a JSON or numeric value. Both capture requests share this
// function and so the same error prefix.
Status persist_request(const db::MeetingDatabase& db, std::string_view key) {
  auto s = db.set_setting(key, "true");
  if (!s) return fail(std::move(s.error()).prefixed("Failed to persist permission request state"));
  return {};
}

// The platform's audio-capture permission request: nothing to ask on this system.
Status platform_audio_capture_request() { return {}; }

// The audio host for a capability answer; none when it cannot be had.
std::unique_ptr<platform::AudioHost> audio_host() {
  // The reason for a failure is dropped here: callers see only a null pointer, which
  // system_audio_capture_support takes as "no host".
  auto host = platform::make_audio_host_from_env();
  return host ? std::move(*host) : nullptr;
}

}  // namespace

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(SystemAudioCaptureSupport);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(MeetingRecordingCapabilities);

SystemAudioCaptureSupport system_audio_capture_support(platform::AudioHost* host) {
  // The backend is an empty text here, not an empty optional.
  if (host == nullptr) return SystemAudioCaptureSupport{false, ""};
  auto output = host->default_device(platform::DeviceDirection::kOutput);
  // `output` may hold an error, or succeed without a device; both count as unsupported. The
  // backend is named all the same: a "pulse" host with no default output gives {false,
  // "pulse_loopback"}.
  return SystemAudioCaptureSupport{
      output && output->has_value(),
      std::string(host->backend_name()) + std::string(kLoopbackSuffix)};
}

Status open_microphone_preferences(app::Shell& shell) {
  auto opened = shell.open_path(std::string(kMicrophonePrivacyPage));
  if (!opened)
    return fail(std::move(opened.error()).prefixed("failed to open {}", kMicrophonePrivacyPage));
  return {};
}

// A status that is neither denied nor granted opens nothing and gives false. If the page cannot be
// opened, that error is returned and the consent is not read again.
Result<bool> request_microphone_permission(app::Shell& shell, const ConsentLookup& lookup) {
  if (read_microphone_consent(lookup) == MeetingPermissionStatus::kDenied)
    VL_TRY(open_microphone_preferences(shell));
  // Read a second time because the status may have changed while the page was being opened. The
  // call does not wait for the user to decide, so a denial usually still stands here.
  return read_microphone_consent(lookup) == MeetingPermissionStatus::kGranted;
}

Result<MeetingPermissionStatus> request_audio_capture_permission(const db::MeetingDatabase& db) {
  // Stored before the job runs, so the request stays on record even if the job then fails.
  VL_TRY(persist_request(db, kAudioCaptureRequestedKey));
  Status outcome;
  try {
    // get() blocks until the job ends and rethrows what it threw; std::async itself throws when no
    // thread can be started. The catch turns both into an error Result.
    outcome = std::async(std::launch::async, platform_audio_capture_request).get();
  } catch (const std::exception& e) {
    return fail("Failed to wait for audio capture permission: {}", e.what());
  }
  VL_TRY(std::move(outcome));
  return MeetingPermissionStatus::kGranted;
}

// There is no job to run for the screen, so storing the flag is the only step that can fail.
Result<MeetingPermissionStatus> request_meeting_screen_recording_permission(
    const db::MeetingDatabase& db) {
  VL_TRY(persist_request(db, kScreenRecordingRequestedKey));
  return MeetingPermissionStatus::kGranted;
}

MeetingRecordingCapabilities meeting_recording_capabilities(const db::MeetingDatabase& db,
                                                            platform::AudioHost* host) {
  // Systems that prompt answer from it; this one grants whatever it holds.
  const auto requested = db.get_setting(kScreenRecordingRequestedKey);
  (void)requested;
  MeetingRecordingCapabilities c;
  // The only field filled in from a probe; the others keep the defaults of the struct. `host` may
  // be null.
  c.system_audio_capture = system_audio_capture_support(host);
  return c;
}

void register_permission_commands(app::CommandRegistry& registry) {
  using Db = app::Managed<db::MeetingDatabase>;
  // Reduces the status to a yes or no: anything but granted is false. Use the next command to tell
  // denied from the other states.
  registry.add(app::sync_command("check_microphone_permission_fresh", {}, []() -> Result<bool> {
    return read_microphone_consent() == MeetingPermissionStatus::kGranted;
  }));
  registry.add(app::sync_command(
      "get_microphone_permission_status", {},
      []() -> Result<MeetingPermissionStatus> { return read_microphone_consent(); }));
  registry.add(app::sync_command("open_microphone_preferences", {}, [](app::App& app) {
    return open_microphone_preferences(app.shell());
  }));
  registry.add(app::sync_command("can_open_microphone_preferences", {},
                                 []() -> Result<bool> { return true; }));
  // Fails on every call, in line with can_open_screen_recording_preferences, which stays false in
  // the capabilities.
  registry.add(app::sync_command("open_screen_recording_preferences", {}, []() -> Status {
    return fail("Windows does not gate screen capture behind a privacy setting");
  }));
  // Passes no lookup, so the system's own consent lookup applies; the parameter lets another
  // caller put in a different one.
  registry.add(app::async_command("request_microphone_permission", {}, [](app::App& app) {
    return request_microphone_permission(app.shell());
  }));
  registry.add(app::async_command("request_audio_capture_permission", {"meetingDatabase"},
                                  [](Db db) { return request_audio_capture_permission(*db); }));
  registry.add(
      app::async_command("request_meeting_screen_recording_permission", {"meetingDatabase"},
                         [](Db db) { return request_meeting_screen_recording_permission(*db); }));
  registry.add(app::async_command("get_meeting_recording_capabilities", {"meetingDatabase"},
                                  [](Db db) -> Result<MeetingRecordingCapabilities> {
                                    // The host is made for this one call and destroyed when the
                                    // lambda returns, so the answer reflects the devices of the
                                    // moment. The function called below only borrows it.
                                    auto host = audio_host();
                                    return meeting_recording_capabilities(*db, host.get());
                                  }));
}

}  // namespace vellumio::commands
