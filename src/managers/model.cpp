/*
 * Creates the models folder and serves lookups from an id-keyed map, with the reads done under one
 * lock.
 */
#include "managers/model.h"

#include <system_error>

namespace vellumio::managers {

Result<std::shared_ptr<ModelManager>> ModelManager::create(
    const Result<std::filesystem::path>& app_data_dir) {
  if (!app_data_dir)
    return fail(Error(app_data_dir.error()).prefixed("Failed to get app data dir"));
  const std::filesystem::path dir = *app_data_dir / "models";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // An existing folder is not an error, so repeated starts pass.
  if (ec) return fail(os_error(ec));
  auto m = std::make_shared<ModelManager>();
  m->models_dir_ = dir;
  return m;
}

ModelManager::ModelManager(std::vector<ModelInfo> models) {
  for (auto& m : models) {
    // The key is copied first because moving `m` into the map would take its id along.
    std::string id = m.id;
    models_.insert_or_assign(std::move(id), std::move(m));
  }
}

std::optional<ModelInfo> ModelManager::get_model_info(std::string_view id) const {
  std::lock_guard lock(mutex_);
  auto it = models_.find(id);
  if (it == models_.end()) return std::nullopt;
  // Returns a copy, which stays valid after the lock is released.
  return it->second;
}

void ModelManager::visit_models(const std::function<void(const ModelInfo&)>& visit) const {
  std::lock_guard lock(mutex_);
  for (const auto& [id, info] : models_) visit(info);
}

}  // namespace vellumio::managers
