// The model catalogue: every local speech model the program knows, with what the callers need
// to choose one (downloaded, meeting-capable, recommended, accuracy), and its models folder.
// Start-up builds it before the transcription manager and asks it to resume pending downloads.
//
// This is the catalogue's first form: it holds the entries it is given. The built-in table,
// the models folder scan, downloads and the model commands come with the catalogue itself and
// extend this class in place.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace vellumio::managers {

struct ModelInfo {
  std::string id;
  std::string name;
  bool is_downloaded = false;
  bool meeting_capable = false;
  bool is_recommended = false;
  float accuracy_score = 0.0f;

  bool operator==(const ModelInfo&) const = default;
};

// Shared by reference between threads; every operation takes the catalogue's one lock.
class ModelManager {
 public:
  // `app_data_dir` is the application data folder as resolved for this process; the models
  // folder is its "models", created with its parents when missing. Errors: "Failed to get app
  // data dir: <cause>" for an unresolved folder, else the creation error.
  static Result<std::shared_ptr<ModelManager>> create(
      const Result<std::filesystem::path>& app_data_dir);

  // A later entry of an id replaces an earlier one.
  explicit ModelManager(std::vector<ModelInfo> models = {});
  ModelManager(const ModelManager&) = delete;
  ModelManager& operator=(const ModelManager&) = delete;

  // A copy of the entry of exactly `id`.
  std::optional<ModelInfo> get_model_info(std::string_view id) const;
  // Calls `visit` for every entry in ascending id order while holding the catalogue's lock.
  // REQUIRES: `visit` does not call back into this manager.
  void visit_models(const std::function<void(const ModelInfo&)>& visit) const;

  // Starts one background download per requested, unfinished model and returns at once. The
  // catalogue has none yet. Never fails.
  void resume_pending_downloads() {}

  const std::filesystem::path& models_dir() const { return models_dir_; }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, ModelInfo, std::less<>> models_;  // guarded by mutex_
  std::filesystem::path models_dir_;
};

}  // namespace vellumio::managers
