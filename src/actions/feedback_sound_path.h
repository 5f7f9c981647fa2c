// Where the start and stop sounds of a theme are.
#pragma once

#include <filesystem>
#include <optional>

#include "settings/types.h"

namespace vellumio::actions {

enum class SoundKind { kStart, kStop };

// "marimba" and "pop": "resources/<theme>_start.wav" or "_stop.wav" in the program's resource
// folder; "custom": "custom_start.wav" or "custom_stop.wav" in the per-user data root. Nothing
// when the folder it needs is unknown. Whether the file exists is not checked.
std::optional<std::filesystem::path> feedback_sound_path(
    const std::optional<std::filesystem::path>& resource_dir,
    const std::optional<std::filesystem::path>& data_root, settings::SoundTheme theme,
    SoundKind kind);

}  // namespace vellumio::actions
