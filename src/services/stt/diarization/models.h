// Where the two downloadable diarization models live: one `models` folder in the
// application-data folder, shared by every user of the installation. Older versions kept
// them in each user's own folder; every lookup moves such copies to the shared folder.
#pragma once

#include <filesystem>
#include <nlohmann/json_fwd.hpp>

#include "util/error.h"

namespace vellumio::stt {

// <application data>/models, created when missing, after moving any user's older copies
// there. Errors: "Failed to resolve base data dir: <cause>", "Failed to create models dir:
// <cause>".
Result<std::filesystem::path> diarization_models_dir();
// The same below a given application-data folder (`base` is not created).
Result<std::filesystem::path> diarization_models_dir_in(const std::filesystem::path& base);

struct DiarizationModelsPresence {
  bool segmentation = false;
  bool embedding = false;
  bool operator==(const DiarizationModelsPresence&) const = default;
};

// Whether each model file's metadata can be read in `dir`; no other check.
DiarizationModelsPresence diarization_models_present(const std::filesystem::path& dir);

// {"diarization":{"skipped":"models_missing"}}: what a session records when diarization
// could not run for want of its models.
nlohmann::json diarization_skipped_marker();

}  // namespace vellumio::stt
