// The model catalogue: every local speech model the program knows (the built-in models of the
// product's model server and the loose Whisper files the user put in the models folder), where
// each one's files live, whether they are present, and the user's model choice kept consistent
// with what is installed. Start-up builds it before the transcription manager.
//
// The models folder ("models" in the application data folder) is shared by every user of one
// installation. For an entry with file name F it holds F (a file, or a folder for directory
// models), "F.partial" (an unfinished download), "F.extracting" (a folder an archive is being
// unpacked into), and any "<name>.bin" Whisper file, listed as a custom model.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace vellumio::managers {

// The engine families, in their fixed order. On the wire each is its name exactly
// ("Whisper", "MoonshineStreaming", "GigaAM").
enum class EngineType { Whisper, Parakeet, Moonshine, MoonshineStreaming, SenseVoice, GigaAM, Canary };

std::string_view engine_type_name(EngineType type);
// Whisper, Parakeet, SenseVoice and Canary can transcribe meetings; the others are for
// dictation only.
bool is_meeting_capable(EngineType type);

// One catalogue entry; the fields in the order of its JSON form.
struct ModelInfo {
  std::string id;
  std::string name;
  std::string description;
  std::string filename;  // file or folder name inside the models folder
  std::optional<std::string> url;
  uint64_t size_mb = 0;
  bool is_downloaded = false;
  bool is_downloading = false;
  uint64_t partial_size = 0;  // bytes in "<filename>.partial"
  bool is_directory = false;
  EngineType engine_type = EngineType::Whisper;
  float accuracy_score = 0.0f;
  float speed_score = 0.0f;
  bool supports_translation = false;
  bool is_recommended = false;
  std::vector<std::string> supported_languages;
  bool is_custom = false;
  bool meeting_capable = false;

  bool operator==(const ModelInfo&) const = default;
};

// The JSON object of one entry: its eighteen keys in declaration order, `engine_type` by name,
// the two scores as the shortest number that reads back as the same 32-bit float ("0.6").
std::string model_info_json(const ModelInfo& info);

// The sixteen built-in entries, not downloaded. Each `url` is `api_base` + "/models" + the
// model's path on the model server.
std::vector<ModelInfo> built_in_models(std::string_view api_base);

// "distil-large_v3" -> "Distil Large V3": "_" and "-" become spaces, the pieces between white
// space get their first character upper-cased (full Unicode mapping) and are joined by one
// space.
std::string custom_model_display_name(std::string_view id);

// Where construction finds the program's resource files: a relative path under "resources/"
// resolved to an absolute one, or an error when the resource folder cannot be determined.
using ResourceResolver = std::function<Result<std::filesystem::path>(std::string_view rel)>;

// Shared by reference between threads; the catalogue is behind one lock, the set of models
// being extracted behind its own (always taken after the catalogue's, never before).
class ModelManager {
 public:
  // Builds the catalogue on `app_data_dir`: creates "models" with its parents, adds the
  // built-in entries and the custom Whisper files found there, copies a bundled
  // "ggml-small.bin" from the resources when the models folder lacks it, refreshes the download
  // fields and checks the `selected_model` setting (cleared when unknown, else auto-selected
  // from the downloaded entries in id order). Errors: "Failed to get app data dir: <cause>" for
  // an unresolved folder, the creation error, the copy error. `resources` empty: the program's
  // resource folder.
  static Result<std::shared_ptr<ModelManager>> create(
      const Result<std::filesystem::path>& app_data_dir, ResourceResolver resources = {});

  // A catalogue of exactly `models` (a later entry of an id replaces an earlier one) on
  // `models_dir`, without touching the disk or the settings.
  explicit ModelManager(std::vector<ModelInfo> models = {},
                        std::filesystem::path models_dir = {});
  ModelManager(const ModelManager&) = delete;
  ModelManager& operator=(const ModelManager&) = delete;

  // A copy of the entry of exactly `id`, as it stands (no refresh).
  std::optional<ModelInfo> get_model_info(std::string_view id) const;
  // Copies of every entry in ascending id order, as they stand (no refresh).
  std::vector<ModelInfo> get_available_models() const;
  // Calls `visit` for every entry in ascending id order while holding the catalogue's lock.
  // REQUIRES: `visit` does not call back into this manager.
  void visit_models(const std::function<void(const ModelInfo&)>& visit) const;

  // Recomputes `is_downloaded`, `is_downloading` (false) and `partial_size` of every entry from
  // the models folder, removing the "F.extracting" folder of a directory model that is not
  // being extracted (with a warning). File-system errors count as "absent"; never fails.
  void update_download_status();

  // The complete model on disk: the file (file models) or the folder (directory models).
  // Errors, each naming the id: "Model not found: ", "Model not available: ", "Model is
  // currently downloading: ", "Complete model directory not found: ", "Complete model file not
  // found: ".
  Result<std::filesystem::path> get_model_path(std::string_view id) const;

  // Marks `id` as being unpacked (or no longer): its "F.extracting" folder is then left alone.
  void set_extracting(std::string_view id, bool extracting);

  // Starts one background download per requested, unfinished model and returns at once. The
  // catalogue downloads nothing yet. Never fails.
  void resume_pending_downloads() {}

  const std::filesystem::path& models_dir() const { return models_dir_; }

 private:
  void discover_custom_models();
  Status migrate_resource_models(const ResourceResolver& resources);
  void auto_select_model();

  mutable std::mutex mutex_;
  std::map<std::string, ModelInfo, std::less<>> models_;  // guarded by mutex_
  mutable std::mutex extracting_mutex_;
  std::set<std::string, std::less<>> extracting_models_;  // guarded by extracting_mutex_
  std::filesystem::path models_dir_;
};

}  // namespace vellumio::managers
