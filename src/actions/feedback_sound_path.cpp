#include "actions/feedback_sound_path.h"

namespace vellumio::actions {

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
  const std::string_view name = settings::EnumInfo<settings::SoundTheme>::kNames[size_t(theme)];
  return *resource_dir / "resources" / (std::string(name) + suffix);
}

}  // namespace vellumio::actions
