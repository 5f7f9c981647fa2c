// The model catalogue: every local speech model the program knows (the built-in models of the
// product's model server and the loose Whisper files the user put in the models folder), where
// each one's files live, whether they are present, and the user's model choice kept consistent
// with what is installed. Start-up builds it before the transcription manager.
//
// The models folder ("models" in the application data folder) is shared by every user of one
// installation. For an entry with file name F it holds F (a file, or a folder for directory
// models), "F.partial" (an unfinished download), "F.extracting" (a folder an archive is being
// unpacked into), "F.checked" (the length and time of a file model's file that matched the
// catalogue's pinned size and checksum), "F.rejected" (a file put there by hand that did not
// match), and any "<name>.bin" Whisper file, listed as a custom model.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"
#include "util/wire_record.h"

namespace vellumio {
class EventSink;
}

namespace vellumio::managers {

// The engine families, in their fixed order. On the wire each is its name exactly
// ("Whisper", "MoonshineStreaming", "GigaAM").
enum class EngineType {
  Whisper,
  Parakeet,
  Moonshine,
  MoonshineStreaming,
  SenseVoice,
  GigaAM,
  Canary
};
VELLUMIO_WIRE_WORDS(EngineType, "Whisper", "Parakeet", "Moonshine", "MoonshineStreaming",
                    "SenseVoice", "GigaAM", "Canary")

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
VELLUMIO_WIRE_RECORD(ModelInfo, id, name, description, filename, url, size_mb, is_downloaded,
                     is_downloading, partial_size, is_directory, engine_type, accuracy_score,
                     speed_score, supports_translation, is_recommended, supported_languages,
                     is_custom, meeting_capable)
VELLUMIO_WIRE_NOTES(
    ModelInfo,
    {"meeting_capable",
     " Derived from `engine_type.is_meeting_capable()`; surfaced so the UI can filter the meetings "
     "picker without duplicating the classification."})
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

// The payload of "model-download-progress", its keys in this order. `total` is 0 when the server
// declared no length; `percentage` is downloaded / total x 100, or with no total 0 for every
// event but the last and 100 for the last.
struct ModelDownloadProgress {
  std::string model_id;
  uint64_t downloaded = 0;
  uint64_t total = 0;
  double percentage = 0.0;
};
VELLUMIO_WIRE_RECORD(ModelDownloadProgress, model_id, downloaded, total, percentage)
// The payload of "model-extraction-failed".
struct ModelExtractionFailed {
  std::string model_id;
  std::string error;
};
VELLUMIO_WIRE_RECORD(ModelExtractionFailed, model_id, error)
std::string model_download_progress_json(const ModelDownloadProgress& progress);
// Sends one "model-download-progress" event; a failure to send is ignored.
void emit_download_progress(EventSink* events, const ModelDownloadProgress& progress);

// The complete length after the last "/" of a Content-Range value ("bytes */500" -> 500,
// "bytes 0-99/*" -> none). The value must hold only visible ASCII and tabs; the number is
// trimmed and may carry one "+".
std::optional<uint64_t> content_range_total(std::optional<std::string_view> value);
// The first byte of a "bytes a-b/T" value; none when the value has another form.
std::optional<uint64_t> content_range_start(std::string_view value);

// What a download says when no connection to its server could be made, naming the server's
// host once and where a model file the user already has goes (`placed`): a person can act on
// it, where the transfer library's own text could not be.
std::string no_connection_text(std::string_view url, const std::filesystem::path& placed);

// The stamp "F.checked" holds for a checked file: its length and modification time
// ("<bytes> <ns>"); none when the file cannot be read.
std::optional<std::string> model_file_stamp(const std::filesystem::path& file);

// Runs a background task (a download resumed at start-up) without waiting for it.
using TaskSpawner = std::function<void(std::function<void()>)>;

// Shared by reference between threads; the catalogue is behind one lock, the set of models
// being extracted behind its own (always taken after the catalogue's, never before). The
// downloads' cancellation flags and the running downloads are each behind their own lock, taken
// alone.
class ModelManager : public std::enable_shared_from_this<ModelManager> {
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
  explicit ModelManager(std::vector<ModelInfo> models = {}, std::filesystem::path models_dir = {});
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

  // Where download events go ("model-download-progress", "model-download-complete" and the
  // extraction events); none sends nothing. Set before the first download.
  void set_event_sink(std::shared_ptr<EventSink> events);
  // How resumed downloads are started. Empty: a thread of their own each.
  void set_task_spawner(TaskSpawner spawn);
  // The SHA-256 (lower-case hex) a finished download of `id` must have; empty removes it.
  void set_pinned_sha256(std::string_view id, std::string hex);
  // The exact length in bytes the catalogue gives for `id`'s file (the archive, for a directory
  // model); 0 removes it.
  void set_pinned_size(std::string_view id, uint64_t bytes);
  // Adds the entries of a catalogue file (a JSON array of objects with `id`, `name`,
  // `description`, `filename`, `engine_type`, `is_directory`, `supported_languages`,
  // `size_bytes` and `sha256`), each with its download address `api_base` + "/models/" +
  // filename and its size and checksum pinned. The program's tests register their own tiny
  // models this way. Errors: the reader's text, or "<id>: <what is wrong>".
  Status add_catalogue_file(const std::filesystem::path& file, std::string_view api_base);

