/*
 * Reads and sets the default input device's volume, and raises it for the length of a dictation.
 * At the start, a level below one half is either reported through an event or raised, and the old
 * level is stored with the level read back after the change. At the end, that stored pair decides
 * whether the old level is put back. Both dictation steps log their failures instead of returning
 * them, so a volume problem is not passed to the caller.
 */
#include "audio/input_volume.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "util/events.h"
#include "util/log.h"

namespace vellumio::audio {
namespace {

constexpr float kLowLevel = 0.5f;
constexpr float kBoostLevel = 0.85f;
constexpr float kMovedBy = 0.05f;

// Whole percentages, as every level in the logs.
std::string percent(float level) { return fmt::format("{:.0f}", double(level) * 100.0); }

// The 32-bit level widened to double; a value that is not finite is null.
nlohmann::json level_json(float level) {
  return std::isfinite(level) ? nlohmann::json(double(level)) : nlohmann::json(nullptr);
}

void emit(EventSink* events, std::string_view name, const nlohmann::json& payload) {
  if (events) (void)emit_event(*events, name, payload.dump());  // a failed emit is ignored
}

// Success can still carry a null pointer, which callers take as a device without a volume control,
// so they must test it before use.
Result<std::unique_ptr<platform::VolumeControl>> reach_capture_control(platform::AudioHost& host) {
  auto c = host.capture_volume();
  if (c) return std::move(*c);
  if (c.error().step == platform::EndpointStep::kEnumerator)
    return fail("Failed to create device enumerator: {}", c.error().text);
  return fail("No default capture endpoint: {}", c.error().text);
}

}  // namespace

Result<std::optional<float>> query_input_volume(platform::AudioHost& host) {
  auto control = VL_TRY(reach_capture_control(host));
  // No control is an empty level here, not an error, so the dictation boost ends without a
  // warning; setting a level in the same case fails.
  if (!control) return std::optional<float>{};
  auto level = control->get();
  if (!level) return fail("Failed to read input volume: {}", level.error().message());
  return std::optional<float>(*level);
}

Status set_input_volume(platform::AudioHost& host, float level) {
  level = std::clamp(level, 0.0f, 1.0f);
  auto control = VL_TRY(reach_capture_control(host));
  if (!control) return fail("Default input device has no volume control");
  if (auto r = control->set(level); !r)
    return fail("Failed to set input volume: {}", r.error().message());
  return {};
}

void set_system_output_mute(platform::AudioHost& host, bool muted) {
  (void)host.set_output_mute(muted);
}

void boost_input_volume_for_dictation(const DictationBoostContext& ctx) {
  auto read = query_input_volume(ctx.host);
  if (!read) {
    log::warn("Could not read input device volume: {}", read.error().message());
    return;
  }
  if (!*read) return;
  const float level = **read;
  if (level >= kLowLevel) return;
  log::warn("Default input device volume is low ({}%) at dictation start", percent(level));
  if (!ctx.auto_boost) {
    emit(ctx.events, "dictation-input-volume-low", {{"volume", level_json(level)}});
    return;
  }
  // When the raise fails, the listener gets the same event as with auto-boost off, and this call
  // stores no pair to restore from.
  if (auto set = set_input_volume(ctx.host, kBoostLevel); !set) {
    log::warn("Dictation input-volume auto-boost failed: {}", set.error().message());
    emit(ctx.events, "dictation-input-volume-low", {{"volume", level_json(level)}});
    return;
  }
  float boosted = kBoostLevel;
  // The restore compares against this value, so the level the device reports is preferred to the
  // one requested; if it can't be read, 0.85 stands.
  if (auto back = query_input_volume(ctx.host); back && *back) boosted = **back;
  log::info("Auto-boosted input volume {}% -> {}% for dictation", percent(level), percent(boosted));
  if (ctx.boost) ctx.boost->store({level, boosted});
  emit(ctx.events, "dictation-input-volume-boosted",
       {{"from", level_json(level)}, {"to", level_json(boosted)}});
}

void restore_input_volume_after_dictation(platform::AudioHost& host, DictationVolumeBoost* boost) {
  if (!boost) return;
  auto pair = boost->take();
  if (!pair) return;
  auto read = query_input_volume(host);
  if (!read) {
    log::warn("Failed to restore input volume after dictation: {}", read.error().message());
    return;
  }
  // A level the user changed during dictation is kept. With 0.85 stored, a reading of 0.88 is 0.03
  // away and is restored, while 0.70 is 0.15 away and stays. A device that now has no volume
  // control is skipped too.
  if (!*read || std::abs(**read - pair->boosted) > kMovedBy) {
    log::info("Skipped input-volume restore after dictation (slider moved since boost)");
    return;
  }
  if (auto set = set_input_volume(host, pair->previous); !set) {
    log::warn("Failed to restore input volume after dictation: {}", set.error().message());
    return;
  }
  log::info("Restored input volume to {}% after dictation", percent(pair->previous));
}

}  // namespace vellumio::audio
