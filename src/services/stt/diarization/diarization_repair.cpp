#include "stt/diarization/diarization_repair.h"

#include <filesystem>
#include <system_error>

#include "stt/diarization/engine.h"
#include "util/log.h"

namespace vellumio::stt {
namespace fs = std::filesystem;

namespace {

constexpr log::Target kTarget{"vellumio_app_lib::migrations::diarization_repair"};

// Presence is an entry at the path, whatever its size or kind.
bool present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// The old embedding file goes only once the current one is there.
void remove_superseded(const fs::path& dir) {
  const fs::path old_file = dir / kSupersededEmbeddingModelFile;
  if (!present(dir / stt::kEmbeddingModelFile) || !present(old_file)) return;
  std::error_code ec;
  fs::remove(old_file, ec);
  if (ec) {
    log::warn(kTarget, "[diarization-repair] could not remove {}: {}", old_file.string(),
              ec.message());
    return;
  }
  log::info(kTarget, "[diarization-repair] removed superseded embedding model {}",
            old_file.string());
}

}  // namespace

void diarization_embedding_swap(const DiarizationDownloadSource& source) {
  auto dir = source.models_dir();
  if (!dir) {
    log::warn(kTarget, "[diarization-repair] could not resolve models dir: {}",
              dir.error().message());
    return;
  }
  remove_superseded(*dir);
  if (!present(*dir / stt::kSegmentationModelFile)) return;
  if (present(*dir / stt::kEmbeddingModelFile)) return;
  log::info(kTarget,
            "[diarization-repair] embedding model '{}' is missing but segmentation is present — "
            "this install predates the CAM++ → ResNet34-LM swap and has been silently running "
            "without diarization. Fetching the replacement.",
            stt::kEmbeddingModelFile);
  if (auto fetched = ensure_diarization_models(source); !fetched) {
    log::warn(kTarget,
              "[diarization-repair] download failed ({}); will retry on next launch. Meetings keep "
              "transcribing without speaker labels until it succeeds.",
              fetched.error().message());
    return;
  }
  // A download already running elsewhere answers success at once, before the file exists;
  // then there is nothing restored yet and the next start looks again.
  if (!present(*dir / stt::kEmbeddingModelFile)) return;
  log::info(kTarget,
            "[diarization-repair] embedding model restored; diarization is available again");
  remove_superseded(*dir);
}

void diarization_embedding_swap(app::App& app) {
  diarization_embedding_swap(shared_models_source(app));
}

}  // namespace vellumio::stt
