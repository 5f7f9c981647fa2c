/*
 * Answers the front-end's requests about microphones, output devices, feedback sounds and the
 * input level. Device and mode choices go to the settings store first; for the dictation
 * microphone, the recording manager's stream is then brought into line if there is a manager.
 * Lists, test playback and the level commands work through one audio host, the manager's own where
 * it is registered. The handlers look managers up in the app on each call and decide for
 * themselves what a missing one means: a stored setting and nothing more, a plain false, or an
 * error.
 */
#include "commands/audio/device_commands.h"

#include <fmt/format.h>

#include <boost/pfr.hpp>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "app/command.h"
#include "audio/audio_feedback/audio_feedback.h"
#include "audio/audio_feedback/feedback_sound_path.h"
#include "audio/input_volume.h"
#include "managers/audio.h"
#include "managers/meeting_session/session_manager.h"
#include "platform/audio_host/audio_host.h"
#include "platform/resource_dir.h"
#include "portable/portable.h"
#include "settings/store.h"
#include "util/float_text.h"
#include "util/log.h"
#include "util/wire_json.h"

namespace vellumio::commands {

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(AudioDeviceEntry);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(CustomSounds);

namespace {

namespace fs = std::filesystem;
using managers::AudioRecordingManager;
using managers::MicrophoneMode;

const log::Target kLog{"vellumio_app_lib::commands::audio"};

constexpr float kBoostLevel = 0.85f;

// The host the dictation manager uses, so that a level set here is the level it reads; the
// host VELLUMIO_AUDIO names when no manager is registered.
Result<std::shared_ptr<platform::AudioHost>> audio_host(app::App& app) {
  if (auto manager = app.try_get<AudioRecordingManager>()) return manager->host();
  return std::shared_ptr<platform::AudioHost>(VL_TRY(platform::make_audio_host_from_env()));
}

// A 32-bit level as the shortest decimal text that reads back as the same 32-bit value
// (0.84, not the 0.8399999737739563 its widening to double would print); not finite: null.
app::RawJson level_json(float level) {
  // JSON has no number for NaN or infinity, so their text would make the answer unreadable.
  if (!std::isfinite(level)) return {"null"};
  return {json::format_float32(level)};
}

// "default" clears a selection; any other text, "Default" included, is a device name.
std::optional<std::string> selection(std::string device_name) {
  if (device_name == kDefaultDeviceWord) return std::nullopt;
  return device_name;
}

// Stores the setting, then moves the running manager from its old mode to the new one. Without a
// manager the stored setting is the whole effect.
Status update_microphone_mode(app::App& app, bool always_on) {
  settings::update([&](settings::AppSettings& s) { s.always_on_microphone = always_on; });
  auto manager = app.try_get<AudioRecordingManager>();
  if (!manager) return {};
  const auto [recording, mode] = manager->recording_and_mode();
  // Asking for the mode already in force matches neither branch, so the stream is left as it is.
  // From on demand to always on it opens, and from always on to on demand it closes unless a
  // recording is using it. The manager's mode is set only after this, so a stream that fails to
  // open leaves the manager on demand.
  if (mode == MicrophoneMode::kOnDemand && always_on) {
    if (auto opened = manager->start_microphone_stream(); !opened)
      return fail("Failed to update microphone mode: {}", opened.error().message());
  } else if (mode == MicrophoneMode::kAlwaysOn && !always_on && !recording) {
    manager->stop_microphone_stream();
  }
  // A running recording keeps the stream: its own stop closes it, the mode being on demand.
  manager->set_mode(always_on ? MicrophoneMode::kAlwaysOn : MicrophoneMode::kOnDemand);
  return {};
}

Status set_selected_microphone(app::App& app, std::string device_name) {
  settings::update(
      [&](settings::AppSettings& s) { s.selected_microphone = selection(std::move(device_name)); });
  auto manager = app.try_get<AudioRecordingManager>();
  if (!manager || !manager->is_stream_open()) return {};  // the next opening uses it
  // The open stream was started under the earlier selection, so it has to be closed and opened
  // again before the new device is used.
  manager->stop_microphone_stream();
  if (auto opened = manager->start_microphone_stream(); !opened)
    return fail("Failed to update selected device: {}", opened.error().message());
  return {};
}

// `failure` is the command's prefix for a listing that fails.
Result<std::vector<AudioDeviceEntry>> device_list(
    app::App& app, Result<std::vector<audio::ListedDevice>> (*list)(platform::AudioHost&),
    std::string_view failure, std::string_view left_out) {
  auto host = audio_host(app);
  // A host that cannot be had is turned into a failed listing, so both kinds of failure pass
  // through the one check below and get the same prefix.
  auto devices =
      host ? list(**host)
           : Result<std::vector<audio::ListedDevice>>(std::unexpected(std::move(host.error())));
  if (!devices) return fail("{}{}", failure, devices.error().message());
  return device_entries(*devices, left_out);
}

Result<std::vector<AudioDeviceEntry>> get_available_microphones(app::App& app) {
  return device_list(app, audio::list_input_devices,
                     "Failed to list audio devices: ", kAudioTapDeviceMarker);
}

Result<std::vector<AudioDeviceEntry>> get_available_output_devices(app::App& app) {
  // The empty text turns the name filter off: the tap device is hidden from the microphones only.
  return device_list(app, audio::list_output_devices, "Failed to list output devices: ", {});
}

Result<CustomSounds> check_custom_sounds() {
  // The data folder is looked up once, when the lambda is made, and both checks share the result.
  // If it cannot be resolved, both sounds count as not replaced and the command still succeeds.
  auto exists = [root = portable::user_scope_dir()](std::string_view kind) {
    if (!root) return false;
    std::error_code ec;
    // With an error code passed in, a path that cannot be examined counts as absent and does not
    // throw.
    return fs::exists(*root / fmt::format("custom_{}.wav", kind), ec);
  };
  return CustomSounds{.start = exists("start"), .stop = exists("stop")};
}

// Plays regardless of the `audio_feedback` setting: the user asked to hear it.
Status play_test_sound(app::App& app, std::string sound_type) {
  // An unknown type, a sound without a path and a missing host all answer success, so the
  // front-end cannot tell them from a sound that played. The first and the last leave a line in
  // the log.
  if (sound_type != "start" && sound_type != "stop") {
    log::warn(kLog, "Unknown sound type: {}", sound_type);
    return {};
  }
  const settings::AppSettings s = settings::get_settings();
  auto path =
      audio::audio_feedback::resolve_feedback_sound_path(s.sound_theme, sound_type == "stop");
  if (!path) return {};
  auto host = audio_host(app);
  if (!host) {
    log::error(kLog, "Failed to play sound '{}': {}", path->string(), host.error().message());
    return {};
  }
  audio::audio_feedback::play_feedback_sound_blocking(
      **host,
      audio::audio_feedback::FeedbackSettings{s.selected_output_device, s.audio_feedback_volume},
      *path);
  return {};
}

// A failed query is an error, while a query that succeeds without finding a level answers null.
Result<app::RawJson> get_mic_input_volume(app::App& app) {
  auto host = VL_TRY(audio_host(app));
  const std::optional<float> level = VL_TRY(audio::query_input_volume(*host));
  if (!level) return app::RawJson{"null"};
  return level_json(*level);
}

Result<app::RawJson> boost_mic_input_volume(app::App& app) {
  auto host = VL_TRY(audio_host(app));
  VL_TRY(audio::set_input_volume(*host, kBoostLevel));
  // The driver may store a nearby step; without a reading, the level asked for.
  auto read = audio::query_input_volume(*host);
  // The test has two layers: the query succeeded, and it found a level. If the driver settled on
  // 0.84 the answer is 0.84; if the reading fails the answer is 0.85, since the level was already
  // set without an error.
  return level_json(read && *read ? **read : kBoostLevel);
}

Result<app::RawJson> undo_mic_input_volume_boost(app::App& app) {
  auto session = app.try_get<managers::SessionManager>();
  // No session manager at all reads as a thread that is gone.
  if (!session) return fail(Error(std::string(managers::kWorkerUnavailable)));
  // The boost goes straight to the host, but undoing it is left to the session manager, whose
  // result is the level reported here.
  return level_json(VL_TRY(session->undo_input_volume_boost()));
}

Result<bool> is_recording(app::App& app) {
  auto manager = app.try_get<AudioRecordingManager>();
  // Without a manager the answer is false, not an error.
  return manager && manager->is_recording();
}

}  // namespace

std::vector<AudioDeviceEntry> device_entries(const std::vector<audio::ListedDevice>& devices,
                                             std::string_view left_out) {
  std::vector<AudioDeviceEntry> out{{"default", "Default", true}};
  for (const auto& d : devices) {
    // The test for an empty filter is needed because an empty text is found in every name and
    // would drop every device.
    if (!left_out.empty() && d.name.find(left_out) != std::string::npos) continue;
    // The index is the listed device's own and is not counted anew. With devices 0, 1 and 2 and
    // the second left out, the list reads "default", 0, 2.
    out.push_back({d.index, d.name, false});
  }
  return out;
}

// The argument names are the keys the front-end sends, and they match the handler's parameters
// after the app by position. Reordering either side alone would swap or lose values.
void register_audio_device_commands(app::CommandRegistry& registry) {
  registry.add(app::sync_command("update_microphone_mode", {"alwaysOn"}, update_microphone_mode));
  registry.add(app::sync_command("get_available_microphones", {}, get_available_microphones));
  registry.add(
      app::sync_command("set_selected_microphone", {"deviceName"}, set_selected_microphone));
  registry.add(app::sync_command("get_available_output_devices", {}, get_available_output_devices));
  // This selection is only stored. Test playback reads the settings on each call, so the next test
  // sound already uses the new device.
  registry.add(app::sync_command("set_selected_output_device", {"deviceName"},
                                 [](std::string device_name) -> Status {
                                   settings::update([&](settings::AppSettings& s) {
                                     s.selected_output_device = selection(std::move(device_name));
                                   });
                                   return {};
                                 }));
  // Stored only as well; an open microphone stream is not touched here.
  registry.add(app::sync_command("set_clamshell_microphone", {"deviceName"},
                                 [](std::string device_name) -> Status {
                                   settings::update([&](settings::AppSettings& s) {
                                     s.clamshell_microphone = selection(std::move(device_name));
                                   });
                                   return {};
                                 }));
  registry.add(app::sync_command("check_custom_sounds", {}, check_custom_sounds));
  registry.add(app::async_command("play_test_sound", {"soundType"}, play_test_sound));
  registry.add(app::sync_command("get_mic_input_volume", {}, get_mic_input_volume));
  registry.add(app::sync_command("boost_mic_input_volume", {}, boost_mic_input_volume));
  registry.add(app::sync_command("undo_mic_input_volume_boost", {}, undo_mic_input_volume_boost));
  registry.add(app::sync_command("is_recording", {}, is_recording));
}

}  // namespace vellumio::commands
