// The download of the two diarization models into the shared models folder. Each missing file
// is streamed from the model host into a temporary sibling ("<name>.tmp" in place of
// "<name>.onnx"), checked against the announced length and renamed into place, so a model file
// only ever appears whole. A file already at its destination is never replaced.
//
// One download runs at a time in the process: a call made while another runs succeeds at once
// without waiting, so callers that need the files check their presence afterwards.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "util/error.h"
#include "util/wire_record.h"

namespace vellumio::app {
class App;
}

namespace vellumio::stt {

inline constexpr std::string_view kDiarizationProgressEvent = "diarization-download-progress";
inline constexpr uint32_t kDiarizationModelCount = 2;

// One "diarization-download-progress" payload. `status` is "starting", "downloading" or
// "complete"; `total` is 0 when the answer announced no length.
struct DiarizationDownloadProgress {
  std::string model;
  uint32_t model_index = 0;  // 1-based position in the model list
  uint32_t model_count = kDiarizationModelCount;
  std::string status;
  uint64_t downloaded = 0;
  uint64_t total = 0;
  double percentage = 0.0;

  bool operator==(const DiarizationDownloadProgress&) const = default;
};
VELLUMIO_WIRE_RECORD(DiarizationDownloadProgress, model, model_index, model_count, status,
                     downloaded, total, percentage)
// The payload's JSON text, keys in declared order.
std::string to_json_text(const DiarizationDownloadProgress& progress);

struct DiarizationDownloadSource {
  // The models folder (diarization_models_dir); its error is returned unchanged.
  std::function<Result<std::filesystem::path>()> models_dir;
  // Address the model paths ("/segmentation-3.0.onnx", ...) are appended to.
  std::string base_url;
  // Receives every progress payload; may be empty.
  std::function<void(const DiarizationDownloadProgress&)> progress;
};

// "<cloud base address>/models": where the product serves the model files.
std::string diarization_model_host();

// Downloads what is missing (see the file comment). Errors, as their outermost text:
// the models folder's, "Failed to download <name>: <cause>", "Download failed for <name> (HTTP
// <status>)", "Network error while downloading <name>: <cause>", "Download incomplete for
// <name>: expected <n> bytes, got <m>", "Failed to open <tmp>: <cause>", "Failed to write
// <name>: <cause>", "Failed to finalize <name>: <cause>". A failure ends the call: a later
// model is not attempted, an earlier one stays.
Status ensure_diarization_models(const DiarizationDownloadSource& source);
// The shared models folder, diarization_model_host(), and the progress events sent to every
// window of `app` (`app` must outlive the source).
DiarizationDownloadSource shared_models_source(app::App& app);
// The same through shared_models_source(app).
Status ensure_diarization_models(app::App& app);

// True while a call of ensure_diarization_models is downloading (the process-wide guard).
bool diarization_download_in_progress();

}  // namespace vellumio::stt
