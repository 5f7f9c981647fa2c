// Where the start and stop sounds of a theme are.
#pragma once

#include <filesystem>
#include <optional>

#include "settings/types.h"
#include "util/error.h"

namespace vellumio::audio::audio_feedback {

enum class SoundKind { kStart, kStop };

// "marimba" and "pop": "resources/<theme>_start.wav" or "_stop.wav" in the program's resource
// folder; "custom": "custom_start.wav" or "custom_stop.wav" in the per-user data root. Nothing
// when the folder it needs is unknown. Whether the file exists is not checked.
std::optional<std::filesystem::path> feedback_sound_path(
    const std::optional<std::filesystem::path>& resource_dir,
    const std::optional<std::filesystem::path>& data_root, settings::SoundTheme theme,
    SoundKind kind);

// The sound file of `theme` for the program: the resource folder and the per-user data folder
// as the program resolves them (their errors returned unchanged), and the file must exist:
// "feedback sound not found: <path>" otherwise.
Result<std::filesystem::path> resolve_feedback_sound_path(settings::SoundTheme theme, bool is_stop);

}  // namespace vellumio::audio::audio_feedback
