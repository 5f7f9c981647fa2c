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
  if (ec) return fail(os_error(ec));
  auto m = std::make_shared<ModelManager>();
  m->models_dir_ = dir;
  return m;
}

}  // namespace vellumio::managers
