/*
 * Finds the shared model folder and pulls per-user copies of the models into it. Resolving the
 * application-data folder leads to the variant that takes a base folder, which creates the
 * `models` folder first and migrates second, since a rename needs an existing target folder. A
 * failed migration is only logged, so callers still get the folder and learn from the presence
 * check what it holds.
 */
#include "stt/diarization/models.h"

#include <array>
#include <nlohmann/json.hpp>
#include <string_view>
#include <system_error>

#include "portable/portable.h"
#include "stt/diarization/engine.h"
#include "util/log.h"

namespace vellumio::stt {
namespace fs = std::filesystem;

namespace {

constexpr log::Target kTarget{"vellumio_app_lib::stt::diarization"};
constexpr std::array<std::string_view, 2> kDownloadable = {kSegmentationModelFile,
                                                           kEmbeddingModelFile};

// Errors go into `ec` instead of being thrown. The status follows links, and a folder of that name
// counts as well.
bool metadata_readable(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::status(p, ec));
}

// Moves the downloadable models out of each user's own `models` folder into `dir`. The first
// user folder holding a model wins; later copies stay where they are. A user folder that is a
// link is not followed.
void migrate_user_models(const fs::path& base, const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator users(base / "users", ec);
  // No readable `users` folder means there is nothing to migrate.
  if (ec) return;
  for (const fs::directory_entry& entry : users) {
    const fs::path models = entry.path() / "models";
    std::error_code sec;
    if (!fs::is_directory(fs::symlink_status(models, sec))) continue;
    for (std::string_view name : kDownloadable) {
      const fs::path src = models / name;
      const fs::path dst = dir / name;
      // Checking the target first keeps a rename from replacing a model already in the shared
      // folder. After a failed rename the target is still absent, so a later user's copy gets its
      // chance.
      if (!metadata_readable(src) || metadata_readable(dst)) continue;
      std::error_code rec;
      fs::rename(src, dst, rec);
      if (!rec) {
        log::info(kTarget, "Migrated diarization model {} from {} to shared base", name,
                  src.string());
      } else {
        log::warn(kTarget, "Failed to migrate diarization model {} from {}: {}", name, src.string(),
                  rec.message());
      }
    }
  }
}

}  // namespace

Result<fs::path> diarization_models_dir() {
  auto base = portable::resolve_app_data_dir();
  if (!base) return fail(std::move(base.error()).prefixed("Failed to resolve base data dir"));
  return diarization_models_dir_in(*base);
}

Result<fs::path> diarization_models_dir_in(const fs::path& base) {
  const fs::path dir = base / "models";
  if (!metadata_readable(dir)) {
    std::error_code cec;
    fs::create_directories(dir, cec);
    if (cec) return fail(os_error(cec).prefixed("Failed to create models dir"));
  }
  migrate_user_models(base, dir);
  return dir;
}

DiarizationModelsPresence diarization_models_present(const fs::path& dir) {
  return {metadata_readable(dir / kSegmentationModelFile),
          metadata_readable(dir / kEmbeddingModelFile)};
}

// The doubled braces make each name and value an object member; with single ones the inner pair
// would become a JSON array.
nlohmann::json diarization_skipped_marker() {
  return {{"diarization", {{"skipped", "models_missing"}}}};
}

}  // namespace vellumio::stt
