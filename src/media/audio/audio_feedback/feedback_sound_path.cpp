/*
 * Finds the start or stop sound of a theme in two steps: `feedback_sound_path` only composes a
 * path from the folders it is given, and `resolve_feedback_sound_path` looks up the folder and
 * checks the result on disk.
 */
#include "audio/audio_feedback/feedback_sound_path.h"

#include <system_error>

#include "platform/resource_dir.h"
#include "portable/portable.h"

namespace vellumio::audio::audio_feedback {

std::optional<std::filesystem::path> feedback_sound_path(
    const std::optional<std::filesystem::path>& resource_dir,
    const std::optional<std::filesystem::path>& data_root, settings::SoundTheme theme,
    SoundKind kind) {
  const char* suffix = kind == SoundKind::kStart ? "_start.wav" : "_stop.wav";
  if (theme == settings::SoundTheme::kCustom) {
    if (!data_root) return std::nullopt;
    return *data_root / (std::string("custom") + suffix);
  }
  if (!resource_dir) return std::nullopt;
  // The enum value indexes the name table, so the names must stay in the order of the enumerators.
  const std::string_view name = settings::EnumInfo<settings::SoundTheme>::kNames[size_t(theme)];
  return *resource_dir / "resources" / (std::string(name) + suffix);
}

Result<std::filesystem::path> resolve_feedback_sound_path(settings::SoundTheme theme,
                                                          bool is_stop) {
  const SoundKind kind = is_stop ? SoundKind::kStop : SoundKind::kStart;
  std::optional<std::filesystem::path> path;
  // Only the folder this theme needs is looked up, so an error in finding the other one cannot
  // stop it.
  if (theme == settings::SoundTheme::kCustom)
    path = feedback_sound_path(std::nullopt, VL_TRY(portable::user_scope_dir()), theme, kind);
  else
    path = feedback_sound_path(VL_TRY(platform::resource_dir()), std::nullopt, theme, kind);
  // With an error code the check does not throw; a file that cannot be examined is reported as not
  // found.
  std::error_code ec;
  if (!path || !std::filesystem::is_regular_file(*path, ec))
    return fail("feedback sound not found: {}", path ? path->string() : std::string());
  return *path;
}

}  // namespace vellumio::audio::audio_feedback
