/*
 * Registers the audio area's commands and holds one of its own, a timed capture that writes WAV
 * files to a debug folder and answers with a summary. The mode word is decoded to an enum before
 * the command body runs. The body makes the folder, gives the request an output path for each
 * source the mode records, starts the session, sleeps on the calling thread for the clamped length
 * and then stops it. Registration also adds the device commands to the same registry.
 */
#include "commands/audio/audio_commands.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "app/command.h"
#include "audio/session_capture.h"
#include "commands/audio/device_commands.h"
#include "platform/audio_host/audio_host.h"
#include "portable/portable.h"
#include "util/json_fields.h"
#include "util/time.h"
#include "util/wire_json.h"

namespace vellumio::app {
namespace {

// Both the accepted words and the words named in the decoding error come from this array, so a
// mode left out of it is refused.
constexpr std::array kCaptureModes = {db::CaptureMode::kMicrophone, db::CaptureMode::kSystemAudio,
                                      db::CaptureMode::kDual, db::CaptureMode::kImportedAudio};

}  // namespace

// "mode" is one of the four capture-mode words, exactly.
template <>
struct ArgCodec<db::CaptureMode> {
  static Result<db::CaptureMode> decode(const json::Json& v) {
    if (!v.is_string()) return fail(json::invalid_type(v, "a string"));
    const auto word = v.get<std::string>();
    std::vector<std::string_view> words;
    for (db::CaptureMode mode : kCaptureModes) {
      if (db::to_word(mode) == word) return mode;
      // The words pile up only while nothing matches, so the error after the loop can name the
      // full list.
      words.push_back(db::to_word(mode));
    }
    return fail(json::unknown_variant(word, words));
  }
};

}  // namespace vellumio::app

namespace vellumio::commands {

namespace fs = std::filesystem;

std::chrono::milliseconds smoke_test_duration(std::optional<uint64_t> duration_ms) {
  // The clamp works on the unsigned value, before the conversion to a signed count: 100 gives 500,
  // 45000 gives 30000, and a huge number cannot turn negative.
  return std::chrono::milliseconds(std::clamp<uint64_t>(duration_ms.value_or(3000), 500, 30000));
}

namespace {

// "capture-20250304T091502.123Z": the RFC 3339 form without its separators.
std::string capture_base_name() {
  std::string stamp = time::format_rfc3339_utc_millis(std::chrono::system_clock::now());
  std::erase(stamp, '-');
  // Windows does not allow a colon in a file name.
  std::erase(stamp, ':');
  return "capture-" + stamp;
}

Result<audio::SessionCaptureSummary> run_debug_capture_smoke_test(
    db::CaptureMode mode, std::optional<uint64_t> duration_ms,
    std::optional<std::string> microphone_device_name) {
  auto root = portable::user_scope_dir();
  if (!root) return fail("Failed to resolve app data directory: {}", root.error().message());
  const fs::path folder = *root / "recordings/debug";
  std::error_code ec;
  fs::create_directories(folder, ec);
  // The error code is tested, not the return value, which is also false when the folder already
  // exists.
  if (ec) return fail("Failed to create debug recordings directory: {}", ec.message());

  const fs::path base = folder / capture_base_name();
  audio::SessionCaptureRequest request;
  request.capture_mode = mode;
  // The ending is added as text because the stamp holds a dot: replacing the extension of
  // "capture-20250304T091502.123Z" would cut off ".123Z".
  const fs::path mic_path = base.string() + "-microphone.wav";
  const fs::path system_path = base.string() + "-system-audio.wav";
  switch (mode) {
    case db::CaptureMode::kMicrophone:
      request.mic_output_path = mic_path;
      request.mic_device_name = std::move(microphone_device_name);
      break;
    case db::CaptureMode::kSystemAudio:
      request.system_output_path = system_path;
      break;
    case db::CaptureMode::kDual:
      request.mic_output_path = mic_path;
      request.system_output_path = system_path;
      request.mic_device_name = std::move(microphone_device_name);
      break;
    case db::CaptureMode::kImportedAudio:
      // Refused before a host is made or a capture starts, though the debug folder exists by now.
      return fail("Imported audio is not a live capture mode");
  }

  auto host = VL_TRY(platform::make_audio_host_from_env());
  auto capture = VL_TRY(audio::start_session_capture(std::move(host), std::move(request)));
  std::this_thread::sleep_for(smoke_test_duration(duration_ms));
  return audio::stop_session_capture(std::move(capture));
}

}  // namespace

void register_audio_commands(app::CommandRegistry& registry) {
  registry.add(app::sync_command("run_debug_capture_smoke_test",
                                 {"mode", "durationMs", "microphoneDeviceName"},
                                 run_debug_capture_smoke_test));
  register_audio_device_commands(registry);
}

}  // namespace vellumio::commands
