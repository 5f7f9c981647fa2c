// The model catalogue and its downloads. Start-up builds the manager (with its models folder)
// before the transcription manager and asks it to resume pending downloads. The catalogue's
// entries, custom-model discovery and the downloads come with the model catalogue, in this
// class; until then the catalogue is empty and nothing is pending.
#pragma once

#include <filesystem>
#include <memory>

#include "util/error.h"

namespace vellumio::managers {

class ModelManager {
 public:
  // `app_data_dir` is the application data folder as resolved for this process; the models
  // folder is its "models", created with its parents when missing. Errors: "Failed to get app
  // data dir: <cause>" for an unresolved folder, else the creation error.
  static Result<std::shared_ptr<ModelManager>> create(
      const Result<std::filesystem::path>& app_data_dir);

  // Starts one background download per requested, unfinished model and returns at once. The
  // empty catalogue has none. Never fails.
  void resume_pending_downloads() {}

  const std::filesystem::path& models_dir() const { return models_dir_; }

 private:
  std::filesystem::path models_dir_;
};

}  // namespace vellumio::managers