  // A model file the user already has can be put into the models folder by hand: as F for a
  // file model, as F + ".tar.gz" (the archive the server would send) for a directory model.
  // When the catalogue pins the entry's size or checksum, such a file counts as present only
  // once `download_model` has checked it; one that does not match is renamed F + ".rejected"
  // (never deleted: it is the user's file) and the download fails with the reason.
  static std::string placed_file_name(const ModelInfo& info);

  // Fetches catalogue model `id` into the models folder, resuming "F.partial" with a range
  // request, and unpacks a directory model's archive. A file put there by hand is checked and
  // taken instead of downloading. Success also when the model was already
  // there or the download was cancelled (the partial file then stays). A second call for an id
  // whose download is running joins it and returns its outcome. Errors: "Model not found: <id>",
  // "No download URL for model", the HTTP client's text, "Failed to download model: HTTP <code>
  // <reason>", "Partial download for <id> was corrupt and has been discarded; retry to download
  // it fresh", "Download incomplete: expected <n> bytes, got <m> bytes", "Checksum mismatch for
  // <id>: expected <hex>, got <hex>", "Failed to extract archive: <reader's text>", file-system
  // texts.
  Status download_model(std::string_view id);
  // Starts one download per catalogue entry that is not downloaded, has a URL and whose
  // "F.wanted" marker exists, in ascending id order, all at once; returns without waiting.
  void resume_pending_downloads();
  // The last step of a download: the size check (skipped for an expected total of 0), the
  // pinned checksum, the rename or the unpacking, and the bookkeeping.
  Status finalize_download(std::string_view id, const ModelInfo& info,
                           const std::filesystem::path& partial,
                           const std::filesystem::path& model_path, uint64_t expected_total);
  // Removes "<filename>.wanted"; errors are ignored.
  void clear_download_intent(std::string_view filename);

  // Removes the download intent of `id`, sets the cancellation flag of its running download (a
  // warning when there is none), and refreshes the download fields. The download notices the
  // flag at its next body chunk or within 100 ms while it waits, and ends with success, its
  // partial file kept. Never fails.
  void cancel_download(std::string_view id);
  // Deletes the model's file or folder, its partial file and its intent marker; a custom entry
  // leaves the catalogue. A running download of `id` is cancelled and waited for first. Errors:
  // "Model not found: <id>", "No model files found to delete", file-system texts.
  Status delete_model(std::string_view id);
  // Stops every running download (the program is ending): partial files and intents stay, so
  // the next start resumes them.
  void cancel_all_downloads();
  // Whether a download of `id` is running.
  bool is_download_running(std::string_view id) const;

  const std::filesystem::path& models_dir() const { return models_dir_; }

 private:
  struct RunningDownload;
  void discover_custom_models();
  Status migrate_resource_models(const ResourceResolver& resources);
  void auto_select_model();
  Status run_download(std::string_view id, std::stop_source cancel);
  // `discard_damaged`: an archive whose data cannot be read is deleted, so that the next try
  // downloads it afresh instead of unpacking the same damaged bytes again.
  Status unpack_model(std::string_view id, const ModelInfo& info,
                      const std::filesystem::path& partial, const std::filesystem::path& model_path,
                      bool discard_damaged);
  void set_downloading(std::string_view id, bool downloading);
  void emit(std::string_view name, std::string_view payload_json) const;
  // What the catalogue pins for `id`: the checksum (empty: none) and the size (0: none).
  std::pair<std::string, uint64_t> pins(std::string_view id) const;
  // Checks a placed file against the pins and takes it: renamed into place, or unpacked.
  // Errors: the mismatch texts, file-system texts, the archive's.
  Status take_placed_file(std::string_view id, const ModelInfo& info,
                          const std::filesystem::path& placed);

  mutable std::mutex mutex_;
  std::map<std::string, ModelInfo, std::less<>> models_;  // guarded by mutex_
  mutable std::mutex extracting_mutex_;
  std::set<std::string, std::less<>> extracting_models_;  // guarded by extracting_mutex_
  std::filesystem::path models_dir_;

  mutable std::mutex cancel_mutex_;
  std::map<std::string, std::stop_source, std::less<>> cancel_flags_;  // guarded by cancel_mutex_
  mutable std::mutex running_mutex_;
  // One running download per id; a second request joins it.
  std::map<std::string, std::shared_ptr<RunningDownload>, std::less<>>
      running_;  // guarded by running_mutex_
  mutable std::mutex hooks_mutex_;
  std::shared_ptr<EventSink> events_;                              // guarded by hooks_mutex_
  TaskSpawner spawn_;                                              // guarded by hooks_mutex_
  std::map<std::string, std::string, std::less<>> pinned_sha256_;  // guarded by hooks_mutex_
  std::map<std::string, uint64_t, std::less<>> pinned_size_;       // guarded by hooks_mutex_
};

}  // namespace vellumio::managers
